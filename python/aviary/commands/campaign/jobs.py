"""Jobs and the files of a job's directory.

A job is one process of one program for one (test, D) with one run, in its own directory
CAMPAIGN/jobs/PROGRAM/fT_DD/rR/ with a link to the data:
  job.json     what the job runs (its identity and command); its lock while it runs
  console.txt  the program's standard output and error
  the log      the program's result log (output_*.txt)
  status       "EXIT START_NS END_NS IDENTITY" of a run made by an exported job's wrapper
  done.json    the record of a finished job: identity, command, outcome, the log's size and
               SHA-256; written atomically, and only for an exit status 0 and a complete log
"""

import decimal
import errno
import functools
import hashlib
import json
import os
from collections.abc import Callable, Mapping
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any

from .. import jsonfile, logs, plainfiles, results
from .interrupts import shielded

if TYPE_CHECKING:
    from .settings import Campaign

JOB_FILE = "job.json"
DONE_FILE = "done.json"
STATUS_FILE = "status"
CONSOLE_FILE = "console.txt"
DATA_LINK = "input_data"

CHUNK = 1 << 20
TAIL = 1 << 16
STATUS_LARGEST = 256  # a status file's text: three counts and a digest

# What every job's environment holds, here or exported, whatever the environment the
# campaign is started from; the variables a campaign file names in `environment` are added
# (or replace these) with their values where the campaign was started.
RUNNER_ENVIRONMENT = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LC_ALL": "C"}


@dataclass
class Job:
    program: str
    test: int
    dimension: int
    run: int
    seed: int
    args: list[str]
    log_items: list[str]
    workdir: str
    binary: str
    binary_sha256: str
    data: str
    data_sha256: str
    budget: int | None = None  # maxfevals, or None
    state: str = "pending"
    result: dict[str, Any] = field(default_factory=dict)  # outcome, as done.json holds it
    note: str = ""  # why a job is not done: a changed log, a run elsewhere
    # A program of one's own: its resolved command (run before the arguments); None for the
    # built-in programs.
    prefix: tuple[str, ...] | None = None
    log_file: str | None = None  # the log's name: the program's description or [programs]
    # The variables the campaign file names, with their values (None: not set).
    variables: dict[str, str | None] = field(default_factory=dict)

    @property
    def id(self) -> str:
        return f"{self.program}-f{self.test}-D{self.dimension}-r{self.run}"

    @property
    def identity(self) -> dict[str, object]:
        """What makes two jobs the same: program, arguments, data (its place and the content
        of the files the job reads) and the program binary's content; for a program of
        one's own also its command and log, and the content of the files it names."""
        identity: dict[str, object] = {
            "program": self.program, "args": self.args, "data": self.data,
            "data_sha256": self.data_sha256, "binary_sha256": self.binary_sha256}
        if self.prefix is not None:
            identity["command"] = list(self.prefix)
            identity["log"] = self.log_file
        if self.variables:
            identity["environment"] = dict(self.variables)
        return identity

    @property
    def environment(self) -> dict[str, str]:
        """Exactly the environment the job runs with."""
        return {**RUNNER_ENVIRONMENT,
                **{k: v for k, v in self.variables.items() if v is not None}}

    @functools.cached_property
    def identity_sha256(self) -> str:
        return identity_sha256(self.identity)

    @property
    def command(self) -> list[str]:
        return (list(self.prefix) if self.prefix is not None else [self.binary]) + self.args

    @property
    def log_name(self) -> str:
        assert self.log_file is not None, "a job planned without its log's name"
        return self.log_file

    @property
    def log_path(self) -> str:
        return self.path(self.log_name)

    def path(self, name: str) -> str:
        return os.path.join(self.workdir, name)


def identity_sha256(identity: object) -> str:
    return hashlib.sha256(json.dumps(identity, sort_keys=True).encode()).hexdigest()


def job_seed(campaign_seed: int, program: str, test: int, dimension: int, run: int) -> int:
    """The 32-bit seed of one job, derived from its place in the campaign."""
    key = f"aviary-seed:{campaign_seed}:{program}:{test}:{dimension}:{run}".encode()
    return int.from_bytes(hashlib.sha256(key).digest()[:4], "big")


def plan(campaign: "Campaign", binaries: Mapping[str, tuple[str, str]],
         data_digests: Mapping[tuple[int, int], str]) -> list[Job]:
    """Every job of the campaign in grid order. `binaries` maps each program to its path and
    SHA-256, `data_digests` each (test, D) to the digest of its data files."""
    input_data = os.path.join(campaign.data, "input_data")
    variables = {name: os.environ.get(name) for name in campaign.environment}
    jobs = []
    for program in campaign.programs:
        settings = campaign.settings[program]
        binary, binary_sha256 = binaries[program]
        external = campaign.external.get(program)
        described = campaign.described.get(program)
        budget_keyword = described.budget_keyword if described else results.BUDGET_KEYWORD
        if described is not None:
            log_file = described.log_file
        else:
            assert external is not None, f"{program}: neither built in nor of one's own"
            log_file = external.log_file
        items = described.record_items(settings.log) if described else list(settings.log)
        for test in campaign.tests:
            for dimension in campaign.dimensions:
                head = [str(test), str(dimension), str(settings.population),
                        str(campaign.iterations(program, dimension)), "1"]
                for keyword, value in settings.options:
                    head += [keyword, value]
                budget = campaign.maxfevals(dimension)
                if budget is not None:
                    head += [budget_keyword, str(budget)]
                for run in range(campaign.runs):
                    seed = job_seed(campaign.seed, program, test, dimension, run)
                    workdir = os.path.join(campaign.directory, "jobs", program,
                                           f"f{test}_D{dimension}", f"r{run}")
                    jobs.append(Job(program, test, dimension, run, seed,
                                    head + ["seed", str(seed)] + settings.log,
                                    items, workdir, binary,
                                    binary_sha256, input_data,
                                    data_digests[test, dimension], budget,
                                    prefix=external.command if external else None,
                                    log_file=log_file,
                                    variables=variables))
    return jobs


def write_atomically(path: str, text: str) -> None:
    """Writes a file so that readers see the old content or the new one, never a part, and
    leaves no temporary file behind when interrupted. A link or another file that is not a
    regular one at path is refused (Unsafe), and the temporary file is created afresh, so that
    nothing is written through a link planted at either name."""
    temporary = f"{path}.tmp{os.getpid()}"
    with shielded():
        plainfiles.check_writable(path)
        remove(temporary)  # a link there is removed, not followed
        try:
            with plainfiles.open_write(temporary, exclusive=True, encoding="utf-8") as out:
                out.write(text)
            os.replace(temporary, path)
        except BaseException:
            try:
                os.remove(temporary)
            except OSError:
                pass
            raise


def _texts(value: object) -> bool:
    return isinstance(value, list) and all(isinstance(item, str) for item in value)


def _acceptances(value: object) -> bool:
    return isinstance(value, list) and all(
        isinstance(item, dict) and isinstance(item.get("accepted_as"), str) for item in value)


def _kind(*types: type) -> Callable[[object], bool]:
    return lambda value: isinstance(value, types) and not isinstance(value, bool)


# What a done.json holds, as write_done writes it (final_error was a float in records of
# earlier versions): a value of another shape makes it a damaged record.
DONE_SHAPE = {"command": _texts, "exit_status": _kind(int), "duration_s": _kind(int, float),
              "final_error": _kind(str, float, int), "fevals": _kind(int, type(None)),
              "log_size": _kind(int), "log_sha256": _kind(str), "binary_accepted": _acceptances,
              "identity": _kind(dict), "log_file": _kind(str), "log_items": _texts}


def read_json(path: str, shape: bool = True) -> dict[str, Any] | None:
    """A job's JSON file as a dict, or None when it is missing or damaged: not a JSON object,
    too large or deep (jsonfile), or (shape) for a done.json a value of another shape."""
    try:
        value = jsonfile.load(path)
    except (OSError, ValueError):
        return None
    if not isinstance(value, dict):
        return None
    if shape and os.path.basename(path) == DONE_FILE and not done_shaped(value):
        return None
    return value


def done_shaped(record: Mapping[str, object]) -> bool:
    """Whether every value a done record holds is of the kind the front end writes."""
    return all(fits(record[key]) for key, fits in DONE_SHAPE.items() if key in record)


def remove(path: str) -> None:
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def clear_outputs(job: Job) -> None:
    """Removes what an unfinished, failed or other earlier attempt left, before running."""
    for name in (job.log_name, CONSOLE_FILE, STATUS_FILE, DONE_FILE):
        remove(job.path(name))


def description(job: Job) -> str:
    return json.dumps({"id": job.id, "program": job.program, "test": job.test,
                       "dimension": job.dimension, "run": job.run, "seed": job.seed,
                       "command": job.command, "environment": job.environment,
                       "identity": job.identity,
                       "identity_sha256": job.identity_sha256}, indent=1) + "\n"


def prepare(job: Job, lock: int) -> None:
    """Readies the job's directory for a run, holding its lock (the descriptor of its
    job.json): the link to the data and its description, written in place since the lock
    is on the file. What an attempt with another command left there is removed first, so it
    is never taken for this job's result."""
    with shielded():
        size = min(os.fstat(lock).st_size, jsonfile.LARGEST + 1)
        earlier = os.pread(lock, size, 0) if size else b""
        wanted = description(job).encode()
        if earlier != wanted:
            try:
                same = jsonfile.loads(earlier).get("identity") == job.identity
            except (ValueError, AttributeError):
                same = False
            if not same:
                clear_outputs(job)
            os.ftruncate(lock, 0)
            os.pwrite(lock, wanted, 0)
        link = job.path(DATA_LINK)
        try:
            if os.readlink(link) == job.data:
                return
            os.remove(link)
        except FileNotFoundError:
            pass
        os.symlink(job.data, link)


# An exported run's status: exit status, start and end in ns, identity digest.
Status = tuple[int, int, int, str]


def read_status(job: Job) -> Status | None:
    """An exported run's status file: exit status, start and end in ns, identity digest."""
    try:
        with plainfiles.open_read(job.path(STATUS_FILE), "r", follow=False,
                                  encoding="ascii") as source:
            text = source.read(STATUS_LARGEST + 1)
        if len(text) > STATUS_LARGEST:
            return None  # not what the wrapper writes
        fields = text.split()
        return int(fields[0]), int(fields[1]), int(fields[2]), fields[3]
    except (OSError, ValueError, IndexError, UnicodeDecodeError):
        return None


@dataclass
class LogFacts:
    size: int
    sha256: str
    complete: bool
    final: logs.Record | None = None  # the last record's items, or None when unreadable


def read_log(job: Job) -> LogFacts | None:
    """The log's size, SHA-256 and completeness (a final newline, every brace closed) in one
    pass, and its last record, from the tail kept on the way; None when there is no log.
    ValueError says why when it is there but is no regular file of the job's own (a link, a
    FIFO, a device) or cannot be read."""
    digest = hashlib.sha256()
    braces = logs.Braces()
    tail = b""
    try:
        with plainfiles.open_read(job.log_path, follow=False) as log:
            while chunk := log.read(CHUNK):
                digest.update(chunk)
                braces.feed(chunk)
                tail = (tail + chunk)[-TAIL:]
    except FileNotFoundError:
        return None
    except OSError as error:
        raise ValueError(f"its log {job.log_path} is {error.strerror}" if error.errno in (
            errno.ELOOP, errno.EINVAL) else f"its log {job.log_path} cannot be read "
            f"({error.strerror})") from None
    facts = LogFacts(braces.size, digest.hexdigest(), braces.complete)
    if facts.complete:
        try:
            facts.final = logs.record_in_tail(tail.decode("ascii"), braces.size <= TAIL)
            if facts.final is None:
                positions = [job.log_items.index(item) for item in ("gbestcf", "fevals")
                             if item in job.log_items]
                facts.final = logs.last_record(job.log_path, positions)
        except (IndexError, UnicodeDecodeError, OSError, logs.LogError):
            facts.final = None
    return facts


def error_text(gbestcf: str, test: int) -> str:
    """gBestCF − 100·T, computed exactly from the log's decimal text and printed with the
    log's six decimals; a value that is not finite is kept as the log wrote it."""
    value = decimal.Decimal(gbestcf)
    if not value.is_finite():
        return gbestcf
    with decimal.localcontext(decimal.Context(prec=len(gbestcf) + 8)):
        return f"{value - 100 * test:.6f}"


def final_values(job: Job, facts: LogFacts | None) -> tuple[str, int | None, str]:
    """(final error, evaluations or None, gBestCF text) from a complete log's last record;
    ValueError when the log is incomplete or the record lacks the items asked for."""
    if facts is None or not facts.complete:
        raise ValueError("the log is incomplete" if facts else "there is no log")
    record = facts.final
    missing = ValueError(f"the log's last record does not hold {', '.join(job.log_items)}")

    def value(item: str) -> str:
        """The text of the record's one-value item; IndexError where the record is shorter."""
        values = None if record is None else record[job.log_items.index(item)]
        text = values[0] if values else None
        if not isinstance(text, str):
            raise missing
        return text

    try:
        gbestcf = value("gbestcf")
        fevals = int(value("fevals")) if "fevals" in job.log_items else None
        return error_text(gbestcf, job.test), fevals, gbestcf
    except (IndexError, ValueError, decimal.InvalidOperation):
        raise missing from None


def outcome(job: Job, exit_status: int, start_ns: int, end_ns: int) -> dict[str, Any]:
    """What a finished process left: its record when it exited 0 with a complete log holding
    the items asked for, else a result with the problem."""
    result: dict[str, Any] = {"exit_status": exit_status,
                              "duration_s": round((end_ns - start_ns) / 1e9, 3)}
    if exit_status != 0:
        return result
    try:
        facts = read_log(job)
        result["final_error"], fevals, _ = final_values(job, facts)
    except ValueError as problem:
        result["problem"] = str(problem)
        return result
    if fevals is not None:
        if job.budget is not None and fevals > job.budget:
            result["problem"] = (results.OVER_BUDGET.format(fevals=fevals, budget=job.budget)
                                 + f" (is {job.binary} a build without {results.BUDGET_KEYWORD}?)")
            return result
        result["fevals"] = fevals
    # Every record, read as the report reads it: a log no run can write is not a result.
    impossible = results.impossible(job.log_path, job.log_items, job.test, job.budget)
    if impossible is not None:
        result["problem"] = impossible
        return result
    assert facts is not None, "final_values() raises without a log"
    result["log_size"] = facts.size
    result["log_sha256"] = facts.sha256
    return result


def is_done(result: Mapping[str, object]) -> bool:
    return result.get("exit_status") == 0 and "problem" not in result


def write_done(job: Job, result: Mapping[str, object],
               extra: Mapping[str, object] | None = None) -> None:
    """Records the job as done, atomically: nothing unfinished is ever counted. A result
    taken from an earlier record keeps the command that made the log."""
    record: dict[str, object] = {"command": job.command, **result, **(extra or {}),
                                 "identity": job.identity}
    # What the reports need to read the log without asking the program.
    record.update(log_file=job.log_file, log_items=job.log_items)
    write_atomically(job.path(DONE_FILE), json.dumps(record, indent=1) + "\n")
    job.state = "done"
    job.result = {k: v for k, v in record.items() if k != "identity"}
