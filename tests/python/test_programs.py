"""What each program's description tells the front end against what the program does: the
keywords and defaults its help lists, the echo of every option and log keyword (all of them at
once, as many as the log registry holds), the ranges of the integer options, the log file name
and the initial evaluations."""

import os
import re
import subprocess

import pytest

from aviary.commands import programs
from aviary.commands.programs import INT32, REAL
from log_oracle import iter_records

NAMES = sorted(programs.BUILT_IN)


def described(bin_dir, program):
    return programs.describe(os.path.join(bin_dir, program))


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
def test_help_lists_exactly_the_described_keywords(bin_dir, tmp_path, program):
    options, log = help_keywords(bin_dir, tmp_path, program)
    found = described(bin_dir, program)
    assert options == list(found.options) + [found.seed_keyword, found.budget_keyword]
    assert log == found.log_keywords


@pytest.mark.parametrize("program", NAMES)
def test_defaults(bin_dir, tmp_path, program):
    """The help shows the value each parameter holds at start, that is its default."""
    text = help_text(bin_dir, tmp_path, program)
    shown = dict(re.findall(r"^  (\S+) VALUE .*default (\S+)$", text, re.M))
    found = described(bin_dir, program)
    assert {name: float(shown[name]) for name in found.options} == found.option_defaults
    assert set(shown) - {found.budget_keyword} == set(found.options)


# How each program echoes the value of an integer option: kestrel as a real, heron as an integer.
INTEGER_ECHO = {"kestrel": "%f", "heron": "%d"}


@pytest.mark.parametrize("program", NAMES)
def test_every_keyword_is_taken_and_echoed(bin_dir, identity_data, program):
    """Each option with an in-range value and each log keyword, one process for all."""
    args = ["1", "10", "2", "0", "1"]
    shown = []  # each value as the echo prints it
    found = described(bin_dir, program)
    for name, kind in found.options.items():
        value = 1.5 if kind == REAL else max(kind[0], min(kind[1], 2))
        args += [name, str(value)]
        shown.append(f"{value:f}" if kind == REAL else INTEGER_ECHO[program] % value)
    args += found.log_keywords
    done = run(bin_dir, identity_data, program, *args)
    assert done.returncode == 0, done.stdout
    echoes = [line for line in done.stdout.split("\n") if line.startswith("Optional ")]
    parameters = re.findall(r"^Optional parameter \w+: (.*)$", done.stdout, re.M)
    added = re.findall(r"^Optional log add '(\w+)'", done.stdout, re.M)
    assert parameters == shown  # one echo per option, in the order given
    assert len(echoes) == len(parameters) + len(added)
    assert [a.lower() for a in added] == found.log_keywords  # in the order given
    # Every keyword fits in the registry (kestrel's is full with them): a record holds them all.
    run_index, first = next(iter_records(os.path.join(identity_data, found.log_file)))
    assert run_index == 0 and len(first) == len(found.log_keywords)


def range_cases():
    bin_dir = os.path.abspath(os.environ.get("AVIARY_BIN_DIR", os.path.join(
        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
        "build", "bin")))
    for program in NAMES:
        for name, kind in described(bin_dir, program).options.items():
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
    found = described(bin_dir, program)
    least = found.initial_evaluations(3, 10)
    for budget, status in [(least, 0), (least - 1, 160)]:
        done = run(bin_dir, identity_data, program, "1", "10", "3", "2", "1",
                   found.budget_keyword, str(budget), "fevals")
        assert done.returncode == status, (budget, done.stdout)
