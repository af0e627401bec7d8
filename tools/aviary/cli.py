"""Command line of the aviary front door."""

import argparse
import sys

from . import campaign

USAGE = """\
aviary: experiment bench for particle swarm optimisation

commands:
  aviary campaign FILE [-j N] [--export gnu-parallel|slurm]
      run (or resume) the campaign described by the TOML file FILE: every (program, test,
      dimension, run) as its own seeded job, in parallel, recorded in CAMPAIGN_DIR/jobs.csv

programs (in build/bin): osprey, kestrel, heron; tools: aviary-data, aviary-eval
"""


def main(argv):
    parser = argparse.ArgumentParser(prog="aviary", description=USAGE,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    run = commands.add_parser("campaign", help="run or resume a campaign",
                              description="Run or resume a campaign of seeded jobs.")
    run.add_argument("file", metavar="FILE", help="campaign file (TOML)")
    run.add_argument("-j", "--jobs", type=int, metavar="N",
                     help="jobs at once (default: all cores)")
    run.add_argument("--export", choices=["gnu-parallel", "slurm"],
                     help="write the jobs not yet done for another engine instead of running")
    args = parser.parse_args(argv)
    if args.command is None:
        parser.print_help()
        return 2
    if args.command == "campaign":
        if args.jobs is not None and args.jobs < 1:
            parser.error("-j takes a number of at least 1")
        try:
            return campaign.run(args.file, args.jobs, args.export)
        except campaign.CampaignError as error:
            print(f"aviary campaign: {error}", file=sys.stderr)
            return 2
    return 2
