"""Exports for other engines: GNU parallel (one command line per job) and Slurm job arrays.

Each export is a directory of its own, CAMPAIGN/exports/NNN-KIND/, written once and never
changed (its files are made read-only), so an array already queued reads the list it was
submitted with whatever is exported later:
  jobs      one command line per job, the longest expected jobs first
  run-job   the wrapper each line calls
  array.sh  (Slurm) the job-array script over `jobs`, several jobs per array task
The wrapper takes the job's lock, skips a job that is done, running elsewhere or no longer the
campaign's, checks the program binary, and records the exit status in the job's directory,
writing nothing through a link;
`aviary campaign FILE --record` (or any later start) records the finished jobs as done.
"""

import math
import os
import shlex
import shutil
from collections.abc import Sequence

from . import jobs as files
from . import plan, tree
from .durations import duration_text
from .interrupts import shielded
from .locks import Busy, lock_job
from .errors import CampaignError
from .jobs import Job
from .runner import Output
from .settings import Campaign

EXPORTS = "exports"
MAX_ARRAY_TASKS = 999  # arrays stay under 1000 tasks, the usual MaxArraySize
TIME_MARGIN = 2  # a task's time limit is this many times its jobs' measured durations...
TIME_SLACK_S = 60  # ...plus this much for starting and stopping
TASK_TIME_S = 300  # jobs are packed into array tasks of about this much expected time...
# ...or, for a campaign of less work than SPREAD_TASKS such tasks, of its work over that many
# tasks so that a cluster can run them side by side, but no shorter than MIN_TASK_TIME_S: a
# task's start cost about 2.5 s of a core on a one-node Slurm (README, Campaigns).
SPREAD_TASKS = 100
MIN_TASK_TIME_S = 30
START_S = 0.05  # what starting one job costs besides its own work, for estimates

RUN_JOB = r"""#!/bin/sh
# One job of an exported aviary campaign:
#   run-job WORKDIR IDENTITY BINARY_SHA256 LOG PROGRAM [ARGUMENT ...]
# (BINARY_SHA256 is WORDS:DIGEST for a program of one's own; see below; LOG is the name of the
# log the program writes in WORKDIR)
# Runs the program in WORKDIR unless the job is done already, is running elsewhere, or is no
# longer the campaign's (its job.json names another identity), and records
# "EXIT START_NS END_NS IDENTITY" in WORKDIR/status. Exits with the program's status; 0 when
# there was nothing to do. No file is written through a symbolic link: the job's records must
# be regular files, and its outputs are removed and created afresh.
set -u
workdir=$1 identity=$2 binary_sha256=$3 log=$4
shift 4
cd "$workdir" || exit 1
# The job's line set its whole environment (env -i); cd added these, which a job run here
# does not get.
unset OLDPWD PWD
for record in job.json status; do
  if [ -L "$record" ] || { [ -e "$record" ] && [ ! -f "$record" ]; }; then
    echo "aviary: $workdir/$record is not a regular file (a link?); nothing is written" \
         "through it; remove it" >&2
    exit 1
  fi
done
# The job's lock is its job.json; the program inherits it and holds it until it ends.
exec 9<>job.json || exit 1
flock -n -E 75 9
locked=$?
if [ "$locked" -eq 75 ]; then
  echo "aviary: $workdir is running elsewhere; left to it" >&2
  exit 0
elif [ "$locked" -ne 0 ]; then
  echo "aviary: cannot lock $workdir/job.json" >&2
  exit 1
fi
ours=
while IFS= read -r line; do
  case $line in *"\"identity_sha256\": \"$identity\""*) ours=yes;; esac
done < job.json
if [ -z "$ours" ]; then
  echo "aviary: $workdir now holds another command (the campaign changed after this export);" \
       "skipped" >&2
  exit 0
fi
# Done already: run here (done.json), or by an earlier line of an export (status).
if [ -e done.json ]; then
  exit 0
fi
if read -r code start end ran 2>/dev/null < status && [ "$code" = 0 ] && [ "$ran" = "$identity" ]
then
  exit 0
fi
case $binary_sha256 in
*:*)
  # A program of one's own: "WORDS:DIGEST", the digest of what sha256sum prints for the files
  # among the first WORDS words of the command.
  words=${binary_sha256%%:*}
  i=0
  got=$(for word in "$@"; do
          [ "$i" -lt "$words" ] || break
          i=$((i + 1))
          if [ -f "$word" ]; then sha256sum -- "$word" || echo unreadable; fi
        done | sha256sum)
  if [ "${got%% *}" != "${binary_sha256#*:}" ]; then
    echo "aviary: the files of $1 ... are not those this job was exported with; not run" >&2
    exit 1
  fi;;
*)
  if ! printf '%s  %s\n' "$binary_sha256" "$1" | sha256sum -c --status -; then
    echo "aviary: $1 is not the build this job was exported with; not run" >&2
    exit 1
  fi;;
esac
# What an earlier attempt left goes first; with noclobber, a file planted in the meantime
# makes the redirection fail instead of being written through.
rm -f -- console.txt status.tmp "$log" || exit 1
set -C
start=$(date +%s%N)
"$@" > console.txt 2>&1 < /dev/null
code=$?
echo "$code $start $(date +%s%N) $identity" > status.tmp && mv -T -- status.tmp status
if [ "$code" -ne 0 ]; then
  # Into the task's own output, so that a failure shows there, not only in the console.
  last=$(tail -n 1 console.txt | tr -cd '[:print:]')
  echo "aviary: $workdir: exit status $code; the console's last line: $last" >&2
fi
exit "$code"
"""

ARRAY = r"""#!/bin/bash
#SBATCH --job-name={name}
#SBATCH --array=0-{last_task}{throttle}
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
{time}#SBATCH --output="{output}/task-%A_%a.out"
# Export {number} of the campaign {directory}: the {count} jobs of {list} in {tasks} array
# tasks ({packing}), run one after another; a task exits non-zero when one of its programs
# failed.
set -u
list={list_quoted}
jobs={count}
# Task i runs lines bounds[i] + 1 .. bounds[i + 1] of the list.
bounds=({bounds})
task=${{SLURM_ARRAY_TASK_ID:-}}
case $task in
  ''|*[!0-9]*) echo "aviary: not a task of this array (SLURM_ARRAY_TASK_ID='$task')" >&2; exit 2;;
esac
task=$((10#$task))
if [ "$task" -ge "$(( ${{#bounds[@]}} - 1 ))" ]; then
  echo "aviary: array task $task is past the end of the $jobs jobs of $list" >&2
  exit 2
fi
if [ "$(wc -l < "$list")" -ne "$jobs" ]; then
  echo "aviary: $list does not hold the $jobs jobs it was written with" >&2
  exit 2
fi
failed=0
while IFS= read -r line; do
  sh -c "$line" < /dev/null || failed=1
done < <(sed -n "$((bounds[task] + 1)),$((bounds[task + 1]))p" "$list")
exit "$failed"
"""

# An #SBATCH line is read by sbatch, not by a shell: a value goes in double quotes, within
# which these characters cannot be written the same way by every Slurm.
SBATCH_UNSAFE = ('"', "\\")


def _next_number(directory: str) -> int:
    numbers = [0]
    try:
        for name in os.listdir(directory):
            head = name.split("-", 1)[0]
            if head.isdigit():
                numbers.append(int(head))
    except FileNotFoundError:
        pass
    return max(numbers) + 1


def slurm_time(seconds: float) -> str:
    """A time limit in Slurm's form, [D-]HH:MM:SS, rounded up to whole seconds."""
    seconds = math.ceil(seconds)
    days, rest = divmod(seconds, 86400)
    text = f"{rest // 3600:02d}:{rest % 3600 // 60:02d}:{rest % 60:02d}"
    return f"{days}-{text}" if days else text


def measured_durations(jobs: list[Job]) -> dict[tuple[str, int], float]:
    """The longest duration of the done jobs of each (program, D)."""
    longest: dict[tuple[str, int], float] = {}
    for job in jobs:
        if job.state == "done" and isinstance(job.result.get("duration_s"), (int, float)):
            key = job.program, job.dimension
            longest[key] = max(longest.get(key, 0.0), job.result["duration_s"])
    return longest


def task_time_limit(tasks: list[list[Job]], jobs: list[Job], job_time: float | None
                    ) -> tuple[float | None, str | None]:
    """#SBATCH --time for the longest task: the given time per job, or measured durations
    with a margin; None (and the reason) when some job's duration is unknown."""
    if job_time is not None:
        return max(len(task) for task in tasks) * job_time + TIME_SLACK_S, None
    longest = measured_durations(jobs)
    unknown = {(job.program, job.dimension) for task in tasks for job in task} - set(longest)
    if unknown:
        program, dimension = sorted(unknown)[0]
        return None, f"no job of {program} at D = {dimension} has run here yet to measure"
    return max(sum(longest[job.program, job.dimension] for job in task)
               for task in tasks) * TIME_MARGIN + TIME_SLACK_S, None


def sbatch_text(text: str, what: str) -> str:
    """`text` for a double-quoted value of an #SBATCH line, with % doubled (Slurm reads %A,
    %a ... in file names); an error naming `what` when it cannot be written so."""
    unsafe = [c for c in SBATCH_UNSAFE if c in text]
    if unsafe:
        raise CampaignError(f"{what} {text} holds {unsafe[0]!r}, which an #SBATCH line cannot "
                            "hold safely (sbatch reads those lines itself, not through a "
                            "shell, and Slurm versions read quotes and backslashes there "
                            "differently): use a path without it for a Slurm export")
    return text.replace("%", "%%")


def check_slurm(campaign: Campaign) -> None:
    """Refuses, before anything is written, a campaign whose export could not be written into
    #SBATCH lines."""
    sbatch_text(os.path.join(campaign.directory, EXPORTS), "the campaign directory")


def job_name(directory: str) -> str:
    """A Slurm job name from the campaign directory's name: letters, digits, . _ - only."""
    name = "".join(c if c.isascii() and (c.isalnum() or c in "._-") else "_"
                   for c in os.path.basename(directory))
    return f"aviary-{name}"


def expected_durations(campaign: Campaign, jobs: list[Job], order: list[Job]
                       ) -> tuple[list[float], int]:
    """The seconds each job of `order` is expected to take, and how many of them come from
    measurements: the mean duration of the done jobs of the same program, test and D; else
    the plan's estimate, scaled by how the done jobs of the program compared with theirs;
    else the plan's estimate alone."""
    cost = plan.job_costs(campaign)

    def estimate(job: Job) -> float:
        return cost(job) / 1e9 + START_S

    measured: dict[tuple[str, int, int], list[float]] = {}
    scale: dict[str, tuple[float, float]] = {}
    for job in jobs:
        duration = job.result.get("duration_s") if job.state == "done" else None
        if isinstance(duration, (int, float)) and not isinstance(duration, bool):
            measured.setdefault((job.program, job.test, job.dimension), []).append(duration)
            ran, estimated = scale.get(job.program, (0.0, 0.0))
            scale[job.program] = ran + duration, estimated + estimate(job)
    durations: list[float] = []
    from_measurements = 0
    for job in order:
        same = measured.get((job.program, job.test, job.dimension))
        if same:
            durations.append(sum(same) / len(same))
            from_measurements += 1
        elif job.program in scale:
            ran, estimated = scale[job.program]
            durations.append(estimate(job) * ran / estimated)
        else:
            durations.append(estimate(job))
    return durations, from_measurements


def pack(durations: Sequence[float], target: float) -> tuple[list[int], int]:
    """Bounds of array tasks over jobs in the given order: consecutive jobs until a task
    would exceed `target` seconds; a job expected to take `target` or longer runs alone.
    Returns the bounds and how many jobs run alone."""
    bounds, total, alone = [0], 0.0, 0
    for index, duration in enumerate(durations):
        if duration >= target:
            if index > bounds[-1]:
                bounds.append(index)
            bounds.append(index + 1)
            total, alone = 0.0, alone + 1
            continue
        if index > bounds[-1] and total + duration > target:
            bounds.append(index)
            total = 0.0
        total += duration
    if bounds[-1] != len(durations):
        bounds.append(len(durations))
    return bounds, alone


def default_task_time(work: float) -> float:
    """The expected seconds of jobs per task without --task-time, for `work` seconds of
    jobs in all."""
    return max(MIN_TASK_TIME_S, min(TASK_TIME_S, work / SPREAD_TASKS))


def packing(campaign: Campaign, jobs: list[Job], ready: list[Job], jobs_per_task: int | None,
            task_time: float | None) -> tuple[list[int], str]:
    """The array's task bounds over `ready` and a sentence on how they were chosen."""
    if jobs_per_task is not None:
        bounds = list(range(0, len(ready), jobs_per_task)) + [len(ready)]
        return bounds, f"{jobs_per_task} jobs per task, as --jobs-per-task gives"
    durations, from_measurements = expected_durations(campaign, jobs, ready)
    chosen = task_time or default_task_time(sum(durations))
    target = chosen
    bounds, alone = pack(durations, target)
    while len(bounds) - 1 > MAX_ARRAY_TASKS:
        target *= 1.25  # longer tasks, to stay under the array's size limit
        bounds, alone = pack(durations, target)
    source = (f"--task-time {duration_text(task_time)}" if task_time else
              f"the default {duration_text(TASK_TIME_S)}" if chosen == TASK_TIME_S else
              f"the default {duration_text(TASK_TIME_S)} shortened to {duration_text(chosen)}, "
              f"so that the {duration_text(sum(durations))} of work spreads over up to "
              f"{SPREAD_TASKS} tasks")
    if target != chosen:
        source += (f", raised to {duration_text(target)} to keep the array under "
                   f"{MAX_ARRAY_TASKS + 1} tasks")
    basis = ("measured here" if from_measurements == len(ready) else
             "estimated by the plan" if from_measurements == 0 else
             f"measured here for {from_measurements} and estimated by the plan for the others")
    longest = max(durations)
    return bounds, (f"packed by expected time: about {duration_text(target)} of jobs per task "
                    f"({source})"
                    f", durations {basis}, the longest {longest:.2f} s"
                    + (f"; {alone} jobs expected to take that long or longer run alone"
                       if alone else ""))


def _ready(pending: list[Job]) -> tuple[list[Job], list[Job]]:
    """Writes job.json of every pending job that is not running elsewhere; returns those."""
    ready: list[Job] = []
    elsewhere: list[Job] = []
    for job in pending:
        tree.job_directory(job)
        try:
            lock = lock_job(job.path(files.JOB_FILE))
        except Busy:
            elsewhere.append(job)
            continue
        try:
            files.prepare(job, lock)
        finally:
            os.close(lock)
        ready.append(job)
    return ready, elsewhere


def _write_export(final: str, contents: dict[str, tuple[str, int]]) -> None:
    """Writes the files into a temporary directory renamed into place, read-only."""
    temporary = f"{final}.tmp{os.getpid()}"
    try:
        os.makedirs(temporary)
        for name, (text, mode) in contents.items():
            path = os.path.join(temporary, name)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
            os.chmod(path, mode)
        with shielded():
            os.rename(temporary, final)
    finally:
        with shielded():
            shutil.rmtree(temporary, ignore_errors=True)


def _checked(job: Job) -> str:
    """What run-job checks the program against: its binary's SHA-256, or for a program of
    one's own the count of its command's words and the digest of their files."""
    if job.prefix is None:
        return job.binary_sha256
    return f"{len(job.prefix)}:{job.binary_sha256}"


def job_line(env: str, run_job: str, job: Job) -> str:
    """A job's line: run-job under exactly the job's environment (env -i), every word quoted
    for the shell."""
    assignments = [f"{name}={value}" for name, value in sorted(job.environment.items())]
    return shlex.join([env, "-i", *assignments, run_job, job.workdir, job.identity_sha256,
                       _checked(job), job.log_name] + job.command) + "\n"


def export(campaign: Campaign, jobs: list[Job], order: list[Job], kind: str, out: Output,
           jobs_per_task: int | None = None, job_time: float | None = None,
           throttle: int | None = None, task_time: float | None = None) -> int:
    """Writes an export of the jobs not yet done, in `order` (longest first)."""
    if kind == "slurm":
        check_slurm(campaign)
    pending = [job for job in order if job.state not in ("done", "running")]
    ready, elsewhere = _ready(pending)
    if elsewhere:
        out.write(f"{len(elsewhere)} jobs are running elsewhere and are not exported\n")
    if not ready:
        out.write("nothing to export: every job is done or running\n")
        return 0
    parent = os.path.join(campaign.directory, EXPORTS)
    os.makedirs(parent, exist_ok=True)
    number = _next_number(parent)
    final = os.path.join(parent, f"{number:03d}-{kind}")
    run_job = os.path.join(final, "run-job")
    listing = os.path.join(final, "jobs")
    # Its path, not where a link leads: a link may be a multi-call binary reading its name.
    env = os.path.abspath(shutil.which("env") or "/usr/bin/env")
    lines = "".join(job_line(env, run_job, job) for job in ready)
    contents = {"run-job": (RUN_JOB, 0o555), "jobs": (lines, 0o444)}
    record = f"aviary campaign {shlex.quote(campaign.file)} --record"
    if kind == "gnu-parallel":
        _write_export(final, contents)
        out.write(f"{len(ready)} jobs written to {listing}\nrun them with\n"
                  f"  parallel --sshloginfile HOSTS < {shlex.quote(listing)}\n"
                  f"(or `parallel -j N < {shlex.quote(listing)}` here), then record them with\n"
                  f"  {record}\n")
        return 0

    bounds, how = packing(campaign, jobs, ready, jobs_per_task, task_time)
    tasks = [ready[bounds[i]:bounds[i + 1]] for i in range(len(bounds) - 1)]
    if len(tasks) > MAX_ARRAY_TASKS:
        raise CampaignError(f"--jobs-per-task {jobs_per_task} makes {len(tasks)} array tasks; "
                            f"at most {MAX_ARRAY_TASKS} are written (give at least "
                            f"{math.ceil(len(ready) / MAX_ARRAY_TASKS)})")
    limit, unknown = task_time_limit(tasks, jobs, job_time)
    script = os.path.join(final, "array.sh")
    contents["array.sh"] = (ARRAY.format(
        name=job_name(campaign.directory), last_task=len(tasks) - 1,
        throttle=f"%{throttle}" if throttle else "",
        time=f"#SBATCH --time={slurm_time(limit)}\n" if limit is not None else "",
        output=sbatch_text(final, "the campaign directory"),
        number=number, directory=shlex.quote(campaign.directory), count=len(ready),
        list=shlex.quote(listing), list_quoted=shlex.quote(listing), tasks=len(tasks),
        packing=how, bounds=" ".join(map(str, bounds))), 0o555)
    _write_export(final, contents)
    most = max(len(task) for task in tasks)
    tasks_text = f"{len(tasks)} array task" + ("s" if len(tasks) != 1 else "")
    out.write(f"{len(ready)} jobs in {tasks_text} of up to {most}, {how}"
              + (f"; time limit {slurm_time(limit)} per task" if limit is not None else
                 f"; no time limit written ({unknown}: give --job-time SECONDS)")
              + f": submit with\n  sbatch {shlex.quote(script)}\nthen record them with\n"
              f"  {record}\n")
    return 0
