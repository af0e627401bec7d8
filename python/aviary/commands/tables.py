"""Tables of a report, written as CSV (full precision), Markdown, LaTeX (booktabs) and HTML."""

import csv
import html
import io
import math
from dataclasses import dataclass

NONE = "\u2013"  # shown for a value that does not exist
SHORT = "\u2020"  # marks values of runs that had stopped before the point they are shown at
BETTER, WORSE, SIMILAR = "+", "\u2212", "\u2248"  # marks against the reference


@dataclass
class Flagged:
    """A value shown with a mark after it (the CSV holds the value alone)."""
    value: object
    flag: str = SHORT


def _text(kind, value):
    if isinstance(value, Flagged):
        return _text(kind, value.value) + value.flag
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return NONE
    if kind == "error":
        return "0" if value == 0 else f"{value:.3e}"
    if kind == "p":
        return f"{value:.3g}"
    if kind in ("rank", "effect"):
        return f"{value:.2f}"
    if kind == "evals":
        return f"{value:.1f}"
    if kind == "real":
        return f"{value:.3f}"
    return str(value)


def _csv_cell(value):
    if isinstance(value, Flagged):
        value = value.value
    if value is None:
        return ""
    return repr(value) if isinstance(value, float) else value


def _latex_lines(title, note, warning, alignment, head, body, footer=()):
    comment = " ".join(part for part in (title + ".", warning, note) if part)
    lines = [f"% {comment}", "% needs \\usepackage{booktabs}",
             "\\begin{tabular}{" + alignment + "}", "\\toprule", " & ".join(head) + " \\\\",
             "\\midrule"]
    lines += [" & ".join(row) + " \\\\" for row in body]
    if footer:
        lines.append("\\midrule")
        lines += [" & ".join(row) + " \\\\" for row in footer]
    lines += ["\\bottomrule", "\\end{tabular}"]
    return "\n".join(lines) + "\n"


def _markdown_head(title, note, warning):
    text = f"## {title}\n\n"
    if warning:
        text += f"**Warning:** {warning}\n\n"
    if note:
        text += note + "\n\n"
    return text


def _markdown_line(cells):
    return "| " + " | ".join(c.replace("|", "\\|") for c in cells) + " |\n"


def _html_head(name, title, note, warning, files=("csv", "md", "tex")):
    text = f"<h2 id=\"{name}\">{html.escape(title)}</h2>\n"
    if warning:
        text += f"<p class=\"warning\">{html.escape(warning)}</p>\n"
    if note:
        text += f"<p>{html.escape(note)}</p>\n"
    return text + "<p class=\"files\">" + ", ".join(
        f"<a href=\"{name}.{ext}\">{name}.{ext}</a>" for ext in files) + "</p>\n"


class Table:
    """Columns are (name, kind); kind is text, int, error, p, rank, effect, evals (a mean
    count of evaluations), real or mark."""

    def __init__(self, name, title, columns, note="", warning=""):
        self.name = name
        self.title = title
        self.columns = columns
        self.rows = []
        self.note = note
        self.warning = warning

    def add(self, *cells):
        assert len(cells) == len(self.columns)
        self.rows.append(list(cells))

    def shown(self):
        return [[_text(kind, cell) for (_, kind), cell in zip(self.columns, row)]
                for row in self.rows]

    def csv(self):
        out = io.StringIO()
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow([name for name, _ in self.columns])
        for row in self.rows:
            writer.writerow([_csv_cell(cell) for cell in row])
        return out.getvalue()

    def markdown(self):
        align = ["---" if kind in ("text", "mark") else "---:" for _, kind in self.columns]
        return (_markdown_head(self.title, self.note, self.warning)
                + _markdown_line([name for name, _ in self.columns]) + _markdown_line(align)
                + "".join(_markdown_line(row) for row in self.shown()))

    def latex(self):
        alignment = "".join("l" if kind in ("text", "mark") else "r" for _, kind in self.columns)
        body = [[latex_escape(text) for text in row] for row in self.shown()]
        return _latex_lines(self.title, self.note, self.warning, alignment,
                            [latex_escape(name) for name, _ in self.columns], body)

    def html(self):
        head = "".join(f"<th>{html.escape(name)}</th>" for name, _ in self.columns)
        body = []
        for row in self.shown():
            cells = "".join(f"<td class=\"{'t' if kind in ('text', 'mark') else 'n'}\">"
                            f"{html.escape(text)}</td>"
                            for (_, kind), text in zip(self.columns, row))
            body.append(f"<tr>{cells}</tr>")
        return (_html_head(self.name, self.title, self.note, self.warning)
                + f"<table>\n<thead><tr>{head}</tr></thead>\n<tbody>\n" + "\n".join(body)
                + "\n</tbody>\n</table>\n")


@dataclass
class PaperCell:
    mean: float
    std: object  # None for a single run
    mark: object = None  # against the reference; None in the reference's own column
    short: bool = False  # some runs had stopped before the point of comparison
    effect: object = None  # Vargha-Delaney A against the reference, beside the mark
    runs: object = None  # runs in the cell
    design: object = None  # runs the campaign asks for; the cell shows n where they differ


class PaperTable:
    """The table of a paper: functions as rows, programs as columns, mean (std) in each cell
    with the best mean of the row in bold and the mark against the reference, then a W/T/L
    row (+, ≈ and − counts against the reference) and a row of median evaluations."""

    def __init__(self, name, title, programs, reference, note="", warning=""):
        self.name = name
        self.title = title
        self.programs = programs
        self.reference = reference
        self.note = note
        self.warning = warning
        self.rows = []  # (test, label, {program: PaperCell or None})
        self.evaluations = {}  # program: median evaluations, as text
        self.partial = ""  # what the title says of a table of a partial campaign

    def add(self, test, label, cells):
        self.rows.append((test, label, cells))

    def wtl(self):
        counts = {}
        for program in self.programs:
            if program == self.reference:
                continue
            marks = [cells[program].mark for _, _, cells in self.rows
                     if cells.get(program) is not None]
            counts[program] = f"{marks.count(BETTER)}/{marks.count(SIMILAR)}/" \
                              f"{marks.count(WORSE)}"
        return counts

    @staticmethod
    def best(cells):
        means = [cell.mean for cell in cells.values() if cell is not None]
        return min(means) if means else None

    def cell(self, cells, program, strong, escape):
        """A program's cell as text: the mean, bold (`strong`) where it is the row's best,
        the std, the mark and a dagger; `escape` makes text safe for the format."""
        cell = cells.get(program)
        if cell is None:
            return escape(NONE)
        mean = escape(format_error(cell.mean))
        rest = f" ({NONE if cell.std is None else format_error(cell.std)})"
        if cell.mark is not None:
            rest += f" {cell.mark}"
            if cell.effect is not None:
                rest += f" A={cell.effect:.2f}"
        if cell.short:
            rest += SHORT
        if cell.runs is not None and cell.runs != cell.design:
            rest += f" n={cell.runs}"
        return (strong(mean) if cell.mean == self.best(cells) else mean) + escape(rest)

    def footer(self):
        wtl = self.wtl()
        return [["W/T/L"] + [wtl.get(p, "") for p in self.programs],
                ["evaluations (median)"] + [self.evaluations.get(p, "") for p in self.programs]]

    def csv(self):
        out = io.StringIO()
        writer = csv.writer(out, lineterminator="\n")
        head = ["test", "function"]
        for program in self.programs:
            head += [f"{program} mean", f"{program} std", f"{program} mark",
                     f"{program} best", f"{program} A", f"{program} runs"]
        writer.writerow(head)
        for test, label, cells in self.rows:
            row = [test, label]
            best = self.best(cells)
            for program in self.programs:
                cell = cells.get(program)
                row += [""] * 6 if cell is None else [
                    repr(cell.mean), "" if cell.std is None else repr(cell.std),
                    cell.mark or "", "bold" if cell.mean == best else "",
                    "" if cell.effect is None else repr(cell.effect),
                    "" if cell.runs is None else cell.runs]
            writer.writerow(row)
        for footer in self.footer():
            writer.writerow(["", footer[0]] + [c for value in footer[1:]
                                               for c in (value, "", "", "", "", "")])
        # The caption of a table of a partial campaign; a CSV, which has no title, ends with it.
        if self.partial:
            writer.writerow(["", self.partial] + [""] * (6 * len(self.programs)))
        return out.getvalue()

    def markdown(self):
        def cell(cells, program):
            return self.cell(cells, program, lambda text: f"**{text}**", lambda text: text)
        text = _markdown_head(self.title, self.note, self.warning)
        text += _markdown_line(["function"] + self.programs)
        text += _markdown_line(["---"] + ["---:"] * len(self.programs))
        for _, label, cells in self.rows:
            text += _markdown_line([label] + [cell(cells, p) for p in self.programs])
        return text + "".join(_markdown_line(row) for row in self.footer())

    def latex(self):
        def cell(cells, program):
            return self.cell(cells, program, lambda text: f"\\textbf{{{text}}}", latex_escape)
        body = [[latex_escape(label)] + [cell(cells, p) for p in self.programs]
                for _, label, cells in self.rows]
        footer = [[latex_escape(text) for text in row] for row in self.footer()]
        return _latex_lines(self.title, self.note, self.warning, "l" + "r" * len(self.programs),
                            ["Function"] + [latex_escape(p) for p in self.programs], body,
                            footer)

    def html(self):
        def cell(cells, program):
            return self.cell(cells, program, lambda text: f"<strong>{text}</strong>",
                             html.escape)
        head = "<th>function</th>" + "".join(f"<th>{html.escape(p)}</th>"
                                             for p in self.programs)
        body = [f"<tr><td class=\"t\">{html.escape(label)}</td>" + "".join(
            f"<td class=\"n\">{cell(cells, p)}</td>" for p in self.programs) + "</tr>"
            for _, label, cells in self.rows]
        body += ["<tr class=\"sum\">" + "".join(
            f"<td class=\"{'t' if i == 0 else 'n'}\">{html.escape(text)}</td>"
            for i, text in enumerate(row)) + "</tr>" for row in self.footer()]
        return (_html_head(self.name, self.title, self.note, self.warning)
                + f"<table>\n<thead><tr>{head}</tr></thead>\n<tbody>\n" + "\n".join(body)
                + "\n</tbody>\n</table>\n")


def format_error(value):
    """A paper's precision: three significant digits."""
    return "0" if value == 0 else f"{value:.2e}"


LATEX_SPECIAL = {"\\": "\\textbackslash{}", "&": "\\&", "%": "\\%", "$": "\\$", "#": "\\#",
                 "_": "\\_", "{": "\\{", "}": "\\}", "~": "\\textasciitilde{}",
                 "^": "\\textasciicircum{}", "\u2212": "$-$", "\u2248": "$\\approx$",
                 "\u00b7": "$\\cdot$", SHORT: "$^\\dagger$", NONE: "--"}


def latex_escape(text):
    return "".join(LATEX_SPECIAL.get(c, c) for c in text)
