"""Failed jobs grouped by cause: one entry per distinct reason (exit status, the problem with
the log, the last line the program printed) with a count and one example, so that sixty
jobs failing the same way read as one line, not sixty tracebacks.
"""

import os
import signal
import stat

from ..printable import escaped
from . import jobs as files

TAIL_BYTES = 16384  # of a console, read from its end
TAIL_LINES = 20  # shown for the example of a cause
LINE_SHOWN = 200  # characters of one of those lines shown, escaped; a longer one is cut


def exit_text(status):
    if isinstance(status, int) and not isinstance(status, bool) and status < 0:
        try:
            return f"killed by {signal.Signals(-status).name}"
        except ValueError:
            return f"killed by signal {-status}"
    return f"exit status {status}"


def console_tail(workdir):
    """The last lines of a job's console, escaped; [] when it cannot be read."""
    if not workdir:
        return []
    try:
        # Not blocking on a FIFO, nor reading a device, planted in its place.
        descriptor = os.open(os.path.join(workdir, files.CONSOLE_FILE),
                             os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW)
        with open(descriptor, "rb") as console:
            status = os.fstat(console.fileno())
            if not stat.S_ISREG(status.st_mode):
                return []
            size = status.st_size
            console.seek(max(0, size - TAIL_BYTES))
            text = console.read(TAIL_BYTES).decode("utf-8", errors="replace")
    except OSError:
        return []
    lines = text.splitlines()
    if size > TAIL_BYTES and lines:
        lines = lines[1:]  # the first may be cut
    shown = [escaped(line) for line in lines[-TAIL_LINES:]]
    return [line if len(line) <= LINE_SHOWN else line[:LINE_SHOWN] + " ..." for line in shown]


def cause(exit_status, problem, tail):
    """The reason a job failed, as one line."""
    text = exit_text(exit_status)
    if problem:
        text += f", {escaped(problem)}"
    last = next((line.strip() for line in reversed(tail) if line.strip()), None)
    if last is not None:
        text += f": {last}"
    return text


def group(failed):
    """`failed` as (id, workdir, exit status, problem) grouped by cause, the commonest first:
    a list of (cause, ids, example's console tail)."""
    groups = {}
    for job_id, workdir, exit_status, problem in failed:
        tail = console_tail(workdir)
        entry = groups.setdefault(cause(exit_status, problem, tail), ([], tail))
        entry[0].append(job_id)
    return sorted(((reason, ids, tail) for reason, (ids, tail) in groups.items()),
                  key=lambda entry: -len(entry[1]))


def others(ids, shown=5):
    """The ids after the example, a few of them named."""
    rest = ids[1:]
    if not rest:
        return ""
    named = ", ".join(rest[:shown]) + (f" and {len(rest) - shown} more" if len(rest) > shown
                                       else "")
    return f" ({len(ids)} jobs with this cause; the others: {named})"
