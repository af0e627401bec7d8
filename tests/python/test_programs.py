"""What the campaign knows of each program (aviary/programs.py) against the programs
themselves: the keywords their help lists, the echo of every option and log keyword (all of
them at once, as many as the log registry holds), the ranges of the integer options, the log
file name and the initial evaluations."""

import os
import re
import subprocess

import pytest

from aviary.commands.programs import BUDGET_KEYWORD, INT32, PROGRAMS, REAL, initial_evaluations
from log_oracle import iter_records

NAMES = sorted(PROGRAMS)

# Every option's default, as the programs' option tables define them.
DEFAULTS = {
    "osprey": {"c1": 2.0, "c2": 2.0, "ws": 0.9, "we": 0.4, "vm": 40.0, "dl": 0.000005,
               "dh": 0.25},
    "kestrel": {"k": 10, "st": 5, "ts": 2, "c1_TVAC_s": 2.5, "c1_TVAC_e": 0.0,
                "c2_TVAC_s": 0.0, "c2_TVAC_e": 2.5, "c1_TVIW": 1.0, "c2_TVIW": 1.0,
                "c1_cPSO": 2.0, "c2_cPSO": 0.0, "c1_sPSO": 0.0, "c2_sPSO": 2.0,
                "cr_QSO": 100.0, "p_modBB": 0.0, "ps_modBB": 0.0, "pe_modBB": 1.0, "ws": 0.9,
                "we": 0.4, "vm": 100.0},
    "heron": {"c1": 2.0, "ws": 0.9, "we": 0.4, "vm": 40.0, "g": 5},
}


def run(bin_dir, directory, program, *args):
    return subprocess.run([os.path.join(bin_dir, program), *args], cwd=directory,
                          capture_output=True, text=True, timeout=60)


def help_text(bin_dir, directory, program):
    """What --help prints (on standard error; the program opens its log first)."""
    return run(bin_dir, directory, program, "--help").stderr


def help_keywords(bin_dir, directory, program):
    """The option and the log keywords that --help lists."""
    text = help_text(bin_dir, directory, program)
    options = re.findall(r"^  (\S+) VALUE", text, re.M)
    log = text.split("log keywords")[1].split(":\n", 1)[1].split("\n")[0].split()
    return options, log


@pytest.mark.parametrize("program", NAMES)
def test_help_lists_exactly_the_known_keywords(bin_dir, tmp_path, program):
    options, log = help_keywords(bin_dir, tmp_path, program)
    assert sorted(options) == sorted(list(PROGRAMS[program]["options"]) + ["seed", BUDGET_KEYWORD])
    assert sorted(log) == sorted(PROGRAMS[program]["log"])


@pytest.mark.parametrize("program", NAMES)
def test_defaults(bin_dir, tmp_path, program):
    """The help shows the value each parameter holds at start, that is its default."""
    text = help_text(bin_dir, tmp_path, program)
    shown = dict(re.findall(r"^  (\S+) VALUE .*default (\S+)$", text, re.M))
    assert {name: float(shown[name]) for name in DEFAULTS[program]} == DEFAULTS[program]
    assert sorted(DEFAULTS[program]) == sorted(PROGRAMS[program]["options"])


# How each program echoes the value of an integer option: kestrel as a real, heron as an integer.
INTEGER_ECHO = {"kestrel": "%f", "heron": "%d"}


@pytest.mark.parametrize("program", NAMES)
def test_every_keyword_is_taken_and_echoed(bin_dir, identity_data, program):
    """Each option with an in-range value and each log keyword, one process for all."""
    args = ["1", "10", "2", "0", "1"]
    shown = []  # each value as the echo prints it
    for name, kind in PROGRAMS[program]["options"].items():
        value = 1.5 if kind == REAL else max(kind[0], min(kind[1], 2))
        args += [name, str(value)]
        shown.append(f"{value:f}" if kind == REAL else INTEGER_ECHO[program] % value)
    args += PROGRAMS[program]["log"]
    done = run(bin_dir, identity_data, program, *args)
    assert done.returncode == 0, done.stdout
    echoes = [line for line in done.stdout.split("\n") if line.startswith("Optional ")]
    parameters = re.findall(r"^Optional parameter \w+: (.*)$", done.stdout, re.M)
    added = re.findall(r"^Optional log add '(\w+)'", done.stdout, re.M)
    assert parameters == shown  # one echo per option, in the order given
    assert len(echoes) == len(parameters) + len(added)
    assert [a.lower() for a in added] == PROGRAMS[program]["log"]  # in the order given
    # Every keyword fits in the registry (kestrel's is full with them): a record holds them all.
    run_index, first = next(iter_records(os.path.join(identity_data,
                                                      PROGRAMS[program]["log_file"])))
    assert run_index == 0 and len(first) == len(PROGRAMS[program]["log"])


def range_cases():
    for program in NAMES:
        for name, kind in PROGRAMS[program]["options"].items():
            if kind == REAL:
                yield program, name, "inf", True
                yield program, name, "nan", False
                continue
            low, high = kind
            yield program, name, str(low), True
            yield program, name, str(high), True
            yield program, name, "nan", False
            if low > INT32[0]:
                yield program, name, str(low - 1), False
            yield program, name, str(high + 1), False


@pytest.mark.parametrize("program,name,value,taken", list(range_cases()),
                         ids=lambda v: str(v))
def test_option_ranges(bin_dir, identity_data, program, name, value, taken):
    """A value taken is echoed (kestrel's largest k then fails to allocate, status 8); one
    refused ends the program with its message and status 160."""
    done = run(bin_dir, identity_data, program, "1", "10", "1", "0", "1", name, value)
    if taken:
        assert done.stdout.startswith("Optional parameter "), done.stdout
        assert done.returncode in (0, 8), done.stdout
    else:
        assert done.returncode == 160, done.stdout
        assert re.fullmatch(r"BAD ARGUMENTS \(\w+ = " + re.escape(value) + r"\)", done.stdout)


@pytest.mark.parametrize("program", NAMES)
def test_initial_evaluations_are_the_smallest_budget(bin_dir, identity_data, program):
    least = initial_evaluations(program, 3, 10)
    for budget, status in [(least, 0), (least - 1, 160)]:
        done = run(bin_dir, identity_data, program, "1", "10", "3", "2", "1",
                   BUDGET_KEYWORD, str(budget), "fevals")
        assert done.returncode == status, (budget, done.stdout)
