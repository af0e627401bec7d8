"""`aviary status CAMPAIGN_DIR`: what a campaign's jobs are doing, here or through an export,
without starting anything and without taking any lock.

The jobs are those of CAMPAIGN_DIR/jobs.csv, which a runner writes when it starts and keeps
current as jobs end; each job's own directory says more, and is read as it is now: done.json
(done), its job.json locked by a runner or an exported job's wrapper (running; read from
/proc/locks, so that no lock is taken from under a wrapper about to start), the status left by
an exported run (failed, or finished and not yet recorded), and the console of a failed job,
whose last line gives its cause.
"""

import csv
import json
import math
import os
import shlex
import stat
from collections.abc import Callable
from typing import Any, TextIO

from ..errors import AviaryError
from ..results import BUDGET_KEYWORD
from . import failures, manifest, plan
from . import jobs as files
from .durations import duration_text
from .locks import CAMPAIGN_LOCK

PROC_LOCKS = "/proc/locks"
LARGEST_RECORD = 1 << 20  # a done.json or status file larger than this is not one of ours
RUNNING_SHARE = 0.5  # of its expected duration a running job is counted as still needing


class StatusError(AviaryError):
    """The directory is not a campaign that has started: the message says why."""


# A job as read(): its manifest row, directory (None outside the campaign), state, duration
# in seconds (None unknown), exit status (an int, or the manifest's text) and problem.
Found = tuple[dict[str, str], "str | None", str, "float | None", object, str]
Locks = set[tuple[int, int, int]]  # (major, minor, inode) of the files under an flock


def locked_files(path: str = PROC_LOCKS) -> Locks | None:
    """(major, minor, inode) of every file under an flock, or None when unknown."""
    try:
        with open(path, encoding="ascii", errors="replace") as source:
            lines = source.read().splitlines()
    except OSError:
        return None
    held: Locks = set()
    for line in lines:
        fields = line.split()
        if len(fields) < 6 or fields[1] == "->" or fields[1] != "FLOCK":
            continue
        try:
            major, minor, inode = fields[5].split(":")
            held.add((int(major, 16), int(minor, 16), int(inode)))
        except ValueError:
            continue
    return held


def _is_locked(path: str, held: Locks) -> bool:
    try:
        status = os.stat(path)
    except OSError:
        return False
    return (os.major(status.st_dev), os.minor(status.st_dev), status.st_ino) in held


def _small_file(path: str) -> str | None:
    """A regular file's text, or None (missing, not a regular file, too large)."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW)
    except OSError:
        return None
    with os.fdopen(descriptor, "rb") as source:
        status = os.fstat(source.fileno())
        if not stat.S_ISREG(status.st_mode) or status.st_size > LARGEST_RECORD:
            return None
        return source.read(LARGEST_RECORD).decode("utf-8", errors="replace")


def _done_record(workdir: str) -> dict[str, Any] | None:
    text = _small_file(os.path.join(workdir, files.DONE_FILE))
    try:
        record = json.loads(text) if text is not None else None
    except (ValueError, RecursionError):
        return None
    return record if isinstance(record, dict) and record.get("exit_status") == 0 else None


def _exported_status(workdir: str) -> tuple[int, float] | None:
    text = _small_file(os.path.join(workdir, files.STATUS_FILE))
    if text is None:
        return None
    try:
        code, start, end = (int(field) for field in text.split()[:3])
    except ValueError:
        return None
    return code, (end - start) / 1e9


def _workdir(directory: str, relative: str | None) -> str | None:
    """The job's directory inside the campaign, or None for a path that leaves it."""
    if not relative or os.path.isabs(relative) or ".." in relative.split(os.sep):
        return None
    return os.path.join(directory, relative)


def _number(text: object) -> float | None:
    if not isinstance(text, (str, int, float)):
        return None
    try:
        value = float(text)
    except ValueError:
        return None
    return value if value >= 0 and value != float("inf") else None


def read(directory: str) -> tuple[list[Found], Locks | None]:
    """Every job's (row, state, duration or None, exit status, problem) as it is now."""
    path = os.path.join(directory, manifest.MANIFEST)
    try:
        source = open(path, newline="", encoding="utf-8", errors="replace")
    except FileNotFoundError:
        raise StatusError(f"{directory} has no {manifest.MANIFEST}: not a campaign directory, "
                          "or one whose campaign has not started yet") from None
    except OSError as error:
        raise StatusError(f"cannot read {path}: {error.strerror}") from None
    held = locked_files()
    found: list[Found] = []
    with source:
        for row in csv.DictReader(source):
            workdir = _workdir(directory, row.get("workdir"))
            state, duration = row.get("state") or "pending", _number(row.get("duration_s"))
            exit_status: object = row.get("exit_status")
            problem = row.get("note") or ""
            if workdir is not None:
                record = _done_record(workdir)
                exported = _exported_status(workdir)
                if record is not None:
                    state, duration = "done", _number(record.get("duration_s"))
                elif held is not None and _is_locked(os.path.join(workdir, files.JOB_FILE),
                                                     held):
                    state = "running"
                elif exported is not None:
                    code, duration = exported
                    state = "finished" if code == 0 else "failed"
                    exit_status, problem = code, ""
                elif state == "running":
                    state = "pending"  # no one holds it any more
            if isinstance(exit_status, str):
                try:
                    exit_status = int(exit_status)
                except ValueError:
                    pass
            found.append((row, workdir, state, duration, exit_status, problem))
    return found, held


def _model(row: dict[str, str]) -> float | None:
    """A job's cost relative to others, as the plan ranks jobs: the plan's time of the
    evaluations of its budget; None when the row does not say them."""
    try:
        test, dimension = int(row.get("test") or ""), int(row.get("dimension") or "")
        words = shlex.split(row.get("command") or "")
        budget = float(words[words.index(BUDGET_KEYWORD) + 1])
    except (ValueError, IndexError):
        return None
    if test not in plan.EVALUATION_NS or not (math.isfinite(budget) and budget > 0):
        return None
    return plan.evaluations_ns(budget, test, dimension)


def _expected(found: list[Found]) -> tuple[Callable[[dict[str, str]], float | None], int]:
    """The expected duration of a job: the mean measured duration of the same program, test
    and D; else its cost model scaled by what the program's measured jobs took against
    theirs (the jobs run longest first, so the first measured are the costliest, and a mean
    over them would overstate the rest many times); else the mean of the program at D, of the
    program, of every job."""
    keys: list[Callable[[dict[str, str]], object]] = [
        lambda r: (r.get("program"), r.get("test"), r.get("dimension")),
        lambda r: (r.get("program"), r.get("dimension")), lambda r: r.get("program"),
        lambda r: None]
    measured = [(row, duration) for row, _, state, duration, _, _ in found
                if state in ("done", "finished") and duration is not None]
    means = []
    for key in keys:
        sums: dict[object, tuple[float, int]] = {}
        for row, duration in measured:
            total, count = sums.get(key(row), (0.0, 0))
            sums[key(row)] = total + duration, count + 1
        means.append({k: total / count for k, (total, count) in sums.items()})
    scales: dict[str | None, tuple[float, float]] = {}  # program (None: every one) -> sums
    for row, duration in measured:
        model = _model(row)
        if model is not None:
            for name in (row.get("program"), None):
                seconds, total = scales.get(name, (0.0, 0.0))
                scales[name] = seconds + duration, total + model

    def expected(row: dict[str, str]) -> float | None:
        if keys[0](row) in means[0]:
            return means[0][keys[0](row)]
        model = _model(row)
        for name in (row.get("program"), None):
            if model is not None and scales.get(name, (0.0, 0.0))[1] > 0:
                seconds, total = scales[name]
                return model * seconds / total
        for key, mean in zip(keys[1:], means[1:]):
            if key(row) in mean:
                return mean[key(row)]
        return None
    return expected, len(measured)


def time_left(found: list[Found]) -> str:
    expected, measured = _expected(found)
    running = [row for row, _, state, _, _, _ in found if state == "running"]
    pending = [row for row, _, state, _, _, _ in found if state in ("pending", "changed")]
    if not running and not pending:
        return "time left: none; no job is pending or running"
    if not measured:
        return "time left: unknown; no job has finished yet to measure"

    def known(row: dict[str, str]) -> float:
        value = expected(row)
        # With a measured duration every job has one: that of every job at least.
        assert value is not None, "a job without an expected duration"
        return value
    longest = max(known(row) for row in running + pending)
    work = (sum(known(row) for row in pending)
            + RUNNING_SHARE * sum(known(row) for row in running))
    basis = f"from {measured} measured duration" + ("s" if measured != 1 else "")
    if not running:
        return (f"time left: about {duration_text(work)} of work for one core ({basis}); nothing "
                "runs now")
    wall = max(work / len(running), RUNNING_SHARE * longest)
    at_once = f"{len(running)} job" + ("s" if len(running) != 1 else "")
    return (f"time left: about {duration_text(wall)} at {at_once} at once "
            f"({duration_text(work)} of work left, {basis})")


def run(directory: str, out: TextIO) -> int:
    directory = os.path.abspath(directory)
    found, held = read(directory)
    counts: dict[str, int] = {}
    for _, _, state, _, _, _ in found:
        counts[state] = counts.get(state, 0) + 1
    out.write(f"campaign {directory}: {len(found)} jobs\n")
    for state, word in [("done", "done"), ("finished", "finished elsewhere, not yet "
                                                        "recorded (--record takes them)"),
                        ("failed", "failed"), ("running", "running"), ("pending", "pending"),
                        ("changed", "changed: done, but the log changed since (kept by --keep)")]:
        out.write(f"  {counts.get(state, 0):6d} {word}\n")
    if held is None:
        out.write(f"  (running jobs are not known here: {PROC_LOCKS} cannot be read)\n")
    elif _is_locked(os.path.join(directory, CAMPAIGN_LOCK), held):
        holder = (_small_file(os.path.join(directory, CAMPAIGN_LOCK)) or "").strip()
        out.write(f"  a runner is at work on it: {failures.escaped(holder) or 'unknown'}\n")
    failed = [(row.get("id", "?"), workdir or "", exit_status, problem)
              for row, workdir, state, _, exit_status, problem in found if state == "failed"]
    if failed:
        out.write("failed, by cause:\n")
        for reason, ids, _ in failures.group(failed):
            out.write(f"  {len(ids)} × {reason}\n    e.g. {failures.escaped(ids[0])}\n")
    out.write(time_left(found) + "\n")
    return 0
