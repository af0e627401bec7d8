"""The report's page, index.html: one self-contained file that reads offline.

Its order is a reader's: the warnings and the run counts at the top, then the figures across
the functions (when the report draws any), the tables, and the figures of each function. A
contents bar stays beside the text. Style and script are inline and every link is relative,
so nothing is fetched from elsewhere. A click on a column head sorts the table by it, numbers
as numbers; summary rows (W/T/L, evaluations) stay at the bottom.
"""

import html
import os

from . import functions

TITLE = "aviary report: {name}"
CAMPAIGN = ("Campaign <code>{path}</code>: {runs} finished runs of {programs} on tests "
            "{tests}, D = {dimensions}. Reference program: {reference}.")
NOT_DONE = ("1 job of the campaign is not done and is left out.",
            "{count} jobs of the campaign are not done and are left out.")
UNUSABLE = ("1 done job is left out: its log cannot be used",
            "{count} done jobs are left out: their logs cannot be used")
UNEQUAL = "Unequal budgets: {text}"
TOO_FEW = "Too few runs: {text}"
PARTIAL = ("Fewer runs than the campaign has jobs for, in {count} of {cells} (program, test, "
           "D): {named}{more}. Their statistics and tests rest on the runs they have.")
PARTIAL_ITEM = "{program} f{test} D={dimension}: {runs} of {design}"
RUNS_NOTE = ("Runs: the finished runs with usable logs, per test (a range where the tests "
             "differ); jobs: the campaign's runs per test; not done and unusable count the "
             "jobs left out.")
SUMMARY_INTRO = "Figures over all the functions, each with the CSV of the numbers it draws."
FIGURES_INTRO = ("Left: median error over the runs against evaluations (or iterations when "
                 "the logs hold no fevals), with the interquartile range, and the point of "
                 "comparison as a dashed line. Right: the errors at the point of comparison, "
                 "run by run below {strip} runs, as box plots from {strip} runs on. The error "
                 "is gBestCF \u2212 100\u00b7T; errors below 1e-8 count as 0 and are drawn on "
                 "their own row labelled 0. Each y axis is fitted to what decides the "
                 "comparison: the last decade of the curves (their second half on a linear "
                 "axis), every run's error on the right. Click a figure for its vector PDF.")


def page(report, tables, figures, summaries=()):
    """The page of `report`: `tables` (objects with name, title and html()), `figures` (the
    base names of each cell's convergence and finals figures, in the report's cell order)
    and `summaries`: (title, figure files, CSV file, caption) each, paths relative to the
    page."""
    from .figures import STRIP_BELOW
    name = os.path.basename(os.path.abspath(report.directory))
    title = TITLE.format(name=name)
    sections = []  # (id, title, [(id, title)]) for the contents bar

    head = [f"<h1>{esc(title)}</h1>\n"]
    head += warnings(report)
    head.append("<p>" + CAMPAIGN.format(
        path=esc(os.path.abspath(report.directory)), runs=len(report.series),
        programs=esc(", ".join(report.programs)), tests=esc(compact(report.tests)),
        dimensions=esc(", ".join(map(str, report.dimensions))),
        reference=esc(report.reference)))
    for note in report.basis_notes() + report.method_notes():
        head.append(" " + esc(note))
    head.append("</p>\n")
    head.append(run_counts(report))
    sections.append(("overview", "Overview", []))

    body = []
    if summaries:
        entries = []
        body.append(f"<section id=\"summary\">\n<h2>Summary figures</h2>\n<p>{SUMMARY_INTRO}"
                    "</p>\n")
        body += [f"<p>{esc(note)}</p>\n" for note in getattr(report, "view_notes", ())]
        for number, (heading, files, table, caption) in enumerate(summaries, start=1):
            anchor = f"summary-{number}"
            entries.append((anchor, heading))
            body.append(summary_figure(anchor, heading, files, table, caption))
        body.append("</section>\n")
        sections.append(("summary", "Summary figures", entries))

    body.append("<section id=\"tables\">\n")
    body += [table.html() for table in tables]
    body.append("</section>\n")
    sections.append(("tables", "Tables", [(t.name, t.title) for t in tables]))

    body.append(f"<section id=\"figures\">\n<h2>Figures per function</h2>\n<p>"
                f"{esc(FIGURES_INTRO.format(strip=STRIP_BELOW))}</p>\n")
    shown, entries = None, []
    for names, cell in zip(figures, report.cells):
        if cell.dimension != shown:
            shown = cell.dimension
            entries.append((f"figures-D{shown}", f"D = {shown}"))
            body.append(f"<h3 id=\"figures-D{shown}\">D = {shown}</h3>\n")
        body.append(cell_figures(cell, names))
    body.append("</section>\n")
    sections.append(("figures", "Figures per function", entries))

    return (f"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            f"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            f"<title>{esc(title)}</title>\n<style>{STYLE}</style>\n</head>\n<body>\n"
            f"<header id=\"overview\">\n{''.join(head)}</header>\n{contents(sections)}"
            f"<main>\n{''.join(body)}</main>\n<script>{SCRIPT}</script>\n</body>\n</html>\n")


def esc(text):
    return html.escape(str(text))


def warnings(report):
    """What a reader must know before trusting a number, as paragraphs of class warning."""
    parts = []
    if report.warning:
        parts.append(f"<p class=\"warning\">{esc(UNEQUAL.format(text=report.warning))}</p>\n")
    if report.power:
        parts.append(f"<p class=\"warning\">{esc(TOO_FEW.format(text=report.power))}</p>\n")
    partial = partial_cells(report)
    if partial:
        cells = sum(len(c.groups) for c in report.cells)
        named = ", ".join(PARTIAL_ITEM.format(**item) for item in partial[:8])
        more = f" and {len(partial) - 8} more" if len(partial) > 8 else ""
        text = PARTIAL.format(count=len(partial), cells=cells, named=named, more=more)
        parts.append(f"<p class=\"warning\">{esc(text)}</p>\n")
    if report.missing:
        parts.append(f"<p class=\"warning\">{esc(counted(NOT_DONE, len(report.missing)))}"
                     "</p>\n")
    if report.skipped:
        parts.append(f"<details class=\"warning\"><summary>"
                     f"{esc(counted(UNUSABLE, len(report.skipped)))}</summary>\n<ul>\n")
        parts += [f"<li><code>{esc(job.id)}</code>: {esc(reason)}</li>\n"
                  for job, reason in report.skipped]
        parts.append("</ul>\n</details>\n")
    return parts


def counted(message, count):
    """The singular or plural form of a message on `count` things."""
    return message[0] if count == 1 else message[1].format(count=count)


def design(report):
    """The campaign's jobs per (program, test, D), done or not."""
    counts = {}
    jobs = [s.job for s in report.series] + [job for job, _ in report.skipped] + report.missing
    for job in jobs:
        key = (job.program, job.test, job.dimension)
        counts[key] = counts.get(key, 0) + 1
    return counts


def partial_cells(report):
    """The (program, test, D) with fewer usable runs than jobs, in the report's order."""
    jobs = design(report)
    return [{"program": program, "test": cell.test, "dimension": cell.dimension,
             "runs": len(runs), "design": jobs[(program, cell.test, cell.dimension)]}
            for cell in report.cells for program, runs in cell.groups.items()
            if len(runs) < jobs[(program, cell.test, cell.dimension)]]


def run_counts(report):
    """Per D and program: the tests with results, the runs per test, the jobs per test and
    the jobs left out."""
    jobs = design(report)
    left = {}
    for kind, items in (("missing", report.missing), ("skipped", [j for j, _ in report.skipped])):
        for job in items:
            key = (kind, job.program, job.dimension)
            left[key] = left.get(key, 0) + 1
    rows = []
    for dimension in report.dimensions:
        for program in report.programs:
            runs = [len(c.groups[program]) for c in report.cells
                    if c.dimension == dimension and program in c.groups]
            planned = [n for (p, _, d), n in jobs.items() if p == program and d == dimension]
            if not runs and not planned:
                continue
            rows.append([str(dimension), program, str(len(runs)), span(runs), span(planned),
                         str(left.get(("missing", program, dimension), 0)),
                         str(left.get(("skipped", program, dimension), 0))])
    head = "".join(f"<th>{name}</th>" for name in (
        "D", "program", "tests", "runs", "jobs", "not done", "unusable"))
    body = "\n".join("<tr>" + "".join(
        f"<td class=\"{'t' if i == 1 else 'n'}\">{esc(text)}</td>" for i, text in enumerate(row))
        + "</tr>" for row in rows)
    return (f"<h2 id=\"runs\">Runs</h2>\n<p>{esc(RUNS_NOTE)}</p>\n<table class=\"runs\">\n"
            f"<thead><tr>{head}</tr></thead>\n<tbody>\n{body}\n</tbody>\n</table>\n")


def span(counts):
    if not counts:
        return "0"
    low, high = min(counts), max(counts)
    return str(low) if low == high else f"{low}\u2013{high}"


def contents(sections):
    items = []
    for anchor, heading, entries in sections:
        sub = "".join(f"<li><a href=\"#{esc(a)}\">{esc(t)}</a></li>" for a, t in entries)
        items.append(f"<li><a href=\"#{esc(anchor)}\">{esc(heading)}</a>"
                     + (f"<ul>{sub}</ul>" if sub else "") + "</li>\n")
    return f"<nav aria-label=\"contents\">\n<ul>\n{''.join(items)}</ul>\n</nav>\n"


def summary_figure(anchor, heading, files, table, caption):
    images = [f for f in files if f.endswith((".png", ".svg"))]
    links = " \u00b7 ".join(f"<a href=\"{esc(f)}\">{esc(os.path.basename(f))}</a>"
                            for f in list(files) + ([table] if table else []))
    shown = "".join(f"<img src=\"{esc(f)}\" alt=\"{esc(heading)}\">" for f in images)
    return (f"<figure class=\"summary\" id=\"{esc(anchor)}\">\n<h3>{esc(heading)}</h3>\n"
            f"{shown}\n<figcaption>{esc(caption)} ({links})</figcaption>\n</figure>\n")


def cell_figures(cell, names):
    heading = f"{functions.label(cell.test)}, D = {cell.dimension}"
    parts = [f"<div class=\"cell\" id=\"f{cell.test}-D{cell.dimension}\">"
             f"<h4>{esc(heading)}</h4><div class=\"pair\">"]
    for name in names:
        parts.append(f"<figure><a href=\"figures/{esc(name)}.pdf\"><img src=\"figures/"
                     f"{esc(name)}.png\" alt=\"{esc(name)}\" loading=\"lazy\"></a>"
                     f"<figcaption>{esc(name)} (<a href=\"figures/{esc(name)}.pdf\">PDF</a>, "
                     f"<a href=\"figures/{esc(name)}.png\">PNG</a>)</figcaption></figure>")
    parts.append("</div></div>\n")
    return "".join(parts)


def compact(numbers):
    """1,2,3,5 as "1-3, 5"."""
    parts, start = [], None
    for i, n in enumerate(numbers):
        if start is None:
            start = n
        if i + 1 == len(numbers) or numbers[i + 1] != n + 1:
            parts.append(str(start) if start == n else f"{start}-{n}")
            start = None
    return ", ".join(parts)


STYLE = """
body { font-family: sans-serif; margin: 0; color: #222; display: grid;
       grid-template-columns: 15em minmax(0, 1fr); grid-template-areas: "nav head" "nav main"; }
header { grid-area: head; padding: 1em 1.5em 0 1.5em; }
main { grid-area: main; padding: 0 1.5em 2em 1.5em; }
nav { grid-area: nav; position: sticky; top: 0; align-self: start; max-height: 100vh;
      overflow-y: auto; box-sizing: border-box; padding: 1em 0.8em; font-size: 0.85em;
      background: #f4f4f4; border-right: 1px solid #ddd; min-height: 100vh; }
nav ul { list-style: none; margin: 0; padding: 0; }
nav li { margin: 0.25em 0; }
nav ul ul { padding-left: 0.9em; }
nav a { color: #0b4f8a; text-decoration: none; }
nav a:hover { text-decoration: underline; }
@media (max-width: 50em) {
  body { display: block; }
  nav { position: static; max-height: none; min-height: 0; border-right: none; }
}
@media print { nav { display: none; } body { display: block; } }
h2 { margin-top: 1.6em; border-bottom: 1px solid #ddd; }
table { border-collapse: collapse; margin-bottom: 1.5em; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; }
th { background: #eee; position: sticky; top: 0; cursor: pointer; user-select: none; }
th[aria-sort="ascending"]::after { content: " \\25B2"; font-size: 0.7em; }
th[aria-sort="descending"]::after { content: " \\25BC"; font-size: 0.7em; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
tr.sum td { background: #f6f6f6; }
div.wide { overflow-x: auto; max-width: 100%; margin-bottom: 1.5em; }
p.files { font-size: 0.85em; color: #666; }
.warning { background: #fff3cd; border-left: 4px solid #d39e00; padding: 0.4em 0.8em; }
div.pair { display: flex; flex-wrap: wrap; gap: 1em; }
div.cell h4 { margin: 1em 0 0.3em 0; }
figure { margin: 0 0 1em 0; flex: 1 1 30em; max-width: 48em; }
figure img { width: 100%; height: auto; }
figure.summary { max-width: 60em; }
figcaption { font-size: 0.85em; color: #555; }
"""

# Puts a table wider than the text column into a box that scrolls sideways (the others keep
# their heads in view while the page scrolls). Sorts a table by the clicked column: numbers
# (the leading number of a cell such as "1.23e+00 (4.5e-01) +") where every filled cell of
# the column has one, else text in natural order; empty cells ("–") last either way. Rows of
# class "sum" stay at the bottom.
SCRIPT = """
(function () {
  "use strict";
  var number = /^[+-]?(\\d+\\.?\\d*|\\.\\d+)(e[+-]?\\d+)?/i;
  function key(row, column) {
    var cell = row.cells[column];
    return cell ? cell.textContent.trim().replace(/\\u2212/g, "-") : "";
  }
  function empty(text) { return text === "" || text === "\\u2013"; }
  function sortBy(table, column, descending) {
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    var fixed = rows.filter(function (r) { return r.classList.contains("sum"); });
    rows = rows.filter(function (r) { return !r.classList.contains("sum"); });
    var numeric = rows.every(function (r) {
      var text = key(r, column);
      return empty(text) || number.test(text);
    });
    rows.sort(function (a, b) {
      var x = key(a, column), y = key(b, column);
      if (empty(x) || empty(y)) { return empty(x) - empty(y); }
      var order = numeric ? parseFloat(x.match(number)[0]) - parseFloat(y.match(number)[0])
                          : x.localeCompare(y, undefined, {numeric: true});
      return descending ? -order : order;
    });
    rows.concat(fixed).forEach(function (r) { body.appendChild(r); });
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (th, i) {
      if (i === column) {
        th.setAttribute("aria-sort", descending ? "descending" : "ascending");
      } else {
        th.removeAttribute("aria-sort");
      }
    });
  }
  var main = document.querySelector("main");
  Array.prototype.forEach.call(document.querySelectorAll("table"), function (table) {
    if (!table.tHead || !table.tBodies.length) { return; }
    if (main && main.contains(table) && table.offsetWidth > main.clientWidth) {
      // Too wide for the column: it scrolls in a box of its own, not the whole page.
      var box = document.createElement("div");
      box.className = "wide";
      table.parentNode.insertBefore(box, table);
      box.appendChild(table);
    }
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (th, i) {
      th.title = "sort by this column";
      th.tabIndex = 0;
      th.addEventListener("click", function () {
        sortBy(table, i, th.getAttribute("aria-sort") === "ascending");
      });
      th.addEventListener("keydown", function (event) {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          th.click();
        }
      });
    });
  });
}());
"""
