"""A campaign's finished runs, loaded and compared: one Cell per (test, D), in the order of
the tables (by D, then by test), with the programs in the order of their first results."""

import os
from collections import Counter

from .. import results
from ..results import Job, Series
from . import notes, stats
from .cells import Cell
from .counts import FRACTIONS, Checkpoint, median_count
from .errors import ReportError

# A program's Friedman result at one D: tests ranked, average ranks, chi-square and p (None
# for fewer than three programs).
Ranked = tuple[int, list[float], float | None, float | None]


class Report:
    """The runs of a campaign's done jobs, compared per cell against the reference; write()
    makes the report's files of them."""

    def __init__(self, directory: str, reference: str | None = None, alpha: float = 0.05,
                 workers: int | None = None, checkpoints: list[Checkpoint] | None = None,
                 xscale: str = "log") -> None:
        self.directory = directory
        self.alpha = alpha
        self.workers = workers or os.cpu_count() or 1
        self.checkpoints = checkpoints or FRACTIONS
        self.xscale = xscale
        done, self.missing = results.campaign_jobs(directory)
        # The runs the campaign asks for, per (program, test, D): its jobs, done or not.
        self.design = Counter((j.program, j.test, j.dimension) for j in done + self.missing)
        if not done:
            raise ReportError(f"no job of {directory} is done yet: nothing to report")
        self.series: list[Series]
        self.skipped: list[tuple[Job, str]]
        self.series, self.skipped = results.read_all(done, self.workers)
        if not self.series:
            raise ReportError(f"none of the {len(done)} done jobs of {directory} has a usable "
                              f"log (e.g. {self.skipped[0][0].id}: {self.skipped[0][1]})")
        self.programs = list(dict.fromkeys(s.job.program for s in self.series))
        self.tests = sorted({s.job.test for s in self.series})
        self.dimensions = sorted({s.job.dimension for s in self.series})
        if reference is None:
            reference = self.programs[0]
        if reference not in self.programs:
            raise ReportError(f"--reference {reference}: the campaign's programs with results "
                              f"are {', '.join(self.programs)}")
        self.reference = reference
        self.others = [p for p in self.programs if p != reference]
        self.cells = self._cells()
        self.warning = notes.unequal_warning(self.cells)
        self.power = notes.power_warning(self.cells, alpha)
        # The summary views' entries and notes, once write() has made them.
        self.views: list[tuple[str, list[str], str, str]] = []
        self.view_notes: list[str] = []

    def _cells(self) -> list[Cell]:
        """The compared cells, by D then test, each program's runs in run order."""
        groups: dict[tuple[int, int], dict[str, list[Series]]] = {}
        for series in self.series:
            job = series.job
            groups.setdefault((job.test, job.dimension), {}).setdefault(
                job.program, []).append(series)
        cells = []
        for dimension in self.dimensions:
            for test in self.tests:
                if (test, dimension) in groups:
                    by_program = groups[(test, dimension)]
                    for runs in by_program.values():
                        runs.sort(key=lambda s: s.job.run)
                    cell = Cell(test, dimension, {p: by_program[p] for p in self.programs
                                                  if p in by_program})
                    cell.compare(self.reference, self.alpha)
                    cells.append(cell)
        return cells

    def warnings(self) -> str:
        """The warnings of a table with marks: unequal budgets, and too few runs."""
        return " ".join(w for w in (self.warning, self.power) if w)

    def basis_notes(self) -> list[str]:
        """Where the runs are compared, for the page and the console."""
        return notes.basis_notes(self.cells, self.dimensions, self.programs)

    def method_notes(self) -> list[str]:
        return notes.method_notes(self.cells, self.alpha)

    def spent(self, cell: Cell, program: str) -> float | None:
        """The median evaluations of the program's runs in the cell (None by iterations)."""
        return None if cell.spent is None else cell.spent.get(program)

    def median_spent(self, program: str, dimension: int) -> float | None:
        ends = [end for c in self.cells if c.dimension == dimension and c.basis == "fevals"
                for end in c.ends.get(program, [])]
        return median_count(ends) if ends else None

    def friedman(self) -> dict[int, Ranked]:
        """Per D: the tests ranked, the programs' average ranks, chi-square and p (None for
        fewer than three programs), over the tests where every program is compared."""
        ranked: dict[int, Ranked] = {}
        for dimension in self.dimensions:
            rows = [[stats.summary(c.compared_errors(p))["mean"] for p in self.programs]
                    for c in self.cells if c.dimension == dimension
                    and all(p in c.compared for p in self.programs)]
            if rows:
                result = stats.friedman(rows)
                chi2, p = result if result else (None, None)
                ranked[dimension] = (len(rows), [float(r) for r in stats.average_ranks(rows)],
                                     chi2, p)
        return ranked

    def summary_figures(self, out: str) -> list[tuple[str, list[str], str, str]]:
        """The views across the functions for the top of the page: (title, figure files, CSV
        file, caption) each, paths relative to `out`."""
        return self.views
