"""Statistics of a report: summaries, rank-sum tests, Holm's correction, Friedman ranks."""

import functools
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
    # An overflow here is looked for by summary(), which computes again scaled down.
    with np.errstate(over="ignore", invalid="ignore"):
        scaled = values * scale
        return (float(np.median(scaled)) / scale, float(scaled.mean()) / scale,
                float(scaled.std(ddof=1)) / scale if len(values) > 1 else None)


# scipy's test is exact, without ties, when either sample holds at most this many values.
EXACT_UP_TO = 8
# With ties the exact count takes (smaller size + 1) x (sum of doubled midranks + 1) integers;
# beyond this many (pooled samples of about 470 values) the normal approximation is used.
TIED_EXACT_CELLS = 2_000_000


def ranksum(x, y):
    """Two-sided Wilcoxon rank-sum (Mann-Whitney) test: (U of x, p).

    Exact when either sample holds 8 values or fewer: without ties from the distribution of
    U, with ties from the distribution of the sum of midranks over every way to draw one
    sample's values from the pooled ones (tied_exact_p). Otherwise the normal approximation
    with tie and continuity corrections. Two samples of one and the same value give p = 1.
    """
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    if np.all(np.concatenate([x, y]) == x[0]):
        return len(x) * len(y) / 2.0, 1.0
    result = sps.mannwhitneyu(x, y, alternative="two-sided")
    pooled = np.concatenate([x, y])
    n = len(pooled)
    if min(len(x), len(y)) <= EXACT_UP_TO and len(np.unique(pooled)) < n \
            and (min(len(x), len(y)) + 1) * (n * (n + 1) + 1) <= TIED_EXACT_CELLS:
        # scipy takes the normal approximation here, which in small samples with ties can
        # give p below 2 / C(n + m, n), a value no arrangement of the values reaches.
        return float(result.statistic), tied_exact_p(x, y)
    return float(result.statistic), float(result.pvalue)


def tied_exact_p(x, y):
    """Exact two-sided rank-sum p with ties: the pooled values' midranks are fixed, every
    choice of which of them are the smaller sample's is equally likely, and p = min(1,
    2 min(P(W <= w), P(W >= w))) for that sample's midrank sum W and its observed value w.
    Counted in integers: twice the midranks are whole numbers."""
    if len(y) < len(x):
        x, y = y, x  # the same p, counted over the fewer draws
    pooled = np.concatenate([x, y])
    doubled = np.rint(2 * sps.rankdata(pooled)).astype(np.int64)
    k, total = len(x), int(doubled.sum())
    observed = int(doubled[:k].sum())
    # ways[j, s]: the number of j-subsets of the ranks seen so far whose doubled sum is s,
    # at most C(n, 8) < 2^63 for the samples ranksum counts this way.
    ways = np.zeros((k + 1, total + 1), dtype=np.int64)
    ways[0, 0] = 1
    for rank in doubled:
        ways[1:, rank:] = ways[1:, rank:] + ways[:-1, :total + 1 - rank]
    counts = ways[k]
    every = math.comb(len(pooled), k)
    low = int(counts[:observed + 1].sum())
    high = int(counts[observed:].sum())
    return min(1.0, 2 * min(low, high) / every)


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


@functools.lru_cache(maxsize=None)
def smallest_ranksum_p(n_x, n_y, ties=False):
    """The smallest two-sided p that ranksum gives for samples of n_x and n_y values: that of
    two samples that do not overlap. Where the test is exact (either sample EXACT_UP_TO
    values or fewer) it is 2 / C(n_x + n_y, n_x), ties or not. Otherwise it is the normal
    approximation's, for distinct values, or with `ties` for two samples of one value each,
    which the tie correction makes smaller still."""
    if ties:
        return ranksum([0.0] * n_x, [1.0] * n_y)[1]
    return ranksum(np.arange(n_x), np.arange(n_x, n_x + n_y))[1]


def smallest_holm_p(sizes, ties=False):
    """The smallest p after Holm's correction that any pair of a family can reach, for the
    run counts `sizes` of the family's samples (every pair of them is tested); with `ties`
    false, for samples of distinct values.

    Holm multiplies the smallest p of m tests by m and never lowers an adjusted p below an
    earlier one, so every adjusted p is at least m times the smallest p any pair can have.
    """
    sizes = list(sizes)
    pairs = [(a, b) for i, a in enumerate(sizes) for b in sizes[i + 1:]]
    if not pairs:
        return None
    return min(1.0, len(pairs) * min(smallest_ranksum_p(a, b, ties) for a, b in pairs))


def runs_needed(programs, alpha, limit=1000):
    """The fewest runs per program with which a pair of `programs` samples of distinct
    values, tested pairwise with Holm's correction, can reach a corrected p below alpha
    (None beyond `limit`)."""
    pairs = programs * (programs - 1) // 2
    for n in range(1, limit + 1):
        if pairs * smallest_ranksum_p(n, n) < alpha:
            return n
    return None


def vargha_delaney(x, y):
    """Vargha and Delaney's A of sample x against y, oriented for minimisation: the share of
    pairs (one value of each) in which x's value is smaller, ties counted half. 0.5 is no
    effect, 1 means every value of x is below every value of y."""
    x = np.asarray(x, dtype=float)
    y = np.asarray(y, dtype=float)
    smaller = (x[:, None] < y[None, :]).sum()
    equal = (x[:, None] == y[None, :]).sum()
    return float((smaller + 0.5 * equal) / (len(x) * len(y)))


def nemenyi_critical_difference(programs, blocks, alpha):
    """Nemenyi's critical difference of average ranks for `programs` ranked over `blocks`:
    q_alpha * sqrt(k (k + 1) / (6 N)), q_alpha the studentized range quantile of 1 - alpha
    for k samples and infinite degrees of freedom, over sqrt(2). Returns (q_alpha, CD)."""
    k = programs
    q = float(sps.studentized_range.ppf(1.0 - alpha, k, np.inf)) / math.sqrt(2.0)
    return q, q * math.sqrt(k * (k + 1) / (6.0 * blocks))


def cliques(ranks, critical):
    """Groups of programs whose average ranks do not differ by the critical difference or
    more: maximal runs of consecutive programs in rank order whose largest and smallest rank
    differ by less than `critical`; each as a list of indices into `ranks`, in rank order.
    Groups of one, and groups inside another, are left out."""
    order = sorted(range(len(ranks)), key=lambda i: (ranks[i], i))
    found = []
    last_end = -1
    for start in range(len(order)):
        end = start
        while end + 1 < len(order) and ranks[order[end + 1]] - ranks[order[start]] < critical:
            end += 1
        if end > start and end > last_end:
            found.append(order[start:end + 1])
            last_end = end
    return found
