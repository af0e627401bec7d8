"""Summary views of a report over all the functions of one D: runtime distributions to reach
targets, fixed-target tables, a critical-difference diagram of the average ranks and one page
of every function's convergence. Each view draws numbers written beside it as CSV.

Definitions (a run's error is the report's: gBestCF - 100·T, below 1e-8 counted as 0):

- Targets are errors 10^k for k = 8, 7, ..., -8 (TARGETS); the target 1e-8 is reached by an
  error counted as 0. A run reaches a target at the evaluations (fevals) of its first record
  whose error is at or below it, provided that count is at or before the cell's point of
  comparison (the budget, the largest count every run reached, or, where the runs are
  compared at their ends, the run's own last record). That count is the run's runtime to the
  target; a run that does not reach it has none.
- The run's cost is its evaluations at the point of comparison: its last fevals, or the
  point where it went on beyond it.
- Empirical cumulative distribution of the runtimes (per D and program): at e evaluations,
  the mean over the (test, target) pairs of the share of the program's runs on that test
  whose runtime to the target is at most e. Each test counts once whatever its number of
  runs, and only tests on which every program has runs at that D count, so the curves of
  all programs cover the same pairs.
- Expected running time to a target (per D, test, target and program): the runtimes of the
  runs that reach it plus the costs of those that do not, summed and divided by the number
  that reach it; none (shown as ∞) when no run does. The success rate is that number over
  the runs.
- Critical-difference diagram (per D, three programs or more): the average Friedman ranks of
  the report (programs ranked on each test by mean error at the point of comparison, 1 the
  smallest, ties sharing the mean rank), Nemenyi's post-hoc critical difference
  CD = q_alpha · sqrt(k(k + 1) / (6N)) for k programs and N tests, and its cliques: maximal
  runs of programs in rank order whose ranks differ by less than CD, joined by a bar.
- Convergence page (per D): each test's median error over the runs against evaluations, as
  in the per-function figures, in one figure of a paper's text width.

Views need evaluation counts: tests whose logs hold no fevals are left out of the runtime
views and of the convergence page.
"""

import csv
import io
import math
import os

from . import plainfiles, stats
from .tables import Table

TARGETS = tuple(10.0 ** k for k in range(8, -9, -1))
TABLE_TARGETS = (1e4, 1e2, 1e0, 1e-2, 1e-4, 1e-8)  # the fixed-target tables' rows, of TARGETS

TEXT_WIDTH = 6.5  # inches: a paper's text width, the width of the convergence page
COLUMNS = 5  # panels per row of the convergence page
FORMATS = ("pdf", "png")  # the files of every figure, as the per-function ones

ECDF_CAPTION = ("Empirical cumulative distribution of the runtimes to reach targets, D = {d}: "
                "for each program the mean, over the {pairs} (test, target) pairs of {tests} "
                "tests and the targets 1e8, 1e7, ..., 1e-8 on the error, of the share of its "
                "runs that reached the target within the evaluations on the x axis (at or "
                "before the point of comparison).")
ERT_CAPTION = ("Expected running time to reach each target, D = {d}: the evaluations of the "
               "runs that reached the error target plus those of the runs that did not (up to "
               "the point of comparison), over the number that reached it (\u2013 when none "
               "did); successes of runs and the success rate.")
CD_CAPTION = ("Critical-difference diagram, D = {d}: Friedman average ranks of the programs "
              "over {tests} tests (1 = smallest mean error at the point of comparison), "
              "Friedman p = {p}; Nemenyi post-hoc test at \u03b1 = {alpha}: CD = {cd:.3f} "
              "(q = {q:.3f}, {k} programs). Programs joined by a bar do not differ "
              "significantly.")
CD_TOO_FEW = ("No critical-difference diagram at D = {d}: the Friedman test needs three "
              "programs and two tests with results for every program.")
PANELS_CAPTION = ("Convergence of every function, D = {d}: median error over the runs against "
                  "evaluations (log axes, errors counted as 0 drawn at 1e-8), the point of "
                  "comparison dashed where the runs are compared before their ends.")


def first_hits(series, limit):
    """Per target of TARGETS: the fevals of the run's first record with an error at or below
    it, if that is at or before `limit`; None otherwise. The kept records hold every change
    of the error, which never grows, so the first kept record at or below a target is the
    first record; one pass over them serves the targets, largest first."""
    hits = [None] * len(TARGETS)
    index = 0
    for count, error in zip(series.fevals, series.errors):
        if count > limit:
            break
        while index < len(TARGETS) and error <= TARGETS[index]:
            hits[index] = count
            index += 1
        if index == len(TARGETS):
            break
    return hits


def limit_of(cell, series):
    """The count up to which a run counts: the cell's point of comparison, or its end."""
    return series.final_fevals if cell.point is None else cell.point


def cost(cell, series):
    """A run's evaluations at the point of comparison."""
    return min(series.final_fevals, limit_of(cell, series))


def runtimes(cell, program):
    """Per run of the program in the cell: its runtimes to the targets (None where none)."""
    return [first_hits(s, limit_of(cell, s)) for s in cell.groups[program]]


def expected_running_time(cell, program, target, found=runtimes):
    """(ERT or None, successes, runs) of the program in the cell for the target; `found`
    gives the runtimes (runtimes, or a cache of it)."""
    group = cell.groups[program]
    hits = [run[TARGETS.index(target)] for run in found(cell, program)]
    successes = sum(1 for hit in hits if hit is not None)
    if successes == 0:
        return None, 0, len(group)
    spent = sum(hit if hit is not None else cost(cell, s) for hit, s in zip(hits, group))
    return spent / successes, successes, len(group)


def ecdf(cells, program, found=runtimes):
    """The runtime distribution of the program over the cells (one D, each with every program
    and fevals): a list of (evaluations, fraction) at every step, fractions as exact sums of
    1 / (pairs · runs) computed in a fixed order, starting with (0, 0.0)."""
    pairs = len(cells) * len(TARGETS)
    weights = {}
    for cell in cells:
        runs = len(cell.groups[program])
        for hits in found(cell, program):
            for hit in hits:
                if hit is not None:
                    weights[hit] = weights.get(hit, 0) + 1.0 / runs
    steps, total = [(0, 0.0)], 0.0
    for count in sorted(weights):
        total += weights[count]
        steps.append((count, total / pairs))
    return steps


def comparable(report, dimension):
    """The cells of D on which every program has runs with evaluation counts."""
    return [c for c in report.cells if c.dimension == dimension and c.basis == "fevals"
            and all(p in c.groups for p in report.programs)]


def csv_text(head, rows):
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(head)
    for row in rows:
        writer.writerow(["" if v is None else repr(v) if isinstance(v, float) else v
                         for v in row])
    return out.getvalue()


def ert_table(report, dimension, found=runtimes):
    columns = [("test", "int"), ("target", "p")]
    for program in report.programs:
        columns += [(f"{program} ERT", "evals"), (f"{program} successes", "int"),
                    (f"{program} runs", "int"), (f"{program} success rate", "rank")]
    table = Table(f"ert_D{dimension}", f"Expected running time to error targets, D = "
                  f"{dimension}", columns, note=ERT_CAPTION.format(d=dimension))
    for cell in comparable(report, dimension):
        for target in TABLE_TARGETS:
            row = [cell.test, target]
            for program in report.programs:
                ert, successes, runs = expected_running_time(cell, program, target, found)
                row += [ert, successes, runs, successes / runs]
            table.add(*row)
    return table


def critical_difference(report, dimension, ranked):
    """The diagram's numbers for D, or None where the Friedman test has none."""
    if dimension not in ranked:
        return None
    count, ranks, _, p = ranked[dimension]
    if p is None:
        return None
    q, cd = stats.nemenyi_critical_difference(len(ranks), count, report.alpha)
    return {"tests": count, "ranks": ranks, "p": p, "q": q, "cd": cd, "alpha": report.alpha,
            "cliques": stats.cliques(ranks, cd)}


class Views:
    """The summary views of a report: `tables` to write as the others, `entries`, one
    (title, figure files, CSV file, caption) per view, paths relative to the report, and
    `notes` on views that could not be made."""

    def __init__(self, report):
        self.report = report
        self.tables = []
        self.entries = []
        self.tasks = []  # the figures to draw: plain values, for a process pool
        self.csvs = {}  # file name: text
        self.found = {}  # (test, D, program): runtimes, which two views use
        self.notes = []  # views that could not be made, and why
        ranked = report.friedman()
        for dimension in report.dimensions:
            self.add_ecdf(dimension)
            self.add_ert(dimension)
            self.add_cd(dimension, ranked)
            self.add_panels(dimension)

    def runtimes(self, cell, program):
        key = (cell.test, cell.dimension, program)
        if key not in self.found:
            self.found[key] = runtimes(cell, program)
        return self.found[key]

    def figure(self, name, kind, data):
        self.tasks.append({"name": name, "kind": kind, "programs": self.report.programs,
                           **data})
        return [f"figures/{name}.{ext}" for ext in FORMATS]

    def add_ecdf(self, dimension):
        cells = comparable(self.report, dimension)
        if not cells:
            return
        curves = {p: ecdf(cells, p, self.runtimes) for p in self.report.programs}
        name = f"ecdf_D{dimension}"
        self.csvs[f"{name}.csv"] = csv_text(
            ["D", "program", "evaluations", "fraction"],
            [(dimension, p, count, fraction) for p, steps in curves.items()
             for count, fraction in steps])
        caption = ECDF_CAPTION.format(d=dimension, pairs=len(cells) * len(TARGETS),
                                      tests=len(cells))
        files = self.figure(name, "ecdf", {"dimension": dimension, "curves": curves,
                                            "end": max(limit_of(c, s) for c in cells
                                                       for g in c.groups.values() for s in g)})
        self.entries.append((f"Runtime distribution, D = {dimension}", files, f"{name}.csv",
                             caption))

    def add_ert(self, dimension):
        if not comparable(self.report, dimension):
            return
        table = ert_table(self.report, dimension, self.runtimes)
        self.tables.append(table)
        self.entries.append((table.title, [], f"{table.name}.csv", table.note))

    def add_cd(self, dimension, ranked):
        diagram = critical_difference(self.report, dimension, ranked)
        if diagram is None:
            self.notes.append(CD_TOO_FEW.format(d=dimension))
            return
        name = f"cd_D{dimension}"
        rows = []
        for i, program in enumerate(self.report.programs):
            groups = ";".join(str(j + 1) for j, clique in enumerate(diagram["cliques"])
                              if i in clique)
            rows.append((dimension, diagram["tests"], len(diagram["ranks"]), self.report.alpha,
                         diagram["q"], diagram["cd"], program, diagram["ranks"][i], groups))
        self.csvs[f"{name}.csv"] = csv_text(
            ["D", "tests", "programs", "alpha", "q", "CD", "program", "average rank",
             "cliques"], rows)
        caption = CD_CAPTION.format(d=dimension, tests=diagram["tests"],
                                    p=f"{diagram['p']:.3g}", alpha=self.report.alpha,
                                    cd=diagram["cd"], q=diagram["q"],
                                    k=len(diagram["ranks"]))
        files = self.figure(name, "cd", {"dimension": dimension, **diagram})
        self.entries.append((f"Critical differences, D = {dimension}", files, f"{name}.csv",
                             caption))

    def add_panels(self, dimension):
        from .figures import curve
        import numpy as np
        cells = [c for c in self.report.cells if c.dimension == dimension
                 and c.basis == "fevals"]
        if not cells:
            return
        panels, rows = [], []
        for cell in cells:
            lines = []
            for program, group in cell.groups.items():
                grid, median, _, _ = curve([(np.asarray(s.fevals, float),
                                             np.asarray(s.errors, float)) for s in group])
                lines.append((program, grid.tolist(), median.tolist()))
                rows += [(dimension, cell.test, program, float(x), float(m))
                         for x, m in zip(grid, median)]
            panels.append({"test": cell.test, "lines": lines, "point": cell.point})
        name = f"panels_D{dimension}"
        self.csvs[f"{name}.csv"] = csv_text(["D", "test", "program", "evaluations",
                                             "median error"], rows)
        files = self.figure(name, "panels", {"dimension": dimension, "panels": panels})
        self.entries.append((f"Convergence of every function, D = {dimension}", files,
                             f"{name}.csv", PANELS_CAPTION.format(d=dimension)))

    def write(self, out):
        """Writes the CSV files into `out`."""
        for name, text in self.csvs.items():
            with plainfiles.open_write(os.path.join(out, name), "w", encoding="utf-8",
                                       newline="") as target:
                target.write(text)

    def figure_tasks(self, folder):
        """The figures to draw (with draw) into `folder`, the heaviest first."""
        order = {"panels": 0, "ecdf": 1, "cd": 2}
        return sorted((dict(task, out=folder) for task in self.tasks),
                      key=lambda task: order[task["kind"]])


# Drawing: each task is plain values, so that a process pool can draw it.

def colour(plt, index):
    """The colour of the program of this index, as the per-function figures give it."""
    from .figures import style
    return style(index)["color"]


def line(index):
    """The colour and line style of the program of this index, as in the per-function
    figures, so that the curves also part in grey print."""
    from .figures import style
    look = style(index)
    return {"color": look["color"], "linestyle": look["linestyle"]}


def draw(task):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from .figures import DPI
    # TrueType fonts in the PDF, as in the per-function figures (their log axes keep
    # matplotlib's own labels, which are math text).
    plt.rcParams.update({"pdf.fonttype": 42})
    fig = {"ecdf": draw_ecdf, "cd": draw_cd, "panels": draw_panels}[task["kind"]](plt, task)
    for ext in FORMATS:
        fig.savefig(os.path.join(task["out"], f"{task['name']}.{ext}"), dpi=DPI,
                    metadata={"CreationDate": None} if ext == "pdf" else None)
    plt.close(fig)
    return task["name"]


def draw_ecdf(plt, task):
    fig, ax = plt.subplots(figsize=(6.4, 4.2))
    # A log axis has no 0: the curves start at the first runtime of any program.
    counts = [count for steps in task["curves"].values() for count, _ in steps[1:]]
    start = min(counts, default=task["end"])
    for index, program in enumerate(task["programs"]):
        steps = task["curves"][program]
        xs = [start] + [count for count, _ in steps[1:]] + [task["end"]]
        ys = [0.0] + [fraction for _, fraction in steps[1:]] + [steps[-1][1]]
        ax.step(xs, ys, where="post", label=program, **line(index))
    ax.set_xscale("log")
    ax.set_ylim(0, 1)
    ax.set_xlabel("evaluations")
    ax.set_ylabel("fraction of (test, target) pairs reached")
    ax.set_title(f"Runtime distribution, D = {task['dimension']}", fontsize="medium")
    ax.grid(True, alpha=0.3)
    ax.legend(loc="upper left", fontsize="small")
    fig.subplots_adjust(left=0.12, right=0.97, bottom=0.13, top=0.92)
    return fig


def draw_cd(plt, task):
    """The ranks on an axis with the best (1) on the right, each program's rank joined to
    its label, the better half on the right, bars under the axis for the cliques, and the
    critical difference as a bar above it."""
    ranks, programs, cd, cliques = task["ranks"], task["programs"], task["cd"], task["cliques"]
    k = len(ranks)
    order = sorted(range(k), key=lambda i: (ranks[i], i))
    half = (k + 1) // 2
    rows = max(half, k - half)
    bars = 0.12 * (len(cliques) + 1)
    bottom = -bars - 0.35 * rows - 0.2
    fig, ax = plt.subplots(figsize=(TEXT_WIDTH, 1.0 + 0.3 * rows + 0.15 * len(cliques)))
    room = (k - 0.5) / 3  # a fifth of the width on each side for the labels
    ax.set_xlim(k + 0.25 + room, 0.75 - room)
    ax.set_ylim(bottom, 0.75)
    ax.axis("off")
    ax.plot([1, k], [0, 0], color="black", linewidth=1)
    for r in range(1, k + 1):
        ax.plot([r, r], [0, 0.07], color="black", linewidth=1)
        ax.text(r, 0.1, str(r), ha="center", va="bottom", fontsize="small")
    ax.plot([k, k - cd], [0.5, 0.5], color="black", linewidth=1.5)
    ax.text(k - cd / 2, 0.55, f"CD = {cd:.2f}", ha="center", va="bottom", fontsize="small")
    for j, clique in enumerate(cliques):
        y = -0.12 * (j + 1)
        low, high = min(ranks[i] for i in clique), max(ranks[i] for i in clique)
        ax.plot([low - 0.03, high + 0.03], [y, y], color="black", linewidth=3,
                solid_capstyle="butt")
    for place, i in enumerate(order):
        right = place < half
        row = place if right else k - 1 - place
        y = -bars - 0.35 * (row + 1)
        end = 0.75 if right else k + 0.25
        ax.plot([ranks[i], ranks[i], end], [0, y, y], color=colour(plt, i), linewidth=1)
        ax.text(end, y, f" {programs[i]} ({ranks[i]:.2f}) ", ha="left" if right else "right",
                va="center", fontsize="small")
    ax.set_title(f"Nemenyi test, \u03b1 = {task['alpha']}, D = {task['dimension']}",
                 fontsize="medium")
    fig.subplots_adjust(left=0.01, right=0.99, bottom=0.02, top=0.85)
    return fig


def drawn(median):
    """Where a median error is drawn on a panel's log axis: within [FLOOR, CEILING] (the
    per-function figures' bounds; the CSV keeps the values)."""
    from .figures import CEILING
    from .results import FLOOR
    return min(max(median, FLOOR), CEILING)


def draw_panels(plt, task):
    from matplotlib.lines import Line2D
    from matplotlib.ticker import MaxNLocator, ScalarFormatter
    panels = task["panels"]
    rows = math.ceil(len(panels) / COLUMNS)
    columns = min(COLUMNS, len(panels))
    fig, axes = plt.subplots(rows, columns, figsize=(TEXT_WIDTH, 1.35 * rows + 0.6),
                             squeeze=False)
    for ax in axes.flat[len(panels):]:
        ax.axis("off")
    for ax, panel in zip(axes.flat, panels):
        # Log axes before any data, and the y range set from the values: autoscaling in the
        # data's own units overflows for errors near the largest double.
        ax.set_xscale("log")
        ax.set_yscale("log")
        shown = [drawn(m) for _, _, median in panel["lines"] for m in median]
        if shown:
            ax.set_ylim(min(shown) / 2, max(shown) * 2)
        for program, grid, median in panel["lines"]:
            index = task["programs"].index(program)
            ax.step(grid, [drawn(m) for m in median], where="post", linewidth=0.9,
                    **line(index))
        if panel["point"] is not None:
            ax.axvline(panel["point"], color="black", linestyle="--", linewidth=0.6)
        ax.set_title(f"f{panel['test']}", fontsize=7, pad=2)
        ax.tick_params(labelsize=5, length=2, pad=1)
        ax.minorticks_off()
        low, high = ax.get_ylim()
        if math.log10(high) - math.log10(low) < 1:
            # Within a decade a log axis labels nothing: plain numbers instead.
            ax.yaxis.set_major_locator(MaxNLocator(3))
            plain = ScalarFormatter(useOffset=False)
            plain.set_scientific(False)
            ax.yaxis.set_major_formatter(plain)
    handles = [Line2D([], [], label=p, **line(i)) for i, p in enumerate(task["programs"])]
    fig.legend(handles=handles, loc="lower center", ncol=len(handles), fontsize=7,
               frameon=False)
    fig.suptitle(f"Median error against evaluations, D = {task['dimension']}", fontsize=8)
    fig.subplots_adjust(left=0.06, right=0.99, bottom=0.45 / (1.35 * rows + 0.6) + 0.03,
                        top=1 - 0.35 / (1.35 * rows + 0.6), wspace=0.35, hspace=0.55)
    return fig

