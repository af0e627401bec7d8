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

from . import jobs as files
from . import tree
from .interrupts import shielded
from .locks import Busy, lock_job
from .settings import CampaignError

EXPORTS = "exports"
MAX_ARRAY_TASKS = 999  # arrays stay under 1000 tasks, the usual MaxArraySize
TIME_MARGIN = 2  # a task's time limit is this many times its jobs' measured durations...
TIME_SLACK_S = 60  # ...plus this much for starting and stopping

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
exit "$code"
"""

ARRAY = r"""#!/bin/bash
#SBATCH --job-name={name}
#SBATCH --array=0-{last_task}{throttle}
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
{time}#SBATCH --output={output}
# Export {number} of the campaign {directory}: the {count} jobs of {list}, {per_task} per
# array task, run one after another; a task exits non-zero when one of its programs failed.
set -u
list={list_quoted}
jobs={count}
per_task={per_task}
task=${{SLURM_ARRAY_TASK_ID:-}}
case $task in
  ''|*[!0-9]*) echo "aviary: not a task of this array (SLURM_ARRAY_TASK_ID='$task')" >&2; exit 2;;
esac
first=$((10#$task * per_task))
if [ "$first" -ge "$jobs" ]; then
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
done < <(sed -n "$((first + 1)),$((first + per_task))p" "$list")
exit "$failed"
"""


def _next_number(directory):
    numbers = [0]
    try:
        for name in os.listdir(directory):
            head = name.split("-", 1)[0]
            if head.isdigit():
                numbers.append(int(head))
    except FileNotFoundError:
        pass
    return max(numbers) + 1


def clock(seconds):
    seconds = math.ceil(seconds)
    days, rest = divmod(seconds, 86400)
    text = f"{rest // 3600:02d}:{rest % 3600 // 60:02d}:{rest % 60:02d}"
    return f"{days}-{text}" if days else text


def measured_durations(jobs):
    """The longest duration of the done jobs of each (program, D)."""
    longest = {}
    for job in jobs:
        if job.state == "done" and isinstance(job.result.get("duration_s"), (int, float)):
            key = job.program, job.dimension
            longest[key] = max(longest.get(key, 0.0), job.result["duration_s"])
    return longest


def task_time(tasks, jobs, job_time):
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


def _ready(pending):
    """Writes job.json of every pending job that is not running elsewhere; returns those."""
    ready, elsewhere = [], []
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


def _write_export(final, contents):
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


def _checked(job):
    """What run-job checks the program against: its binary's SHA-256, or for a program of
    one's own the count of its command's words and the digest of their files."""
    if job.prefix is None:
        return job.binary_sha256
    return f"{len(job.prefix)}:{job.binary_sha256}"


def export(campaign, jobs, order, kind, out, jobs_per_task=None, job_time=None, throttle=None):
    """Writes an export of the jobs not yet done, in `order` (longest first)."""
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
    lines = "".join(shlex.join([run_job, job.workdir, job.identity_sha256, _checked(job),
                                job.log_name] + job.command) + "\n" for job in ready)
    contents = {"run-job": (RUN_JOB, 0o555), "jobs": (lines, 0o444)}
    record = f"aviary campaign {shlex.quote(campaign.file)} --record"
    if kind == "gnu-parallel":
        _write_export(final, contents)
        out.write(f"{len(ready)} jobs written to {listing}\nrun them with\n"
                  f"  parallel --sshloginfile HOSTS < {shlex.quote(listing)}\n"
                  f"(or `parallel -j N < {shlex.quote(listing)}` here), then record them with\n"
                  f"  {record}\n")
        return 0

    per_task = jobs_per_task or math.ceil(len(ready) / MAX_ARRAY_TASKS)
    tasks = [ready[i:i + per_task] for i in range(0, len(ready), per_task)]
    if len(tasks) > MAX_ARRAY_TASKS:
        raise CampaignError(f"--jobs-per-task {per_task} makes {len(tasks)} array tasks; "
                            f"at most {MAX_ARRAY_TASKS} are written (give at least "
                            f"{math.ceil(len(ready) / MAX_ARRAY_TASKS)})")
    limit, unknown = task_time(tasks, jobs, job_time)
    script = os.path.join(final, "array.sh")
    contents["array.sh"] = (ARRAY.format(
        name=f"aviary-{os.path.basename(campaign.directory)}", last_task=len(tasks) - 1,
        throttle=f"%{throttle}" if throttle else "",
        time=f"#SBATCH --time={clock(limit)}\n" if limit is not None else "",
        output=os.path.join(final, "task-%A_%a.out"), number=number,
        directory=campaign.directory, count=len(ready), list=listing,
        list_quoted=shlex.quote(listing), per_task=per_task), 0o555)
    _write_export(final, contents)
    out.write(f"{len(ready)} jobs in {len(tasks)} array tasks of up to {per_task}"
              + (f", time limit {clock(limit)} per task" if limit is not None else
                 f"; no time limit written ({unknown}: give --job-time SECONDS)")
              + f": submit with\n  sbatch {shlex.quote(script)}\nthen record them with\n"
              f"  {record}\n")
    return 0
