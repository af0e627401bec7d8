"""The report's files: its tables in three forms, its figures and its page, written into one
folder, where those of an earlier report that no longer fit the campaign are removed."""

from __future__ import annotations

import os
from typing import TYPE_CHECKING

from .. import plainfiles
from . import comparison_tables as made, summary
from .drawing import draw_figures
from .page import page

if TYPE_CHECKING:
    from .compared import Report

# Names of the files of the summary views, one per D.
PER_D = ("ecdf_D", "cd_D", "panels_D")


def write(report: Report, out: str) -> str:
    """Writes the report into `out`; returns the page's path."""
    folder = os.path.join(out, "figures")
    for place in (out, folder):  # every file below is written in them
        if os.path.islink(place):
            raise plainfiles.refused(place, plainfiles.LINK)
        os.makedirs(place, exist_ok=True)
    # Figures of an earlier report, of other cells or in the SVG form reports once wrote.
    for name in os.listdir(folder):
        if name.startswith(("convergence_f", "box_f") + PER_D) \
                and name.endswith((".png", ".svg", ".pdf")):
            os.remove(os.path.join(folder, name))
    for name in os.listdir(out):  # tables of dimensions no longer in the campaign
        if name.startswith(("paper_D", "ert_D") + PER_D) \
                and name.endswith((".csv", ".md", ".tex")):
            os.remove(os.path.join(out, name))
    pairs, comparison, counts = made.ranksum_tables(report)
    views = summary.Views(report)
    report.views, report.view_notes = views.entries, views.notes
    tables = made.paper_tables(report) + views.tables + [
        made.final_table(report), comparison, counts, made.friedman_table(report), pairs,
        made.checkpoint_table(report)]
    for table in tables:
        for ext, text in (("csv", table.csv()), ("md", table.markdown()),
                          ("tex", table.latex())):
            with plainfiles.open_write(os.path.join(out, f"{table.name}.{ext}"), "w",
                                       encoding="utf-8", newline="") as target:
                target.write(text)
    views.write(out)
    figures = draw_figures(report, folder, views)
    with plainfiles.open_write(os.path.join(out, "index.html"), "w",
                               encoding="utf-8") as target:
        target.write(page(report, tables, figures, report.summary_figures(out)))
    return os.path.join(out, "index.html")
