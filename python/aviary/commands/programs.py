"""What the front end knows of the programs it runs: what each binary prints of itself on
--describe (its log file, its value options with their kinds and ranges, its log items with
their sizes per record, its default set, the evaluations its runs spend, the suite's data
files). Each binary is asked once per command, whatever the number of jobs; a description
that is missing, malformed, of another format or short of what the front end needs is
refused with a DescriptionError naming the binary.
"""

from __future__ import annotations

import math
import os
import signal
import select
import subprocess
import tempfile
import time
from dataclasses import dataclass
from typing import Any, Callable, Optional, Union

from . import jsonfile, logs
from .errors import AviaryError

# The programs built with aviary, by their names in the build's bin directory.
BUILT_IN = ("osprey", "kestrel", "heron")

DESCRIBE_WORD = "--describe"
FORMAT = 1  # the description format this front end reads
DESCRIPTION_LARGEST = 1 << 20  # bytes; a description is a few KB
DESCRIBE_SECONDS = 30.0

# The programs' integers are 32-bit (positional counts and integer options alike).
INT32 = (-2**31, 2**31 - 1)

# Option kinds as the campaign checks them: REAL options refuse only NaN (infinities are
# taken); integer options are truncated by the programs and refused outside their range,
# given as a tuple of bounds.
REAL = "real"
OptionKind = Union[str, tuple[int, int]]

# A count as the descriptions write it: terms, each a factor and the quantities it multiplies.
Formula = tuple[tuple[int, tuple[str, ...]], ...]

# The rules by which a description derives a quantity from another.
RULES: dict[str, Callable[[int], int]] = {
    "power_of_two_above": lambda n: 1 << max(0, n).bit_length(),
}


class DescriptionError(AviaryError):
    """A binary whose description the front end cannot use: the message names it."""


@dataclass(frozen=True)
class Item:
    """A log item: `key` is how the front end names it (its keyword, or its name in lower
    case for an item only in the default set), its shape in one record, and what its
    values are (position, velocity, fitness, real, integer, name, count)."""
    key: str
    name: str
    keyword: Optional[str]
    rows: Optional[Formula]
    columns: Formula
    values: str


@dataclass(frozen=True)
class Program:
    """One binary as it describes itself."""
    binary: str
    name: str
    version: str
    log_file: str
    tests: range
    dimensions: tuple[int, ...]
    options: dict[str, OptionKind]  # the value options, in the program's order
    option_defaults: dict[str, float]  # by keyword
    seed_keyword: str
    budget_keyword: str
    items: tuple[Item, ...]
    default_items: tuple[str, ...]  # keys
    derived: tuple[tuple[str, str, str], ...]  # (name, rule, of)
    initialisation: Formula
    iteration: Formula
    rebuild: Optional[Formula]
    rebuild_name: str  # what a rebuild makes ("guidance-vector rebuild"), or ""
    suite: dict[str, Any]

    @property
    def log_keywords(self) -> list[str]:
        return [item.keyword for item in self.items if item.keyword is not None]

    def item(self, key: str) -> Item:
        return next(item for item in self.items if item.key == key)

    def record_items(self, log_keywords: list[str]) -> list[str]:
        """The items of each record, in record order, for the keywords given."""
        return logs.record_items(log_keywords, self.default_items)

    def quantities(self, population: int, dimension: int,
                   options: Optional[dict[str, float]] = None) -> dict[str, float]:
        """N, D, the derived quantities and the integer options (their defaults unless
        given), by name."""
        values: dict[str, float] = {**self.option_defaults, **(options or {})}
        values.update(N=population, D=dimension)
        for name, rule, of in self.derived:
            values[name] = RULES[rule](int(values[of]))
        return values

    def count(self, formula: Formula, population: int, dimension: int,
              options: Optional[dict[str, float]] = None) -> int:
        return int(evaluate(formula, self.quantities(population, dimension, options)))

    def initial_evaluations(self, population: int, dimension: int) -> int:
        """Evaluations of one run's initialisation, the least budget the program takes."""
        return self.count(self.initialisation, population, dimension)

    def rebuild_evaluations(self, dimension: int) -> Optional[int]:
        """What a particle step may spend besides its own evaluation, or None."""
        return None if self.rebuild is None else self.count(self.rebuild, 1, dimension)


def evaluate(formula: Formula, quantities: dict[str, float]) -> float:
    return sum(factor * math.prod(quantities[name] for name in names)
               for factor, names in formula)


def formula_text(formula: Formula) -> str:
    """As a person writes it: "N·M + 2·N", "M + 1"."""
    terms = []
    for factor, names in formula:
        parts = ([] if factor == 1 and names else [str(factor)]) + list(names)
        terms.append("·".join(parts))
    return " + ".join(terms) or "0"


# Programs of one's own describe nothing: their runs are taken to spend what the built-in
# protocol does, one evaluation per particle to start and per particle step.
OWN_INITIALISATION: Formula = ((1, ("N",)),)


def _run_describe(binary: str) -> bytes:
    """The binary's standard output on --describe, run in an empty directory of its own (a
    build older than --describe would create its log there), bounded in size and time."""
    with tempfile.TemporaryDirectory(prefix="aviary-describe-") as scratch:
        try:
            # Absolute: the binary runs in the scratch directory, where a relative path fails.
            process = subprocess.Popen([os.path.abspath(binary), DESCRIBE_WORD], cwd=scratch,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
        except OSError as error:
            raise DescriptionError(f"{binary}: cannot run it ({error.strerror})") from None
        assert process.stdout is not None
        out = bytearray()
        deadline = time.monotonic() + DESCRIBE_SECONDS
        problem = None
        with process:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    problem = f"gave no description within {DESCRIBE_SECONDS:.0f} s"
                    break
                ready, _, _ = select.select([process.stdout], [], [], left)
                if not ready:
                    continue
                chunk = os.read(process.stdout.fileno(), 1 << 16)
                if not chunk:
                    break
                out += chunk
                if len(out) > DESCRIPTION_LARGEST:
                    problem = f"printed more than {DESCRIPTION_LARGEST} bytes on {DESCRIBE_WORD}"
                    break
            if problem is not None:
                process.kill()
            status = process.wait()
        if problem is None and status < 0:
            # A build of any age answers; one killed on the way is broken, not old.
            raise DescriptionError(f"{binary}: {DESCRIBE_WORD} was killed by "
                                   f"{_signal_name(-status)}")
        if problem is None and status != 0:
            problem = f"{DESCRIBE_WORD} ended with status {status}"
        if problem is not None:
            raise DescriptionError(f"{binary}: {problem}{_OLDER}")
        return bytes(out)


def _signal_name(number: int) -> str:
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"signal {number}"


_OLDER = f" (is it a build of aviary from before {DESCRIBE_WORD}? rebuild it)"


class _Checker:
    """Reads a description's parts, each checked for what the front end relies on."""

    def __init__(self, binary: str) -> None:
        self.binary = binary

    def fail(self, what: str) -> DescriptionError:
        return DescriptionError(f"{self.binary}: its description {what}")

    def get(self, table: Any, key: str, kind: Any, where: str = "") -> Any:
        if not isinstance(table, dict) or key not in table:
            raise self.fail(f"has no {where}{key}")
        value = table[key]
        if kind is int and (isinstance(value, bool) or not isinstance(value, int)) \
                or kind is not int and not isinstance(value, kind):
            raise self.fail(f"has a {where}{key} that is not {_KIND_NAMES.get(kind, 'valid')}")
        return value

    def text(self, table: Any, key: str, where: str = "") -> str:
        value = self.get(table, key, str, where)
        if not value or any(ord(c) < 32 for c in value):
            raise self.fail(f"has an empty {where}{key} or one with control characters")
        return value

    def formula(self, value: Any, names: set[str], where: str) -> Formula:
        if not isinstance(value, list) or not value:
            raise self.fail(f"has a {where} that is no formula")
        terms = []
        for term in value:
            if not isinstance(term, list) or not term or isinstance(term[0], bool) \
                    or not isinstance(term[0], int) or term[0] < 0 \
                    or not all(isinstance(name, str) for name in term[1:]):
                raise self.fail(f"has a {where} that is no formula")
            unknown = [name for name in term[1:] if name not in names]
            if unknown:
                raise self.fail(f"has a {where} over {unknown[0]!r}, which it does not define")
            terms.append((term[0], tuple(term[1:])))
        return tuple(terms)


_KIND_NAMES = {int: "a whole number", str: "a text", list: "a list", dict: "a table"}


def _document(check: "_Checker", text: bytes) -> dict[str, Any]:
    """The JSON object a binary printed on --describe, of the format this front end reads."""
    try:
        description = jsonfile.loads(text.decode("utf-8"))
    except (ValueError, UnicodeDecodeError) as error:
        raise DescriptionError(f"{check.binary}: {DESCRIBE_WORD} printed no JSON ({error})"
                               f"{_OLDER}") from None
    version = description.get("format") if isinstance(description, dict) else None
    if version != FORMAT:
        raise check.fail(f"is of format {version!r}, not {FORMAT}, the one this aviary reads")
    assert isinstance(description, dict)
    return description


def parse(binary: str, name: str, text: bytes) -> Program:
    """The program that text describes, checked; DescriptionError where it cannot be used."""
    check = _Checker(binary)
    description = _document(check, text)
    described = check.text(description, "program")
    if described != name:
        raise check.fail(f"is of {described!r}, not {name!r}")
    log_file = check.text(description, "log_file")
    if "/" in log_file or log_file in (".", ".."):
        raise check.fail(f"names a log file {log_file!r} outside the working directory")
    tests = check.get(description, "tests", dict)
    first, last = check.get(tests, "min", int, "tests "), check.get(tests, "max", int, "tests ")
    dimensions = check.get(description, "dimensions", list)
    if not dimensions or not all(isinstance(d, int) and not isinstance(d, bool) and d > 0
                                 for d in dimensions):
        raise check.fail("has no list of dimensions")

    derived = []
    for entry in check.get(description, "derived", list):
        rule = check.text(entry, "rule", "derived ")
        if rule not in RULES:
            raise check.fail(f"derives a quantity by a rule {rule!r} this aviary does not know")
        derived.append((check.text(entry, "name", "derived "), rule,
                        check.text(entry, "of", "derived ")))

    options: dict[str, OptionKind] = {}
    defaults: dict[str, float] = {}
    special: dict[str, str] = {}
    for entry in check.get(description, "options", list):
        keyword, kind = check.text(entry, "keyword", "option "), check.text(entry, "type",
                                                                              "option ")
        if kind == "real":
            options[keyword] = REAL
            default = check.get(entry, "default", (int, float), "option ")
            if isinstance(default, bool):
                raise check.fail(f"has a default of {keyword!r} that is no number")
            defaults[keyword] = float(default)
        elif kind == "integer":
            low, high = (check.get(entry, "min", int, "option "),
                         check.get(entry, "max", int, "option "))
            options[keyword] = (low, high)
            defaults[keyword] = check.get(entry, "default", int, "option ")
        elif kind in ("seed", "budget"):
            special[kind] = keyword
        else:
            raise check.fail(f"has an option {keyword!r} of a type {kind!r} this aviary "
                             "does not know")
    for kind in ("seed", "budget"):
        if kind not in special:
            raise check.fail(f"has no {kind} option")

    integers = [keyword for keyword, kind in options.items() if kind != REAL]
    sizes = {"N", "D", *integers, *(quantity for quantity, _, _ in derived)}
    for quantity, _, of in derived:
        if of not in sizes:
            raise check.fail(f"derives {quantity!r} from {of!r}, which it does not define")
    items = []
    for entry in check.get(description, "log_items", list):
        item_name = check.text(entry, "name", "log item ")
        selects: Optional[str] = None  # the keyword that selects it, if any
        if isinstance(entry, dict) and entry.get("keyword") is not None:
            selects = check.text(entry, "keyword", "log item ")
        rows = entry.get("rows")
        items.append(Item(selects if selects is not None else item_name.lower(), item_name,
                          selects,
                          None if rows is None else check.formula(rows, sizes, "rows"),
                          check.formula(entry.get("columns"), sizes, "columns"),
                          check.text(entry, "values", "log item ")))
    by_name = {item.name: item.key for item in items}
    default_items = []
    for entry in check.get(description, "default_items", list):
        if entry not in by_name:
            raise check.fail(f"has a default item {entry!r} among none of its items")
        default_items.append(by_name[entry])
    keys = {item.key for item in items}
    for needed in ("gbestcf", "fevals"):
        if needed not in keys:
            raise check.fail(f"has no log item {needed!r}, which the report reads")

    costs = check.get(description, "evaluations", dict)
    rebuild = costs.get("rebuild")
    suite = check.get(description, "suite", dict)
    return Program(
        binary=binary, name=name, version=check.text(description, "version"),
        log_file=log_file, tests=range(first, last + 1), dimensions=tuple(dimensions),
        options=options, option_defaults=defaults, seed_keyword=special["seed"],
        budget_keyword=special["budget"], items=tuple(items),
        default_items=tuple(default_items), derived=tuple(derived),
        initialisation=check.formula(costs.get("initialisation"), sizes, "initialisation"),
        iteration=check.formula(costs.get("iteration"), sizes, "iteration"),
        rebuild=None if rebuild is None else check.formula(rebuild, sizes, "rebuild"),
        rebuild_name="" if rebuild is None else check.text(costs, "rebuild_name",
                                                           "evaluations "),
        suite=suite)


# Descriptions read in this process, by the binary's path and what changes when it is rebuilt.
_described: dict[tuple[str, Optional[tuple[int, int, int, int]]], Program] = {}


def describe(binary: str, name: Optional[str] = None) -> Program:
    """The description of binary (named `name`, its file name by default), read once for as
    long as the file stays the same."""
    name = name if name is not None else os.path.basename(binary)
    try:
        status = os.stat(binary)
        identity = (status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns)
    except OSError:
        identity = None
    key = (os.path.abspath(binary), identity)
    if key not in _described:
        _described[key] = parse(binary, name, _run_describe(binary))
    return _described[key]


# The suite's section of a description, for the data files; the one of this command is set
# by use_suite once the campaign's binaries are described.
_suite: Optional[dict[str, Any]] = None


def tool_suite(binary: str) -> dict[str, Any]:
    """The suite as a tool (aviary-data, aviary-eval) describes it."""
    check = _Checker(binary)
    return check.get(_document(check, _run_describe(binary)), "suite", dict)


def use_suite(suite: dict[str, Any], binary: str) -> None:
    """Takes suite (of binary's description) as the one whose data files this command reads;
    checked here, so that data_files cannot fail later."""
    global _suite
    check = _Checker(binary)
    components = check.get(suite, "components", list, "suite ")
    files = check.get(suite, "files", list, "suite ")
    if not all(isinstance(k, int) and not isinstance(k, bool) and k > 0 for k in components) \
            or not components:
        raise check.fail("has no components per test")
    for entry in files:
        name = check.text(entry, "name", "data file ")
        if "/" in name or "{T}" not in name:
            raise check.fail(f"has a data file {name!r} that is not one per test")
        check.formula(entry.get("numbers"), {"D", "K"}, "data file's numbers")
        tests = check.get(entry, "tests", list, "data file ")
        if not all(isinstance(t, int) and 1 <= t <= len(components) for t in tests):
            raise check.fail(f"has a data file {name!r} of tests it does not have")
    _suite = suite


def _current_suite() -> dict[str, Any]:
    if _suite is None:
        raise DescriptionError("no program has described its suite yet")
    return _suite


def components(test: int) -> int:
    """K, the component functions of test T (and its shift vectors, matrices, shuffles)."""
    return int(_current_suite()["components"][test - 1])


def data_files(test: int, dimension: int) -> list[tuple[str, int]]:
    """The files of input_data/ that test T reads at dimension D, in the order the suite
    reads them, each with the count of numbers it reads from it."""
    files = []
    quantities: dict[str, float] = {"D": dimension, "K": components(test)}
    for entry in _current_suite()["files"]:
        if test in entry["tests"]:
            name = entry["name"].replace("{T}", str(test)).replace("{D}", str(dimension))
            numbers = tuple((term[0], tuple(term[1:])) for term in entry["numbers"])
            files.append((name, int(evaluate(numbers, quantities))))
    return files
