"""The finished jobs of a campaign and the error series of their logs, read as streams.

Standard library only: the exports use it too. A log is scanned line by line (logs.scan), and
only the scalar items asked for are converted; matrix items (a default log holds three or
four N x D matrices per record) are passed over without being parsed. A log
whose size or SHA-256 differs from what its done.json recorded is refused, as is one that
cannot be read or parsed: the caller skips that job and names it.
"""

import csv
import hashlib
import math
import os
import re
import shlex
import stat
from array import array
from collections.abc import Iterator, Sequence
from dataclasses import dataclass
from typing import Any

from . import jsonfile, logs, plainfiles
from .errors import AviaryError
from .printable import escaped
from .programs import BUILT_IN, DescriptionError, Program, describe

# Errors below this count as 0, the tradition of the benchmark.
FLOOR = 1e-8

MANIFEST = "jobs.csv"
DONE = "done.json"
BUDGET_KEYWORD = "maxfevals"


class ResultsError(AviaryError):
    """Results that cannot be read: the message says which and why."""


@dataclass
class Job:
    id: str
    program: str
    test: int
    dimension: int
    run: int
    seed: int
    workdir: str
    items: list[str]
    budget: int | None = None  # the run's evaluation budget (maxfevals), or None
    log_file: str | None = None  # the log's name: from its done.json, or the program's description
    iterations: int | None = None  # the iterations a built-in program was given, or None
    damaged: str | None = None  # why its done.json cannot say how to read its log, or None

    @property
    def log_path(self) -> str:
        return os.path.join(self.workdir, self.log_file or "")

    @property
    def has_fevals(self) -> bool:
        return "fevals" in self.items


@dataclass
class Series:
    """One run's error as a step function: the records where it changed, and the last one.

    Between two kept records the error is that of the earlier one, so the series is exact.
    `fevals` is None when the log does not record evaluation counts.
    """
    job: Job
    records: "array[int]"
    fevals: "array[int] | None"
    errors: "array[float]"
    count: int  # records in the run

    @property
    def final_error(self) -> float:
        return self.errors[-1]

    @property
    def final_fevals(self) -> int | None:
        return None if self.fevals is None else self.fevals[-1]

    @property
    def final_record(self) -> int:
        return self.records[-1]


def error_of(gbestcf: float, test: int) -> float:
    """gBestCF minus the test's optimum 100·T, with errors below 1e-8 counted as 0.

    The log prints gBestCF with six decimals, so the difference has six decimals too: it is
    rounded there, so that 0.1 stays 0.1 instead of the 0.09999999999990905 of the subtraction.
    """
    error = round(gbestcf - 100.0 * test, 6)
    return 0.0 if error < FLOOR else error


def command_tokens(command: str) -> list[str]:
    return shlex.split(command) if any(c in command for c in "'\"\\") else command.split()


def log_keywords(program: Program, tokens: Sequence[str]) -> list[str]:
    """The log keywords among a job's command-line tokens (after the binary and the five
    positionals). A token taken as an option's value is scanned as a keyword too."""
    known = program.log_keywords
    return [token for token in tokens[6:] if token in known]


def built_in_log(job: Job, tokens: list[str]) -> tuple[str, list[str]]:
    """The log name and items of a job of a built-in program: as its done.json records them
    (what ran), else as the binary of its command describes itself."""
    if os.path.exists(os.path.join(job.workdir, DONE)):
        record = read_done(job)
        name, items = record.get("log_file"), record.get("log_items")
        if isinstance(name, str) and "/" not in name and isinstance(items, list) \
                and all(isinstance(item, str) for item in items):
            return name, items
    try:
        program = describe(tokens[0], job.program)
    except (DescriptionError, IndexError) as error:
        raise ResultsError(f"job {job.id}: its done.json names no log, and its program cannot "
                           f"say which it writes: {error}") from None
    return program.log_file, program.record_items(log_keywords(program, tokens))


# What strtod reads at the start of a token: a decimal or hexadecimal number, inf or nan.
STRTOD = re.compile(r"\s*([+-]?)(?:(0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)"
                    r"(?:[pP][+-]?[0-9]+)?)|((?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)"
                    r"|(inf(?:inity)?|nan))", re.IGNORECASE)


def strtod(token: str) -> float:
    """The number strtod reads at the start of the token; 0.0 where it reads none."""
    match = STRTOD.match(token)
    if not match:
        return 0.0
    sign, hexadecimal, decimal, word = match.groups()
    if hexadecimal:
        text = hexadecimal if "p" in hexadecimal.lower() else hexadecimal + "p0"
        try:
            value = float.fromhex(text)
        except OverflowError:  # strtod gives an infinity, as float() does for decimals
            value = math.inf
    elif decimal:
        value = float(decimal)
    else:
        value = float(word[:3])
    return -value if sign == "-" else value


def given_iterations(tokens: Sequence[str]) -> int | None:
    """The iterations on a built-in program's command line (its fourth positional, as strtol
    reads it), or None where the line has none."""
    match = re.match(r"\s*[+-]?[0-9]+", tokens[4]) if len(tokens) > 5 else None
    return int(match.group()) if match else None


def budget_of(tokens: Sequence[str]) -> int | None:
    """The evaluation budget on a command line: the value of its last `maxfevals` that has a
    value token, truncated toward zero as the programs take it; None without one."""
    budget = None
    for position in range(6, len(tokens) - 1):
        if tokens[position] == BUDGET_KEYWORD:
            value = strtod(tokens[position + 1])
            budget = int(value) if math.isfinite(value) else None
    return budget


def campaign_jobs(directory: str) -> tuple[list[Job], list[Job]]:
    """All jobs of the campaign's manifest, in its order, and which of them are done.

    A job is done when its done.json exists: the campaign writes it atomically once the
    process exited 0 with a complete log, so nothing unfinished is counted (and records(),
    not this, refuses a record that is damaged).
    """
    path = os.path.join(directory, MANIFEST)
    try:
        with plainfiles.open_read(path, "r", follow=False, newline="",
                                  encoding="utf-8") as source:
            rows = list(csv.DictReader(source))
    except OSError as error:
        raise ResultsError(f"cannot read {path} ({error.strerror}): is {directory} a campaign "
                           "directory?") from None
    except (csv.Error, UnicodeDecodeError) as error:  # what the campaign never writes
        raise ResultsError(f"{path}: not a campaign manifest ({error})") from None
    done: list[Job] = []
    missing: list[Job] = []
    for row in rows:
        try:
            program = row["program"]
            tokens = command_tokens(row["command"])
            job = Job(row["id"], program, int(row["test"]), int(row["dimension"]),
                      int(row["run"]), int(row["seed"]),
                      os.path.join(directory, row["workdir"]), [], budget_of(tokens))
        except (KeyError, TypeError, ValueError, AttributeError):
            raise ResultsError(f"{path}: not a campaign manifest (bad row {row})") from None
        finished = os.path.exists(os.path.join(job.workdir, DONE))
        if program in BUILT_IN:
            job.iterations = given_iterations(tokens)
            try:
                job.log_file, job.items = built_in_log(job, tokens)
            except ResultsError as error:
                # Left out when read, for what its record lacks first.
                job.damaged = str(error)
                if finished:
                    try:
                        recorded_log(job)
                    except ResultsError as damage:
                        job.damaged = str(damage)
        elif finished:
            try:
                job.log_file, job.items = own_program_log(job, path)
            except ResultsError as error:
                job.damaged = str(error)  # left out when read, like any unusable log
        (done if finished else missing).append(job)
    return done, missing


def own_program_log(job: Job, manifest: str) -> tuple[str, list[str]]:
    """The log name and items of a done job of a program of one's own, which its done.json
    records (the campaign knows them from the campaign file, the reader from nowhere else)."""
    record = read_done(job)
    name, items = record.get("log_file"), record.get("log_items")
    if not isinstance(name, str) or "/" in name or not isinstance(items, list) \
            or not all(isinstance(item, str) for item in items):
        raise ResultsError(f"{manifest}: unknown program {job.program!r} in job {job.id} "
                           "(its done.json names no log)")
    return name, items


def read_done(job: Job) -> dict[str, Any]:
    """The job's done.json, a dict ({} when it holds another JSON value)."""
    path = os.path.join(job.workdir, DONE)
    try:
        done = jsonfile.load(path)
    except OSError as error:
        raise ResultsError(f"cannot read {path}: {error.strerror}") from None
    except ValueError:
        raise ResultsError(f"{path} is not the JSON a finished job leaves") from None
    return done if isinstance(done, dict) else {}


def recorded_log(job: Job) -> tuple[int, str]:
    """The log's size and SHA-256 as done.json recorded them. A record without either is
    damaged (emptied, or written by an aviary that kept neither, which a start of the campaign
    completes): no log is taken for it."""
    path = os.path.join(job.workdir, DONE)
    done = read_done(job)
    size, digest = done.get("log_size"), done.get("log_sha256")
    if size is None or digest is None:
        raise ResultsError(f"{path} records no {'log_size' if size is None else 'log_sha256'} "
                           "of the job's log, so no log can be taken as its result (start the "
                           "campaign again: it runs the job anew, or completes a record of an "
                           "earlier aviary)")
    if not isinstance(size, int) or isinstance(size, bool):
        raise ResultsError(f"{path}: log_size {size!r} is not a number of bytes")
    if not isinstance(digest, str):
        raise ResultsError(f"{path}: log_sha256 {digest!r} is not a hex digest")
    return size, digest


OVER_BUDGET = ("the run spent {fevals} evaluations, more than its " + BUDGET_KEYWORD
               + " {budget}")

# gBestCF is printed with six decimals, and no function goes below its optimum 100·T: a
# printed value one unit of the last decimal below it is the most rounding can give.
SIX_DECIMALS = 1e-6
# The programs count evaluations in 64 bits.
MOST_FEVALS = 2**63 - 1


class Impossible(AviaryError):
    """A log that no run can write: the message says which record and why."""


def fevals_of(line: bytes) -> int:
    """A record's evaluation count, which the programs write with %d."""
    text = line.strip(b"{},\r\n\t ")
    if not text.lstrip(b"-").isdigit():
        raise ValueError(f"fevals {text.decode('ascii', 'replace')!r} is not a whole number")
    return int(text)


class Plausible:
    """Follows one run record by record and raises Impossible at the first record that no run
    of test `test` with the budget `budget` (or None) can write: a second run, a gBestCF that
    is not finite, lies below the optimum or grows, evaluation counts that are not positive,
    do not grow from record to record or go beyond the budget."""

    def __init__(self, test: int, budget: int | None) -> None:
        self.optimum = 100.0 * test
        self.budget = budget
        self.best: float | None = None
        self.fevals: int | None = None

    def check(self, run: int, record: int, gbestcf: float, fevals: int | None) -> None:
        where = f"record {record}"
        if run > 0:
            raise Impossible(f"{where} starts run {run}: a campaign job holds one run")
        if not math.isfinite(gbestcf):
            raise Impossible(f"{where}: gBestCF {gbestcf!r} is not a finite number")
        if gbestcf < self.optimum - 1.5 * SIX_DECIMALS:
            raise Impossible(f"{where}: gBestCF {gbestcf:f} is below the optimum "
                             f"{self.optimum:f} of the function")
        if self.best is not None and gbestcf > self.best:
            raise Impossible(f"{where}: gBestCF {gbestcf:f} is worse than {self.best:f} before "
                             "it; the best found so far never grows")
        if fevals is not None:
            if fevals < 1:
                raise Impossible(f"{where}: fevals {fevals}; a record follows an evaluation")
            if fevals > MOST_FEVALS:
                raise Impossible(f"{where}: fevals {fevals}, more than the {MOST_FEVALS} "
                                 "evaluations any run can count")
            if self.fevals is not None and fevals <= self.fevals:
                raise Impossible(f"{where}: fevals {fevals} after {self.fevals}; every "
                                 "iteration evaluates")
            if self.budget is not None and fevals > self.budget:
                raise Impossible(f"{where}: "
                                 + OVER_BUDGET.format(fevals=fevals, budget=self.budget))
        self.best, self.fevals = gbestcf, fevals


# A record as the readers yield it: run, record, error, fevals (None where not logged).
Record = tuple[int, int, float, "int | None"]


def checked_records(path: str, items: Sequence[str], test: int, budget: int | None,
                    digest: logs.Digest | None = None) -> Iterator[Record]:
    """Yields (run, record, error, fevals) for every record of the log at path, which holds
    `items`, checked record by record (Plausible); Impossible, logs.LogError or OSError
    where it cannot be used. The file is also fed to `digest`, if given."""
    positions = [items.index("gbestcf")]
    if "fevals" in items:
        positions.append(items.index("fevals"))
    plausible = Plausible(test, budget)
    count = 0
    for run, record, found in logs.scan(path, positions, digest):
        lines = [line for line in found if line is not None]
        if len(lines) < len(found):
            raise Impossible(f"record {record} of run {run} holds fewer items than "
                             f"{', '.join(items)}")
        try:
            gbestcf = logs.number(lines[0])
            fevals = fevals_of(lines[1]) if len(lines) > 1 else None
        except ValueError as error:
            raise Impossible(f"record {record}: not a number where {', '.join(items)} should "
                             f"be ({error})") from None
        plausible.check(run, record, gbestcf, fevals)
        count += 1
        yield run, record, error_of(gbestcf, test), fevals
    if count == 0:
        raise Impossible("it holds no complete record")


def impossible(path: str, items: Sequence[str], test: int, budget: int | None) -> str | None:
    """Why a complete log cannot be a run's, or None when it can (the campaign's check of a
    job that has ended, the same reading as the report's)."""
    try:
        for _ in checked_records(path, items, test, budget):
            pass
    except (Impossible, logs.LogError) as error:
        return str(error)
    except OSError as error:
        return f"cannot read the log: {error.strerror}"
    return None


def records(job: Job) -> Iterator[Record]:
    """Yields (run, record, error, fevals) for every record of the job's log.

    The log must still be the one its done.json recorded: its size is checked before reading
    and its SHA-256, computed while streaming, after the last record; and every record must
    be one a run can write (Plausible). A consumer therefore takes a job's records as valid
    only once the generator has ended without an error.
    """
    if job.damaged is not None:
        raise ResultsError(job.damaged)
    if "gbestcf" not in job.items:
        raise ResultsError(f"job {job.id} does not log gbestcf, so its errors are unknown")
    size, expected = recorded_log(job)
    path = job.log_path
    digest = hashlib.sha256()
    try:
        status = os.lstat(path)
        if not stat.S_ISREG(status.st_mode):
            raise ResultsError(f"{path}: {plainfiles.NOT_REGULAR} "
                               f"({plainfiles.kind(status.st_mode)})")
        if status.st_size != size:
            raise ResultsError(f"{path} has changed since the job was done ({status.st_size}"
                               f" bytes; {size} when it was recorded)")
        yield from checked_records(path, job.items, job.test, job.budget, digest)
    except Impossible as error:
        raise ResultsError(f"{path}: {error}") from None
    except logs.LogError as error:
        raise ResultsError(str(error)) from None
    except OSError as error:
        raise ResultsError(f"cannot read {path}: {error.strerror}") from None
    if digest.hexdigest() != expected.lower():
        raise ResultsError(f"{path} has changed since the job was done (its SHA-256 differs "
                           "from the one recorded)")


def read_series(job: Job) -> Series:
    """The job's error series; a campaign job's log holds exactly one run."""
    kept_records = array("q")
    kept_fevals = array("q") if job.has_fevals else None
    kept_errors = array("d")
    last: tuple[int, float, int | None] | None = None
    count = 0
    for _, record, error, fevals in records(job):
        if error != (kept_errors[-1] if kept_errors else None):
            kept_records.append(record)
            kept_errors.append(error)
            if kept_fevals is not None and fevals is not None:
                kept_fevals.append(fevals)
        last = (record, error, fevals)
        count += 1
    assert last is not None, "records() yields a record or raises"
    if kept_records[-1] != last[0]:
        kept_records.append(last[0])
        kept_errors.append(last[1])
        if kept_fevals is not None and last[2] is not None:
            kept_fevals.append(last[2])
    return Series(job, kept_records, kept_fevals, kept_errors, count)


Read = tuple[list[Series], list[tuple[Job, str]]]  # the series read, the jobs left out


def read_all(jobs: list[Job], workers: int = 1) -> Read:
    """The series of every job, in the jobs' order, read by `workers` processes; and the jobs
    whose logs cannot be used, as (job, reason)."""
    if workers <= 1 or len(jobs) < 64:
        parts = [_read_chunk(jobs)]
    else:
        import multiprocessing
        from concurrent.futures import ProcessPoolExecutor
        size = max(16, len(jobs) // (workers * 8))
        chunks = [jobs[i:i + size] for i in range(0, len(jobs), size)]
        # The platform's start method: the chunks of jobs and _read_chunk pickle. No more
        # processes than chunks.
        with ProcessPoolExecutor(min(workers, len(chunks)),
                                 mp_context=multiprocessing.get_context()) as pool:
            parts = list(pool.map(_read_chunk, chunks))
    return ([s for series, _ in parts for s in series],
            [skip for _, skipped in parts for skip in skipped])


def _read_chunk(jobs: list[Job]) -> Read:
    series: list[Series] = []
    skipped: list[tuple[Job, str]] = []
    for job in jobs:
        try:
            series.append(read_series(job))
        except ResultsError as error:
            skipped.append((job, str(error)))
    return series, skipped


def skip_warnings(skipped: list[tuple[Job, str]], shown: int = 10) -> str:
    """Warnings on jobs left out, as text: one line naming each (the first `shown` of them)
    with the reason, then their count."""
    # The manifest and the logs come from outside: nothing in them acts on the terminal.
    lines = [escaped(f"warning: job {job.id} is left out: {reason}")
             for job, reason in skipped[:shown]]
    if len(skipped) > shown:
        lines.append(f"warning: ... and {len(skipped) - shown} more")
    if skipped:
        lines.append(f"warning: {len(skipped)} done jobs left out: their logs cannot be used")
    return "".join(line + "\n" for line in lines)
