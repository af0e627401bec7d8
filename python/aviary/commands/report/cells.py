"""The statistics of one (test, D): where its runs are compared, their errors there, and the
rank-sum tests between the programs."""

import math
from fractions import Fraction

from ..results import Series
from . import stats
from .counts import Checkpoint, at_count, last_count, median_count

# Evaluation counts closer than this are taken as equal budgets.
TOLERANCE = Fraction(1, 100)

# A pair of programs compared: (program, versus, U, p, p after Holm, mark, A).
Pair = tuple[str, str, float, float, float, str, float]


class Cell:
    """The runs of one (test, D), where they are compared, and their errors there."""

    def __init__(self, test: int, dimension: int, groups: dict[str, list[Series]]) -> None:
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
        self.spent: dict[str, float] | None
        self.scale: int
        self.point: int | None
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
        self.errors: dict[str, list[float] | None] = {}
        for program, group in groups.items():
            values = [s.final_error if self.point is None else
                      at_count(s, self.point, self.basis) for s in group]
            complete = [value for value in values if value is not None]
            self.errors[program] = complete if len(complete) == len(values) else None
        self.compared = [p for p in groups if self.errors[p] is not None]
        self.pairs: list[Pair] = []  # from compare()
        self.marks: dict[str, str] = {}  # program: its mark against the reference
        self.effects: dict[str, float] = {}  # program: its Vargha-Delaney A against it
        # The smallest p after Holm that any pair of this cell can reach with its run counts,
        # with distinct errors and where runs tie.
        sizes = [len(self.compared_errors(p)) for p in self.compared]
        self.attainable = stats.smallest_holm_p(sizes)
        self.attainable_tied = stats.smallest_holm_p(sizes, ties=True)

    def compared_errors(self, program: str) -> list[float]:
        """The errors of a program in `compared`: it has one for every run."""
        values = self.errors[program]
        assert values is not None, f"{program} is not compared in f{self.test} D={self.dimension}"
        return values

    @property
    def where(self) -> str:
        """The point of comparison as the tables show it."""
        return "end" if self.point is None else str(self.point)

    def checkpoint(self, point: Checkpoint) -> int | None:
        """The absolute count of a checkpoint in this cell, or None where it has none."""
        if isinstance(point, Fraction):
            return math.floor(point * self.scale)
        return point if self.basis == "fevals" else None

    def compare(self, reference: str, alpha: float) -> None:
        """Pairwise rank-sum tests with Holm's correction and the marks against the reference."""
        tests = []
        for i, a in enumerate(self.compared):
            for b in self.compared[i + 1:]:
                x, y = self.compared_errors(a), self.compared_errors(b)
                tests.append((a, b, len(x), len(y)) + stats.ranksum(x, y))
        for (a, b, n_a, n_b, u, p), p_holm in zip(tests, stats.holm([t[5] for t in tests])):
            mark = stats.mark(u, n_a, n_b, p_holm, alpha)
            effect = stats.vargha_delaney(self.compared_errors(a), self.compared_errors(b))
            self.pairs.append((a, b, u, p, p_holm, mark, effect))
            if b == reference:
                self.marks[a] = mark
                self.effects[a] = effect
            elif a == reference:  # the mark of b against a is the mirror image
                self.marks[b] = stats.mark(n_a * n_b - u, n_b, n_a, p_holm, alpha)
                self.effects[b] = 1.0 - effect
