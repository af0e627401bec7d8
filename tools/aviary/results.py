"""The finished jobs of a campaign and the error series of their logs, read as streams.

Standard library only: the exports use it too. A log is scanned line by line, tracking the
brace depth, and only the scalar items asked for are converted; matrix items (a default log
holds three or four N x D matrices per record) are passed over without being parsed.
"""

import csv
import os
import shlex
from array import array
from dataclasses import dataclass

from . import logs
from .programs import PROGRAMS

# Errors below this count as 0, the tradition of the benchmark.
FLOOR = 1e-8

MANIFEST = "jobs.csv"


class ResultsError(Exception):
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
    items: list

    @property
    def log_path(self):
        return os.path.join(self.workdir, PROGRAMS[self.program]["log_file"])

    @property
    def has_fevals(self):
        return "fevals" in self.items


@dataclass
class Series:
    """One run's error as a step function: the records where it changed, and the last one.

    Between two kept records the error is that of the earlier one, so the series is exact.
    `fevals` is None when the log does not record evaluation counts.
    """
    job: Job
    records: array
    fevals: object
    errors: array
    count: int  # records in the run

    @property
    def final_error(self):
        return self.errors[-1]

    @property
    def final_fevals(self):
        return None if self.fevals is None else self.fevals[-1]

    @property
    def final_record(self):
        return self.records[-1]


def error_of(gbestcf, test):
    """gBestCF minus the test's optimum 100·T, with errors below 1e-8 counted as 0."""
    error = gbestcf - 100.0 * test
    return 0.0 if error < FLOOR else error


def log_keywords(program, command):
    """The log keywords on a job's command line (after the binary and the five positionals)."""
    known = PROGRAMS[program]["log"]
    tokens = shlex.split(command) if any(c in command for c in "'\"\\") else command.split()
    return [token for token in tokens[6:] if token in known]


def campaign_jobs(directory):
    """All jobs of the campaign's manifest, in its order, and which of them are done.

    A job is done when its done.json exists: the campaign writes it atomically once the
    process exited 0 with a complete log, so nothing unfinished is counted.
    """
    path = os.path.join(directory, MANIFEST)
    try:
        with open(path, newline="", encoding="utf-8") as source:
            rows = list(csv.DictReader(source))
    except OSError as error:
        raise ResultsError(f"cannot read {path} ({error.strerror}): is {directory} a campaign "
                           "directory?") from None
    done, missing = [], []
    for row in rows:
        try:
            program = row["program"]
            if program not in PROGRAMS:
                raise ResultsError(f"{path}: unknown program {program!r} in job {row['id']}")
            job = Job(row["id"], program, int(row["test"]), int(row["dimension"]),
                      int(row["run"]), int(row["seed"]),
                      os.path.join(directory, row["workdir"]),
                      logs.record_items(log_keywords(program, row["command"])))
        except (KeyError, TypeError, ValueError):
            raise ResultsError(f"{path}: not a campaign manifest (bad row {row})") from None
        (done if os.path.exists(os.path.join(job.workdir, "done.json")) else missing).append(job)
    return done, missing


def scan(path, positions):
    """Yields (run, record, lines) for every complete record of the log at path.

    `lines[i]` is the raw line holding the scalar item at position `positions[i]` of the
    record, or None when the record has fewer items. Runs and records count from 0.
    """
    wanted = {position: slot for slot, position in enumerate(positions)}
    depth = 0
    run = record = item = -1
    found = [None] * len(positions)
    with open(path, "rb") as log:
        for number, line in enumerate(log, 1):
            opens = line.count(b"{")
            peak = depth + opens
            # The writers put every "{" of a line before its values and every "}" after them.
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
                            raise ResultsError(f"{path}, line {number}: item {item + 1} of the "
                                               "record is a list, not a number")
                        found[slot] = line
            depth = peak - line.count(b"}")
            if depth < 0:
                raise ResultsError(f"{path}, line {number}: unbalanced braces")
            if depth <= 1 < peak:
                yield run, record, found
    if depth != 0:
        raise ResultsError(f"{path} ends inside run {run}: the log is incomplete")


def number(line):
    return float(line.strip(b"{},\r\n\t "))


def records(job):
    """Yields (run, record, error, fevals) for every record of the job's log."""
    if "gbestcf" not in job.items:
        raise ResultsError(f"job {job.id} does not log gbestcf, so its errors are unknown")
    positions = [job.items.index("gbestcf")]
    if job.has_fevals:
        positions.append(job.items.index("fevals"))
    try:
        for run, record, found in scan(job.log_path, positions):
            if None in found:
                raise ResultsError(f"{job.log_path}: record {record} of run {run} holds fewer "
                                   f"items than {', '.join(job.items)}")
            fevals = int(number(found[1])) if len(found) > 1 else None
            yield run, record, error_of(number(found[0]), job.test), fevals
    except ValueError as error:
        raise ResultsError(f"{job.log_path}: not a number where {', '.join(job.items)} should "
                           f"be ({error})") from None
    except OSError as error:
        raise ResultsError(f"cannot read {job.log_path}: {error.strerror}") from None


def read_series(job):
    """The job's error series; a campaign job's log holds exactly one run."""
    kept_records = array("q")
    kept_fevals = array("q") if job.has_fevals else None
    kept_errors = array("d")
    last = None
    count = 0
    for run, record, error, fevals in records(job):
        if run > 0:
            raise ResultsError(f"{job.log_path} holds more than one run; a campaign job holds one")
        if error != (kept_errors[-1] if kept_errors else None):
            kept_records.append(record)
            kept_errors.append(error)
            if kept_fevals is not None:
                kept_fevals.append(fevals)
        last = (record, error, fevals)
        count += 1
    if last is None:
        raise ResultsError(f"{job.log_path} holds no complete record")
    if kept_records[-1] != last[0]:
        kept_records.append(last[0])
        kept_errors.append(last[1])
        if kept_fevals is not None:
            kept_fevals.append(last[2])
    return Series(job, kept_records, kept_fevals, kept_errors, count)


def read_all(jobs, workers=1):
    """The series of every job, in the jobs' order, read by `workers` processes."""
    if workers <= 1 or len(jobs) < 64:
        return [read_series(job) for job in jobs]
    import multiprocessing
    from concurrent.futures import ProcessPoolExecutor
    size = max(16, len(jobs) // (workers * 8))
    chunks = [jobs[i:i + size] for i in range(0, len(jobs), size)]
    with ProcessPoolExecutor(workers, mp_context=multiprocessing.get_context("fork")) as pool:
        return [series for part in pool.map(_read_chunk, chunks) for series in part]


def _read_chunk(jobs):
    return [read_series(job) for job in jobs]
