"""Evaluation counts: the checkpoints at which errors are tabled, and a run's error at a count
(that of its last record at or before it)."""

import statistics
from array import array
from bisect import bisect_right
from fractions import Fraction

from ..results import Series
from .errors import ReportError

# Fractions of the budget (or of the count every run reached) at which errors are tabled.
FRACTIONS = [Fraction(f) for f in ("0.01", "0.02", "0.03", "0.05", "0.1", "0.2", "0.3", "0.4",
                                   "0.5", "0.6", "0.7", "0.8", "0.9", "1")]

# A checkpoint: a fraction in (0, 1] of the cell's scale, or a whole count of evaluations.
Checkpoint = Fraction | int


def parse_checkpoints(text: str) -> list[Checkpoint]:
    """Checkpoints from "0.01,0.1,1" (fractions in (0, 1] of the budget) or "1000,5000"
    (whole evaluation counts above 1), mixed as needed, in the order given."""
    points: list[Checkpoint] = []
    for part in text.split(","):
        try:
            value: Fraction | None = Fraction(part.strip())
        except (ValueError, ZeroDivisionError):
            value = None
        point: Checkpoint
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


def checkpoint_label(point: Checkpoint) -> str:
    return f"{float(point) * 100:g}%" if isinstance(point, Fraction) else str(point)


def at_count(series: Series, count: float, basis: str) -> float | None:
    """The run's error at `count` evaluations (by iterations: records): that of its last
    record at or before it; None when its first record comes later."""
    index = bisect_right(counts(series, basis), count) - 1
    return series.errors[index] if index >= 0 else None


def counts(series: Series, basis: str) -> "array[int]":
    """The run's evaluation counts by "fevals", its record numbers by "iterations"; a cell
    takes "fevals" only where every run logs them."""
    if basis != "fevals":
        return series.records
    assert series.fevals is not None, f"job {series.job.id} logs no fevals"
    return series.fevals


def last_count(series: Series, basis: str) -> int:
    return counts(series, basis)[-1]


def median_count(values: list[int]) -> float:
    """The median of counts, an int where it is whole."""
    value = statistics.median(values)
    return int(value) if value == int(value) else value
