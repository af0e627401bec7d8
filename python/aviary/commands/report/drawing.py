"""The figures of a report: every one is a task of plain values (so that a process pool can
take it), drawn by figures.draw (one cell's convergence and final errors) or summary.draw (a
view across the functions)."""

from __future__ import annotations

import multiprocessing
from collections.abc import Iterator
from concurrent.futures import ProcessPoolExecutor
from typing import TYPE_CHECKING, Any

from .. import functions
from . import summary
from .counts import counts

if TYPE_CHECKING:
    from .compared import Report

# A figure to draw: its data and where to write it.
Task = dict[str, Any]


def cell_tasks(report: Report, out: str) -> Iterator[Task]:
    """The figures of each cell, in the report's cell order."""
    for cell in report.cells:
        curves, finals = [], []
        for program, group in cell.groups.items():
            index = report.programs.index(program)
            curves.append((program, index, [(list(counts(s, cell.basis)), list(s.errors))
                                            for s in group]))
            errors = cell.errors[program]
            if errors is not None:
                finals.append((program, index, errors, report.spent(cell, program),
                               cell.short[program] > 0))
        yield {"test": cell.test, "dimension": cell.dimension, "basis": cell.basis,
               "title": functions.label(cell.test), "curves": curves, "finals": finals,
               "point": cell.point, "what": (
                   "final error" if cell.point is None else
                   f"error at the budget ({cell.point:,} evaluations)" if cell.budget
                   is not None else f"error at {cell.point:,} evaluations"),
               "xscale": report.xscale, "out": out}


def draw_figures(report: Report, out: str, views: summary.Views) -> list[Any]:
    """Draws the summary views' figures, then those of every cell, in one pool; returns
    the cells' file names."""
    tasks = views.figure_tasks(out) + list(cell_tasks(report, out))
    if report.workers <= 1 or len(tasks) < 2:
        drawn = [draw_task(task) for task in tasks]
    else:
        # The platform's start method: the tasks and draw_task are plain picklable values.
        context = multiprocessing.get_context()
        with ProcessPoolExecutor(min(report.workers, len(tasks)), mp_context=context) as pool:
            drawn = list(pool.map(draw_task, tasks))
    return drawn[len(views.tasks):]


def draw_task(task: Task) -> Any:
    """Draws one figure: a summary view's (its task names its kind) or a cell's."""
    if "kind" in task:
        return summary.draw(task)
    from . import figures
    return figures.draw(task)
