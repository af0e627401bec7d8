"""The report of a campaign: tables, statistical tests, rankings, figures and an HTML page.

Runs are compared at one evaluation count per (test, D), the cell's point of comparison:
with a budget (every job of the cell ran with the same maxfevals B) at B; without one, when
the programs' median evaluation counts differ by more than 1 %, at the largest count every
run reached (the smallest of the runs' last counts); otherwise, and when the logs hold no
fevals, at each run's last record. A run's error at a count c is that of its last record
whose fevals does not exceed c, so a run that had stopped before c contributes its last
error; the tables mark such values with a dagger.

The modules, in the order the report is made: compared.py loads the runs and compares them
(one cells.Cell per (test, D), counts.py the evaluation counts and checkpoints, stats.py the
tests), notes.py says what the numbers rest on, comparison_tables.py and summary.py make the
tables (tables.py their forms: CSV, Markdown, LaTeX, HTML), drawing.py with figures.py and
summary.py the figures, page.py the page and console.py what the command prints; output.py
writes them.
"""

import os
import sys
from typing import TextIO

from .. import results
from . import console, output
from .compared import Report
from .counts import FRACTIONS, Checkpoint, at_count, parse_checkpoints
from .errors import ReportError

__all__ = ["run", "Report", "ReportError", "FRACTIONS", "parse_checkpoints", "at_count"]


def run(directory: str, out: str | None = None, reference: str | None = None,
        alpha: float = 0.05, workers: int | None = None,
        checkpoints: list[Checkpoint] | None = None, xscale: str = "log",
        stream: TextIO | None = None, warn: TextIO | None = None) -> int:
    """The report command, writing its summary to stream and its warnings to warn (sys.stdout
    and sys.stderr as they are at the call when None). Returns the exit status."""
    stream = sys.stdout if stream is None else stream
    warn = sys.stderr if warn is None else warn
    report = Report(directory, reference, alpha, workers, checkpoints, xscale)
    out = out or os.path.join(directory, "report")
    page = output.write(report, out)
    warn.write(results.skip_warnings(report.skipped))
    stream.write(console.summary(report, page))
    return 0
