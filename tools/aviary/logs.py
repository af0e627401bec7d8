"""Reading the programs' result logs without loading them whole.

A log holds one brace list per run; a run holds one record per state; a record holds the
chosen items in order, each a list of numbers (or of lists for matrices). Records end with
"},\n" except the last of a run, which ends with "}\n", followed by the run's "}\n".
"""

import os

# Items of every program's default set, in order, when no log keyword was given.
DEFAULT_ITEMS = ["pop", "velocity", "pbest", "gbest", "popcf", "pbestcf", "gbestcf"]

CHUNK = 1 << 20


def record_items(log_keywords):
    """Item keywords of each record, in record order, for the keywords given to the program."""
    items = []
    for keyword in log_keywords:
        if keyword not in items:
            items.append(keyword)
    return items if items else list(DEFAULT_ITEMS)


def is_complete(path):
    """True when the file exists, ends with a newline and every brace it opens is closed."""
    try:
        with open(path, "rb") as log:
            depth = 0
            last = b""
            while True:
                chunk = log.read(CHUNK)
                if not chunk:
                    break
                depth += chunk.count(b"{") - chunk.count(b"}")
                last = chunk[-1:]
            return depth == 0 and last == b"\n" and os.path.getsize(path) > 0
    except OSError:
        return False


def parse_lists(text):
    """Parses brace lists into nested Python lists of strings (line breaks ignored)."""
    stack = [[]]
    token = []
    for c in text:
        if c == "{":
            stack.append([])
        elif c == "}" or c == ",":
            if token:
                stack[-1].append("".join(token).strip())
                token = []
            if c == "}" and len(stack) > 1:
                done = stack.pop()
                stack[-1].append(done)
        elif c != "\n":
            token.append(c)
    return stack[0]


def last_record(path):
    """The items of the last record in the file, as nested lists, read from its tail."""
    size = os.path.getsize(path)
    window = 1 << 16
    with open(path, "rb") as log:
        while True:
            start = max(0, size - window)
            log.seek(start)
            tail = log.read().decode("ascii")
            cut = tail.rfind("},\n{")
            if cut >= 0:
                text = tail[cut + 3:]  # the record's "{" up to the run's closing brace
                return parse_lists(text)[0]
            if start == 0:
                run = parse_lists(tail)[-1]
                return run[-1]
            window *= 4


def scalar(item):
    """The number of a one-value item such as gbestcf or fevals."""
    return float(item[0])
