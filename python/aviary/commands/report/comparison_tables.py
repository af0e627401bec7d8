"""The report's tables of a campaign, each built from the compared cells: the final errors,
the errors at the checkpoints, the rank-sum tests and the marks they give, the Friedman ranks,
and one table per D in the form of a paper's."""

from __future__ import annotations

from typing import TYPE_CHECKING

from .. import functions
from . import stats
from .cells import Cell
from .counts import at_count, checkpoint_label, median_count
from .notes import EFFECT_NOTE, MARKS_NOTE, SHORT_NOTE
from .tables import SHORT, Flagged, PaperCell, PaperTable, Table

if TYPE_CHECKING:
    from .compared import Report


def value(cell: Cell, program: str, key: stats.Statistic) -> float | Flagged | None:
    """A statistic of the program's errors at the point of comparison, flagged when some
    of its runs had stopped earlier."""
    values = cell.errors.get(program)
    if values is None:
        return None
    found = stats.summary(values)[key]
    return Flagged(found) if cell.short[program] else found


def final_table(report: Report) -> Table:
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
             "sample standard deviation.", warning=report.warning)
    for cell in report.cells:
        for program in cell.groups:
            values = cell.errors[program]
            s = stats.summary(values) if values is not None else None
            runs = cell.groups[program]
            given = [r.job.iterations for r in runs if r.job.iterations is not None]
            table.add(program, cell.test, cell.dimension, len(runs),
                      cell.where, report.spent(cell, program), cell.short[program],
                      median_count(given) if len(given) == len(runs) else None,
                      median_count([r.count - 1 for r in runs]),
                      *[None if s is None else s[key] for key in stats.STATISTICS])
    return table


def checkpoint_table(report: Report) -> Table:
    table = Table("checkpoints", "Median error at evaluation counts", [
        ("program", "text"), ("test", "int"), ("D", "int"), ("by", "text"),
        ("100% =", "int"), ("evaluations", "int"), ("shortest run", "int")]
        + [(checkpoint_label(p), "error") for p in report.checkpoints],
        note="Each checkpoint is a count of evaluations: a fraction of the budget (without "
             "one, of the largest count every run of the test and D reached: '100% =') or "
             "a count given with --checkpoints. A run's error there is that of its last "
             "record whose fevals does not exceed it (by iterations, where the logs hold "
             "no fevals: records). \u2013 where some run has no record that early; "
             f"{SHORT} where some run had ended before the checkpoint (see 'shortest "
             "run'): its error there is that of its last record.")
    for cell in report.cells:
        for program, runs in cell.groups.items():
            shortest = min(cell.ends[program])
            medians: list[float | Flagged | None] = []
            for point in report.checkpoints:
                count = cell.checkpoint(point)
                if count is None:
                    medians.append(None)
                    continue
                values = [at_count(s, count, cell.basis) for s in runs]
                complete = [v for v in values if v is not None]
                if len(complete) < len(values):
                    medians.append(None)
                    continue
                median = stats.summary(complete)["median"]
                medians.append(Flagged(median) if shortest < count else median)
            table.add(program, cell.test, cell.dimension,
                      "evaluations" if cell.basis == "fevals" else "iterations",
                      cell.scale, report.spent(cell, program), shortest, *medians)
    return table


def ranksum_tables(report: Report) -> tuple[Table, Table, Table]:
    """The pairwise tests, the medians against the reference with their marks, and the
    marks counted per D."""
    reference, warnings = report.reference, report.warnings()
    pairs = Table("ranksum", "Pairwise Wilcoxon rank-sum tests", [
        ("test", "int"), ("D", "int"), ("compared at", "text"), ("program", "text"),
        ("evaluations", "int"), ("versus", "text"), ("versus evaluations", "int"),
        ("U", "real"), ("p", "p"), ("p (Holm)", "p"), ("mark", "mark"), ("A", "effect")],
        note=MARKS_NOTE.format(alpha=report.alpha).replace("the reference", "versus") + " "
        + EFFECT_NOTE.replace("the reference", "versus"), warning=warnings)
    columns = [("test", "int"), ("D", "int"), ("compared at", "text"),
               (f"{reference} median", "error"),
               (f"{reference} evaluations", "int")]
    for program in report.others:
        columns += [(f"{program} median", "error"),
                    (f"{program} evaluations", "int"),
                    (f"{program} vs {reference}", "mark"),
                    (f"{program} A", "effect")]
    comparison = Table("comparison", f"Median final error against {reference}, at the "
                                     "point of comparison",
                       columns, note=MARKS_NOTE.format(alpha=report.alpha) + " "
                       + EFFECT_NOTE + " " + SHORT_NOTE, warning=warnings)
    counts = Table("marks", f"Marks against {reference}", [
        ("D", "int"), ("program", "text"), ("+", "int"), ("\u2212", "int"),
        ("\u2248", "int"), ("evaluations", "int")],
        note="How many tests give each mark; evaluations: median over the program's runs "
             "of that D.", warning=warnings)
    tally: dict[tuple[int, str], dict[str, int]] = {}
    for cell in report.cells:
        for a, b, u, p, p_holm, mark, effect in cell.pairs:
            pairs.add(cell.test, cell.dimension, cell.where, a, report.spent(cell, a), b,
                      report.spent(cell, b), u, p, p_holm, mark, effect)
        if reference not in cell.compared:
            continue
        row = [cell.test, cell.dimension, cell.where, value(cell, reference, "median"),
               report.spent(cell, reference)]
        for program in report.others:
            if program in cell.compared:
                row += [value(cell, program, "median"), report.spent(cell, program),
                        cell.marks[program], cell.effects[program]]
                key = (cell.dimension, program)
                tally.setdefault(key, {stats.BETTER: 0, stats.WORSE: 0, stats.SIMILAR: 0})
                tally[key][cell.marks[program]] += 1
            else:
                row += [None, report.spent(cell, program), None, None]
        comparison.add(*row)
    for dimension in report.dimensions:
        for program in report.others:
            if (dimension, program) in tally:
                t = tally[(dimension, program)]
                counts.add(dimension, program, t[stats.BETTER], t[stats.WORSE],
                           t[stats.SIMILAR], report.median_spent(program, dimension))
    return pairs, comparison, counts


def friedman_table(report: Report) -> Table:
    programs = report.programs
    table = Table("friedman", "Friedman average ranks over the tests", [
        ("D", "int"), ("tests", "int")] + [(p, "rank") for p in programs]
        + [("chi-square", "real"), ("p", "p")]
        + [(f"{p} evaluations", "int") for p in programs],
        note="Programs ranked on each test by mean error at the point of comparison (1 = "
             "smallest, ties share the average rank), over the tests where every program "
             "has results; the Friedman test needs three programs or more. Evaluations: "
             "median over the program's runs of that D.", warning=report.warning)
    for dimension, (count, ranks, chi2, p) in report.friedman().items():
        table.add(dimension, count, *ranks, chi2, p,
                  *[report.median_spent(program, dimension) for program in programs])
    return table


def paper_tables(report: Report) -> list[PaperTable]:
    """Per D: mean (std) of each program's errors per function, marked against the
    reference, with the wins, ties and losses counted."""
    tables = []
    for dimension in report.dimensions:
        cells = [c for c in report.cells if c.dimension == dimension]
        budgets = {c.budget if c.basis == "fevals" else None for c in cells}
        at = (f"at {budgets.pop()} evaluations" if len(budgets) == 1 and None not in budgets
              else "at the point of comparison")
        have = sum(len(g) for c in cells for g in c.groups.values())
        asked = sum(n for (_, _, d), n in report.design.items() if d == dimension)
        partial = "" if have == asked else (
            f"partial campaign: {have} of {asked} runs; a cell of another run count than "
            "the campaign's shows it as n")
        table = PaperTable(f"paper_D{dimension}", f"Mean (std) of the error {at}, D = "
                           f"{dimension}" + (f" ({partial})" if partial else ""),
                           report.programs, report.reference, warning=report.warnings())
        table.partial = partial
        table.note = (f"Best mean of each function in bold. Against {report.reference}: + "
                      "significantly better (smaller errors), \u2248 no significant "
                      "difference, \u2212 significantly worse (Wilcoxon rank-sum, Holm, "
                      f"level {report.alpha}), with A beside the mark; W/T/L counts them. "
                      + EFFECT_NOTE + " " + SHORT_NOTE)
        for cell in cells:
            row = {}
            for program in cell.compared:
                errors = cell.compared_errors(program)
                s = stats.summary(errors)
                row[program] = PaperCell(
                    s["mean"], s["std"], cell.marks.get(program), cell.short[program] > 0,
                    cell.effects.get(program), len(errors),
                    report.design[(program, cell.test, cell.dimension)])
            table.add(cell.test, functions.label(cell.test), row)
        table.evaluations = {p: "" if report.median_spent(p, dimension) is None else
                             str(report.median_spent(p, dimension)) for p in report.programs}
        tables.append(table)
    return tables
