"""The report of a campaign: tables, statistical tests, rankings, figures and an HTML page."""

import html
import math
import multiprocessing
import os
import sys
from bisect import bisect_right
from concurrent.futures import ProcessPoolExecutor
from fractions import Fraction

from . import results, stats
from .tables import Table

# Fractions of a run at which its error is tabled.
FRACTIONS = [Fraction(f) for f in ("0.01", "0.02", "0.03", "0.05", "0.1", "0.2", "0.3", "0.4",
                                   "0.5", "0.6", "0.7", "0.8", "0.9", "1")]

MARKS_NOTE = ("+ : significantly smaller errors than the reference (better); \u2212 : "
              "significantly larger (worse); \u2248 : no significant difference. Two-sided "
              "Wilcoxon rank-sum tests, Holm-corrected over all program pairs of each test "
              "and dimension, at level {alpha}.")


class ReportError(Exception):
    """A report that cannot be made: the message says why."""


def checkpoint(series, fraction, basis):
    """The run's error at a fraction of its evaluations (or iterations): that of the last
    record at or before that point; None when no record comes that early."""
    if basis == "fevals":
        target = math.floor(fraction * series.final_fevals)
        index = bisect_right(series.fevals, target) - 1
    else:
        target = math.floor(fraction * series.final_record)
        index = bisect_right(series.records, target) - 1
    return series.errors[index] if index >= 0 else None


def basis_of(runs):
    return "fevals" if all(s.fevals is not None for s in runs) else "iterations"


class Report:
    def __init__(self, directory, reference=None, alpha=0.05, workers=None):
        self.directory = directory
        self.alpha = alpha
        self.workers = workers or os.cpu_count() or 1
        done, self.missing = results.campaign_jobs(directory)
        if not done:
            raise ReportError(f"no job of {directory} is done yet: nothing to report")
        self.series = results.read_all(done, self.workers)
        self.programs = list(dict.fromkeys(job.program for job in done))
        self.tests = sorted({job.test for job in done})
        self.dimensions = sorted({job.dimension for job in done})
        if reference is None:
            reference = self.programs[0]
        if reference not in self.programs:
            raise ReportError(f"--reference {reference}: the campaign's programs with results "
                              f"are {', '.join(self.programs)}")
        self.reference = reference
        self.groups = {}
        for series in self.series:
            job = series.job
            self.groups.setdefault((job.program, job.test, job.dimension), []).append(series)
        for runs in self.groups.values():
            runs.sort(key=lambda s: s.job.run)

    def finals(self, program, test, dimension):
        return [s.final_error for s in self.groups.get((program, test, dimension), [])]

    def cells(self):
        """(test, D) in table order with the programs that have results there."""
        for dimension in self.dimensions:
            for test in self.tests:
                present = [p for p in self.programs if (p, test, dimension) in self.groups]
                if present:
                    yield test, dimension, present

    # Tables

    def final_table(self):
        table = Table("final", "Final error", [
            ("program", "text"), ("test", "int"), ("D", "int"), ("runs", "int"),
            ("best", "error"), ("worst", "error"), ("median", "error"), ("mean", "error"),
            ("std", "error")],
            note="Error = gBestCF \u2212 100\u00b7T of the run's last record, below 1e-8 counted "
                 "as 0; std is the sample standard deviation.")
        for test, dimension, present in self.cells():
            for program in present:
                values = self.finals(program, test, dimension)
                s = stats.summary(values)
                table.add(program, test, dimension, len(values), s["best"], s["worst"],
                          s["median"], s["mean"], s["std"])
        return table

    def checkpoint_table(self):
        table = Table("checkpoints", "Median error at fractions of the run", [
            ("program", "text"), ("test", "int"), ("D", "int"), ("by", "text")]
            + [(f"{float(f) * 100:g}%", "error") for f in FRACTIONS],
            note="Fractions of each run's own evaluations (by fevals) or iterations; the error "
                 "is that of the last record at or before the point; \u2013 where some run has "
                 "no record that early.")
        for test, dimension, present in self.cells():
            for program in present:
                runs = self.groups[(program, test, dimension)]
                basis = basis_of(runs)
                medians = []
                for fraction in FRACTIONS:
                    values = [checkpoint(s, fraction, basis) for s in runs]
                    medians.append(None if None in values else stats.summary(values)["median"])
                table.add(program, test, dimension,
                          "evaluations" if basis == "fevals" else "iterations", *medians)
        return table

    def ranksum_tables(self):
        pairs = Table("ranksum", "Pairwise Wilcoxon rank-sum tests", [
            ("test", "int"), ("D", "int"), ("program", "text"), ("versus", "text"),
            ("U", "real"), ("p", "p"), ("p (Holm)", "p"), ("mark", "mark")],
            note=MARKS_NOTE.format(alpha=self.alpha).replace("the reference", "versus"))
        others = [p for p in self.programs if p != self.reference]
        columns = [("test", "int"), ("D", "int"), (f"{self.reference} median", "error")]
        for program in others:
            columns += [(f"{program} median", "error"), (f"{program} vs {self.reference}",
                                                         "mark")]
        comparison = Table("comparison", f"Median final error against {self.reference}",
                           columns, note=MARKS_NOTE.format(alpha=self.alpha))
        counts = Table("marks", f"Marks against {self.reference}", [
            ("D", "int"), ("program", "text"), ("+", "int"), ("\u2212", "int"),
            ("\u2248", "int")], note="How many tests give each mark.")
        tally = {}
        for test, dimension, present in self.cells():
            tests = []
            for i, a in enumerate(present):
                for b in present[i + 1:]:
                    x, y = self.finals(a, test, dimension), self.finals(b, test, dimension)
                    tests.append((a, b, len(x), len(y)) + stats.ranksum(x, y))
            adjusted = stats.holm([t[5] for t in tests])
            marks = {}
            for (a, b, n_a, n_b, u, p), p_holm in zip(tests, adjusted):
                mark = stats.mark(u, n_a, n_b, p_holm, self.alpha)
                pairs.add(test, dimension, a, b, u, p, p_holm, mark)
                if b == self.reference:
                    marks[a] = mark
                elif a == self.reference:  # the mark of b against a is the mirror image
                    marks[b] = stats.mark(n_a * n_b - u, n_b, n_a, p_holm, self.alpha)
            if self.reference not in present:
                continue
            row = [test, dimension, stats.summary(self.finals(self.reference, test,
                                                              dimension))["median"]]
            for program in others:
                if program in present:
                    row += [stats.summary(self.finals(program, test, dimension))["median"],
                            marks[program]]
                    key = (dimension, program)
                    tally.setdefault(key, {stats.BETTER: 0, stats.WORSE: 0, stats.SIMILAR: 0})
                    tally[key][marks[program]] += 1
                else:
                    row += [None, None]
            comparison.add(*row)
        for dimension in self.dimensions:
            for program in others:
                if (dimension, program) in tally:
                    t = tally[(dimension, program)]
                    counts.add(dimension, program, t[stats.BETTER], t[stats.WORSE],
                               t[stats.SIMILAR])
        return pairs, comparison, counts

    def friedman_table(self):
        table = Table("friedman", "Friedman average ranks over the tests", [
            ("D", "int"), ("tests", "int")] + [(p, "rank") for p in self.programs]
            + [("chi-square", "real"), ("p", "p")],
            note="Programs ranked on each test by mean final error (1 = smallest, ties share "
                 "the average rank), over the tests where every program has results; the "
                 "Friedman test needs three programs or more.")
        for dimension in self.dimensions:
            rows = []
            for test in self.tests:
                if all((p, test, dimension) in self.groups for p in self.programs):
                    rows.append([stats.summary(self.finals(p, test, dimension))["mean"]
                                 for p in self.programs])
            if not rows:
                continue
            ranks = stats.average_ranks(rows)
            test_result = stats.friedman(rows)
            chi2, p = test_result if test_result else (None, None)
            table.add(dimension, len(rows), *[float(r) for r in ranks], chi2, p)
        return table

    # Figures

    def figure_tasks(self, out):
        for test, dimension, present in self.cells():
            runs = [s for p in present for s in self.groups[(p, test, dimension)]]
            basis = basis_of(runs)
            curves, finals = [], []
            for program in present:
                group = self.groups[(program, test, dimension)]
                index = self.programs.index(program)
                curves.append((program, index, [
                    (list(s.fevals if basis == "fevals" else s.records), list(s.errors))
                    for s in group]))
                finals.append((program, index, [s.final_error for s in group]))
            yield {"test": test, "dimension": dimension, "basis": basis, "curves": curves,
                   "finals": finals, "out": out}

    def draw_figures(self, out):
        from . import figures
        tasks = list(self.figure_tasks(out))
        if self.workers <= 1 or len(tasks) < 2:
            return [figures.draw(task) for task in tasks]
        context = multiprocessing.get_context("fork")
        with ProcessPoolExecutor(min(self.workers, len(tasks)), mp_context=context) as pool:
            return list(pool.map(figures.draw, tasks))

    # Output

    def write(self, out):
        folder = os.path.join(out, "figures")
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):  # figures of an earlier report of other cells
            if name.startswith(("convergence_f", "box_f")) and name.endswith((".png", ".svg")):
                os.remove(os.path.join(folder, name))
        pairs, comparison, counts = self.ranksum_tables()
        tables = [self.final_table(), comparison, counts, self.friedman_table(), pairs,
                  self.checkpoint_table()]
        for table in tables:
            for ext, text in (("csv", table.csv()), ("md", table.markdown()),
                              ("tex", table.latex())):
                with open(os.path.join(out, f"{table.name}.{ext}"), "w", encoding="utf-8",
                          newline="") as target:
                    target.write(text)
        figures = self.draw_figures(os.path.join(out, "figures"))
        with open(os.path.join(out, "index.html"), "w", encoding="utf-8") as target:
            target.write(self.page(tables, figures))
        return os.path.join(out, "index.html")

    def page(self, tables, figures):
        runs = len(self.series)
        title = f"aviary report: {os.path.basename(os.path.abspath(self.directory))}"
        parts = [f"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                 f"<title>{html.escape(title)}</title>\n<style>{STYLE}</style>\n</head>\n<body>\n"
                 f"<h1>{html.escape(title)}</h1>\n<p>Campaign "
                 f"<code>{html.escape(os.path.abspath(self.directory))}</code>: "
                 f"{runs} finished runs of {html.escape(', '.join(self.programs))} on tests "
                 f"{html.escape(compact(self.tests))}, D = "
                 f"{html.escape(', '.join(map(str, self.dimensions)))}."]
        if self.missing:
            parts.append(f" {len(self.missing)} jobs are not done and are left out.")
        parts.append(f" Reference program: {html.escape(self.reference)}.</p>\n<nav>")
        parts.append(" \u00b7 ".join(f"<a href=\"#{t.name}\">{html.escape(t.title)}</a>"
                                     for t in tables) + " \u00b7 <a href=\"#figures\">Figures</a>")
        parts.append("</nav>\n")
        parts += [table.html() for table in tables]
        parts.append("<h2 id=\"figures\">Figures</h2>\n<p>Convergence: median error over the "
                     "runs against evaluations (or iterations when the logs hold no fevals), "
                     "with the interquartile range shaded; box plots of the final errors. Error "
                     "axes are logarithmic, so errors counted as 0 are drawn on the dotted line "
                     "at 1e-8. Every figure is also an SVG file.</p>\n")
        shown = None
        for (convergence, box), (test, dimension, _) in zip(figures, self.cells()):
            if dimension != shown:
                parts.append(f"<h3>D = {dimension}</h3>\n")
                shown = dimension
            parts.append("<div class=\"pair\">")
            for name in (convergence, box):
                parts.append(f"<figure><a href=\"figures/{name}.svg\"><img src=\"figures/"
                             f"{name}.png\" alt=\"{name}\"></a><figcaption>{name} "
                             f"(<a href=\"figures/{name}.svg\">SVG</a>)</figcaption></figure>")
            parts.append("</div>\n")
        parts.append("</body>\n</html>\n")
        return "".join(parts)


STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; margin-bottom: 1.5em; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; }
th { background: #eee; position: sticky; top: 0; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
p.files { font-size: 0.85em; color: #666; }
div.pair { display: flex; flex-wrap: wrap; gap: 1em; }
figure { margin: 0 0 1em 0; }
figure img { max-width: 640px; width: 100%; }
figcaption { font-size: 0.85em; color: #555; }
"""


def compact(numbers):
    """1,2,3,5 as "1-3, 5"."""
    parts, start = [], None
    for i, n in enumerate(numbers):
        if start is None:
            start = n
        if i + 1 == len(numbers) or numbers[i + 1] != n + 1:
            parts.append(str(start) if start == n else f"{start}-{n}")
            start = None
    return ", ".join(parts)


def run(directory, out=None, reference=None, alpha=0.05, workers=None, stream=sys.stdout):
    """The report command. Returns the exit status."""
    report = Report(directory, reference, alpha, workers)
    out = out or os.path.join(directory, "report")
    page = report.write(out)
    if report.missing:
        stream.write(f"{len(report.missing)} jobs are not done and are left out "
                     f"(e.g. {report.missing[0].id})\n")
    stream.write(f"report of {len(report.series)} runs: {page}\n")
    return 0
