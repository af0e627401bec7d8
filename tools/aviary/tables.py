"""Tables of a report, written as CSV (full precision), Markdown, LaTeX and HTML."""

import csv
import html
import io
import math

NONE = "\u2013"  # shown for a value that does not exist


def _text(kind, value):
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return NONE
    if kind == "error":
        return "0" if value == 0 else f"{value:.3e}"
    if kind == "p":
        return f"{value:.3g}"
    if kind == "rank":
        return f"{value:.2f}"
    if kind == "real":
        return f"{value:.3f}"
    return str(value)


class Table:
    """Columns are (name, kind); kind is text, int, error, p, rank, real or mark."""

    def __init__(self, name, title, columns, note=""):
        self.name = name
        self.title = title
        self.columns = columns
        self.rows = []
        self.note = note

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
            writer.writerow(["" if cell is None else repr(cell) if isinstance(cell, float)
                             else cell for cell in row])
        return out.getvalue()

    def markdown(self):
        def line(cells):
            return "| " + " | ".join(c.replace("|", "\\|") for c in cells) + " |\n"
        align = ["---" if kind in ("text", "mark") else "---:" for _, kind in self.columns]
        text = f"## {self.title}\n\n"
        if self.note:
            text += self.note + "\n\n"
        return (text + line([name for name, _ in self.columns]) + line(align)
                + "".join(line(row) for row in self.shown()))

    def latex(self):
        alignment = "".join("l" if kind in ("text", "mark") else "r" for _, kind in self.columns)
        marks = {"+": "$+$", "\u2212": "$-$", "\u2248": "$\\approx$", NONE: "--"}

        def cell(kind, text):
            if text in marks:
                return marks[text]
            return latex_escape(text)
        lines = [f"% {self.title}" + (f": {self.note}" if self.note else ""),
                 "\\begin{tabular}{" + alignment + "}", "\\hline",
                 " & ".join(latex_escape(name) for name, _ in self.columns) + " \\\\", "\\hline"]
        for row in self.shown():
            lines.append(" & ".join(cell(kind, text) for (_, kind), text in
                                    zip(self.columns, row)) + " \\\\")
        lines += ["\\hline", "\\end{tabular}"]
        return "\n".join(lines) + "\n"

    def html(self):
        head = "".join(f"<th>{html.escape(name)}</th>" for name, _ in self.columns)
        body = []
        for row in self.shown():
            cells = "".join(f"<td class=\"{'t' if kind in ('text', 'mark') else 'n'}\">"
                            f"{html.escape(text)}</td>"
                            for (_, kind), text in zip(self.columns, row))
            body.append(f"<tr>{cells}</tr>")
        note = f"<p>{html.escape(self.note)}</p>\n" if self.note else ""
        return (f"<h2 id=\"{self.name}\">{html.escape(self.title)}</h2>\n{note}"
                "<p class=\"files\">" + ", ".join(
                    f"<a href=\"{self.name}.{ext}\">{self.name}.{ext}</a>"
                    for ext in ("csv", "md", "tex")) + "</p>\n"
                f"<table>\n<thead><tr>{head}</tr></thead>\n<tbody>\n" + "\n".join(body)
                + "\n</tbody>\n</table>\n")


LATEX_SPECIAL = {"\\": "\\textbackslash{}", "&": "\\&", "%": "\\%", "$": "\\$", "#": "\\#",
                 "_": "\\_", "{": "\\{", "}": "\\}", "~": "\\textasciitilde{}",
                 "^": "\\textasciicircum{}", "\u2212": "$-$", "\u2248": "$\\approx$",
                 "\u00b7": "$\\cdot$"}


def latex_escape(text):
    return "".join(LATEX_SPECIAL.get(c, c) for c in text)
