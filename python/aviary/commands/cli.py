"""Command line of the aviary front door."""

import argparse
import importlib.metadata
import math
import os
import re
import sys

from . import campaign, interpreter, plainfiles
from .campaign.cluster import TASK_TIME_S
from .errors import AviaryError

# The checkout this package sits in (python/aviary/commands/cli.py), when it runs from one.
CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.realpath(__file__)))))

# The version is kept in one place, the project() line of CMakeLists.txt; an installed package
# carries it in its metadata (setup.py reads it from the same line).
CMAKE_LISTS = os.path.join(CHECKOUT, "CMakeLists.txt")


def version() -> str:
    try:
        with open(CMAKE_LISTS, encoding="utf-8") as lists:
            found = re.search(r"^project\(aviary VERSION ([0-9.]+)", lists.read(), re.MULTILINE)
    except OSError:
        found = None
    if found:
        return found.group(1)
    try:
        return importlib.metadata.version("aviary")
    except importlib.metadata.PackageNotFoundError:
        return f"(version unknown: no project line in {CMAKE_LISTS} and no installed metadata)"


USAGE = """\
aviary: experiment bench for particle swarm optimisation

commands:
  aviary campaign FILE [-j N] [--verify] [--keep] [--accept-binary] [--plan]
                       [--job-time-limit S]
                       [--export gnu-parallel|slurm [slurm options]] [--record]
      run (or resume) the campaign described by the TOML file FILE: every (program, test,
      dimension, run) as its own seeded job, in parallel, recorded in CAMPAIGN_DIR/jobs.csv
  aviary status CAMPAIGN_DIR
      what a campaign's jobs are doing, here or exported: done, failed by cause, running,
      pending, and the time left estimated from the measured durations
  aviary report CAMPAIGN_DIR [--out DIR] [--reference PROGRAM] [--alpha A] [-j N]
                [--checkpoints LIST] [--xscale log|linear]
      tables (CSV, Markdown, LaTeX), rank-sum tests, Friedman ranks and figures of the
      finished jobs at equal evaluation counts, put together in DIR/index.html (default
      DIR: CAMPAIGN_DIR/report)
  aviary export --format iohprofiler|csv CAMPAIGN_DIR OUT
      best-so-far errors per evaluation for IOHanalyzer (a folder per program in OUT), or
      one CSV row per log record (OUT a file, - for standard output)

programs (in build/bin): osprey, kestrel, heron; tools: aviary-data, aviary-eval
"""


def console() -> int:
    """The `aviary` command: main() on this process's arguments."""
    try:
        return main(sys.argv[1:])
    except KeyboardInterrupt:  # Ctrl-C before a command has set up its own handling
        return 130


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="aviary", description=USAGE,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version", version=f"aviary {version()}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    run = commands.add_parser(
        "campaign", help="run or resume a campaign",
        description="Run or resume a campaign of seeded jobs. Exit status: 0 every job done, "
                    "1 some job not done, 2 an error in the file or directory, 130/143/129 "
                    "interrupted by SIGINT/SIGTERM/SIGHUP.")
    run.add_argument("file", metavar="FILE", help="campaign file (TOML)")
    run.add_argument("-j", "--jobs", type=int, metavar="N",
                     help="jobs at once (default: the cores this process may use: its CPU "
                          "affinity, its control group's CPU quota, Slurm's allocation)")
    run.add_argument("--plan", action="store_true",
                     help="print the plan (jobs, evaluations, disk, cores) and stop")
    run.add_argument("--verify", action="store_true",
                     help="check every done job's log against its recorded SHA-256, not only "
                          "its size")
    run.add_argument("--keep", action="store_true",
                     help="leave done jobs whose logs changed as they are instead of running "
                          "them again")
    run.add_argument("--accept-binary", action="store_true",
                     help="accept done jobs made by another build of their program as "
                          "equivalent (recorded in done.json and jobs.csv)")
    run.add_argument("--record", action="store_true",
                     help="only record jobs that finished elsewhere; start none")
    run.add_argument("--job-time-limit", type=float, metavar="SECONDS",
                     help="stop a job running longer (SIGTERM, SIGKILL "
                          f"{campaign.STOP_GRACE_S:g} s later) and count it as failed (default: "
                          "job_time_limit of the file, else no limit)")
    run.add_argument("--export", choices=["gnu-parallel", "slurm"],
                     help="write the jobs not yet done for another engine instead of running")
    slurm = run.add_argument_group("slurm export")
    slurm.add_argument("--jobs-per-task", type=int, metavar="K",
                       help="jobs per array task (default: packed by expected time, see "
                            "--task-time)")
    slurm.add_argument("--task-time", type=float, metavar="SECONDS",
                       help="expected work per array task: consecutive jobs are packed up to "
                            f"it, a longer job runs alone (default {TASK_TIME_S:g})")
    slurm.add_argument("--job-time", type=float, metavar="SECONDS",
                       help="time one job takes at most, for #SBATCH --time (default: twice "
                            "the longest measured duration of done jobs)")
    slurm.add_argument("--throttle", type=int, metavar="N",
                       help="array tasks running at once (#SBATCH --array=...%%N)")
    watch = commands.add_parser(
        "status", help="the state of a campaign's jobs",
        description="Done, failed (grouped by cause), running and pending jobs of a campaign, "
                    "run here or exported, and the time left estimated from the measured "
                    "durations. Reads the campaign directory only.")
    watch.add_argument("directory", metavar="CAMPAIGN_DIR")
    report = commands.add_parser(
        "report", help="tables, tests and figures of a campaign",
        description="Tables, statistical tests, rankings and figures of a campaign's finished "
                    "jobs, compared at equal evaluation counts: at the budget (maxfevals), or "
                    "without one at the count every run reached when the programs spent "
                    "unequal evaluations. Marks against the reference: + significantly better "
                    "(smaller errors), \u2212 significantly worse, \u2248 no significant "
                    "difference.")
    report.add_argument("directory", metavar="CAMPAIGN_DIR")
    report.add_argument("--out", metavar="DIR", help="where to write (default CAMPAIGN_DIR/report)")
    report.add_argument("--reference", metavar="PROGRAM",
                        help="program the others are marked against (default: the first)")
    report.add_argument("--alpha", type=float, default=0.05,
                        help="significance level after Holm's correction (default 0.05)")
    report.add_argument("-j", "--jobs", type=int, metavar="N",
                        help="processes for reading and drawing (default: all cores)")
    report.add_argument("--checkpoints", metavar="LIST",
                        help="evaluation counts at which errors are tabled: fractions of the "
                             "budget in (0, 1] and whole counts above 1, separated by commas "
                             "(default 0.01,0.02,0.03,0.05,0.1,0.2,...,0.9,1)")
    report.add_argument("--xscale", choices=["log", "linear"], default="log",
                        help="evaluation axis of the convergence figures (default log; "
                             "linear for logs without fevals, whose axis counts iterations "
                             "from 0)")
    export = commands.add_parser(
        "export", help="results for other tools (IOHprofiler format, CSV)",
        description="Export the finished jobs' errors: --format iohprofiler writes OUT/PROGRAM/"
                    "IOHprofiler_f<T>.info and data_f<T>/IOHprofiler_f<T>_DIM<D>.dat (needs "
                    "fevals in the logs); --format csv writes one row per log record.")
    export.add_argument("--format", required=True, choices=["iohprofiler", "csv"])
    export.add_argument("directory", metavar="CAMPAIGN_DIR")
    export.add_argument("out", metavar="OUT")
    args = parser.parse_args(argv)
    if args.command is None:
        parser.print_help()
        return 2
    if args.command == "campaign":
        if args.jobs is not None and args.jobs < 1:
            parser.error("-j takes a number of at least 1")
        if args.record and args.export:
            parser.error("--record records what ran elsewhere; it does not go with --export")
        if args.plan and (args.record or args.export):
            parser.error("--plan prints the plan and stops; it does not go with --record or "
                         "--export")
        if args.job_time_limit is not None and not 0 < args.job_time_limit < math.inf:
            parser.error("--job-time-limit takes a positive number of seconds")
        slurm_options = {"--jobs-per-task": args.jobs_per_task, "--job-time": args.job_time,
                         "--throttle": args.throttle, "--task-time": args.task_time}
        for name, value in slurm_options.items():
            if value is not None and args.export != "slurm":
                parser.error(f"{name} goes with --export slurm")
            if value is not None and not 0 < value < math.inf:
                parser.error(f"{name} takes a positive number")
        if args.jobs_per_task is not None and args.task_time is not None:
            parser.error("--jobs-per-task and --task-time are two ways to pack: give one")
        try:
            return campaign.run(args.file, campaign.Options(
                workers=args.jobs, export=args.export, record=args.record, verify=args.verify,
                keep=args.keep, accept_binary=args.accept_binary,
                jobs_per_task=args.jobs_per_task, job_time=args.job_time,
                throttle=args.throttle, task_time=args.task_time, plan_only=args.plan,
                job_time_limit=args.job_time_limit),
                hold_signals=True)
        except (campaign.CampaignError, plainfiles.Unsafe) as error:
            print(f"aviary campaign: {error}", file=sys.stderr)
            return 2
        except OSError as error:  # a full disk, say; the programs have been stopped
            name = error.filename2 or error.filename  # a rename's target, else the file
            where = f"{name}: " if name else ""
            print(f"aviary campaign: cannot go on: {where}{error.strerror or error}; jobs not "
                  "recorded as done run again at the next start", file=sys.stderr)
            return 2
    if args.command == "status":
        from .campaign import status as state
        try:
            return state.run(args.directory, sys.stdout)
        except AviaryError as error:
            print(f"aviary status: {error}", file=sys.stderr)
            return 2
    if args.command == "report":
        if args.jobs is not None and args.jobs < 1:
            parser.error("-j takes a number of at least 1")
        if not 0 < args.alpha < 1:
            parser.error("--alpha takes a level between 0 and 1")
        status = interpreter.ensure("report", argv)
        if status is not None:
            return status
        from . import report
        try:
            checkpoints = (report.parse_checkpoints(args.checkpoints)
                           if args.checkpoints is not None else None)
            return report.run(args.directory, args.out, args.reference, args.alpha, args.jobs,
                              checkpoints, args.xscale)
        except AviaryError as error:
            print(f"aviary report: {error}", file=sys.stderr)
            return 2
    if args.command == "export":
        from . import export
        try:
            return export.run(args.format, args.directory, args.out)
        except AviaryError as error:
            print(f"aviary export: {error}", file=sys.stderr)
            return 2
    return 2
