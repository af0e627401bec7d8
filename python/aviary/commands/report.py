"""The report of a campaign: tables, statistical tests, rankings, figures and an HTML page.

Runs are compared at one evaluation count per (test, D), the cell's point of comparison:
with a budget (every job of the cell ran with the same maxfevals B) at B; without one, when
the programs' median evaluation counts differ by more than 1 %, at the largest count every
run reached (the smallest of the runs' last counts); otherwise, and when the logs hold no
fevals, at each run's last record. A run's error at a count c is that of its last record
whose fevals does not exceed c, so a run that had stopped before c contributes its last
error; the tables mark such values with a dagger.
"""

import math
import multiprocessing
import os
import statistics
import sys
from bisect import bisect_right
from collections import Counter
from concurrent.futures import ProcessPoolExecutor
from fractions import Fraction

from . import functions, plainfiles, results, stats, summary
from .page import compact, page
from .errors import AviaryError
from .tables import NONE, SHORT, Flagged, PaperCell, PaperTable, Table

# Fractions of the budget (or of the count every run reached) at which errors are tabled.
FRACTIONS = [Fraction(f) for f in ("0.01", "0.02", "0.03", "0.05", "0.1", "0.2", "0.3", "0.4",
                                   "0.5", "0.6", "0.7", "0.8", "0.9", "1")]

# Evaluation counts closer than this are taken as equal budgets.
TOLERANCE = Fraction(1, 100)

MARKS_NOTE = ("+ : significantly smaller errors than the reference (better); \u2212 : "
              "significantly larger (worse); \u2248 : no significant difference. Two-sided "
              "Wilcoxon rank-sum tests, Holm-corrected over all program pairs of each test "
              "and dimension, at level {alpha}.")
EFFECT_NOTE = ("A: Vargha\u2013Delaney effect size against the reference, the share of pairs "
               "of runs (one of each program) in which the program's error is the smaller, "
               "ties counted half: 0.5 no difference, 1 always smaller, 0 always larger.")
SHORT_NOTE = (f"{SHORT} : some runs had stopped before the budget (out of iterations), or, "
              "without a budget, stopped at the point of comparison while the other programs "
              "went on; their error there is that of their last record.")


# Names of the files of the summary views, one per D.
PER_D = ("ecdf_D", "cd_D", "panels_D")


class ReportError(AviaryError):
    """A report that cannot be made: the message says why."""


def parse_checkpoints(text):
    """Checkpoints from "0.01,0.1,1" (fractions in (0, 1] of the budget) or "1000,5000"
    (whole evaluation counts above 1), mixed as needed, in the order given."""
    points = []
    for part in text.split(","):
        try:
            value = Fraction(part.strip())
        except (ValueError, ZeroDivisionError):
            value = None
        if value is not None and 0 < value <= 1:
            point = value
        elif value is not None and value > 1 and value.denominator == 1:
            point = int(value)
        else:
            raise ReportError(f"--checkpoints: {part.strip()!r} is neither a fraction of the "
                              "budget in (0, 1] nor a whole number of evaluations above 1")
        if point not in points:
            points.append(point)
    return points


def checkpoint_label(point):
    return f"{float(point) * 100:g}%" if isinstance(point, Fraction) else str(point)


def at_count(series, count, basis):
    """The run's error at `count` evaluations (by iterations: records): that of its last
    record at or before it; None when its first record comes later."""
    index = bisect_right(series.fevals if basis == "fevals" else series.records, count) - 1
    return series.errors[index] if index >= 0 else None


def last_count(series, basis):
    return series.final_fevals if basis == "fevals" else series.final_record


def median_count(values):
    value = statistics.median(values)
    return int(value) if value == int(value) else value


class Cell:
    """The runs of one (test, D), where they are compared, and their errors there."""

    def __init__(self, test, dimension, groups):
        self.test = test
        self.dimension = dimension
        self.groups = groups  # program: its runs, in the report's program order
        runs = [s for group in groups.values() for s in group]
        self.basis = "fevals" if all(s.fevals is not None for s in runs) else "iterations"
        budgets = {s.job.budget for s in runs}
        self.mixed_budgets = len(budgets) > 1
        self.budget = budgets.pop() if len(budgets) == 1 else None
        self.ends = ends = {p: [last_count(s, self.basis) for s in group]
                            for p, group in groups.items()}
        # The count that 100 % of the checkpoints stands for, and the point of comparison.
        self.unequal = False
        self.short = {p: 0 for p in groups}
        if self.basis == "iterations":
            self.spent = None
            self.scale = min(min(e) for e in ends.values())
            self.point = None
        else:
            self.spent = {p: median_count(e) for p, e in ends.items()}
            if self.budget is not None:
                # Runs that ran out of iterations before their budget.
                self.scale = self.point = self.budget
                self.short = {p: sum(1 for end in e if end < self.budget)
                              for p, e in ends.items()}
            else:
                self.scale = min(min(e) for e in ends.values())
                most = Fraction(max(self.spent.values()))
                self.unequal = most > Fraction(min(self.spent.values())) * (1 + TOLERANCE)
                self.point = self.scale if self.unequal else None
                if self.unequal:
                    # Runs that stopped at the point, while others went on: their last error.
                    near = self.scale * (1 + TOLERANCE)
                    self.short = {p: sum(1 for end in e if end <= near)
                                  for p, e in ends.items()}
        self.errors = {}
        for program, group in groups.items():
            values = [s.final_error if self.point is None else
                      at_count(s, self.point, self.basis) for s in group]
            self.errors[program] = None if None in values else values
        self.compared = [p for p in groups if self.errors[p] is not None]
        self.pairs = []  # (program, versus, U, p, p after Holm, mark, A), from compare()
        self.marks = {}  # program: its mark against the reference
        self.effects = {}  # program: its Vargha-Delaney A against the reference
        # The smallest p after Holm that any pair of this cell can reach with its run counts,
        # with distinct errors and where runs tie.
        sizes = [len(self.errors[p]) for p in self.compared]
        self.attainable = stats.smallest_holm_p(sizes)
        self.attainable_tied = stats.smallest_holm_p(sizes, ties=True)

    @property
    def where(self):
        """The point of comparison as the tables show it."""
        return "end" if self.point is None else str(self.point)

    def checkpoint(self, point):
        """The absolute count of a checkpoint in this cell, or None where it has none."""
        if isinstance(point, Fraction):
            return math.floor(point * self.scale)
        return point if self.basis == "fevals" else None

    def compare(self, reference, alpha):
        """Pairwise rank-sum tests with Holm's correction and the marks against the reference."""
        tests = []
        for i, a in enumerate(self.compared):
            for b in self.compared[i + 1:]:
                x, y = self.errors[a], self.errors[b]
                tests.append((a, b, len(x), len(y)) + stats.ranksum(x, y))
        for (a, b, n_a, n_b, u, p), p_holm in zip(tests, stats.holm([t[5] for t in tests])):
            mark = stats.mark(u, n_a, n_b, p_holm, alpha)
            effect = stats.vargha_delaney(self.errors[a], self.errors[b])
            self.pairs.append((a, b, u, p, p_holm, mark, effect))
            if b == reference:
                self.marks[a] = mark
                self.effects[a] = effect
            elif a == reference:  # the mark of b against a is the mirror image
                self.marks[b] = stats.mark(n_a * n_b - u, n_b, n_a, p_holm, alpha)
                self.effects[b] = 1.0 - effect


class Report:
    def __init__(self, directory, reference=None, alpha=0.05, workers=None, checkpoints=None,
                 xscale="log"):
        self.directory = directory
        self.alpha = alpha
        self.workers = workers or os.cpu_count() or 1
        self.checkpoints = checkpoints or FRACTIONS
        self.xscale = xscale
        done, self.missing = results.campaign_jobs(directory)
        # The runs the campaign asks for, per (program, test, D): its jobs, done or not.
        self.design = Counter((j.program, j.test, j.dimension) for j in done + self.missing)
        if not done:
            raise ReportError(f"no job of {directory} is done yet: nothing to report")
        self.series, self.skipped = results.read_all(done, self.workers)
        if not self.series:
            raise ReportError(f"none of the {len(done)} done jobs of {directory} has a usable "
                              f"log (e.g. {self.skipped[0][0].id}: {self.skipped[0][1]})")
        self.programs = list(dict.fromkeys(s.job.program for s in self.series))
        self.tests = sorted({s.job.test for s in self.series})
        self.dimensions = sorted({s.job.dimension for s in self.series})
        if reference is None:
            reference = self.programs[0]
        if reference not in self.programs:
            raise ReportError(f"--reference {reference}: the campaign's programs with results "
                              f"are {', '.join(self.programs)}")
        self.reference = reference
        self.others = [p for p in self.programs if p != reference]
        groups = {}
        for series in self.series:
            job = series.job
            groups.setdefault((job.test, job.dimension), {}).setdefault(
                job.program, []).append(series)
        self.cells = []
        for dimension in self.dimensions:
            for test in self.tests:
                if (test, dimension) in groups:
                    by_program = groups[(test, dimension)]
                    for runs in by_program.values():
                        runs.sort(key=lambda s: s.job.run)
                    cell = Cell(test, dimension, {p: by_program[p] for p in self.programs
                                                  if p in by_program})
                    cell.compare(reference, alpha)
                    self.cells.append(cell)
        self.warning = self.unequal_warning()
        self.power = self.power_warning()

    # What the page and the comparison tables say first

    def unequal_warning(self):
        unequal = [c for c in self.cells if c.unequal]
        if not unequal:
            return ""
        named = ", ".join(f"f{c.test} D={c.dimension}" for c in unequal[:8])
        more = f" and {len(unequal) - 8} more" if len(unequal) > 8 else ""
        return (f"without a budget the programs spent evaluation counts differing by more "
                f"than 1 % in {len(unequal)} of {len(self.cells)} (test, D): {named}{more}. "
                "There they are compared at the largest count every run reached (column "
                f"'compared at'); {SHORT} marks the programs that stopped earlier.")

    def power_warning(self):
        """Where the run counts cannot give a mark: the cells whose smallest p after Holm's
        correction (see stats.smallest_holm_p) is not below alpha, and the runs per program
        that would be needed."""
        blocked = [c for c in self.cells if c.attainable is not None
                   and not c.attainable < self.alpha]
        if not blocked:
            return ""
        designs = {}  # programs compared: their run counts, the smallest p without and with ties
        for cell in blocked:
            sizes = [len(cell.errors[p]) for p in cell.compared]
            design = designs.setdefault(len(sizes), ([], [], []))
            design[0].extend(sizes)
            design[1].append(cell.attainable)
            design[2].append(cell.attainable_tied)
        parts = []
        for programs, (sizes, attainable, tied) in designs.items():
            runs = str(min(sizes)) if min(sizes) == max(sizes) else \
                f"{min(sizes)} to {max(sizes)}"
            pairs = programs * (programs - 1) // 2
            needed = stats.runs_needed(programs, self.alpha)
            ties = "" if not min(tied) < self.alpha else (
                f" for runs of distinct errors (where the runs of each program tie, e.g. at "
                f"errors counted as 0, the normal approximation reaches {min(tied):.3g})")
            parts.append(f"with {runs} runs per program and Holm's correction over the {pairs} "
                         f"program pairs, the smallest corrected p a rank-sum test can reach is "
                         f"{min(attainable):.3g}{ties}" + (f" ({needed} runs per program would "
                                                           "be needed)" if needed else ""))
        where = "any (test, D)" if len(blocked) == len(self.cells) else \
            f"{len(blocked)} of {len(self.cells)} (test, D) (" + ", ".join(
                f"f{c.test} D={c.dimension}" for c in blocked[:8]) + \
            (f" and {len(blocked) - 8} more" if len(blocked) > 8 else "") + ")"
        return (f"no difference can be marked significant in {where}: " + "; ".join(parts)
                + f", not below \u03b1 = {self.alpha}. Every \u2248 there says only that the "
                "runs are too few; see the effect size A beside it.")

    def warnings(self):
        """The warnings of a table with marks: unequal budgets, and too few runs."""
        return " ".join(w for w in (self.warning, self.power) if w)

    def method_notes(self):
        """Sentences on how the marks are made, for the page and the console."""
        sizes = sorted({len(c.compared) for c in self.cells if len(c.compared) > 1})
        if not sizes:
            return []
        pairs = " or ".join(str(k * (k - 1) // 2) for k in sizes)
        return [f"Marks: two-sided Wilcoxon rank-sum tests at level {self.alpha}, Holm's "
                f"correction over the family of the {pairs} program pairs of each (test, D), not "
                "across tests or dimensions. " + EFFECT_NOTE]

    def schedule_notes(self):
        """Programs whose runs ended before the iterations they were given (a budget reached
        first): their inertia-weight schedule, planned over the given iterations, was cut."""
        notes = []
        for dimension in self.dimensions:
            for program in self.programs:
                runs = [s for c in self.cells if c.dimension == dimension
                        for s in c.groups.get(program, [])]
                given = [s.job.iterations for s in runs]
                if not runs or None in given:
                    continue
                planned, reached = median_count(given), median_count([s.count - 1 for s in runs])
                if reached < planned:
                    notes.append(
                        f"{program} at D = {dimension} reached a median {reached} of the "
                        f"{planned} iterations it was given (its budget ran out first), so its "
                        f"inertia weight, scheduled over {planned} iterations, went only "
                        f"{reached / planned:.0%} of the way to its end value; the campaign's "
                        f"[{program}] iterations set the iterations it is scheduled over.")
        return notes

    def basis_notes(self):
        """Sentences on where the runs are compared, for the page."""
        notes = []
        budgets = sorted({(c.dimension, c.budget) for c in self.cells
                          if c.budget is not None and c.basis == "fevals"})
        if budgets:
            by_d = {}
            for dimension, budget in budgets:
                by_d.setdefault(dimension, []).append(str(budget))
            notes.append("Compared at the budget (maxfevals): " + "; ".join(
                f"D = {d}: {', '.join(b)}" for d, b in by_d.items()) + " evaluations.")
            short = sum(sum(c.short.values()) for c in self.cells if c.budget is not None)
            if short:
                notes.append(f"{short} runs ran out of iterations before their budget: their "
                             f"error at the budget is their last one ({SHORT} in the tables).")
        if any(c.mixed_budgets for c in self.cells):
            notes.append("Some (test, D) mix jobs of different budgets or with none: there no "
                         "budget is taken.")
        if any(c.basis == "iterations" for c in self.cells):
            notes.append("Some logs hold no fevals: those runs are compared at their last "
                         "records, whatever evaluations they spent, and tabled by iterations.")
        return notes + self.schedule_notes()

    # Tables

    def spent(self, cell, program):
        return None if cell.spent is None else cell.spent.get(program)

    def final_table(self):
        table = Table("final", "Final error at the point of comparison", [
            ("program", "text"), ("test", "int"), ("D", "int"), ("runs", "int"),
            ("compared at", "text"), ("evaluations", "int"), ("stopped earlier", "int"),
            ("iterations given", "int"), ("iterations reached", "int"), ("best", "error"),
            ("worst", "error"), ("median", "error"), ("mean", "error"), ("std", "error")],
            note="Error = gBestCF \u2212 100\u00b7T of each run's last record at or before the "
                 "point of comparison ('compared at': the budget, or the largest count every "
                 "run reached; 'end': each run's last record), below 1e-8 counted as 0; "
                 "evaluations: median of the runs' last fevals; stopped earlier: runs that "
                 "ran out of iterations before the budget or, without a budget, stopped at the "
                 "point of comparison while the other programs went on; iterations: those on "
                 "the runs' command lines and those their logs record (medians); std is the "
                 "sample standard deviation.", warning=self.warning)
        for cell in self.cells:
            for program in cell.groups:
                values = cell.errors[program]
                s = stats.summary(values) if values is not None else {}
                runs = cell.groups[program]
                given = [r.job.iterations for r in runs]
                table.add(program, cell.test, cell.dimension, len(runs),
                          cell.where, self.spent(cell, program), cell.short[program],
                          None if None in given else median_count(given),
                          median_count([r.count - 1 for r in runs]),
                          *[s.get(key) for key in ("best", "worst", "median", "mean", "std")])
        return table

    def checkpoint_table(self):
        table = Table("checkpoints", "Median error at evaluation counts", [
            ("program", "text"), ("test", "int"), ("D", "int"), ("by", "text"),
            ("100% =", "int"), ("evaluations", "int"), ("shortest run", "int")]
            + [(checkpoint_label(p), "error") for p in self.checkpoints],
            note="Each checkpoint is a count of evaluations: a fraction of the budget (without "
                 "one, of the largest count every run of the test and D reached: '100% =') or "
                 "a count given with --checkpoints. A run's error there is that of its last "
                 "record whose fevals does not exceed it (by iterations, where the logs hold "
                 "no fevals: records). \u2013 where some run has no record that early; "
                 f"{SHORT} where some run had ended before the checkpoint (see 'shortest "
                 "run'): its error there is that of its last record.")
        for cell in self.cells:
            for program, runs in cell.groups.items():
                shortest = min(cell.ends[program])
                medians = []
                for point in self.checkpoints:
                    count = cell.checkpoint(point)
                    values = None if count is None else [at_count(s, count, cell.basis)
                                                         for s in runs]
                    if values is None or None in values:
                        medians.append(None)
                        continue
                    median = stats.summary(values)["median"]
                    medians.append(Flagged(median) if shortest < count else median)
                table.add(program, cell.test, cell.dimension,
                          "evaluations" if cell.basis == "fevals" else "iterations",
                          cell.scale, self.spent(cell, program), shortest, *medians)
        return table

    def value(self, cell, program, key):
        """A statistic of the program's errors at the point of comparison, flagged when some
        of its runs had stopped earlier."""
        values = cell.errors.get(program)
        if values is None:
            return None
        value = stats.summary(values)[key]
        return Flagged(value) if cell.short[program] else value

    def ranksum_tables(self):
        pairs = Table("ranksum", "Pairwise Wilcoxon rank-sum tests", [
            ("test", "int"), ("D", "int"), ("compared at", "text"), ("program", "text"),
            ("evaluations", "int"), ("versus", "text"), ("versus evaluations", "int"),
            ("U", "real"), ("p", "p"), ("p (Holm)", "p"), ("mark", "mark"), ("A", "effect")],
            note=MARKS_NOTE.format(alpha=self.alpha).replace("the reference", "versus") + " "
            + EFFECT_NOTE.replace("the reference", "versus"), warning=self.warnings())
        columns = [("test", "int"), ("D", "int"), ("compared at", "text"),
                   (f"{self.reference} median", "error"),
                   (f"{self.reference} evaluations", "int")]
        for program in self.others:
            columns += [(f"{program} median", "error"),
                        (f"{program} evaluations", "int"),
                        (f"{program} vs {self.reference}", "mark"),
                        (f"{program} A", "effect")]
        comparison = Table("comparison", f"Median final error against {self.reference}, at the "
                                         "point of comparison",
                           columns, note=MARKS_NOTE.format(alpha=self.alpha) + " "
                           + EFFECT_NOTE + " " + SHORT_NOTE, warning=self.warnings())
        counts = Table("marks", f"Marks against {self.reference}", [
            ("D", "int"), ("program", "text"), ("+", "int"), ("\u2212", "int"),
            ("\u2248", "int"), ("evaluations", "int")],
            note="How many tests give each mark; evaluations: median over the program's runs "
                 "of that D.", warning=self.warnings())
        tally = {}
        for cell in self.cells:
            for a, b, u, p, p_holm, mark, effect in cell.pairs:
                pairs.add(cell.test, cell.dimension, cell.where, a, self.spent(cell, a), b,
                          self.spent(cell, b), u, p, p_holm, mark, effect)
            if self.reference not in cell.compared:
                continue
            row = [cell.test, cell.dimension, cell.where,
                   self.value(cell, self.reference, "median"),
                   self.spent(cell, self.reference)]
            for program in self.others:
                if program in cell.compared:
                    row += [self.value(cell, program, "median"), self.spent(cell, program),
                            cell.marks[program], cell.effects[program]]
                    key = (cell.dimension, program)
                    tally.setdefault(key, {stats.BETTER: 0, stats.WORSE: 0, stats.SIMILAR: 0})
                    tally[key][cell.marks[program]] += 1
                else:
                    row += [None, self.spent(cell, program), None, None]
            comparison.add(*row)
        for dimension in self.dimensions:
            for program in self.others:
                if (dimension, program) in tally:
                    t = tally[(dimension, program)]
                    counts.add(dimension, program, t[stats.BETTER], t[stats.WORSE],
                               t[stats.SIMILAR], self.median_spent(program, dimension))
        return pairs, comparison, counts

    def median_spent(self, program, dimension):
        ends = [end for c in self.cells if c.dimension == dimension and c.basis == "fevals"
                for end in c.ends.get(program, [])]
        return median_count(ends) if ends else None

    def friedman(self):
        """Per D: the tests ranked, the programs' average ranks, chi-square and p (None for
        fewer than three programs), over the tests where every program is compared."""
        ranked = {}
        for dimension in self.dimensions:
            rows = [[stats.summary(c.errors[p])["mean"] for p in self.programs]
                    for c in self.cells if c.dimension == dimension
                    and all(p in c.compared for p in self.programs)]
            if rows:
                result = stats.friedman(rows)
                ranked[dimension] = (len(rows), [float(r) for r in stats.average_ranks(rows)],
                                     *(result if result else (None, None)))
        return ranked

    def friedman_table(self):
        table = Table("friedman", "Friedman average ranks over the tests", [
            ("D", "int"), ("tests", "int")] + [(p, "rank") for p in self.programs]
            + [("chi-square", "real"), ("p", "p")]
            + [(f"{p} evaluations", "int") for p in self.programs],
            note="Programs ranked on each test by mean error at the point of comparison (1 = "
                 "smallest, ties share the average rank), over the tests where every program "
                 "has results; the Friedman test needs three programs or more. Evaluations: "
                 "median over the program's runs of that D.", warning=self.warning)
        for dimension, (count, ranks, chi2, p) in self.friedman().items():
            table.add(dimension, count, *ranks, chi2, p,
                      *[self.median_spent(program, dimension) for program in self.programs])
        return table

    def paper_tables(self):
        tables = []
        for dimension in self.dimensions:
            cells = [c for c in self.cells if c.dimension == dimension]
            budgets = {c.budget if c.basis == "fevals" else None for c in cells}
            at = (f"at {budgets.pop()} evaluations" if len(budgets) == 1 and None not in budgets
                  else "at the point of comparison")
            have = sum(len(g) for c in cells for g in c.groups.values())
            asked = sum(n for (_, _, d), n in self.design.items() if d == dimension)
            partial = "" if have == asked else (
                f"partial campaign: {have} of {asked} runs; a cell of another run count than "
                "the campaign's shows it as n")
            table = PaperTable(f"paper_D{dimension}", f"Mean (std) of the error {at}, D = "
                               f"{dimension}" + (f" ({partial})" if partial else ""),
                               self.programs, self.reference, warning=self.warnings())
            table.partial = partial
            table.note = (f"Best mean of each function in bold. Against {self.reference}: + "
                          "significantly better (smaller errors), \u2248 no significant "
                          "difference, \u2212 significantly worse (Wilcoxon rank-sum, Holm, "
                          f"level {self.alpha}), with A beside the mark; W/T/L counts them. "
                          + EFFECT_NOTE + " " + SHORT_NOTE)
            for cell in cells:
                row = {}
                for program in cell.compared:
                    s = stats.summary(cell.errors[program])
                    row[program] = PaperCell(
                        s["mean"], s["std"], cell.marks.get(program), cell.short[program] > 0,
                        cell.effects.get(program), len(cell.errors[program]),
                        self.design[(program, cell.test, cell.dimension)])
                table.add(cell.test, functions.label(cell.test), row)
            table.evaluations = {p: "" if self.median_spent(p, dimension) is None else
                                 str(self.median_spent(p, dimension)) for p in self.programs}
            tables.append(table)
        return tables

    # Figures

    def figure_tasks(self, out):
        for cell in self.cells:
            curves, finals = [], []
            for program, group in cell.groups.items():
                index = self.programs.index(program)
                curves.append((program, index, [
                    (list(s.fevals if cell.basis == "fevals" else s.records), list(s.errors))
                    for s in group]))
                if cell.errors[program] is not None:
                    finals.append((program, index, cell.errors[program],
                                   self.spent(cell, program), cell.short[program] > 0))
            yield {"test": cell.test, "dimension": cell.dimension, "basis": cell.basis,
                   "title": functions.label(cell.test), "curves": curves, "finals": finals,
                   "point": cell.point, "what": (
                       "final error" if cell.point is None else
                       f"error at the budget ({cell.point:,} evaluations)" if cell.budget
                       is not None else f"error at {cell.point:,} evaluations"),
                   "xscale": self.xscale, "out": out}

    def draw_figures(self, out, views):
        """Draws the summary views' figures, then those of every cell, in one pool; returns
        the cells' file names."""
        tasks = views.figure_tasks(out) + list(self.figure_tasks(out))
        if self.workers <= 1 or len(tasks) < 2:
            drawn = [draw_task(task) for task in tasks]
        else:
            # The platform's start method: the tasks and draw_task are plain picklable values.
            context = multiprocessing.get_context()
            with ProcessPoolExecutor(min(self.workers, len(tasks)), mp_context=context) as pool:
                drawn = list(pool.map(draw_task, tasks))
        return drawn[len(views.tasks):]

    def summary_figures(self, out):
        """The views across the functions for the top of the page: (title, figure files, CSV
        file, caption) each, paths relative to `out`."""
        return self.views

    # Output

    def write(self, out):
        folder = os.path.join(out, "figures")
        for place in (out, folder):  # every file below is written in them
            if os.path.islink(place):
                raise plainfiles.refused(place, plainfiles.LINK)
            os.makedirs(place, exist_ok=True)
        # Figures of an earlier report, of other cells or in the SVG form reports once wrote.
        for name in os.listdir(folder):
            if name.startswith(("convergence_f", "box_f") + PER_D) \
                    and name.endswith((".png", ".svg", ".pdf")):
                os.remove(os.path.join(folder, name))
        for name in os.listdir(out):  # tables of dimensions no longer in the campaign
            if name.startswith(("paper_D", "ert_D") + PER_D) \
                    and name.endswith((".csv", ".md", ".tex")):
                os.remove(os.path.join(out, name))
        pairs, comparison, counts = self.ranksum_tables()
        views = summary.Views(self)
        self.views, self.view_notes = views.entries, views.notes
        tables = self.paper_tables() + views.tables + [
            self.final_table(), comparison, counts, self.friedman_table(), pairs,
            self.checkpoint_table()]
        for table in tables:
            for ext, text in (("csv", table.csv()), ("md", table.markdown()),
                              ("tex", table.latex())):
                with plainfiles.open_write(os.path.join(out, f"{table.name}.{ext}"), "w",
                                           encoding="utf-8", newline="") as target:
                    target.write(text)
        views.write(out)
        figures = self.draw_figures(os.path.join(out, "figures"), views)
        with plainfiles.open_write(os.path.join(out, "index.html"), "w",
                                   encoding="utf-8") as target:
            target.write(page(self, tables, figures, self.summary_figures(out)))
        return os.path.join(out, "index.html")

    # The console

    def summary(self, page):
        """A screen's worth: marks against the reference and Friedman ranks per D."""
        lines = [f"report of {len(self.series)} runs ({', '.join(self.programs)}; tests "
                 f"{compact(self.tests)}; D = {', '.join(map(str, self.dimensions))})"]
        if self.missing:
            lines.append(f"  {len(self.missing)} jobs are not done and are left out "
                         f"(e.g. {self.missing[0].id})")
        if self.skipped:
            lines.append(f"  {len(self.skipped)} done jobs are left out: their logs cannot be "
                         "used (listed on the page)")
        lines += ["  " + note for note in self.basis_notes()]
        if self.warning:
            lines.append(f"  warning: {self.warning}")
        if self.power:
            lines.append(f"  warning: {self.power}")
        if self.others:
            width = max(len(p) for p in self.programs)
            lines.append(f"against {self.reference}, W/T/L (+ better / \u2248 no difference / "
                         "\u2212 worse) per D:")
            lines.append("  " + " " * width + "".join(f"{f'D = {d}':>12}"
                                                      for d in self.dimensions))
            for program in self.others:
                cells = []
                for dimension in self.dimensions:
                    marks = [c.marks[program] for c in self.cells if c.dimension == dimension
                             and program in c.marks]
                    cells.append(f"{marks.count(stats.BETTER)}/{marks.count(stats.SIMILAR)}/"
                                 f"{marks.count(stats.WORSE)}" if marks else NONE)
                lines.append(f"  {program:<{width}}" + "".join(f"{c:>12}" for c in cells))
        ranked = self.friedman()
        if ranked:
            width = max(len(p) for p in self.programs)
            lines.append("Friedman average ranks (1 = best):")
            lines.append("  D    tests " + "".join(f"{p:>{width + 2}}" for p in self.programs)
                         + "          p")
            for dimension, (count, ranks, _, p) in ranked.items():
                lines.append(f"  {dimension:<4} {count:>5} " + "".join(
                    f"{r:>{width + 2}.2f}" for r in ranks)
                    + (f"{p:>11.3g}" if p is not None else f"{NONE:>11}"))
        lines.append(f"page: {page}")
        return "\n".join(lines) + "\n"


def draw_task(task):
    """Draws one figure: a summary view's (its task names its kind) or a cell's."""
    if "kind" in task:
        return summary.draw(task)
    from . import figures
    return figures.draw(task)


def run(directory, out=None, reference=None, alpha=0.05, workers=None, checkpoints=None,
        xscale="log", stream=None, warn=None):
    """The report command, writing its summary to stream and its warnings to warn (sys.stdout
    and sys.stderr as they are at the call when None). Returns the exit status."""
    stream = sys.stdout if stream is None else stream
    warn = sys.stderr if warn is None else warn
    report = Report(directory, reference, alpha, workers, checkpoints, xscale)
    out = out or os.path.join(directory, "report")
    page = report.write(out)
    warn.write(results.skip_warnings(report.skipped))
    stream.write(report.summary(page))
    return 0
