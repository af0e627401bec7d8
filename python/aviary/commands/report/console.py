"""What the report command prints: a screen's worth of its results."""

from __future__ import annotations

from typing import TYPE_CHECKING

from . import stats
from .page import compact
from .tables import NONE

if TYPE_CHECKING:
    from .compared import Report


def summary(report: Report, page: str) -> str:
    """Marks against the reference and Friedman ranks per D, and where the page is."""
    lines = [f"report of {len(report.series)} runs ({', '.join(report.programs)}; tests "
             f"{compact(report.tests)}; D = {', '.join(map(str, report.dimensions))})"]
    if report.missing:
        lines.append(f"  {len(report.missing)} jobs are not done and are left out "
                     f"(e.g. {report.missing[0].id})")
    if report.skipped:
        lines.append(f"  {len(report.skipped)} done jobs are left out: their logs cannot be "
                     "used (listed on the page)")
    lines += ["  " + note for note in report.basis_notes()]
    if report.warning:
        lines.append(f"  warning: {report.warning}")
    if report.power:
        lines.append(f"  warning: {report.power}")
    if report.others:
        width = max(len(p) for p in report.programs)
        lines.append(f"against {report.reference}, W/T/L (+ better / \u2248 no difference / "
                     "\u2212 worse) per D:")
        lines.append("  " + " " * width + "".join(f"{f'D = {d}':>12}"
                                                  for d in report.dimensions))
        for program in report.others:
            cells = []
            for dimension in report.dimensions:
                marks = [c.marks[program] for c in report.cells if c.dimension == dimension
                         and program in c.marks]
                cells.append(f"{marks.count(stats.BETTER)}/{marks.count(stats.SIMILAR)}/"
                             f"{marks.count(stats.WORSE)}" if marks else NONE)
            lines.append(f"  {program:<{width}}" + "".join(f"{c:>12}" for c in cells))
    ranked = report.friedman()
    if ranked:
        width = max(len(p) for p in report.programs)
        lines.append("Friedman average ranks (1 = best):")
        lines.append("  D    tests " + "".join(f"{p:>{width + 2}}" for p in report.programs)
                     + "          p")
        for dimension, (count, ranks, _, p) in ranked.items():
            lines.append(f"  {dimension:<4} {count:>5} " + "".join(
                f"{r:>{width + 2}.2f}" for r in ranks)
                + (f"{p:>11.3g}" if p is not None else f"{NONE:>11}"))
    lines.append(f"page: {page}")
    return "\n".join(lines) + "\n"
