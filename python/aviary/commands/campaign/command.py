"""`aviary campaign FILE`: check the file, take the campaign's lock, make sure of the data,
check what is done, print the plan, then run the rest here, export it, or only record what
ran elsewhere.

Exit status: 0 when every job is done (or an export or record went through), 1 when some job
is not done at the end (failed, running elsewhere, or a changed log kept), 2 for errors in
the file or the campaign directory, 128 + the signal when interrupted (130 SIGINT, 143
SIGTERM, 129 SIGHUP).
"""

import hashlib
import math
import os
import shlex
import subprocess
import sys
import time
from dataclasses import dataclass
from typing import TextIO

from .. import plainfiles
from . import cluster, cores, data, external, failures, manifest, plan, survey, tree
from . import jobs as files
from .interrupts import GUARD, Interrupted, shielded
from .locks import Busy, CampaignLock
from .runner import BinaryChanged, Output, Runner, Watcher, stat_key
from .errors import CampaignError
from .jobs import Job
from .runner import Binary
from .settings import Campaign, load
from .survey import Survey


def binaries(campaign: Campaign) -> dict[str, Binary]:
    """Each program's path, SHA-256, stat key and the files these are of (a program of one's
    own: its command's files, their digest and keys); a missing one names the resolved path."""
    found: dict[str, Binary] = {}
    for program in campaign.programs:
        own = campaign.external.get(program)
        if own is not None:
            # Named by its files wherever a message names a built-in program's binary.
            found[program] = (" ".join(own.files), external.digest(own),
                              tuple(stat_key(path) for path in own.files), own.files)
            continue
        path = os.path.join(campaign.bin, program)
        if not os.access(path, os.X_OK) or os.path.isdir(path):
            where = (f" (bin = {campaign.bin_text!r} in {campaign.file}, resolved against "
                     "the file's directory)" if campaign.bin_text is not None else "")
            raise CampaignError(f"{path} not found{where}: build aviary first "
                                "(cmake --workflow --preset default) or set bin")
        key = stat_key(path)
        digest = hashlib.sha256()
        with plainfiles.open_read(path) as source:
            while chunk := source.read(1 << 20):
                digest.update(chunk)
        found[program] = (path, digest.hexdigest(), (key,), (path,))
    return found


def longest_first(campaign: Campaign, jobs: list[Job]) -> list[Job]:
    """The jobs with the longest expected duration first (by program, test, D and
    evaluations), so that none of the long ones starts last and leaves cores idle."""
    cost = plan.job_costs(campaign)
    return sorted(jobs, key=lambda job: -cost(job))


def report_survey(found: Survey, keep: bool, out: Output) -> None:
    if found.completed_records:
        out.write(f"recorded the log size and SHA-256 of {found.completed_records} jobs done "
                  "by an earlier aviary, which kept neither (their logs are complete and give "
                  "the recorded results)\n")
    if found.accepted:
        out.write(f"accepted {found.accepted} jobs made by another build as equivalent "
                  "(--accept-binary; recorded in done.json and jobs.csv)\n")
    if found.recorded:
        out.write(f"recorded {found.recorded} jobs finished elsewhere\n")
    if found.discarded:
        out.write(f"removed the outputs of {found.discarded} exported runs made with another "
                  "command, never to be taken for this campaign's\n")
    for job, reason in found.changed[:10]:
        out.write(f"CHANGED {job.id}: {reason}\n")
    if len(found.changed) > 10:
        out.write(f"... and {len(found.changed) - 10} more jobs whose logs changed\n")
    if found.changed:
        fate = ("kept as they are (--keep); report and export skip them" if keep else
                "returned to pending, to be run again (--keep leaves them)")
        out.write(f"{len(found.changed)} done jobs no longer match their records: {fate}\n")
    if found.elsewhere:
        out.write(f"{len(found.elsewhere)} jobs are running elsewhere (their job.json is "
                  "locked): left to them\n")


def report_failures(jobs: list[Job], out: Output) -> None:
    """The failed jobs, one entry per cause with its count and one example."""
    failed = {job.id: job for job in jobs if job.state == "failed"}
    grouped = failures.group((job.id, job.workdir, job.result.get("exit_status"),
                              job.result.get("problem")) for job in failed.values())
    for reason, ids, tail in grouped:
        example = failed[ids[0]]
        out.write(f"\nFAILED {example.id}: {reason}{failures.others(ids)}\n")
        out.write(f"  command: {failures.escaped(shlex.join(example.command))}\n"
                  f"  in {failures.escaped(example.workdir)}\n")
        for line in tail:
            out.write(f"  | {line}\n")


def summary(campaign: Campaign, jobs: list[Job], path: str) -> str:
    counts: dict[str, int] = {}
    for job in jobs:
        counts[job.state] = counts.get(job.state, 0) + 1
    words = {"failed": "failed", "running": "running elsewhere", "changed": "with changed logs",
             "pending": "pending"}
    rest = "".join(f", {counts[state]} {word}" for state, word in words.items()
                   if counts.get(state))
    return (f"{counts.get('done', 0)} of {len(jobs)} jobs done{rest or ', 0 failed'}; "
            f"manifest {path}\n")


@dataclass
class Options:
    """The command line's choices (cli.py)."""
    workers: int | None = None  # jobs at once; None: the cores this process may use
    export: str | None = None  # "gnu-parallel" or "slurm": export instead of running
    record: bool = False  # only record what ran elsewhere
    verify: bool = False  # check logs' SHA-256, not only their size
    keep: bool = False  # leave done jobs whose logs changed as they are
    accept_binary: bool = False  # take done jobs of another build as equivalent
    jobs_per_task: int | None = None  # Slurm: jobs per array task
    job_time: float | None = None  # Slurm: seconds one job takes at most
    throttle: int | None = None  # Slurm: array tasks at once
    task_time: float | None = None  # Slurm: seconds of expected work per array task
    plan_only: bool = False  # print the plan and stop
    job_time_limit: float | None = None  # seconds a job may run here; None: the file's


MANIFEST_EVERY_S = 1.0  # while jobs run, jobs.csv is rewritten at most this often...
MANIFEST_SHARE = 20  # ...and no sooner than this many times the last write took


def run(path: str, options: Options | None = None, out: TextIO | None = None,
        hold_signals: bool = False) -> int:
    """The campaign command, writing to out (sys.stdout as it is at the call when None).
    Returns the exit status. With `hold_signals` (the command line's own use) the stopping
    signals stay ignored after the command ends, so that one arriving while the process
    exits cannot end it by the signal."""
    options = options or Options()
    console = Output(sys.stdout if out is None else out)
    GUARD.install()
    lock: CampaignLock | None = None
    watcher: Watcher | None = None
    began: list[bool] = []  # set once the jobs are surveyed and their states are known
    try:
        campaign = load(path)  # nothing is written before the file has passed every check
        if options.export == "slurm":
            cluster.check_slurm(campaign)
        found_binaries = binaries(campaign)
        if options.plan_only:
            return _plan_only(campaign, options, console)
        tree.check_directory(campaign)  # nor in a directory that is not the campaign's
        lock = CampaignLock(campaign.directory)
        try:
            os.makedirs(campaign.directory, exist_ok=True)
            lock.acquire()
        except Busy:
            raise CampaignError(f"campaign {campaign.directory} is in use by another aviary "
                                f"campaign: {lock.holder()}; wait for it to end, or stop it, "
                                "then start again") from None
        except OSError as error:
            raise CampaignError(f"cannot lock {lock.path}: {error.strerror}") from None
        tree.check_directory(campaign)  # as it is now that no other campaign changes it
        if not tree.is_manifest(os.path.join(campaign.directory, manifest.MANIFEST)):
            manifest.write(campaign, [])  # marks the directory as the campaign's at once
        data.remove_leftovers(campaign)
        watcher = started = Watcher()

        def spawn(command: list[str]) -> "subprocess.Popen[bytes]":
            return started.spawn(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)

        data.ensure(campaign, spawn, console, write=not options.record)
        data.check(campaign, spawn)
        input_data = os.path.join(campaign.data, "input_data")
        digests = {(t, d): data.digest(input_data, t, d)
                   for t in campaign.tests for d in campaign.dimensions}
        jobs = files.plan(campaign, {p: v[:2] for p, v in found_binaries.items()}, digests)
        tree.check_jobs(campaign, jobs)
        return _go(campaign, jobs, found_binaries, started, options, console, began)
    except Interrupted as interrupt:
        if began:  # as _go ended: its outcome is lost, the jobs' is not
            return _interrupted(campaign, jobs, interrupt, console)
        console.write(f"\ninterrupted by {interrupt.name} during set-up; nothing ran\n")
        return interrupt.status
    finally:
        # The outcome is decided: a signal from here on is ignored, so the clean-up is not
        # cut short and the status stays the one chosen.
        GUARD.settle()
        if watcher is not None:
            watcher.close()
        if lock is not None:
            lock.release()
        if not hold_signals:
            GUARD.restore()


def _plan_only(campaign: Campaign, options: Options, out: Output) -> int:
    """What `campaign` would do, from the file alone: nothing is written."""
    jobs = files.plan(campaign, {p: ("", "") for p in campaign.programs},
                      {(t, d): "" for t in campaign.tests for d in campaign.dimensions})
    out.write(plan.describe(campaign, len(jobs)))
    count, why = cores.usable()
    workers = options.workers or count
    out.write(f"  runs {workers} jobs at once here "
              + (f"(-j {options.workers}; " if options.workers else "(")
              + f"this process may use {count} cores: {why})\n")
    if campaign.environment:
        out.write(f"  jobs take {', '.join(campaign.environment)} from this environment\n")
    out.write("plan only (--plan): nothing was started or written\n")
    return 0


def _go(campaign: Campaign, jobs: list[Job], found_binaries: dict[str, Binary],
        watcher: Watcher, options: Options, out: Output, began: list[bool]) -> int:
    try:
        return _work(campaign, jobs, found_binaries, watcher, options, out, began)
    except Interrupted as interrupt:
        return _interrupted(campaign, jobs, interrupt, out)


def _interrupted(campaign: Campaign, jobs: list[Job], interrupt: Interrupted,
                 out: Output) -> int:
    path = manifest.write(campaign, jobs)
    finished = sum(job.state == "done" for job in jobs)
    out.write(f"\ninterrupted by {interrupt.name}: {finished} of {len(jobs)} jobs done, "
              f"manifest {path}; run the same command again to do the rest\n")
    return interrupt.status


def _work(campaign: Campaign, jobs: list[Job], found_binaries: dict[str, Binary],
          watcher: Watcher, options: Options, out: Output, began: list[bool]) -> int:
    found = survey.check(campaign, jobs, verify=options.verify, keep=options.keep,
                         accept_binary=options.accept_binary)
    began.append(True)
    report_survey(found, options.keep, out)
    todo = [job for job in jobs if job.state in ("pending", "failed")]
    if options.record:
        with shielded():
            path = manifest.write(campaign, jobs)
            report_failures(jobs, out)
            out.write(summary(campaign, jobs, path))
        return 1 if any(job.state in ("failed", "changed") for job in jobs) else 0
    out.write(plan.describe(campaign, len(jobs)))
    order = longest_first(campaign, todo)
    if options.export is not None:
        status = cluster.export(campaign, jobs, order, options.export, out,
                                options.jobs_per_task, options.job_time, options.throttle,
                                options.task_time)
        manifest.write(campaign, jobs)
        return status
    count, why = cores.usable()
    workers = options.workers or count
    done = sum(job.state == "done" for job in jobs)
    out.write(f"campaign {campaign.directory}: {len(jobs)} jobs, {done} done, "
              f"{len(todo)} to run on {workers} cores"
              + (f" (-j {options.workers}; this process may use {count}: {why})\n"
                 if options.workers else f" ({why})\n"))
    last = [-math.inf, 0.0]  # when jobs.csv was last written, and how long it took

    def keep_current() -> float | None:
        """Rewrites jobs.csv as jobs end, at most once a second and so that writing it
        takes no more than a twentieth of the runner's time (9180 rows: about 70 ms);
        returns None, or the seconds until a write put off is due."""
        now = time.monotonic()
        wait = last[0] + max(MANIFEST_EVERY_S, MANIFEST_SHARE * last[1]) - now
        if wait > 0:
            return wait
        manifest.write(campaign, jobs)
        last[:] = time.monotonic(), time.monotonic() - now
        return None

    keep_current()

    limit = (options.job_time_limit if options.job_time_limit is not None
             else campaign.job_time_limit)
    runner = Runner(workers, len(jobs), done, found_binaries, watcher, out, keep_current,
                    limit, expected=plan.job_costs(campaign))
    try:
        runner.run(order)
    except BinaryChanged as changed:
        with shielded():
            path = manifest.write(campaign, jobs)
            out.write(summary(campaign, jobs, path))
        raise CampaignError(f"{changed} changed while the campaign ran (rebuilt?): no job "
                            "was started with it; start the campaign again to check the "
                            "new build") from None
    # Every job has ended: the summary is written whole, and a signal meanwhile is taken up
    # after it (as an interruption after the last job, by _go).
    with shielded():
        path = manifest.write(campaign, jobs)
        report_failures(jobs, out)
        out.write(summary(campaign, jobs, path))
    return 0 if all(job.state == "done" for job in jobs) else 1
