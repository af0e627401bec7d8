"""Figures of a report, drawn with matplotlib's Agg backend, each as a vector PDF and a PNG at
300 dpi, sized for a paper's text width.

Every program keeps one look in every figure (`style`): a colour of the Okabe–Ito palette,
which stays distinct under the common colour-vision deficiencies, plus its own marker and
line style, so that the figures also read in grey print. Legends sit outside the data.

The error axis is logarithmic. Errors counted as 0 (below 1e-8) have no place on it: they are
drawn on a row of their own labelled 0, below a thin line under the smallest non-zero value
shown. The range above that row is fitted to the part of the data that decides the
comparison:

- convergence plots: the medians and quartiles over the last stretch of the curves, from a
  tenth of the last count shown on a logarithmic x axis (the last decade), from half of it
  on a linear one; earlier, larger errors run off the top, and the figure says so;
- plots of the errors at the point of comparison: every run's error there.

Where a program has fewer than STRIP_BELOW runs, each run is drawn as a dot with the median
as a black bar; with more, a box plot (quartiles, whiskers to the furthest run within 1.5
interquartile ranges, the runs beyond them as dots) with a black median line.
"""

import math
import os
import sys

import numpy as np

# Curves step at every change of any run; beyond this many points they are drawn on a grid.
MAX_POINTS = 4000

# Below this many runs a program's errors are drawn run by run rather than as a box.
STRIP_BELOW = 15

# Okabe–Ito, without its yellow, which is too faint on white paper.
PALETTE = ["#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9", "#000000"]
MARKERS = ["o", "s", "^", "D", "v", "P", "X"]
LINES = ["-", "--", "-.", ":", (0, (5, 1, 1, 1, 1, 1))]

WIDTH = 6.3  # inches: a paper's text width
HEIGHT = 3.4
DPI = 300
FONT = 8  # points

ERROR_LABEL = "error = gBestCF \u2212 100\u00b7T\n(below 10\u207b\u2078 counted as 0)"
CLIPPED_NOTE = "\u2191 larger errors of the\nfirst evaluations run\noff the top"
SHORT_NOTE = "\u2020 some runs stopped\nbefore the point of\ncomparison"


def style(index):
    """The colour, marker and line style of the report's program number `index`."""
    return {"color": PALETTE[index % len(PALETTE)], "marker": MARKERS[index % len(MARKERS)],
            "linestyle": LINES[index % len(LINES)]}


def curve(runs):
    """Median and quartiles over runs of step functions given as (x, error) arrays.

    The x range is where every run is defined: from the latest first record to the earliest
    last one, so every point is a statistic over all runs.
    """
    start = max(x[0] for x, _ in runs)
    end = min(x[-1] for x, _ in runs)
    grid = np.unique(np.concatenate([x[(x >= start) & (x <= end)] for x, _ in runs]
                                    + [np.array([start, end], dtype=float)]))
    if len(grid) > MAX_POINTS:
        grid = np.unique(np.concatenate([np.linspace(start, end, MAX_POINTS), [start, end]]))
    values = np.empty((len(runs), len(grid)))
    for i, (x, errors) in enumerate(runs):
        values[i] = errors[np.searchsorted(x, grid, side="right") - 1]
    q1, median, q3 = np.percentile(values, [25, 50, 75], axis=0)
    return grid, median, q1, q3


def deciding_window(curves, log_x):
    """The values of `curves` ((grid, median, q1, q3) each) from a tenth (log x) or half
    (linear x) of the last count shown to the end, the value in force at that start included."""
    end = max(grid[-1] for grid, *_ in curves)
    start = end / 10 if log_x else end / 2
    values = []
    for grid, median, q1, q3 in curves:
        first = max(int(np.searchsorted(grid, start, side="right")) - 1, 0)
        values += [median[first:], q1[first:], q3[first:]]
    return np.concatenate(values)


# The largest error drawn where it is: a log axis's margins and decade ticks above errors near
# the largest double overflow, so larger ones are drawn at this height (tables and CSVs keep
# their values).
CEILING = 1e200


class ErrorAxis:
    """A log error axis over the positive `values`, with a row for 0 below them when
    `zeros`: `at` maps errors to where they are drawn (0 to the row, above CEILING to it)."""

    def __init__(self, values, zeros):
        values = np.minimum(np.asarray(values, float), CEILING)
        positive = values[(values > 0) & np.isfinite(values)]
        self.positive = len(positive) > 0
        low, high = (float(positive.min()), float(positive.max())) if self.positive else (1, 1)
        span = math.log10(high / low)
        # Margins of 6 % of the span, at least about 2 % of the values: close finals stay apart.
        pad = max(0.06 * span, 0.01)  # decades
        # Within the doubles: errors near the largest one leave no room above them.
        self.low = max(low / 10 ** pad, sys.float_info.min)
        self.high = min(high * 10 ** pad, sys.float_info.max)
        self.zeros = zeros
        gap = 0.12 * (span + 2 * pad)  # the zero row's distance, a fixed share of the height
        self.zero = self.low / 10 ** gap  # where 0 is drawn
        self.bottom = self.zero / 10 ** (gap / 2) if zeros else self.low
        if not self.positive:  # only zeros: their row alone, in the middle
            self.high = self.zero * 10 ** (gap / 2)

    def at(self, errors):
        errors = np.minimum(np.asarray(errors, float), CEILING)
        return np.where(errors > 0, errors, self.zero)

    def apply(self, ax):
        from matplotlib.ticker import FixedLocator, FuncFormatter, LogLocator, MaxNLocator
        ax.set_yscale("log")
        ax.set_ylim(self.bottom, self.high)
        decades = math.log10(self.high / self.low)
        if decades < 1:
            # Within one decade powers of ten label nothing: evenly spaced plain numbers.
            major = MaxNLocator(5).tick_values(self.low, self.high)
            minor = []
        else:
            decades_shown = [t for t in LogLocator(numticks=30).tick_values(self.low, self.high)
                             if self.low <= t <= self.high]
            # Every other decade labelled where many are shown, the rest as minor ticks.
            major = decades_shown[::2] if len(decades_shown) > 7 else decades_shown
            minor = [t for t in decades_shown if t not in major] + list(
                LogLocator(subs=(2.0, 5.0), numticks=30).tick_values(self.low, self.high))
        major = [t for t in major if self.low <= t <= self.high]
        minor = [t for t in minor if self.low <= t <= self.high and t not in major]
        labelled = 1 <= decades <= 2
        if not self.positive:
            major, minor = [], []
        if self.zeros:
            major.append(self.zero)
            if self.positive:
                ax.axhline(self.low, color="0.5", linewidth=0.6)
        ax.yaxis.set_major_locator(FixedLocator(major))
        ax.yaxis.set_minor_locator(FixedLocator(minor))
        zero = self.zero if self.zeros else None
        values = [t for t in major if t != zero]
        within = dict(zip(values, labels_within_decade(values))) if decades < 1 else None
        powers = uses_powers(values)
        ax.yaxis.set_major_formatter(FuncFormatter(
            lambda value, _: "0" if value == zero else within.get(value, "")
            if within is not None else tick_label(value, powers)))
        ax.yaxis.set_minor_formatter(FuncFormatter(
            lambda value, _: tick_label(value, powers, minor=True) if labelled else ""))


SUPERSCRIPT = str.maketrans("-0123456789",
                            "\u207b\u2070\u00b9\u00b2\u00b3\u2074\u2075\u2076\u2077\u2078\u2079")


def exponent_of(value):
    return math.floor(math.log10(value) + 1e-9)


def uses_powers(ticks):
    """Whether an axis with these ticks labels them as powers of ten: when any of them lies
    outside 0.001 to 99999, so that one axis never mixes 10000 with 10⁵."""
    return any(not -3 <= exponent_of(t) <= 4 for t in ticks if t > 0)


def tick_label(value, powers, minor=False):
    """A log tick as a reader writes it: plain digits (0.05, 20, 5000) unless the axis
    `uses_powers`, then 10ⁿ or m×10ⁿ; minor ticks only when plain. Plain text: mathtext
    labels take most of a figure's time."""
    if value <= 0:
        return ""
    exponent = exponent_of(value)
    if not powers:
        return f"{float(f'{value:.3g}'):g}" if exponent < 0 else f"{value:.6g}"
    if minor:
        return ""
    mantissa = value / 10.0 ** exponent
    power = "10" + str(exponent).translate(SUPERSCRIPT)
    return power if abs(mantissa - 1) < 1e-6 else f"{mantissa:.3g}\u00d7{power}"


def exact(texts, ticks):
    return all(abs(float(text) - t) <= 1e-9 * abs(t) for text, t in zip(texts, ticks))


def labels_within_decade(ticks):
    """Labels of evenly spaced ticks within one decade that write each tick exactly, with as
    few digits as the finest needs: plain (4.5, 6.0, 7.5) or, outside the plain range, as
    m×10ⁿ (4.5×10⁻⁷)."""
    if not uses_powers(ticks):
        for decimals in range(7):
            texts = [f"{t:.{decimals}f}" for t in ticks]
            if exact(texts, ticks):
                return texts
    for digits in range(7):
        texts = [f"{t:.{digits}e}" for t in ticks]
        if exact(texts, ticks):
            break
    labels = []
    for text in texts:
        mantissa, exponent = text.split("e")
        labels.append(f"{mantissa}\u00d710" + str(int(exponent)).translate(SUPERSCRIPT))
    return labels


def draw(task):
    """Draws the convergence plot and the plot of the errors at the point of comparison of one
    (test, D); returns the files' base names."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    # TrueType fonts in the PDF (publishers refuse Type 3); "$" in a program's name is text.
    plt.rcParams.update({"font.size": FONT, "pdf.fonttype": 42, "text.parse_math": False,
                         "axes.linewidth": 0.6, "xtick.major.width": 0.6,
                         "ytick.major.width": 0.6})
    test, dimension = task["test"], task["dimension"]
    title = f"{task['title']}, D = {dimension}"
    return [convergence(plt, task, f"convergence_f{test}_D{dimension}", title),
            finals(plt, task, f"box_f{test}_D{dimension}", title)]


def convergence(plt, task, name, title):
    by_fevals = task["basis"] == "fevals"
    log_x = by_fevals and task["xscale"] == "log"  # iterations start at 0: linear
    curves = [(program, index, len(runs), curve([(np.asarray(x, float), np.asarray(e, float))
                                                 for x, e in runs]))
              for program, index, runs in task["curves"]]
    stats = [c for *_, c in curves]
    zeros = any(bool(np.any(q1 <= 0)) for _, _, q1, _ in stats)
    window = deciding_window(stats, log_x)
    axis = ErrorAxis(window, zeros)
    fig, ax = plt.subplots(figsize=(WIDTH, HEIGHT))
    # Log from the start: on a linear axis, even for a moment, the margins of errors near the
    # largest double overflow and the axis cannot be scaled.
    ax.set_yscale("log")
    for program, index, count, (grid, median, q1, q3) in curves:
        look = style(index)
        ax.fill_between(grid, axis.at(q1), axis.at(q3), step="post", color=look["color"],
                        alpha=0.1, linewidth=0)
        for edge in (q1, q3):
            ax.step(grid, axis.at(edge), where="post", color=look["color"], linewidth=0.5,
                    alpha=0.7)
        # Markers spaced along the drawn line, shifted per program so that they do not meet.
        ax.step(grid, axis.at(median), where="post", linewidth=1.3, markersize=4,
                markevery=(0.02 + 0.03 * (index % 4), 0.12), markeredgecolor="white",
                markeredgewidth=0.5, label=f"{program} ({runs_label(count)})", **look)
    if task["point"] is not None:
        ax.axvline(task["point"], color="0.3", linestyle=(0, (4, 2)), linewidth=0.8,
                   label=f"compared at {task['point']:,}")
    if log_x:
        from matplotlib.ticker import FuncFormatter, LogLocator
        ax.set_xscale("log")
        low, high = ax.get_xlim()
        powers = uses_powers([t for t in ax.get_xticks() if low <= t <= high])
        ax.xaxis.set_major_formatter(FuncFormatter(lambda value, _: tick_label(value, powers)))
        ax.xaxis.set_minor_locator(LogLocator(subs=(2.0, 5.0)))
        ax.xaxis.set_minor_formatter(FuncFormatter(
            lambda value, _: tick_label(value, powers, True) if high <= 1e2 * low else ""))
    axis.apply(ax)
    ax.set_xlabel("evaluations" if by_fevals else "iterations")
    ax.set_ylabel(ERROR_LABEL)
    ax.set_title(f"{title}\nmedian and interquartile range over the runs", y=1.0)
    ax.grid(True, which="major", linewidth=0.4, alpha=0.4)
    notes = ["y range fitted to the\nlast " + ("decade" if log_x else "half") + " of the curves"]
    if max(float(np.max(c[3])) for c in stats) > axis.high:
        notes.append(CLIPPED_NOTE)
    layout(fig, ax, notes)
    return save(fig, plt, ax, task["out"], name)


def finals(plt, task, name, title):
    entries = [(program, index, np.asarray(values, float), spent, short)
               for program, index, values, spent, short in task["finals"]]
    every = np.concatenate([values for _, _, values, _, _ in entries]) if entries \
        else np.zeros(0)
    axis = ErrorAxis(every, bool(np.any(every <= 0)))
    fig, ax = plt.subplots(figsize=(WIDTH, HEIGHT))
    # Log from the start: on a linear axis, even for a moment, the margins of errors near the
    # largest double overflow and the axis cannot be scaled.
    ax.set_yscale("log")
    for position, (program, index, values, _, _) in enumerate(entries, start=1):
        look = style(index)
        if len(values) < STRIP_BELOW:
            # A fixed spread, the same in every report: values in run order, jittered.
            offsets = ((np.arange(len(values)) * 0.618034) % 1.0 - 0.5) * 0.36
            ax.plot(position + offsets, axis.at(values), linestyle="none", markersize=5,
                    marker=look["marker"], color=look["color"], alpha=0.85,
                    markeredgecolor="black", markeredgewidth=0.4)
            ax.plot([position - 0.28, position + 0.28], np.repeat(axis.at([np.median(values)]), 2),
                    color="black", linewidth=1.6, solid_capstyle="butt")
        else:
            stats = box_stats(values)
            for key in ("med", "q1", "q3", "whislo", "whishi"):
                stats[key] = float(axis.at([stats[key]])[0])
            stats["fliers"] = axis.at(stats["fliers"])
            ax.bxp([stats], positions=[position], widths=0.5, patch_artist=True,
                   boxprops={"facecolor": look["color"] + "40", "edgecolor": look["color"],
                             "linewidth": 1.0},
                   whiskerprops={"color": look["color"]}, capprops={"color": look["color"]},
                   medianprops={"color": "black", "linewidth": 1.6},
                   flierprops={"marker": look["marker"], "markerfacecolor": look["color"],
                               "markeredgecolor": "black", "markeredgewidth": 0.4,
                               "markersize": 4})
    labels = [box_label(program, len(values), spent, short)
              for program, _, values, spent, short in entries]
    ax.set_xticks(range(1, len(entries) + 1))
    ax.set_xticklabels(labels)
    ax.set_xlim(0.4, len(entries) + 0.6)
    axis.apply(ax)
    ax.set_ylabel(ERROR_LABEL)
    counts = {len(values) for _, _, values, _, _ in entries}
    drawn = ("each dot a run, bar: median" if counts and max(counts) < STRIP_BELOW else
             "box: quartiles and median" if counts and min(counts) >= STRIP_BELOW else
             "dots: runs; boxes: quartiles; bars: medians")
    ax.set_title(f"{title}\n{task['what']}; {drawn}", y=1.0)
    ax.grid(True, axis="y", which="major", linewidth=0.4, alpha=0.4)
    notes = [SHORT_NOTE] if any(short for *_, short in entries) else []
    layout(fig, ax, notes, legend=False, bottom=0.2)
    return save(fig, plt, ax, task["out"], name)


def box_stats(values):
    """Quartiles, median and whiskers to the furthest values within 1.5 IQR, on the errors
    themselves (0 included), as matplotlib's bxp takes them."""
    q1, med, q3 = np.percentile(values, [25, 50, 75])
    reach = 1.5 * (q3 - q1)
    inside = values[(values >= q1 - reach) & (values <= q3 + reach)]
    return {"med": med, "q1": q1, "q3": q3, "whislo": float(inside.min()),
            "whishi": float(inside.max()),
            "fliers": values[(values < q1 - reach) | (values > q3 + reach)]}


def runs_label(count):
    return "1 run" if count == 1 else f"{count} runs"


def box_label(program, runs, spent, short):
    """The program, and below it its runs and the median evaluations they used, one to a
    line so that neighbours do not run into each other."""
    text = f"{program}\n{runs_label(runs)}"
    if spent is None:
        return text
    return f"{text}\n{spent:,} evals" + ("\u2020" if short else "")


def layout(fig, ax, notes, legend=True, bottom=0.15):
    """Fixed margins, the legend and notes in a column right of the axes (tight_layout is
    slow)."""
    fig.subplots_adjust(left=0.12, right=0.72 if legend or notes else 0.97, bottom=bottom,
                        top=0.86)
    y = 1.0
    if legend:
        ax.legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), frameon=False,
                  handlelength=3.2, borderaxespad=0)
        y = 0.97 - 0.085 * len(ax.get_legend_handles_labels()[0])
    if notes:
        ax.text(1.03, y, "\n\n".join(notes), transform=ax.transAxes,
                va="top", ha="left", fontsize=FONT - 1, color="0.25")


def save(fig, plt, ax, out, name):
    for ext in ("pdf", "png"):
        fig.savefig(os.path.join(out, f"{name}.{ext}"), dpi=DPI,
                    metadata={"CreationDate": None} if ext == "pdf" else None)
    plt.close(fig)
    return name
