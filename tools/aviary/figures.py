"""Figures of a report, drawn with matplotlib's Agg backend into PNG and SVG files."""

import math
import os

import numpy as np

from .results import FLOOR

# Curves step at every change of any run; beyond this many points they are drawn on a grid.
MAX_POINTS = 4000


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


def draw(task):
    """Draws the convergence and box plots of one (test, D); returns the files' base names."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    plt.rcParams["svg.hashsalt"] = "aviary"  # the same SVG for the same data

    test, dimension = task["test"], task["dimension"]
    by_fevals = task["basis"] == "fevals"
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    names = []

    fig, ax = plt.subplots(figsize=(6.4, 4.2))
    # Log from the start: on a linear axis the margins of errors near the largest double
    # overflow, and the axis cannot be scaled.
    ax.set_yscale("log")
    clipped = False
    for program, index, runs in task["curves"]:
        grid, median, q1, q3 = curve([(np.asarray(x, float), np.asarray(e, float))
                                      for x, e in runs])
        clipped |= bool(np.any(q1 < FLOOR))
        colour = colours[index % len(colours)]
        ax.fill_between(grid, np.maximum(q1, FLOOR), np.maximum(q3, FLOOR), step="post",
                        color=colour, alpha=0.2, linewidth=0)
        ax.step(grid, np.maximum(median, FLOOR), where="post", color=colour,
                label=f"{program} ({len(runs)} runs)")
    if task["point"] is not None:
        ax.axvline(task["point"], color="black", linestyle="--", linewidth=0.8,
                   label=f"compared at {task['point']:,}")
    # Iterations start at 0, which a log axis cannot show.
    if by_fevals and task["xscale"] == "log":
        from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter
        ax.set_xscale("log")
        ax.xaxis.set_major_formatter(FuncFormatter(lambda value, _: power_label(value)))
        # Minor ticks at 2 and 5 only: eight per decade take much of a figure's time. They
        # are labelled while there is room, over three decades or less.
        ax.xaxis.set_minor_locator(LogLocator(subs=(2.0, 5.0)))
        low, high = ax.get_xlim()
        ax.xaxis.set_minor_formatter(
            FuncFormatter(lambda value, _: power_label(value, True)) if high <= 1e3 * low
            else NullFormatter())
    finish(ax, plt, clipped, f"{task['title']}, D = {dimension}\nmedian error and "
           "interquartile range")
    ax.set_xlabel("evaluations" if by_fevals else "iterations")
    ax.legend(loc="upper right", fontsize="small")
    names.append(save(fig, plt, task["out"], f"convergence_f{test}_D{dimension}", bottom=0.14,
                      top=0.88))

    fig, ax = plt.subplots(figsize=(6.4, 4.2))
    ax.set_yscale("log")
    finals = [np.asarray(values, float) for _, _, values, _, _ in task["finals"]]
    clipped = any(np.any(values < FLOOR) for values in finals)
    if finals:
        boxes = ax.boxplot([np.maximum(values, FLOOR) for values in finals], patch_artist=True)
        for patch, (_, index, _, _, _) in zip(boxes["boxes"], task["finals"]):
            patch.set_facecolor(colours[index % len(colours)])
            patch.set_alpha(0.5)
    labels = [box_label(program, spent, short) for program, _, _, spent, short in task["finals"]]
    ax.set_xticks(range(1, len(finals) + 1))
    ax.set_xticklabels(labels, fontsize="small")
    # Labels wider than their share of the axis would run into each other: tilt them.
    if max((len(line) for label in labels for line in label.split("\n")), default=0) \
            * max(len(labels), 1) > 60:
        ax.tick_params(axis="x", labelrotation=30)
        for text in ax.get_xticklabels():
            text.set_horizontalalignment("right")
    finish(ax, plt, clipped, f"{task['title']}, D = {dimension}\n{task['what']}")
    names.append(save(fig, plt, task["out"], f"box_f{test}_D{dimension}", bottom=0.18,
                      top=0.88))
    return names


def box_label(program, spent, short):
    """The program, and below it the median evaluations its runs used."""
    if spent is None:
        return program
    return f"{program}\n{spent:,} evals" + ("\u2020" if short else "")


SUPERSCRIPT = str.maketrans("-0123456789",
                            "\u207b\u2070\u00b9\u00b2\u00b3\u2074\u2075\u2076\u2077\u2078\u2079")


def power_label(value, minor=False):
    """10ⁿ, or m×10ⁿ; plain text, since mathtext labels take most of a figure's time."""
    if value <= 0:
        return ""
    exponent = math.floor(math.log10(value) + 1e-9)
    mantissa = value / 10.0 ** exponent
    power = "10" + str(exponent).translate(SUPERSCRIPT)
    if abs(mantissa - 1) < 1e-6:
        return "" if minor else power
    if minor and round(mantissa) not in (2, 5):
        return ""
    return f"{mantissa:.3g}\u00d7{power}"


def finish(ax, plt, clipped, title):
    from matplotlib.ticker import FuncFormatter, MaxNLocator, NullLocator, ScalarFormatter
    ax.set_yscale("log")
    # A fixed position: placing it automatically (clear of top-axis labels, which these
    # figures have none of) takes a seventh of a figure's time.
    ax.set_title(title, fontsize="medium", y=1.0)
    if clipped:
        # A log axis has no 0: errors counted as 0 sit on the floor line.
        ax.axhline(FLOOR, color="grey", linestyle=":", linewidth=0.8)
        ax.set_ylabel(f"error (0 drawn at {FLOOR:g})")
    else:
        ax.set_ylabel("error")
    ax.grid(True, which="major", alpha=0.3)
    low, high = ax.get_ylim()
    if high < 10 * low:
        # Within one decade powers of ten label nothing: evenly spaced plain numbers instead,
        # with as many decimals as their spacing needs, so that no two labels read the same.
        ax.yaxis.set_major_locator(MaxNLocator(6))
        ax.yaxis.set_minor_locator(NullLocator())
        plain = ScalarFormatter(useOffset=False)
        plain.set_scientific(False)
        ax.yaxis.set_major_formatter(plain)
        return
    ax.yaxis.set_major_formatter(FuncFormatter(lambda value, _: power_label(value)))
    if high > 1e3 * low:
        ax.yaxis.set_minor_locator(NullLocator())  # unlabelled there, and slow to lay out
    else:
        ax.yaxis.set_minor_formatter(FuncFormatter(lambda value, _: power_label(value, True)))


def save(fig, plt, out, name, bottom=0.12, top=0.92):
    fig.subplots_adjust(left=0.14, right=0.97, bottom=bottom, top=top)  # tight_layout is slow
    for ext in ("png", "svg"):
        fig.savefig(os.path.join(out, f"{name}.{ext}"), dpi=100, metadata={
            "Date": None} if ext == "svg" else None)
    plt.close(fig)
    return name
