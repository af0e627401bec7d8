"""Reading the programs' result logs without loading them whole: the one reader of the log
format, for the campaign, the report and the exports.

A log holds one brace list per run; a run holds one record per state; a record holds the
chosen items in order, each a list of numbers (or of lists for matrices). Records end with
"},\n" except the last of a run, which ends with "}\n", followed by the run's "}\n". A log is
read only as a regular file, never through a symbolic link (OSError otherwise).
"""

import os
from collections.abc import Iterator, Sequence
from typing import IO, Protocol

from . import plainfiles
from .errors import AviaryError

CHUNK = 1 << 20

# A brace list as parse_lists reads it: its elements in order, each the text of a value or a
# brace list in turn.
Lists = list["str | Lists"]
# A record's items in order, each a brace list (of values, or of rows for a matrix); None for
# an item that a streamed record passes over (last_record).
Record = list["Lists | None"]
# What scan yields per record: its run, its number in the run, and the lines asked for.
Found = tuple[int, int, list["bytes | None"]]


class Digest(Protocol):
    """What a log is fed to as it is read: a hashlib object."""

    def update(self, data: bytes, /) -> None:
        pass


class LogError(AviaryError):
    """A log whose braces do not make records: the message says where."""


class Braces:
    """Counts the braces of a log fed chunk by chunk: complete when every brace it opens is
    closed and the text ends with a newline."""

    def __init__(self) -> None:
        self.depth = 0
        self.size = 0
        self.last = b""

    def feed(self, chunk: bytes) -> None:
        self.depth += chunk.count(b"{") - chunk.count(b"}")
        self.size += len(chunk)
        if chunk:
            self.last = chunk[-1:]

    @property
    def complete(self) -> bool:
        return self.depth == 0 and self.last == b"\n" and self.size > 0


def record_items(log_keywords: list[str], default: tuple[str, ...] = ()) -> list[str]:
    """Item keywords of each record, in record order, for the keywords given to the program:
    its default set (as its description names it) when none is given."""
    items: list[str] = []
    for keyword in log_keywords:
        if keyword not in items:
            items.append(keyword)
    return items if items else list(default)


def parse_lists(text: str) -> Lists:
    """Parses brace lists into nested Python lists of strings (line breaks ignored)."""
    stack: list[Lists] = [[]]
    token: list[str] = []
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


def _items(record: "str | Lists") -> Record:
    """A parsed record as its items; LogError where it is a value, or holds one, instead of
    brace lists (a log without the braces of runs and records)."""
    items: Record = [] if isinstance(record, str) else \
        [item for item in record if not isinstance(item, str)]
    if isinstance(record, str) or len(items) < len(record):
        raise LogError("the last record is not a brace list of items")
    return items


def record_in_tail(tail: str, whole: bool) -> Record | None:
    """The items of the last record in tail, the end of a log as text (the whole log if
    whole), or None when tail is too short to hold all of it. IndexError or LogError where
    the braces do not make runs of records."""
    cut = tail.rfind("},\n{")
    if cut >= 0:
        # The record's "{" up to the run's closing brace.
        return _items(parse_lists(tail[cut + 3:])[0])
    if whole:
        run = parse_lists(tail)[-1]
        if isinstance(run, str):
            raise LogError("the log's last run is not a brace list of records")
        return _items(run[-1])
    return None


# The longest last record read and parsed whole; a longer one is streamed (scan).
LAST_RECORD = 1 << 20
# A line longer than this is not held: only its braces are counted, and its first bytes kept.
LONG_LINE = 1 << 20
LONG_LINE_HEAD = 64


def last_record(path: str, positions: Sequence[int] | None = None) -> Record:
    """The items of the last record in the file, as nested lists, read from its tail in
    growing windows up to LAST_RECORD bytes. A longer record is streamed instead: then only
    the scalar items at `positions` are there ([text]), the others None; without positions
    that is a LogError."""
    size = os.path.getsize(path)
    window = 1 << 16
    with plainfiles.open_read(path, follow=False) as log:
        while True:
            start = max(0, size - window)
            log.seek(start)
            record = record_in_tail(log.read(window).decode("ascii"), start == 0)
            if record is not None:
                return record
            if window >= LAST_RECORD:
                break
            window *= 4
    if positions is None:
        raise LogError(f"{path}: the last record is longer than {LAST_RECORD} bytes")
    found: list[bytes | None] | None = None
    for _, _, found in scan(path, positions):
        pass
    if found is None:
        raise LogError(f"{path} holds no complete record")
    streamed: Record = [None] * (max(positions) + 1)
    for position, line in zip(positions, found):
        if line is not None:
            streamed[position] = [number_text(line)]
    return streamed


def lines(log: IO[bytes], digest: Digest | None = None) -> Iterator[tuple[int, int, bytes]]:
    """Yields (opens, closes, text) for every line of the file (without its newline), read in
    large chunks, each also fed to `digest`: the counts of "{" and "}" in the line and its
    text; of a line longer than LONG_LINE only the first LONG_LINE_HEAD bytes are kept, with
    "..." after them, so that it never reads as a number."""
    start = b""  # the line so far, while it is short
    head: bytes | None = None  # the line's first bytes, once it is long
    opens = closes = 0  # braces of a long line so far
    while True:
        chunk = log.read(CHUNK)
        if not chunk:
            break
        if digest is not None:
            digest.update(chunk)
        parts = chunk.split(b"\n")
        for index, part in enumerate(parts):
            if head is not None:
                opens += part.count(b"{")
                closes += part.count(b"}")
            else:
                start += part
                if len(start) > LONG_LINE:
                    head = start[:LONG_LINE_HEAD] + b"..."
                    opens, closes = start.count(b"{"), start.count(b"}")
                    start = b""
            if index < len(parts) - 1:  # the part ends its line
                if head is None:
                    yield start.count(b"{"), start.count(b"}"), start
                else:
                    yield opens, closes, head
                start, head = b"", None
    if head is not None:
        yield opens, closes, head
    elif start:
        yield start.count(b"{"), start.count(b"}"), start


def scan(path: str, positions: Sequence[int],
         digest: Digest | None = None) -> Iterator[Found]:
    """Yields (run, record, lines) for every complete record of the log at path.

    `lines[i]` is the raw line holding the scalar item at position `positions[i]` of the
    record, or None when the record has fewer items. Runs and records count from 0. The file
    is read in large chunks, each of which is also fed to `digest` (a hashlib object) if given.
    Only the lines asked for are kept: matrix items are passed over without being parsed, and
    a line of any length takes bounded memory (lines()).
    """
    wanted = {position: slot for slot, position in enumerate(positions)}
    depth = 0
    run = record = item = -1
    found: list[bytes | None] = [None] * len(positions)
    number = 0
    with plainfiles.open_read(path, follow=False) as log:
        for opens, closes, line in lines(log, digest):
            number += 1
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
            depth = peak - closes
            if depth < 0:
                raise LogError(f"{path}, line {number}: unbalanced braces")
            if depth <= 1 < peak:
                yield run, record, found
    if depth != 0:
        raise LogError(f"{path} ends inside run {run}: the log is incomplete")


def number_text(line: bytes) -> str:
    """The text of a scalar item's line, as scan() yields it."""
    return line.strip(b"{},\r\n\t ").decode("ascii", "replace")


def number(line: bytes) -> float:
    """The number of a scalar item's line, as scan() yields it."""
    return float(line.strip(b"{},\r\n\t "))
