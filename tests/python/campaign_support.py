"""Helpers for the campaign tests: campaign files, the command line, manifests, and a bin
directory whose programs note every process they start."""

import csv
import json
import math
import os
import subprocess
import time


def toml_value(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        if math.isnan(value):
            return "nan"
        if math.isinf(value):
            return "inf" if value > 0 else "-inf"
        return repr(value)
    if isinstance(value, (int,)):
        return str(value)
    if isinstance(value, str):
        return json.dumps(value)
    return "[" + ", ".join(toml_value(v) for v in value) + "]"


def campaign_text(settings):
    """TOML for a dict of settings; dict values become tables, written last."""
    lines = [f"{key} = {toml_value(value)}" for key, value in settings.items()
             if not isinstance(value, dict)]
    for key, table in settings.items():
        if isinstance(table, dict):
            lines.append(f"[{key}]")
            lines += [f"{k} = {toml_value(v)}" for k, v in table.items()]
    return "\n".join(lines) + "\n"


def small_settings(data, bin_dir, **changes):
    settings = {"seed": 7, "programs": ["osprey", "kestrel"], "tests": "1,4",
                "dimensions": [10], "population": 4, "iterations": 15, "runs": 2,
                "data": data, "bin": bin_dir}
    settings.update(changes)
    return {k: v for k, v in settings.items() if v is not None}


def write_campaign(path, settings):
    path.write_text(campaign_text(settings))
    return str(path)


def run_cli(aviary_command, *args, **kwargs):
    kwargs.setdefault("timeout", 120)
    return subprocess.run(aviary_command + list(args), capture_output=True, text=True, **kwargs)


def manifest(directory):
    with open(os.path.join(directory, "jobs.csv"), newline="") as source:
        return list(csv.DictReader(source))


def log_name(program):
    return {"osprey": "output_ARPSO.txt", "kestrel": "output_HPSO.txt",
            "heron": "output_OLPSO.txt"}[program]


def logs_by_job(directory):
    """Every done job's log bytes, by job id."""
    return {row["id"]: (os.path.join(directory, row["workdir"], log_name(row["program"])))
            for row in manifest(directory) if row["state"] == "done"}


# A description is no run: it is passed through unnoted (and ungated).
DESCRIBED = 'case " $* " in *" --describe "*) exec {real} "$@";; esac\n'
NOTING_PROGRAM = """#!/bin/sh
""" + DESCRIBED + """echo "$$ $PWD" >> {runs}
exec {real} "$@"
"""


def noting_bin(directory, real_bin):
    """A bin directory whose osprey, kestrel and heron note "PID WORKDIR" in runs.log and
    then become the real program (same PID), and the real aviary-data."""
    os.makedirs(directory, exist_ok=True)
    runs = os.path.join(directory, "runs.log")
    for program in ("osprey", "kestrel", "heron"):
        path = os.path.join(directory, program)
        with open(path, "w") as out:
            out.write(NOTING_PROGRAM.format(runs=runs, real=os.path.join(real_bin, program)))
        os.chmod(path, 0o755)
    os.symlink(os.path.join(real_bin, "aviary-data"), os.path.join(directory, "aviary-data"))
    return directory


GATED_PROGRAM = """#!/bin/sh
""" + DESCRIBED + """echo "$$ $PWD" >> {runs}
i=1
while [ $i -le {free} ]; do
    if mkdir {tickets}/$i 2>/dev/null; then exec {real} "$@"; fi
    i=$((i + 1))
done
while [ -e {gate} ]; do sleep 0.05; done
exec {real} "$@"
"""


def gated_bin(directory, real_bin, free):
    """A bin directory like noting_bin's whose first `free` program processes run at once and
    every later one waits while the returned gate file exists, so that a test knows how many
    jobs are done and how many are running whatever the machine's speed."""
    noting_bin(directory, real_bin)
    tickets = os.path.join(directory, "tickets")
    gate = os.path.join(directory, "gate")
    os.makedirs(tickets)
    with open(gate, "w"):
        pass
    runs = os.path.join(directory, "runs.log")
    for program in ("osprey", "kestrel", "heron"):
        path = os.path.join(directory, program)
        with open(path, "w") as out:
            out.write(GATED_PROGRAM.format(runs=runs, free=free, tickets=tickets, gate=gate,
                                           real=os.path.join(real_bin, program)))
    return directory, gate


def noted_runs(bin_directory):
    """(pid, workdir) of every program process started through a noting bin."""
    try:
        with open(os.path.join(bin_directory, "runs.log")) as source:
            return [(int(pid), workdir) for pid, workdir in
                    (line.split(" ", 1) for line in source.read().splitlines())]
    except FileNotFoundError:
        return []


def alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as source:
            return source.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def wait_for(condition, timeout=60, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out after {timeout} s waiting for {condition}")
