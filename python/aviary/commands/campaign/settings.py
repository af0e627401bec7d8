"""The campaign file (TOML): reading it and checking every value as the programs will, so that
a setting a program would refuse (or silently change) is an error before anything is written.
"""

import math
import os
import re
import tomllib
from collections.abc import Iterable, Sequence
from dataclasses import dataclass, field
from typing import Any

from ..programs import (BUILT_IN, INT32, OWN_INITIALISATION, REAL, DescriptionError, OptionKind,
                        Program, describe, evaluate, formula_text, tool_suite, use_suite)
from . import external as own
from .errors import CampaignError, plain_text
from .external import External

# The checkout: this file is python/aviary/commands/campaign/settings.py in it.
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.realpath(__file__))))))
DEFAULT_LOG = ["gbestcf", "fevals"]
REQUIRED_LOG = "gbestcf"  # the final error, and everything the report computes, come from it
TOP_LEVEL_KEYS = {"seed", "programs", "tests", "dimensions", "population", "iterations", "runs",
                  "budget", "log", "data", "bin", "directory", "environment",
                  "job_time_limit"}
PER_PROGRAM_KEYS = {"log", "population", "iterations"}  # besides the program's own options

# The programs read a budget as a real number: every whole number up to 2^53 exactly.
LARGEST_BUDGET = 2**53
# The most jobs a campaign plans (programs × tests × dimensions × runs), checked before any
# is made: each takes memory, a directory and a row of the manifest.
MOST_JOBS = 1_000_000


def _describe(value: object) -> str:
    return repr(value) if isinstance(value, str) else str(value)


def whole_number(value: object, key: str, low: int, high: int, why: str = "") -> int:
    """An integer setting within [low, high]; TOML floats and booleans are refused."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise CampaignError(f"{key}: {_describe(value)} is not a whole number")
    if not low <= value <= high:
        raise CampaignError(f"{key}: {value} is outside {low}..{high}{why}")
    return value


def repeated(items: Iterable[object]) -> object:
    """The first item that comes again, or None."""
    seen = set()
    for item in items:
        if item in seen:
            return item
        seen.add(item)
    return None


TWICE_IN_GRID = "each entry would run its jobs twice and count in the report twice"
TWICE_IN_LOG = "a program writes each item once"


def _no_repeats(items: Iterable[object], key: str, written: str | None = None,
                why: str = TWICE_IN_GRID) -> None:
    twice = repeated(items)
    if twice is not None:
        where = f" ({written})" if written is not None else ""
        raise CampaignError(f"{key}: {_describe(twice)} is listed twice{where}; {why}")


NOT_A_TEST = "tests: {} is not a test number 1..15"


def parse_tests(value: object, tests_taken: range) -> list[int]:
    """Test numbers from "1-15", "1,3,5-7", a list or a single number, in increasing order."""
    items: list[Any]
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
                    low, high = int(first), int(last)
                    if low > high:
                        raise CampaignError(f"tests: {part!r} is an empty range (write the "
                                            "smaller number first)")
                    for end in (low, high):  # before the range is made
                        if end not in tests_taken:
                            raise CampaignError(NOT_A_TEST.format(end) + f" (in {part!r})")
                    items += list(range(low, high + 1))
                else:
                    items.append(int(part))
            except ValueError:
                raise CampaignError(f"tests: cannot read {part!r} (write e.g. \"1-15\" or "
                                    f"\"1,3,5-7\")") from None
    else:
        raise CampaignError("tests: give a range such as \"1-15\" or a list of numbers")
    if not items:
        raise CampaignError("tests: the list is empty")
    for test in items:
        if not isinstance(test, int) or isinstance(test, bool) or test not in tests_taken:
            raise CampaignError(NOT_A_TEST.format(_describe(test)))
    _no_repeats(items, "tests", value if isinstance(value, str) else None)
    return sorted(items)


def _either(values: tuple[int, ...]) -> str:
    """"10, 30, 50 or 100"."""
    words = [str(value) for value in values]
    return words[0] if len(words) == 1 else f"{', '.join(words[:-1])} or {words[-1]}"


def parse_dimensions(value: object, taken: tuple[int, ...]) -> list[int]:
    """The campaign's dimensions, each one that the programs take."""
    items = [value] if isinstance(value, int) and not isinstance(value, bool) else value
    if not isinstance(items, list) or not items:
        raise CampaignError(f"dimensions: give a list of {_either(taken)}")
    for dimension in items:
        if isinstance(dimension, bool) or not isinstance(dimension, int) \
                or dimension not in taken:
            raise CampaignError(f"dimensions: {_describe(dimension)} is not {_either(taken)}")
    _no_repeats(items, "dimensions")
    return sorted(items)


_VARIABLE = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")

# Variables that change what the programs compute or which code they run (GLIBC_TUNABLES
# chooses the variants of the C library's exp, log, pow, sin and cos, which may differ in the
# last place; LD_PRELOAD puts libraries before the program's own, a sanitizer's runtime or
# another libm; the sanitizers' options say how such a runtime behaves): when set where the
# campaign starts, every job takes them as if the campaign file named them, so that a campaign
# started under them computes what a program started there would, and they are part of the
# jobs' identity.
RESULT_VARIABLES = ("GLIBC_TUNABLES", "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                    "LSAN_OPTIONS")


def parse_environment(value: object) -> list[str]:
    """The names of the variables the jobs take from the environment the campaign is started
    in (every job runs with those and the runner's own, and no other): those named, then those
    of RESULT_VARIABLES that are set."""
    if not isinstance(value, list) or not all(isinstance(name, str) for name in value):
        raise CampaignError("environment: give a list of variable names, e.g. "
                            "[\"PYTHONPATH\"]")
    for name in value:
        if not _VARIABLE.match(name):
            raise CampaignError(f"environment: {name!r} is not a variable name (letters, "
                                "digits and _, not starting with a digit)")
        if name in os.environ:
            plain_text(os.environ[name], f"environment: the value of {name}")
    _no_repeats(value, "environment", why="a variable is passed once")
    carried = [name for name in RESULT_VARIABLES if name in os.environ and name not in value]
    for name in carried:
        plain_text(os.environ[name], f"the value of {name}")
    return list(value) + carried


def parse_programs(value: object) -> list[str]:
    items = [value] if isinstance(value, str) else value
    if not isinstance(items, list) or not items:
        raise CampaignError(f"programs: give a list of programs ({', '.join(BUILT_IN)})")
    for program in items:
        if not isinstance(program, str) or program not in BUILT_IN:
            raise CampaignError(f"programs: unknown program {_describe(program)} "
                                f"(one of {', '.join(BUILT_IN)})")
    _no_repeats(items, "programs")
    return list(items)


def option_text(program: str, keyword: str, value: object, kind: OptionKind) -> str:
    """An option's value as its program will read it, or an error where the program would
    refuse it or change it: reals exactly (NaN refused, infinities taken), integer options
    as whole numbers within their range (the program truncates, so 2.5 would become 2)."""
    where = f"[{program}] {keyword}"
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise CampaignError(f"{where}: {_describe(value)} is not a number")
    if isinstance(value, float) and math.isnan(value):
        raise CampaignError(f"{where}: nan is refused by {program} (not a number)")
    if kind == REAL:
        return repr(value) if isinstance(value, float) else str(value)
    assert not isinstance(kind, str), f"an option kind that is neither {REAL} nor a range"
    low, high = kind
    if isinstance(value, float) and math.isfinite(value):
        if value != math.trunc(value):
            raise CampaignError(f"{where}: {value} is not a whole number ({program} would cut "
                                f"it to {math.trunc(value)})")
        value = int(value)
    if not low <= value <= high:
        raise CampaignError(f"{where}: {value} is outside {low}..{high}, which {program} "
                            "refuses")
    return str(value)


_BUDGET_TOKEN = re.compile(r"\s*(?:(\d+)|(D)|([*+]))")


@dataclass(frozen=True)
class Budget:
    """An evaluation budget per job: a whole number, or a sum of products of whole numbers
    and D such as "10000*D"."""
    text: str
    terms: tuple[tuple[int | str, ...], ...]  # products, each of factors (ints or "D")

    def at(self, dimension: int) -> int:
        """The budget at D; any value above LARGEST_BUDGET is given as LARGEST_BUDGET + 1, so
        that no expression makes numbers too large to work with."""
        total = 0
        for term in self.terms:
            product = 1
            for factor in term:
                product = min(product * (factor if isinstance(factor, int) else dimension),
                              LARGEST_BUDGET + 1) if product else 0
            total = min(total + product, LARGEST_BUDGET + 1)
        return total


def parse_time_limit(value: object, where: str = "job_time_limit") -> float:
    """Seconds a job may run: a positive finite number."""
    if isinstance(value, bool) or not isinstance(value, (int, float)) \
            or not 0 < value < math.inf:
        raise CampaignError(f"{where}: {_describe(value)} is not a positive number of seconds")
    return float(value)


def parse_budget(value: object) -> Budget:
    if isinstance(value, int) and not isinstance(value, bool):
        return Budget(str(value), ((value,),))
    if not isinstance(value, str):
        raise CampaignError(f"budget: {_describe(value)} is neither a whole number nor an "
                            "expression in D such as \"10000*D\"")
    bad = CampaignError(f"budget: cannot read {value!r}: write whole numbers and D joined by * "
                        "and +, e.g. \"10000*D\"")
    terms: list[tuple[int | str, ...]] = []
    factors: list[int | str] = []
    expect_factor, position = True, 0
    text = value.rstrip()
    while position < len(text):
        match = _BUDGET_TOKEN.match(text, position)
        if match is None:
            raise bad
        number, d, operator = match.groups()
        if expect_factor == (operator is not None):
            raise bad
        if number is not None:
            digits = number.lstrip("0") or "0"
            # Beyond 2^53 every number is as large as too large (Budget.at).
            factors.append(int(digits) if len(digits) <= 16 else LARGEST_BUDGET + 1)
        elif d is not None:
            factors.append("D")
        elif operator == "+":
            terms.append(tuple(factors))
            factors = []
        expect_factor = operator is not None
        position = match.end()
    if expect_factor:
        raise bad
    terms.append(tuple(factors))
    return Budget(value, tuple(terms))


@dataclass
class ProgramSettings:
    """What one program's jobs are given: population, iterations (None: from the budget),
    options as (keyword, text) in the file's order, and log keywords."""
    population: int
    iterations: int | None
    options: list[tuple[str, str]]
    log: list[str]


@dataclass
class Campaign:
    file: str
    directory: str
    seed: int
    programs: list[str]
    tests: list[int]
    dimensions: list[int]
    runs: int
    budget: Budget | None
    bin: str
    bin_text: str | None  # as written in the file, for messages; None when not given
    data: str
    data_given: bool
    settings: dict[str, ProgramSettings]  # by program
    # Each built-in program as its binary describes itself.
    described: dict[str, Program] = field(default_factory=dict)
    external: dict = field(default_factory=dict)  # program of one's own -> its External
    environment: list = field(default_factory=list)  # variables the jobs take from here
    job_time_limit: float | None = None  # seconds a job may run before it is stopped

    def initial_evaluations(self, program: str, dimension: int) -> int:
        """Evaluations of one run's initialisation, the least budget the program takes: as
        its binary describes it, or N for a program of one's own."""
        population = self.settings[program].population
        if program in self.described:
            return self.described[program].initial_evaluations(population, dimension)
        return int(evaluate(OWN_INITIALISATION, {"N": population}))

    def maxfevals(self, dimension: int) -> int | None:
        return None if self.budget is None else self.budget.at(dimension)

    def iterations(self, program: str, dimension: int) -> int:
        """The program's iterations at D: as set, or the least count with which one
        evaluation per particle per iteration reaches the budget, ceil((B − N) / N)."""
        settings = self.settings[program]
        if settings.iterations is not None:
            return settings.iterations
        budget, population = self.maxfevals(dimension), settings.population
        assert budget is not None, "iterations are left to the budget only where one is given"
        return -(-(budget - population) // population)


def _log_keywords(value: object, program: Program, where: str) -> list[str]:
    if not isinstance(value, list) or not all(isinstance(k, str) for k in value):
        raise CampaignError(f"{where}: give a list of log keywords")
    if not value:
        raise CampaignError(f"{where}: the list is empty; give at least {REQUIRED_LOG!r}")
    known = program.log_keywords
    for keyword in value:
        if keyword not in known:
            raise CampaignError(f"{where}: {program.name} has no log keyword {keyword!r} "
                                f"(it has {', '.join(known)})")
    _no_repeats(value, where, why=TWICE_IN_LOG)
    if REQUIRED_LOG not in value:
        raise CampaignError(f"{where}: {REQUIRED_LOG!r} is missing; the final error and the "
                            "report are computed from it")
    return list(value)


def _program_settings(config: dict, described: Program, budget: object) -> ProgramSettings:
    program = described.name
    table = config.get(program, {})
    if not isinstance(table, dict):
        raise CampaignError(f"[{program}]: give a table of options")
    common_log = config.get("log", DEFAULT_LOG)
    log = _log_keywords(table.get("log", common_log), described,
                        f"[{program}] log" if "log" in table else "log")

    def number(key: str, low: int, missing: str | None) -> int | None:
        where = f"[{program}] {key}" if key in table else key
        value = table.get(key, config.get(key))
        if value is None:
            if missing is None:
                return None
            raise CampaignError(f"{key}: missing ({missing})")
        return whole_number(value, where, low, INT32[1],
                            " (the programs read it as a 32-bit integer)")

    population = number("population", 1, "a whole number of at least 1")
    assert population is not None, "a missing population is refused"
    iterations = number("iterations", 0, None if budget is not None else
                        "a whole number of at least 0, or give a budget")
    options = []
    for keyword, value in table.items():
        if keyword in PER_PROGRAM_KEYS:
            continue
        if keyword == "seed":
            raise CampaignError(f"[{program}] seed: seeds are derived per job from the "
                                "campaign seed")
        if keyword in (described.budget_keyword, "budget"):
            raise CampaignError(f"[{program}] {keyword}: the budget is one for all programs; "
                                "give budget at the top of the file")
        if keyword not in described.options:
            raise CampaignError(f"[{program}]: {program} has no option {keyword!r} "
                                f"(it has {', '.join(described.options)})")
        options.append((keyword, option_text(program, keyword, value,
                                             described.options[keyword])))
    return ProgramSettings(population, iterations, options, log)


def _program_tables(tables: dict[str, Any], base: str) -> tuple[list[str], dict[str, External]]:
    """`[programs.NAME]` tables: the built-in programs by name (their options stay in
    `[NAME]`), and programs of one's own with a command and a log."""
    if not tables:
        raise CampaignError(f"programs: give a list of programs ({', '.join(BUILT_IN)}) or "
                            "[programs.NAME] tables")
    found = {}
    for name, table in tables.items():
        if not isinstance(table, dict):
            raise CampaignError(f"programs.{name}: give a table ([programs.{name}])")
        if name in BUILT_IN:
            if table:
                raise CampaignError(f"[programs.{name}]: {name} is built in: its command and "
                                    f"log are its own; give its options in [{name}]")
        else:
            found[name] = own.resolve(name, table, base)
    return list(tables), found


def _external_settings(config: dict[str, Any], program: str, table: dict[str, Any],
                       budget: Budget | None) -> ProgramSettings:
    log = own.log_items(program, table, config.get("log", DEFAULT_LOG))
    _no_repeats(log, f"[programs.{program}] items" if "items" in table else "log",
                why=TWICE_IN_LOG)
    if REQUIRED_LOG not in log:
        raise CampaignError(f"[programs.{program}] items: {REQUIRED_LOG!r} is missing; the "
                            "final error and the report are computed from it")

    def number(key: str, low: int) -> int | None:
        value = table.get(key, config.get(key))
        where = f"[programs.{program}] {key}" if key in table else key
        if value is None:
            return None
        return whole_number(value, where, low, INT32[1],
                            " (the programs read it as a 32-bit integer)")

    population = number("population", 1)
    if population is None:
        raise CampaignError("population: missing (a whole number of at least 1)")
    return ProgramSettings(population, number("iterations", 0), [], log)


def _check_budget(campaign: Campaign, given: Budget) -> None:
    """Every job's budget must cover one run's initialisation and be read exactly; iterations
    derived from it must fit the programs' 32-bit count."""
    for dimension in campaign.dimensions:
        budget = given.at(dimension)
        if budget > LARGEST_BUDGET:
            raise CampaignError(f"budget: {given.text} is above {LARGEST_BUDGET} (2^53) "
                                f"at D = {dimension}, the largest the programs read exactly")
        for program in campaign.programs:
            settings = campaign.settings[program]
            least = campaign.initial_evaluations(program, dimension)
            if budget < least:
                how = (_initialisation_text(campaign.described[program], settings.population,
                                            dimension)
                       if program in campaign.described else f"N = {settings.population}")
                raise CampaignError(
                    f"budget: {given.text} is {budget} at D = {dimension}, below "
                    f"{program}'s initialisation of {how} = {least} evaluations, which "
                    f"{program} refuses")
            if settings.iterations is None and campaign.iterations(program, dimension) > INT32[1]:
                raise CampaignError(
                    f"iterations: from the budget {program} would need "
                    f"{campaign.iterations(program, dimension)} at D = {dimension}, more than "
                    f"the programs' largest count {INT32[1]}; give iterations")


def _initialisation_text(program: Program, population: int, dimension: int) -> str:
    """The formula of the initialisation with its quantities: "N·M + 2·N with N = 3, M = 16"
    (only N where it is all the formula takes)."""
    text = formula_text(program.initialisation)
    quantities = program.quantities(population, dimension)
    names = sorted({name for _, names in program.initialisation for name in names},
                   key=lambda name: (name != "N", name))
    return f"{text} = {population}" if names == ["N"] else \
        f"{text} with " + ", ".join(f"{name} = {quantities[name]:.0f}" for name in names)


def _describe_built_in(name: str, bin_path: str, bin_text: object, file: str) -> Program:
    """The description of the built-in program in bin, which the campaign runs."""
    path = os.path.join(bin_path, name)
    if not os.access(path, os.X_OK) or os.path.isdir(path):
        where = (f" (bin = {bin_text!r} in {file}, resolved against the file's directory)"
                 if bin_text is not None else "")
        raise CampaignError(f"{path} not found{where}: build aviary first "
                            "(cmake --workflow --preset default) or set bin")
    try:
        return describe(path, name)
    except DescriptionError as error:
        raise CampaignError(str(error)) from None


# What the campaign writes while its jobs run: a program's files may not lie there.
WRITTEN_PARTS = ("jobs", "exports")


def _outside_the_jobs(name: str, command: Sequence[str], base: str, directory: str) -> None:
    """Refuses a command word naming a place where the campaign writes, such as a job's own
    log: the content of the files a command names is part of each job's identity, so such a
    job would never be the one it was planned as."""
    for word in command:
        place = os.path.realpath(os.path.join(base, word))
        for part in WRITTEN_PARTS:
            if place.startswith(os.path.join(directory, part) + os.sep):
                raise CampaignError(
                    f"[programs.{name}] command: {word!r} names {place}, in the campaign's "
                    f"{part}/, which the campaign writes (a job's log changes with every run); "
                    "name files outside it")


def _taken(described: dict[str, Program], bin_path: str) -> tuple[range, tuple[int, ...]]:
    """The tests and dimensions every program of the campaign takes, as their descriptions
    give them; the suite's is the one whose data files the campaign reads. With programs of
    one's own alone, the tests and dimensions are those of the suite as aviary-data (the
    campaign's writer of data) describes it."""
    if described:
        first = next(iter(described.values()))
        use_suite(first.suite, first.binary)
        tests = range(max(p.tests.start for p in described.values()),
                      min(p.tests.stop for p in described.values()))
        dimensions = tuple(d for d in first.dimensions
                           if all(d in p.dimensions for p in described.values()))
        return tests, dimensions
    tool = os.path.join(bin_path, "aviary-data")
    try:
        suite = tool_suite(tool)
        use_suite(suite, tool)
        count = suite["tests"]
        defined = suite["dimensions"]
        refused = suite["not_defined"]
        if isinstance(count, bool) or not isinstance(count, int) \
                or not all(isinstance(d, int) for d in defined) \
                or not all(isinstance(pair, dict) for pair in refused):
            raise DescriptionError(f"{tool}: its description has no tests and dimensions")
    except (DescriptionError, KeyError, TypeError) as error:
        raise CampaignError(str(error)) from None
    # A dimension at which the suite refuses some test is left to the programs that take it.
    partial = {pair.get("dimension") for pair in refused}
    return range(1, count + 1), tuple(d for d in defined if d not in partial)


def load(path: str) -> Campaign:
    """Reads and checks a campaign file."""
    try:
        with open(path, "rb") as source:
            config = tomllib.load(source)
    except OSError as error:
        raise CampaignError(f"cannot read campaign file {path}: {error.strerror}") from None
    except tomllib.TOMLDecodeError as error:
        raise CampaignError(f"{path}: {error}") from None
    except ValueError as error:  # an integer of more digits than Python converts
        raise CampaignError(f"{path}: {error}") from None
    except RecursionError:
        raise CampaignError(f"{path}: arrays or tables nested too deeply to read") from None
    base = plain_text(os.path.dirname(os.path.abspath(path)), "the campaign file's directory")

    def place(key: str, default: str, resolve: bool = False) -> tuple[str, str]:
        """The path resolved against the file's directory; `resolve` also follows symlinks,
        so that the campaign and its data have one name however the file is reached."""
        value = config.get(key, default)
        if not isinstance(value, str):
            raise CampaignError(f"{key}: give a path")
        plain_text(value, key)
        path = os.path.join(base, value)
        path = os.path.realpath(path) if resolve else os.path.abspath(path)
        return plain_text(path, f"{key} (resolved)"), value

    unknown = set(config) - TOP_LEVEL_KEYS - set(BUILT_IN)
    if unknown:
        raise CampaignError(f"unknown setting {sorted(unknown)[0]!r} in {path}")
    external: dict[str, External] = {}
    if isinstance(config.get("programs"), dict):
        # A word naming a place the campaign writes is refused first, whether or not the
        # file is there yet.
        early, _ = place("directory", os.path.splitext(os.path.basename(path))[0], True)
        for name, table in config["programs"].items():
            command = table.get("command") if isinstance(table, dict) else None
            if isinstance(command, list) and all(isinstance(w, str) for w in command):
                _outside_the_jobs(name, command, base, early)
        programs, external = _program_tables(config["programs"], base)
    else:
        programs = parse_programs(config.get("programs", list(BUILT_IN)))
    for name in BUILT_IN:
        if name in config and name not in programs:
            raise CampaignError(f"[{name}] is given but {name} is not among the programs")
    # What the programs take, and what the front end checks, is what their binaries say.
    bin_path, bin_text = place("bin", os.path.join(REPO, "build", "bin"))
    given_bin = bin_text if "bin" in config else None
    described = {name: _describe_built_in(name, bin_path, given_bin, os.path.abspath(path))
                 for name in programs if name in BUILT_IN}
    tests_taken, taken = _taken(described, bin_path)
    if "tests" not in config:
        raise CampaignError("tests: missing (e.g. tests = \"1-15\")")
    tests = parse_tests(config["tests"], tests_taken)
    if "dimensions" not in config:
        raise CampaignError("dimensions: missing (e.g. dimensions = [10, 30])")
    dimensions = parse_dimensions(config["dimensions"], taken)
    if "seed" not in config:
        raise CampaignError("seed: missing (a whole number 0..4294967295)")
    seed = whole_number(config["seed"], "seed", 0, 2**32 - 1)
    if "runs" not in config:
        raise CampaignError("runs: missing (a whole number of at least 1)")
    runs = config["runs"]
    if isinstance(runs, bool) or not isinstance(runs, int) or runs < 1:
        raise CampaignError(f"runs: {_describe(runs)} is not a whole number of at least 1")
    planned = len(programs) * len(tests) * len(dimensions) * runs
    if planned > MOST_JOBS:
        raise CampaignError(f"runs: {runs} runs of {len(programs)} programs × {len(tests)} "
                            f"tests × {len(dimensions)} dimensions make {planned} jobs, more "
                            f"than the {MOST_JOBS} a campaign holds; split it into campaigns")
    budget = parse_budget(config["budget"]) if "budget" in config else None
    if external and budget is None:
        raise CampaignError(f"budget: missing; with a program of your own "
                            f"({', '.join(external)}) give one (e.g. budget = \"10000*D\"), so "
                            "that every program's runs stop at the same number of evaluations")
    settings = {program: (_external_settings(config, program, config["programs"][program],
                                             budget) if program in external else
                          _program_settings(config, described[program], budget))
                for program in programs}

    directory, _ = place("directory", os.path.splitext(os.path.basename(path))[0], True)
    for name in external:
        _outside_the_jobs(name, config["programs"][name]["command"], base, directory)
    data, _ = place("data", os.path.join(directory, "data"), True)
    campaign = Campaign(
        file=os.path.abspath(path), directory=directory, seed=seed, programs=programs,
        tests=tests, dimensions=dimensions, runs=runs, budget=budget, bin=bin_path,
        bin_text=given_bin, data=data,
        data_given="data" in config, settings=settings, external=external, described=described,
        environment=parse_environment(config.get("environment", [])),
        job_time_limit=(parse_time_limit(config["job_time_limit"])
                        if "job_time_limit" in config else None))
    if budget is not None:
        if any(term == () for term in budget.terms) or budget.at(min(dimensions)) < 1:
            raise CampaignError(f"budget: {budget.text!r} is not a positive count")
        _check_budget(campaign, budget)
    return campaign
