"""Reading the programs' result logs without loading them whole: the one reader of the log
format, for the campaign, the report and the exports.

A log holds one brace list per run; a run holds one record per state; a record holds the
chosen items in order, each a list of numbers (or of lists for matrices). Records end with
"},\n" except the last of a run, which ends with "}\n", followed by the run's "}\n". A log is
read only as a regular file, never through a symbolic link (OSError otherwise).
"""

import os

from . import plainfiles
from .errors import AviaryError

# Items of every program's default set, in order, when no log keyword was given.
DEFAULT_ITEMS = ["pop", "velocity", "pbest", "gbest", "popcf", "pbestcf", "gbestcf"]

CHUNK = 1 << 20


class LogError(AviaryError):
    """A log whose braces do not make records: the message says where."""


class Braces:
    """Counts the braces of a log fed chunk by chunk: complete when every brace it opens is
    closed and the text ends with a newline."""

    def __init__(self):
        self.depth = 0
        self.size = 0
        self.last = b""

    def feed(self, chunk):
        self.depth += chunk.count(b"{") - chunk.count(b"}")
        self.size += len(chunk)
        if chunk:
            self.last = chunk[-1:]

    @property
    def complete(self):
        return self.depth == 0 and self.last == b"\n" and self.size > 0


def record_items(log_keywords):
    """Item keywords of each record, in record order, for the keywords given to the program."""
    items = []
    for keyword in log_keywords:
        if keyword not in items:
            items.append(keyword)
    return items if items else list(DEFAULT_ITEMS)


def is_complete(path):
    """True when the file exists, ends with a newline and every brace it opens is closed."""
    braces = Braces()
    try:
        with plainfiles.open_read(path, follow=False) as log:
            while chunk := log.read(CHUNK):
                braces.feed(chunk)
    except OSError:
        return False
    return braces.complete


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


def record_in_tail(tail, whole):
    """The items of the last record in tail, the end of a log as text (the whole log if
    whole), or None when tail is too short to hold all of it."""
    cut = tail.rfind("},\n{")
    if cut >= 0:
        return parse_lists(tail[cut + 3:])[0]  # the record's "{" up to the run's closing brace
    if whole:
        return parse_lists(tail)[-1][-1]
    return None


def last_record(path):
    """The items of the last record in the file, as nested lists, read from its tail."""
    size = os.path.getsize(path)
    window = 1 << 16
    with plainfiles.open_read(path, follow=False) as log:
        while True:
            start = max(0, size - window)
            log.seek(start)
            record = record_in_tail(log.read().decode("ascii"), start == 0)
            if record is not None:
                return record
            window *= 4


def scan(path, positions, digest=None):
    """Yields (run, record, lines) for every complete record of the log at path.

    `lines[i]` is the raw line holding the scalar item at position `positions[i]` of the
    record, or None when the record has fewer items. Runs and records count from 0. The file
    is read in large chunks, each of which is also fed to `digest` (a hashlib object) if given.
    Only the lines asked for are kept: matrix items are passed over without being parsed.
    """
    wanted = {position: slot for slot, position in enumerate(positions)}
    depth = 0
    run = record = item = -1
    found = [None] * len(positions)
    number = 0
    with plainfiles.open_read(path, follow=False) as log:
        rest = b""
        while True:
            chunk = log.read(CHUNK)
            if chunk:
                if digest is not None:
                    digest.update(chunk)
                lines = (rest + chunk).split(b"\n")
                rest = lines.pop()
            else:
                lines = [rest] if rest else []
            for line in lines:
                number += 1
                opens = line.count(b"{")
                peak = depth + opens
                # The writers put every "{" of a line before its values and every "}" after.
                if opens:
                    if depth == 0:
                        run += 1
                        record = -1
                    if depth <= 1 < peak:
                        record += 1
                        item = -1
                        found = [None] * len(positions)
                    if depth <= 2 < peak:
                        item += 1
                        slot = wanted.get(item)
                        if slot is not None:
                            if peak != 3:
                                raise LogError(f"{path}, line {number}: item {item + 1} of "
                                               "the record is a list, not a number")
                            found[slot] = line
                depth = peak - line.count(b"}")
                if depth < 0:
                    raise LogError(f"{path}, line {number}: unbalanced braces")
                if depth <= 1 < peak:
                    yield run, record, found
            if not chunk:
                break
    if depth != 0:
        raise LogError(f"{path} ends inside run {run}: the log is incomplete")


def number(line):
    """The number of a scalar item's line, as scan() yields it."""
    return float(line.strip(b"{},\r\n\t "))


def scalar(item):
    """The number of a one-value item such as gbestcf or fevals."""
    return float(item[0])
