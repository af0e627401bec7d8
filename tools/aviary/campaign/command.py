"""`aviary campaign FILE`: check the file, take the campaign's lock, make sure of the data,
check what is done, print the plan, then run the rest here, export it, or only record what
ran elsewhere.

Exit status: 0 when every job is done (or an export or record went through), 1 when some job
is not done at the end (failed, running elsewhere, or a changed log kept), 2 for errors in
the file or the campaign directory, 128 + the signal when interrupted (130 SIGINT, 143
SIGTERM, 129 SIGHUP).
"""

import hashlib
import os
import shlex
import subprocess
import sys
from dataclasses import dataclass

from ..printable import escaped
from . import cluster, data, external, manifest, plan, survey
from . import jobs as files
from .interrupts import GUARD, Interrupted
from .locks import Busy, CampaignLock
from .runner import BinaryChanged, Output, Runner, Watcher, exit_text, stat_key
from .settings import CampaignError, load


def binaries(campaign):
    """Each program's path, SHA-256, stat key and the files these are of (a program of one's
    own: its command's files, their digest and keys); a missing one names the resolved path."""
    found = {}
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
        with open(path, "rb") as source:
            while chunk := source.read(1 << 20):
                digest.update(chunk)
        found[program] = (path, digest.hexdigest(), (key,), (path,))
    return found


def longest_first(campaign, jobs):
    """The jobs with the longest expected duration first (by program, test, D and
    evaluations), so that none of the long ones starts last and leaves cores idle."""
    cost = {}
    for job in jobs:
        key = job.program, job.test, job.dimension
        if key not in cost:
            cost[key] = plan.cost_ns(campaign, *key)
    return sorted(jobs, key=lambda job: -cost[job.program, job.test, job.dimension])


def report_survey(found, keep, out):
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


CONSOLE_TAIL = 1 << 16  # bytes of a failed job's console read for its last lines
LINE_SHOWN = 200  # characters of one of those lines shown


def report_failures(jobs, out):
    for job in jobs:
        if job.state != "failed":
            continue
        result = job.result
        out.write(f"\nFAILED {job.id}: {exit_text(result.get('exit_status'))}"
                  f"{', ' + result['problem'] if 'problem' in result else ''}\n")
        out.write(f"  command: {shlex.join(job.command)}\n  in {job.workdir}\n")
        try:
            with open(job.path(files.CONSOLE_FILE), "rb") as console:
                # The end only, however much the program printed.
                console.seek(max(0, os.fstat(console.fileno()).st_size - CONSOLE_TAIL))
                lines = console.read(CONSOLE_TAIL).decode("utf-8", "replace").splitlines()[-20:]
        except OSError:
            lines = []
        for line in lines:
            shown = escaped(line)
            if len(shown) > LINE_SHOWN:
                shown = shown[:LINE_SHOWN] + " ..."
            out.write(f"  | {shown}\n")


def summary(campaign, jobs, path):
    counts = {}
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
    workers: int = None  # jobs at once; None: all cores
    export: str = None  # "gnu-parallel" or "slurm": export instead of running
    record: bool = False  # only record what ran elsewhere
    verify: bool = False  # check logs' SHA-256, not only their size
    keep: bool = False  # leave done jobs whose logs changed as they are
    accept_binary: bool = False  # take done jobs of another build as equivalent
    jobs_per_task: int = None  # Slurm: jobs per array task
    job_time: float = None  # Slurm: seconds one job takes at most
    throttle: int = None  # Slurm: array tasks at once
    job_time_limit: float = None  # seconds a job may run here; None: the file's, if any


def run(path, options=None, out=None):
    """The campaign command, writing to out (sys.stdout as it is at the call when None).
    Returns the exit status."""
    options = options or Options()
    out = Output(sys.stdout if out is None else out)
    GUARD.install()
    lock = watcher = None
    try:
        campaign = load(path)  # nothing is written before the file has passed every check
        found_binaries = binaries(campaign)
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
        data.remove_leftovers(campaign)
        watcher = Watcher()
        data.ensure(campaign, lambda command: watcher.spawn(
            command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT), out, write=not options.record)
        input_data = os.path.join(campaign.data, "input_data")
        digests = {(t, d): data.digest(input_data, t, d)
                   for t in campaign.tests for d in campaign.dimensions}
        jobs = files.plan(campaign, {p: v[:2] for p, v in found_binaries.items()}, digests)
        return _go(campaign, jobs, found_binaries, watcher, options, out)
    except Interrupted as interrupt:
        out.write(f"\ninterrupted by {interrupt.name} during set-up; nothing ran\n")
        return interrupt.status
    finally:
        if watcher is not None:
            watcher.close()
        if lock is not None:
            lock.release()
        GUARD.restore()


def _go(campaign, jobs, found_binaries, watcher, options, out):
    try:
        found = survey.check(campaign, jobs, verify=options.verify, keep=options.keep,
                             accept_binary=options.accept_binary)
        report_survey(found, options.keep, out)
        todo = [job for job in jobs if job.state in ("pending", "failed")]
        if options.record:
            path = manifest.write(campaign, jobs)
            report_failures(jobs, out)
            out.write(summary(campaign, jobs, path))
            return 1 if any(job.state in ("failed", "changed") for job in jobs) else 0
        out.write(plan.describe(campaign, len(jobs)))
        order = longest_first(campaign, todo)
        if options.export is not None:
            status = cluster.export(campaign, jobs, order, options.export, out,
                                    options.jobs_per_task, options.job_time, options.throttle)
            manifest.write(campaign, jobs)
            return status
        workers = options.workers or os.cpu_count() or 1
        done = sum(job.state == "done" for job in jobs)
        out.write(f"campaign {campaign.directory}: {len(jobs)} jobs, {done} done, "
                  f"{len(todo)} to run on {workers} cores\n")
        limit = (options.job_time_limit if options.job_time_limit is not None
                 else campaign.job_time_limit)
        runner = Runner(workers, len(jobs), done, found_binaries, watcher, out, limit)
        try:
            runner.run(order)
        except BinaryChanged as changed:
            path = manifest.write(campaign, jobs)
            out.write(summary(campaign, jobs, path))
            raise CampaignError(f"{changed} changed while the campaign ran (rebuilt?): no job "
                                "was started with it; start the campaign again to check the "
                                "new build") from None
    except Interrupted as interrupt:
        path = manifest.write(campaign, jobs)
        finished = sum(job.state == "done" for job in jobs)
        out.write(f"\ninterrupted by {interrupt.name}: {finished} of {len(jobs)} jobs done, "
                  f"manifest {path}; run the same command again to do the rest\n")
        return interrupt.status
    path = manifest.write(campaign, jobs)
    report_failures(jobs, out)
    out.write(summary(campaign, jobs, path))
    return 0 if all(job.state == "done" for job in jobs) else 1
