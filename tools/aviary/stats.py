"""Statistics of a report: summaries, rank-sum tests, Holm's correction, Friedman ranks."""

import math

import numpy as np
from scipy import stats as sps

from .tables import BETTER, SIMILAR, WORSE  # noqa: F401 (the marks' one definition)


def summary(values):
    """best, worst, median, mean and sample standard deviation (None for a single value)."""
    values = np.asarray(values, dtype=float)
    median, mean, std = _moments(values, 1.0)
    if not all(math.isfinite(x) for x in (median, mean, std or 0.0)) \
            and np.isfinite(values).all():
        # Values near the largest double overflow the sums (and the middle pair's average):
        # the same computed on the values scaled down by a power of two, exactly.
        median, mean, std = _moments(values, math.ldexp(1.0, -math.frexp(values.max())[1]))
    return {"best": float(values.min()), "worst": float(values.max()),
            "median": median, "mean": mean, "std": std}


def _moments(values, scale):
    scaled = values * scale
    return (float(np.median(scaled)) / scale, float(scaled.mean()) / scale,
            float(scaled.std(ddof=1)) / scale if len(values) > 1 else None)


def ranksum(x, y):
    """Two-sided Wilcoxon rank-sum (Mann-Whitney) test: (U of x, p).

    Exact for small samples without ties, else the normal approximation with tie and
    continuity corrections. Two samples of one and the same value give p = 1.
    """
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    if np.all(np.concatenate([x, y]) == x[0]):
        return len(x) * len(y) / 2.0, 1.0
    result = sps.mannwhitneyu(x, y, alternative="two-sided")
    return float(result.statistic), float(result.pvalue)


def holm(pvalues):
    """Holm's step-down adjusted p-values, in the order given."""
    m = len(pvalues)
    order = sorted(range(m), key=lambda i: pvalues[i])
    adjusted = [0.0] * m
    running = 0.0
    for rank, i in enumerate(order):
        running = max(running, min(1.0, (m - rank) * pvalues[i]))
        adjusted[i] = running
    return adjusted


def mark(u, n_x, n_y, p_adjusted, alpha):
    """Mark of sample x against reference y: + when x is significantly smaller (better),
    − when significantly larger (worse), ≈ when the difference is not significant."""
    if not p_adjusted < alpha:
        return SIMILAR
    return BETTER if u < n_x * n_y / 2.0 else WORSE


def average_ranks(table):
    """Mean rank of each column over the rows of `table` (rank 1 = smallest, ties averaged)."""
    table = np.asarray(table, dtype=float)
    return np.mean([sps.rankdata(row) for row in table], axis=0)


def friedman(table):
    """Friedman's chi-square and p over rows (blocks) of columns (treatments), or None when
    there are fewer than three columns or two rows, or every row is one big tie."""
    table = np.asarray(table, dtype=float)
    if table.ndim != 2 or table.shape[1] < 3 or table.shape[0] < 2:
        return None
    if all(np.all(row == row[0]) for row in table):
        return None
    result = sps.friedmanchisquare(*table.T)
    if math.isnan(result.statistic):
        return None
    return float(result.statistic), float(result.pvalue)
