"""Campaigns: a grid of seeded single-run jobs, run in parallel, resumable, exportable.

A campaign file (TOML) names programs, tests, dimensions and run settings. Every job is one
process of one program for one (test, D) with one run, in a directory of its own under
CAMPAIGN_DIR/jobs/, so no two processes ever share a file. A job counts as done only when its
process exited 0 and its log is complete; that is recorded atomically in its done.json.
"""

import csv
import hashlib
import json
import os
import shlex
import signal
import subprocess
import sys
import threading
import time
import tomllib
from concurrent.futures import FIRST_COMPLETED, ThreadPoolExecutor, wait
from dataclasses import dataclass, field

from . import logs
from .programs import DIMENSIONS, PROGRAMS, TESTS

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
DEFAULT_LOG = ["gbestcf", "fevals"]
TOP_LEVEL_KEYS = {"seed", "programs", "tests", "dimensions", "population", "iterations", "runs",
                  "log", "data", "bin", "directory"}

MANIFEST = "jobs.csv"
MANIFEST_COLUMNS = ["id", "program", "test", "dimension", "run", "seed", "state", "exit_status",
                    "duration_s", "final_error", "fevals", "workdir", "command"]


class CampaignError(Exception):
    """A campaign that cannot go on: the message says why; exit status 2."""


@dataclass
class Job:
    program: str
    test: int
    dimension: int
    run: int
    seed: int
    args: list
    log_items: list
    workdir: str
    binary: str
    data: str
    data_digest: str = ""
    state: str = "pending"
    result: dict = field(default_factory=dict)

    @property
    def id(self):
        return f"{self.program}-f{self.test}-D{self.dimension}-r{self.run}"

    @property
    def identity(self):
        """What makes two jobs the same: their program, arguments and data (its place and the
        content of the files the job reads, so regenerated data is not mixed with the old)."""
        return {"program": self.program, "args": self.args, "data": self.data,
                "data_sha256": self.data_digest}

    @property
    def command(self):
        return [self.binary] + self.args

    @property
    def log_path(self):
        return os.path.join(self.workdir, PROGRAMS[self.program]["log_file"])


@dataclass
class Campaign:
    file: str
    directory: str
    seed: int
    programs: list
    tests: list
    dimensions: list
    population: int
    iterations: int
    runs: int
    bin: str
    data: str
    data_given: bool
    options: dict
    log: dict

    def jobs(self):
        jobs = []
        input_data = os.path.join(self.data, "input_data")
        digests = {}
        for program in self.programs:
            for test in self.tests:
                for dimension in self.dimensions:
                    for run in range(self.runs):
                        seed = job_seed(self.seed, program, test, dimension, run)
                        args = [str(test), str(dimension), str(self.population),
                                str(self.iterations), "1"]
                        for keyword, value in self.options[program]:
                            args += [keyword, value]
                        args += ["seed", str(seed)] + self.log[program]
                        workdir = os.path.join(self.directory, "jobs", program,
                                               f"f{test}_D{dimension}", f"r{run}")
                        if (test, dimension) not in digests:
                            digests[test, dimension] = data_digest(input_data, test, dimension)
                        jobs.append(Job(program, test, dimension, run, seed, args,
                                        logs.record_items(self.log[program]), workdir,
                                        os.path.join(self.bin, program), input_data,
                                        digests[test, dimension]))
        return jobs


def data_digest(input_data, test, dimension):
    """SHA-256 over the names and contents of the data files test T reads at dimension D."""
    digest = hashlib.sha256()
    for name in (f"M_{test}_D{dimension}.txt", f"bias_{test}.txt", f"shift_data_{test}.txt",
                 f"shuffle_data_{test}_D{dimension}.txt"):
        try:
            with open(os.path.join(input_data, name), "rb") as source:
                content = source.read()
        except OSError:
            continue
        digest.update(f"{name}\0{len(content)}\0".encode())
        digest.update(content)
    return digest.hexdigest()


def job_seed(campaign_seed, program, test, dimension, run):
    """The 32-bit seed of one job, derived from its place in the campaign."""
    key = f"aviary-seed:{campaign_seed}:{program}:{test}:{dimension}:{run}".encode()
    return int.from_bytes(hashlib.sha256(key).digest()[:4], "big")


def parse_tests(value):
    """Test numbers from "1-15", "1,3,5-7", a list or a single number."""
    if isinstance(value, int) and not isinstance(value, bool):
        items = [value]
    elif isinstance(value, list):
        items = value
    elif isinstance(value, str):
        items = []
        for part in value.split(","):
            part = part.strip()
            first, dash, last = part.partition("-")
            try:
                if dash:
                    items += list(range(int(first), int(last) + 1))
                else:
                    items.append(int(part))
            except ValueError:
                raise CampaignError(f"tests: cannot read {part!r} (write e.g. \"1-15\" or "
                                    f"\"1,3,5-7\")") from None
    else:
        raise CampaignError("tests: give a range such as \"1-15\" or a list of numbers")
    for test in items:
        if not isinstance(test, int) or isinstance(test, bool) or test not in TESTS:
            raise CampaignError(f"tests: {test!r} is not a test number 1..15")
    return sorted(set(items))


def option_text(value):
    """A TOML value as the program reads it: integers as written, reals exactly."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise CampaignError(f"option value {value!r} is not a number")
    return repr(value) if isinstance(value, float) else str(value)


def _integer(config, key, default, least):
    value = config.get(key, default)
    if value is None:
        raise CampaignError(f"{key}: missing (a whole number of at least {least})")
    if not isinstance(value, int) or isinstance(value, bool) or value < least:
        raise CampaignError(f"{key}: {value!r} is not a whole number of at least {least}")
    return value


def _log_keywords(value, program, where):
    if not isinstance(value, list) or not all(isinstance(k, str) for k in value):
        raise CampaignError(f"{where}: give a list of log keywords")
    for keyword in value:
        if keyword not in PROGRAMS[program]["log"]:
            raise CampaignError(f"{where}: {program} has no log keyword {keyword!r} "
                                f"(it has {', '.join(PROGRAMS[program]['log'])})")
    return list(value)


def load(path):
    """Reads and checks a campaign file."""
    try:
        with open(path, "rb") as source:
            config = tomllib.load(source)
    except OSError as error:
        raise CampaignError(f"cannot read campaign file {path}: {error.strerror}") from None
    except tomllib.TOMLDecodeError as error:
        raise CampaignError(f"{path}: {error}") from None
    base = os.path.dirname(os.path.abspath(path))

    def place(key, default):
        value = config.get(key, default)
        if not isinstance(value, str):
            raise CampaignError(f"{key}: give a path")
        return os.path.abspath(os.path.join(base, value))

    programs = config.get("programs", list(PROGRAMS))
    if isinstance(programs, str):
        programs = [programs]
    for program in programs:
        if program not in PROGRAMS:
            raise CampaignError(f"programs: unknown program {program!r} "
                                f"(one of {', '.join(PROGRAMS)})")
    unknown = set(config) - TOP_LEVEL_KEYS - set(PROGRAMS)
    if unknown:
        raise CampaignError(f"unknown setting {sorted(unknown)[0]!r} in {path}")
    if "tests" not in config:
        raise CampaignError("tests: missing (e.g. tests = \"1-15\")")
    dimensions = config.get("dimensions")
    if isinstance(dimensions, int):
        dimensions = [dimensions]
    if not isinstance(dimensions, list) or not dimensions or any(
            d not in DIMENSIONS or isinstance(d, bool) for d in dimensions):
        raise CampaignError("dimensions: give a list of 10, 30, 50 or 100")
    seed = _integer(config, "seed", None, 0)
    if seed > 0xFFFFFFFF:
        raise CampaignError("seed: give a whole number 0..4294967295")

    options = {}
    log = {}
    common_log = config.get("log", DEFAULT_LOG)
    for program in programs:
        table = config.get(program, {})
        if not isinstance(table, dict):
            raise CampaignError(f"[{program}]: give a table of options")
        log[program] = _log_keywords(table.get("log", common_log), program,
                                     f"[{program}] log" if "log" in table else "log")
        options[program] = []
        for keyword, value in table.items():
            if keyword == "log":
                continue
            if keyword == "seed":
                raise CampaignError(f"[{program}] seed: seeds are derived per job from the "
                                    "campaign seed")
            if keyword not in PROGRAMS[program]["options"]:
                raise CampaignError(f"[{program}]: {program} has no option {keyword!r} "
                                    f"(it has {', '.join(PROGRAMS[program]['options'])})")
            options[program].append((keyword, option_text(value)))
    for name in PROGRAMS:
        if name in config and name not in programs:
            raise CampaignError(f"[{name}] is given but {name} is not among the programs")

    directory = place("directory", os.path.splitext(os.path.basename(path))[0])
    return Campaign(
        file=os.path.abspath(path), directory=directory, seed=seed,
        programs=list(programs), tests=parse_tests(config["tests"]),
        dimensions=sorted(set(dimensions)),
        population=_integer(config, "population", None, 1),
        iterations=_integer(config, "iterations", None, 0),
        runs=_integer(config, "runs", None, 1),
        bin=place("bin", os.path.join(REPO, "build", "bin")),
        data=place("data", os.path.join(directory, "data")), data_given="data" in config,
        options=options, log=log)


def write_atomically(path, text):
    """Writes a file so that readers see the old content or the new one, never a part."""
    temporary = f"{path}.tmp{os.getpid()}.{threading.get_ident()}"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(text)
        out.flush()
        os.fsync(out.fileno())
    os.replace(temporary, path)


def read_json(path):
    try:
        with open(path, encoding="utf-8") as source:
            return json.load(source)
    except (OSError, ValueError):
        return None


def read_status(workdir):
    """The status file of a finished process: exit status and its start and end in ns."""
    try:
        with open(os.path.join(workdir, "status"), encoding="ascii") as source:
            fields = source.read().split()
        return int(fields[0]), int(fields[1]), int(fields[2])
    except (OSError, ValueError, IndexError):
        return None


def outcome(job):
    """What the finished job left behind: done when it exited 0 and its log is complete."""
    status = read_status(job.workdir)
    if status is None:
        return None
    exit_status, start, end = status
    result = {"exit_status": exit_status, "duration_s": round((end - start) / 1e9, 3)}
    if exit_status == 0 and not logs.is_complete(job.log_path):
        result["problem"] = "the log is incomplete"
    elif exit_status == 0:
        items = job.log_items
        try:
            record = logs.last_record(job.log_path)
            if "gbestcf" in items:
                result["final_error"] = (logs.scalar(record[items.index("gbestcf")])
                                         - 100 * job.test)
            if "fevals" in items:
                result["fevals"] = int(logs.scalar(record[items.index("fevals")]))
        except (IndexError, ValueError, UnicodeDecodeError):
            result["problem"] = f"the log's last record does not hold {', '.join(items)}"
    return result


def record_outcome(job):
    """Marks the job done (atomically) when its outcome says so; returns its state."""
    result = outcome(job)
    if result is None:
        job.state = "pending"
        return job.state
    job.result = result
    if result["exit_status"] == 0 and "problem" not in result:
        write_atomically(os.path.join(job.workdir, "done.json"),
                         json.dumps({"identity": job.identity, **result}, indent=1) + "\n")
        job.state = "done"
    else:
        job.state = "failed"
    return job.state


def prepare(job):
    """Creates the job's directory with its description and its link to the data. What an
    earlier attempt with another command left there is removed, so it is never taken over."""
    os.makedirs(job.workdir, exist_ok=True)
    earlier = read_json(os.path.join(job.workdir, "job.json"))
    if earlier is not None and earlier.get("identity") != job.identity:
        clear_outputs(job)
    description = {"id": job.id, "program": job.program, "test": job.test,
                   "dimension": job.dimension, "run": job.run, "seed": job.seed,
                   "command": job.command, "identity": job.identity}
    write_atomically(os.path.join(job.workdir, "job.json"), json.dumps(description, indent=1)
                     + "\n")
    link = os.path.join(job.workdir, "input_data")
    if os.path.islink(link) and os.readlink(link) != job.data:
        os.remove(link)
    if not os.path.lexists(link):
        os.symlink(job.data, link)


def clear_outputs(job):
    """Removes what an unfinished or failed earlier attempt left, before running again."""
    for name in (PROGRAMS[job.program]["log_file"], "console.txt", "status", "done.json"):
        path = os.path.join(job.workdir, name)
        if os.path.lexists(path):
            os.remove(path)


def shell_line(job):
    """One job as a shell command line that records its exit status like the runner does."""
    args = " ".join(shlex.quote(a) for a in job.command)
    return (f"cd {shlex.quote(job.workdir)} && {{ s=$(date +%s%N); {args} > console.txt 2>&1; "
            f"echo \"$? $s $(date +%s%N)\" > status.tmp && mv status.tmp status; }}")


class Runner:
    """Runs jobs in parallel, one process each, and reports progress."""

    def __init__(self, jobs_count, total, done, out):
        self.jobs_count = jobs_count
        self.total = total
        self.done = done
        self.failed = 0
        self.out = out
        self.tty = out.isatty()
        self.started = time.monotonic()
        self.finished_here = 0
        self.lock = threading.Lock()
        self.running = set()
        self.stopping = False

    def run_one(self, job):
        with self.lock:
            if self.stopping:
                return job
        clear_outputs(job)
        start = time.time_ns()
        with open(os.path.join(job.workdir, "console.txt"), "wb") as console:
            try:
                process = subprocess.Popen(job.command, cwd=job.workdir, stdout=console,
                                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                           start_new_session=True)
            except OSError as error:
                console.write(f"cannot start {job.command[0]}: {error.strerror}\n".encode())
                exit_status = 127
            else:
                with self.lock:
                    self.running.add(process)
                exit_status = process.wait()
                with self.lock:
                    self.running.discard(process)
        if exit_status < 0 and self.stopping:
            return job  # interrupted: not done, redone next time
        write_atomically(os.path.join(job.workdir, "status"),
                         f"{exit_status} {start} {time.time_ns()}\n")
        record_outcome(job)
        return job

    def progress(self, job):
        with self.lock:
            if job.state == "done":
                self.done += 1
            elif job.state == "failed":
                self.failed += 1
            self.finished_here += 1
            elapsed = time.monotonic() - self.started
            left = self.total - self.done - self.failed
            eta = elapsed / self.finished_here * left if self.finished_here else 0.0
            line = (f"{self.done}/{self.total} done, {self.failed} failed, "
                    f"elapsed {clock(elapsed)}, left ~{clock(eta)}")
            if self.tty:
                self.out.write(f"\r{line}\033[K")
            else:
                detail = f"{job.id} {job.state}"
                if job.state == "failed":
                    detail += f" (exit {job.result.get('exit_status')})"
                self.out.write(f"{detail}; {line}\n")
            self.out.flush()

    def stop(self):
        with self.lock:
            self.stopping = True
            for process in self.running:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except OSError:
                    pass

    def run(self, jobs):
        with ThreadPoolExecutor(max_workers=self.jobs_count) as pool:
            futures = {pool.submit(self.run_one, job) for job in jobs}
            try:
                while futures:
                    finished, futures = wait(futures, timeout=0.5, return_when=FIRST_COMPLETED)
                    for future in finished:
                        self.progress(future.result())
            except KeyboardInterrupt:
                self.stop()
                for future in futures:
                    future.cancel()
                raise
            finally:
                if self.tty:
                    self.out.write("\n")


def clock(seconds):
    seconds = int(seconds)
    hours, rest = divmod(seconds, 3600)
    return f"{hours}h{rest // 60:02d}m{rest % 60:02d}s" if hours else \
        f"{rest // 60}m{rest % 60:02d}s"


def write_manifest(campaign, jobs):
    rows = []
    for job in jobs:
        result = job.result
        rows.append({
            "id": job.id, "program": job.program, "test": job.test,
            "dimension": job.dimension, "run": job.run, "seed": job.seed, "state": job.state,
            "exit_status": result.get("exit_status", ""),
            "duration_s": result.get("duration_s", ""),
            "final_error": repr(result["final_error"]) if "final_error" in result else "",
            "fevals": result.get("fevals", ""),
            "workdir": os.path.relpath(job.workdir, campaign.directory),
            "command": shlex.join(job.command)})
    path = os.path.join(campaign.directory, MANIFEST)
    temporary = f"{path}.tmp{os.getpid()}"
    with open(temporary, "w", newline="", encoding="utf-8") as out:
        writer = csv.DictWriter(out, fieldnames=MANIFEST_COLUMNS)
        writer.writeheader()
        writer.writerows(rows)
    os.replace(temporary, path)


def ensure_data(campaign, out):
    input_data = os.path.join(campaign.data, "input_data")
    if os.path.isdir(input_data):
        return
    if campaign.data_given:
        raise CampaignError(f"data: {input_data} does not exist")
    tool = os.path.join(campaign.bin, "aviary-data")
    if not os.access(tool, os.X_OK):
        raise CampaignError(f"{tool} not found: build aviary first "
                            "(cmake --workflow --preset default)")
    out.write(f"writing the default benchmark data to {campaign.data}\n")
    dims = ",".join(str(d) for d in campaign.dimensions)
    result = subprocess.run([tool, campaign.data, "--dims", dims], capture_output=True,
                            text=True)
    if result.returncode != 0:
        raise CampaignError(f"aviary-data failed: {result.stdout}{result.stderr}")


def survey(campaign, jobs):
    """Sorts the planned jobs into done and not done; refuses a changed done job."""
    for job in jobs:
        done = read_json(os.path.join(job.workdir, "done.json"))
        if done is not None:
            if done.get("identity") != job.identity:
                was = done.get("identity", {})
                raise CampaignError(
                    f"job {job.id} is done with the command\n  {shlex.join(was.get('args', []))}"
                    f"\n  (data {was.get('data')}, content {str(was.get('data_sha256'))[:12]})"
                    f"\nbut {campaign.file} now gives\n  {shlex.join(job.args)}\n  (data "
                    f"{job.data}, content {job.data_digest[:12]})\nRefusing to mix results: use "
                    f"another campaign directory, or remove {job.workdir} to redo that job.")
            job.state = "done"
            job.result = {k: v for k, v in done.items() if k != "identity"}
    for job in jobs:
        if job.state != "done":
            prepare(job)
            # Results of an exported run (GNU parallel, Slurm) are taken over here.
            record_outcome(job)


def report_failures(jobs, out):
    for job in jobs:
        if job.state != "failed":
            continue
        out.write(f"\nFAILED {job.id}: exit status {job.result.get('exit_status')}"
                  f"{', ' + job.result['problem'] if 'problem' in job.result else ''}\n")
        out.write(f"  command: {shlex.join(job.command)}\n  in {job.workdir}\n")
        try:
            with open(os.path.join(job.workdir, "console.txt"), encoding="utf-8",
                      errors="replace") as console:
                text = console.read()
        except OSError:
            text = ""
        lines = text.splitlines()[-20:]
        for line in lines:
            out.write(f"  | {line}\n")


def export(campaign, jobs, kind, out):
    pending = [job for job in jobs if job.state != "done"]
    listing = os.path.join(campaign.directory, "jobs.parallel")
    write_atomically(listing, "".join(shell_line(job) + "\n" for job in pending))
    if kind == "gnu-parallel":
        out.write(f"{len(pending)} jobs written to {listing}\nrun them with\n"
                  f"  parallel --sshloginfile HOSTS < {shlex.quote(listing)}\n"
                  f"(or `parallel -j N < {shlex.quote(listing)}` here), then record them with\n"
                  f"  aviary campaign {shlex.quote(campaign.file)}\n")
        return
    script = os.path.join(campaign.directory, "jobs.slurm")
    write_atomically(script, (
        "#!/bin/bash\n"
        f"#SBATCH --job-name=aviary-{os.path.basename(campaign.directory)}\n"
        f"#SBATCH --array=0-{max(len(pending) - 1, 0)}\n"
        "#SBATCH --ntasks=1\n#SBATCH --cpus-per-task=1\n"
        f"#SBATCH --output={shlex.quote(os.path.join(campaign.directory, 'slurm-%A_%a.out'))}\n"
        "# One array task per line of the job list; each records its own exit status.\n"
        f"line=$(sed -n \"$((SLURM_ARRAY_TASK_ID + 1))p\" {shlex.quote(listing)})\n"
        "bash -c \"$line\"\n"))
    out.write(f"{len(pending)} jobs: submit with\n  sbatch {shlex.quote(script)}\n"
              f"(the list is {listing}; split it if it exceeds the cluster's MaxArraySize), "
              f"then record them with\n  aviary campaign {shlex.quote(campaign.file)}\n")


def run(path, jobs_count=None, export_kind=None, out=sys.stdout):
    """The campaign command. Returns the exit status."""
    campaign = load(path)
    for program in campaign.programs:
        binary = os.path.join(campaign.bin, program)
        if not os.access(binary, os.X_OK):
            raise CampaignError(f"{binary} not found: build aviary first "
                                "(cmake --workflow --preset default)")
    os.makedirs(campaign.directory, exist_ok=True)
    ensure_data(campaign, out)
    jobs = campaign.jobs()
    survey(campaign, jobs)
    if export_kind is not None:
        write_manifest(campaign, jobs)
        export(campaign, jobs, export_kind, out)
        return 0

    todo = [job for job in jobs if job.state != "done"]
    done = len(jobs) - len(todo)
    out.write(f"campaign {campaign.directory}: {len(jobs)} jobs, {done} done, "
              f"{len(todo)} to run on {jobs_count or os.cpu_count()} cores\n")
    out.flush()
    runner = Runner(jobs_count or os.cpu_count() or 1, len(jobs), done, out)
    try:
        runner.run(todo)
    except KeyboardInterrupt:
        write_manifest(campaign, jobs)
        finished = sum(job.state == "done" for job in jobs)
        out.write(f"\ninterrupted: {finished} of {len(jobs)} jobs done; run the same command "
                  "again to do the rest\n")
        return 130
    write_manifest(campaign, jobs)
    report_failures(jobs, out)
    finished = sum(job.state == "done" for job in jobs)
    failed = sum(job.state == "failed" for job in jobs)
    out.write(f"{finished} of {len(jobs)} jobs done, {failed} failed; manifest "
              f"{os.path.join(campaign.directory, MANIFEST)}\n")
    return 0 if failed == 0 else 1
