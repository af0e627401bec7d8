#!/usr/bin/env python3
"""Differential check of the three programs: runs the working tree's build and a reference
commit's build on the same random command lines, each case in a directory of its own beside
the same input_data/, and compares standard output (the elapsed time masked), the exit status,
the log byte for byte and the other files a run leaves. Standard error is hints for a person
and is not compared. The first differing case is printed as a command to paste, and a summary
line counts the cases, the equal ones, the known differences and the differences.

    tools/diffcheck.py [--cases N] [--seed S] [--ref COMMIT | --ref-bin DIR] [--bin DIR]
                       [--known FILE] [--data DIR] [--cache DIR] [-j N] [--timeout SECONDS]

The reference commit is built from the repository's history (git archive) as a Release build
of the programs alone, once per commit hash, in the cache folder. Its default is named in
tools/diffcheck-reference; the intended differences since are listed in tools/diffcheck-known.
Exit status: 0 no difference (known ones allowed), 1 a difference, 2 the check could not run.
"""

import argparse
import collections
import concurrent.futures
import configparser
import fcntl
import hashlib
import io
import math
import os
import random
import re
import resource
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))

from aviary.commands import programs  # noqa: E402

REFERENCE_FILE = os.path.join(ROOT, "tools", "diffcheck-reference")
KNOWN_FILE = os.path.join(ROOT, "tools", "diffcheck-known")
PROGRAMS = list(programs.BUILT_IN)
# The working tree's programs as their binaries describe themselves (describe_programs): the
# cases are drawn from their options, log keywords, dimensions and least budgets.
DESCRIBED = {}

# The parts of an outcome that are compared, in the order a report names them. log-absent is
# no part of its own: a known-differences entry allows with it only that the working tree
# leaves no log where the reference leaves an empty one.
PARTS = ("stdout", "status", "log", "files")
LOG_ABSENT = "log-absent"

# The elapsed seconds after "time spend: " / "Time spend: " are the one text that may differ.
ELAPSED = re.compile(rb"(ime spend: \n)[-0-9.]+(s\n)")
ELAPSED_MASK = rb"\1<elapsed>\2"

# Every file a program run writes is cut at this size (RLIMIT_FSIZE), and standard output is
# compared in full up to it: no case comes near it, so a run that does has run away.
FILE_LIMIT = 64 << 20
# Standard output beyond this is compared by its digest, not masked (no case comes near it).
STDOUT_LIMIT = 1 << 20

# Integer options that size an array (kestrel's success window has k rows): their in-range
# values stay below this so that a case stays cheap; beyond the range they are refused anyway.
SIZING_OPTIONS = {("kestrel", "k")}
LARGEST_SIZE = 100000

MESSAGES = {
    "no_commit": "diffcheck: {ref} is not a commit of this repository's history{shallow}",
    "shallow": " (this clone is shallow: 'git fetch --unshallow' brings the rest)",
    "no_reference": "diffcheck: {path} names no reference commit",
    "build_failed": "diffcheck: building the reference {ref} failed ({step}); its output is "
                    "in {log}:\n{tail}",
    "missing_program": "diffcheck: {path} is not an executable program; build it first or "
                       "give its bin directory with {option}",
    "data_failed": "diffcheck: aviary-data could not make the benchmark data in {path}:\n"
                   "{tail}",
    "no_data": "diffcheck: {path} holds no input_data/ directory",
    "no_seed": "diffcheck: the reference's {program} takes no '{keyword}' option, so its runs "
               "cannot be repeated",
    "bad_known": "diffcheck: {path}: {error}",
    "known_missing": "[{name}] needs {keys}",
    "known_match": "[{name}] match: {error}",
    "known_parts": "[{name}] differs: no part {unknown} (parts: {parts})",
    "exclusive": "--ref and --ref-bin exclude each other",
    "too_small": "--{name} must be at least {least}",
    "building": "diffcheck: building the reference {ref} in {path}",
    "lacks": "diffcheck: the reference's {program} does not take {keywords}: left out of the "
             "cases",
    "start": "diffcheck: {cases} cases, seed {seed}, reference {ref}, -j {jobs}",
    "progress": "diffcheck: {done}/{cases} cases",
    "difference": "difference in case {index}: {parts}",
    "part_detail": "  {part}: {detail}",
    "paste": "  run it here:          {command}",
    "paste_reference": "  and the reference's: {command}",
    "kept": "  (the data are kept in {path} for these commands)",
    "more": "further differences ({shown} of {count}):",
    "known_entry": "known: {name}: {count} case(s), e.g. {command}",
    "both": "{new} in the working tree, {ref} in the reference",
    "position": "byte {at}, line {line}: {both}",
    "timed_out": "ran out of time",
    "signal": "signal {number}",
    "no_log": "no log",
    "size": "{size} bytes",
    "statuses": "exit statuses in the working tree: {counts}",
    "summary": "diffcheck: {cases} cases, {equal} equal, {known} known differences, "
               "{different} differences ({seconds:.1f} s)",
}


class CheckError(Exception):
    """The check could not run; the message says why, without a traceback."""


def say(key, stream=sys.stdout, **values):
    print(MESSAGES[key].format(**values), file=stream, flush=True)


# --- Quoting -------------------------------------------------------------------------------

def quote(token):
    """The token as bash reads it back: shlex's single quotes, or $'...' for a token with a
    control character (a pasted tab would complete, a newline would run the line)."""
    if all(ch.isprintable() for ch in token):
        return shlex.quote(token)
    escaped = []
    for ch in token:
        if ch in "\\'":
            escaped.append("\\" + ch)
        elif ch.isprintable():
            escaped.append(ch)
        else:
            code = ord(ch)
            escaped.append("\\x%02x" % code if code < 0x80 else  # \x above is a byte
                           "\\u%04x" % code if code < 0x10000 else "\\U%08x" % code)
    return "$'" + "".join(escaped) + "'"


def command_line(program, args):
    """What a known-differences pattern is matched against: the program's name and its
    arguments, quoted."""
    return " ".join([program] + [quote(a) for a in args])


def paste_command(directory, program_path, args):
    return "cd " + quote(directory) + " && " + " ".join(
        [quote(program_path)] + [quote(a) for a in args])


# --- Known differences ---------------------------------------------------------------------

class Known:
    """One intended difference: the command lines it covers (a regular expression searched
    for in command_line()), the parts that may differ there, and why."""

    def __init__(self, name, pattern, parts, reason):
        self.name = name
        self.pattern = pattern
        self.parts = parts
        self.reason = reason

    def covers(self, line, differing, new, ref):
        if not self.pattern.search(line):
            return False
        for part in differing:
            if part in self.parts:
                continue
            if part == "log" and LOG_ABSENT in self.parts and new.log is None \
                    and ref.log is not None and ref.log[0] == 0:
                continue
            return False
        return True


def read_known(path):
    parser = configparser.ConfigParser(interpolation=None)
    try:
        with open(path, encoding="utf-8") as source:
            parser.read_file(source)
    except OSError as error:
        raise CheckError(MESSAGES["bad_known"].format(path=path, error=error.strerror))
    except configparser.Error as error:
        raise CheckError(MESSAGES["bad_known"].format(path=path, error=error.message))
    entries = []
    for name in parser.sections():
        section = parser[name]
        missing = [key for key in ("match", "differs", "reason") if not section.get(key)]
        if missing:
            raise CheckError(MESSAGES["bad_known"].format(path=path, error=MESSAGES[
                "known_missing"].format(name=name, keys=", ".join(missing))))
        try:
            pattern = re.compile(section["match"])
        except re.error as error:
            raise CheckError(MESSAGES["bad_known"].format(path=path, error=MESSAGES[
                "known_match"].format(name=name, error=error)))
        parts = {part.strip() for part in section["differs"].split(",")}
        unknown = parts - set(PARTS) - {LOG_ABSENT}
        if unknown:
            raise CheckError(MESSAGES["bad_known"].format(path=path, error=MESSAGES[
                "known_parts"].format(name=name, unknown=", ".join(sorted(unknown)),
                                      parts=", ".join(PARTS + (LOG_ABSENT,)))))
        entries.append(Known(name, pattern, parts, " ".join(section["reason"].split())))
    return entries


# --- Running one program -------------------------------------------------------------------

class Outcome:
    """What one program run leaves: its standard output with the elapsed time masked, its
    exit status (negative: the signal that ended it; None: it ran out of time), its log as
    (size, SHA-256) or None when there is none, and the names of the other files in its
    directory. The texts stay in the files stdout_path and log_path."""

    def __init__(self, stdout, status, log, files, stdout_path, log_path):
        self.stdout = stdout
        self.status = status
        self.log = log
        self.files = files
        self.stdout_path = stdout_path
        self.log_path = log_path


def digest(path):
    """(size, SHA-256) of a regular file, read in blocks."""
    hashed = hashlib.sha256()
    size = 0
    with open(path, "rb") as source:
        while block := source.read(1 << 20):
            hashed.update(block)
            size += len(block)
    return size, hashed.hexdigest()


def masked_stdout(path):
    size = os.path.getsize(path)
    if size > STDOUT_LIMIT:
        return ("%d bytes, SHA-256 %s" % digest(path)).encode()
    with open(path, "rb") as source:
        return ELAPSED.sub(ELAPSED_MASK, source.read())


def run_program(program_path, args, directory, data, log_name, timeout):
    """Runs the program in a new directory of its own beside a link to the data; its
    standard output goes to a file beside the directory, so that it is no file of the run."""
    os.mkdir(directory)
    os.symlink(os.path.join(data, "input_data"), os.path.join(directory, "input_data"))
    stdout_path = directory + ".stdout"
    with open(stdout_path, "wb") as stdout:
        try:
            status = subprocess.run([program_path] + args, cwd=directory,
                                    stdin=subprocess.DEVNULL, stdout=stdout,
                                    stderr=subprocess.DEVNULL, timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            status = None
    log_path = os.path.join(directory, log_name)
    log = None
    if os.path.lexists(log_path):
        log = digest(log_path) if os.path.isfile(log_path) else (-1, "not a regular file")
    files = sorted(set(os.listdir(directory)) - {"input_data", log_name})
    return Outcome(masked_stdout(stdout_path), status, log, files, stdout_path, log_path)


def differing_parts(new, ref):
    parts = []
    if new.stdout != ref.stdout:
        parts.append("stdout")
    if new.status != ref.status or new.status is None:
        parts.append("status")
    if new.log != ref.log:
        parts.append("log")
    if new.files != ref.files:
        parts.append("files")
    return parts


def first_difference(a, b):
    """Where two texts part: the line number and both lines, shortened."""
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    line = a.count(b"\n", 0, at) + 1

    def around(text):
        start = text.rfind(b"\n", 0, at) + 1
        end = text.find(b"\n", at)
        shown = text[start:end if end >= 0 else len(text)]
        return repr(shown[:80].decode("utf-8", "replace")) + ("..." if len(shown) > 80 else "")
    return MESSAGES["position"].format(
        at=at, line=line, both=MESSAGES["both"].format(new=around(a), ref=around(b)))


def status_text(status):
    if status is None:
        return MESSAGES["timed_out"]
    return MESSAGES["signal"].format(number=-status) if status < 0 else str(status)


def describe(part, new, ref):
    """Where one part of two outcomes differs."""
    if part == "stdout":
        return first_difference(new.stdout, ref.stdout)
    if part == "status":
        return MESSAGES["both"].format(new=status_text(new.status), ref=status_text(ref.status))
    if part == "log":
        if new.log is None or ref.log is None:
            sizes = [MESSAGES["no_log"] if log is None else MESSAGES["size"].format(size=log[0])
                     for log in (new.log, ref.log)]
            return MESSAGES["both"].format(new=sizes[0], ref=sizes[1])
        texts = []
        for path in (new.log_path, ref.log_path):
            with open(path, "rb") as source:
                texts.append(source.read())
        return first_difference(*texts)
    return MESSAGES["both"].format(new=new.files, ref=ref.files)


# --- The reference build -------------------------------------------------------------------

def git(*args, check=True):
    done = subprocess.run(["git", "-C", ROOT] + list(args), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    if check and done.returncode != 0:
        raise CheckError(done.stderr.strip())
    return done


def read_reference(path):
    """The commit named by the first line of the file that is neither blank nor a comment."""
    with open(path, encoding="utf-8") as source:
        for line in source:
            line = line.split("#", 1)[0].strip()
            if line:
                return line
    raise CheckError(MESSAGES["no_reference"].format(path=path))


def resolve(ref):
    done = git("rev-parse", "--verify", "--quiet", ref + "^{commit}", check=False)
    if done.returncode != 0:
        shallow = git("rev-parse", "--is-shallow-repository", check=False).stdout.strip()
        raise CheckError(MESSAGES["no_commit"].format(
            ref=ref, shallow=MESSAGES["shallow"] if shallow == "true" else ""))
    return done.stdout.strip()


def configure_options(cmakelists):
    """Settings for a lean Release build of the commit's programs: every test and benchmark
    option its CMakeLists.txt offers off, and warnings no errors (a newer compiler warns of
    more)."""
    with open(cmakelists, encoding="utf-8") as source:
        offered = re.findall(r"^\s*option\(\s*(\w+)", source.read(), re.MULTILINE)
    settings = ["-DCMAKE_BUILD_TYPE=Release"]
    for name in offered:
        if re.search(r"TESTS|BENCHMARKS|WERROR|REQUIRE_ALL|SANITIZE", name):
            settings.append(f"-D{name}=OFF")
    return settings


def build_reference(ref, cache, jobs):
    """The bin directory of the reference commit's Release build, built once per hash."""
    commit = resolve(ref)
    home = os.path.join(cache, commit)
    bin_dir = os.path.join(home, "build", "bin")
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, commit + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(home, "complete")):
            return commit, bin_dir
        say("building", stream=sys.stderr, ref=ref, path=home)
        shutil.rmtree(home, ignore_errors=True)
        source = os.path.join(home, "source")
        os.makedirs(source)
        archive = subprocess.run(["git", "-C", ROOT, "archive", "--format=tar", commit],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if archive.returncode != 0:
            raise CheckError(archive.stderr.decode(errors="replace").strip())
        with tarfile.open(fileobj=io.BytesIO(archive.stdout)) as tar:
            # The archive is the repository's own; the data filter where Python has it.
            if hasattr(tarfile, "data_filter"):
                tar.extractall(source, filter="data")
            else:
                tar.extractall(source)
        log_path = os.path.join(home, "build.log")
        steps = [("configure", ["cmake", "-S", source, "-B", os.path.join(home, "build")]
                  + configure_options(os.path.join(source, "CMakeLists.txt"))),
                 ("build", ["cmake", "--build", os.path.join(home, "build"), "--parallel",
                            str(jobs), "--target"] + PROGRAMS)]
        with open(log_path, "wb") as log:
            for step, command in steps:
                log.write(("$ " + " ".join(quote(c) for c in command) + "\n").encode())
                log.flush()
                done = subprocess.run(command, stdout=log, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL)
                if done.returncode != 0:
                    with open(log_path, encoding="utf-8", errors="replace") as text:
                        tail = "".join(text.readlines()[-15:])
                    raise CheckError(MESSAGES["build_failed"].format(
                        ref=ref, step=step, log=log_path, tail=tail.rstrip()))
        with open(os.path.join(home, "complete"), "w") as marker:
            marker.write(commit + "\n")
        return commit, bin_dir


def check_programs(bin_dir, option, names):
    for name in names:
        path = os.path.join(bin_dir, name)
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            raise CheckError(MESSAGES["missing_program"].format(path=path, option=option))


def describe_programs(bin_dir):
    """Reads the descriptions of the programs in bin_dir into DESCRIBED."""
    for name in PROGRAMS:
        try:
            DESCRIBED[name] = programs.describe(os.path.join(bin_dir, name), name)
        except programs.DescriptionError as error:
            raise CheckError(f"diffcheck: {error}") from None
    return DESCRIBED


def dimensions():
    """The dimensions the programs take, in the order the first one describes them."""
    return DESCRIBED[PROGRAMS[0]].dimensions


def seed_keyword():
    return DESCRIBED[PROGRAMS[0]].seed_keyword


def make_data(bin_dir, directory):
    """input_data/ for every dimension the programs take, from the working tree's
    aviary-data."""
    done = subprocess.run([os.path.join(bin_dir, "aviary-data"), directory, "--dims",
                           ",".join(str(d) for d in dimensions())], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise CheckError(MESSAGES["data_failed"].format(
            path=directory, tail=done.stdout.decode(errors="replace").strip()))


# --- What the reference takes --------------------------------------------------------------

def probe(ref_bin, data, scratch, timeout):
    """The option and log keywords of each program that the reference takes: a keyword it
    passes over leaves its output as without it. A keyword it lacks (an option added since)
    is left out of the cases, since every case with it would differ."""
    taken = {}
    count = 0

    def outcome(program, extra):
        nonlocal count
        count += 1
        args = ["1", str(dimensions()[0]), "1", "0", "1", seed_keyword(), "1"] + extra
        result = run_program(os.path.join(ref_bin, program), args,
                             os.path.join(scratch, f"probe{count}"), data,
                             DESCRIBED[program].log_file, timeout)
        return result.stdout, result.status, result.log and result.log[1]

    for program, described in DESCRIBED.items():
        plain = outcome(program, [])
        seeded = outcome(program, [seed_keyword(), "2"])
        if seeded == plain:
            raise CheckError(MESSAGES["no_seed"].format(program=program, keyword=seed_keyword()))
        budget = described.budget_keyword
        options = [name for name in list(described.options) + [budget]
                   if outcome(program, [name, "1"]) != plain]
        log = [name for name in described.log_keywords if outcome(program, [name]) != plain]
        lacking = sorted(set(described.options) - set(options) | {budget} - set(options)
                         | set(described.log_keywords) - set(log))
        if lacking:
            say("lacks", stream=sys.stderr, program=program, keywords=", ".join(lacking))
        taken[program] = {"options": options, "log": log}
    for number in range(1, count + 1):
        shutil.rmtree(os.path.join(scratch, f"probe{number}"), ignore_errors=True)
        os.remove(os.path.join(scratch, f"probe{number}.stdout"))
    return taken


# --- The cases -----------------------------------------------------------------------------

# Real values by kind; each case draws kinds at random, so every kind turns up in a sample.
REAL_VALUES = {
    "ordinary": ["1", "2", "0.5", ".5", "1.5", "3", "0.9", "0.4", "12.7", "40", "2.5e-1"],
    "negative": ["-1", "-2.5", "-0.149", "-40", "-0.5", "-1e3", "-3.9"],
    "zero": ["0", "0.0", "+0", ".0", "0e5", "00"],
    "signed zero": ["-0", "-0.0", "+0.0", "-0e-10", "-.0"],
    "huge": ["1e308", "-1e308", "1.7976931348623157e308", "-1.7976931348623157e308", "1e200",
             "123456789012345678901234567890"],
    "tiny": ["1e-300", "-1e-300", "2.2250738585072014e-308", "1e-10", "-1e-8"],
    "denormal": ["4.9e-324", "-4.9e-324", "1e-320", "2.225e-309", "0x1p-1074", "1e-400",
                 "-1e-400"],
    "nan": ["nan", "NaN", "-nan", "nan(123)", "NAN", "+nan"],
    "inf": ["inf", "-inf", "Infinity", "-INFINITY", "1e309", "-1e400", "+inf"],
    "junk": ["1e", "1e+", "1e-", "0x1p3", "0x10", "0X1P-2", "0x", "0x1p", "abc", "", "--", "-",
             "+", ".", "1.5abc", "3.9", " 2", "2 ", "\t3", "1,5", "+-1", "..5", "e5", "1.2.3",
             "0b101", "1_0", "2x", "=1", "1e5x", "infinit", "nanx", "\u0663"],
}
# Integer options are truncated toward zero and checked against their range: values at the
# edges of truncation and of the 32-bit range.
INTEGER_VALUES = ["3.9", "-3.9", "0.99", "-0.99", "1", "2", "5", "6", "6.9", "7", "0", "-1",
                  "-0.5", "2147483647", "2147483647.9", "2147483648", "-2147483648",
                  "-2147483648.9", "-2147483649", "1e10", "-1e10", "99999999999"]
SEED_VALUES = ["0", "1", "4294967295", "4294967295.9", "4294967296", "-1", "-0.5", "-0.99",
               "7.9", "1e9", "1e10", "abc", "", "0x10", "nan", "inf", "-inf", "+5", " 9",
               "12abc", "1e", "-0"]
# Positional arguments that strtol reads oddly or that are refused, by position (TEST, D, N,
# ITERATIONS, RUNS). None of them reads as a large run: overflow saturates only where the
# value is refused.
POSITIONAL_VALUES = [
    ["0", "16", "-3", "+4", " 4", "4abc", "abc", "", "99999999999", "-99999999999", "4.7",
     "0x4", "1e1", "-0", "015", "\u0664", "--", "+", "-"],
    ["2", "20", "0", "+10", " 30", "10abc", "010", "30.5", "1e2", "99999999999",
     "-99999999999", "", "-10", "50x", "100.0", "101", "abc"],
    ["0", "-1", "+2", "2x", "", "-99999999999", "2.9", " 3", "abc", "1e3", "-0"],
    ["-1", "0", "+2", "3abc", "", "-99999999999", "1e4", "2.5", " 1", "abc"],
    ["0", "-1", "+1", "1x", "", "-99999999999", "2.5", " 1", "abc", "1e9"],
]
JUNK_TOKENS = ["--help", "-h", "--version", "help", "abc", "", "--", "-", "1", "-1", "nan",
               "seed2", "c1=2", "=", "pop,gbest", "vm-2", "\t", " pop", "pop ", "ΑΒΓ",
               "output_ARPSO.txt", "input_data", "*", "$HOME", "'", '"', ";", "a b"]


def strtol(token):
    """The 32-bit value a program reads from a positional argument: strtol's leading white
    space, sign and decimal digits, saturated."""
    text = token.lstrip(" \t\n\v\f\r")
    sign = -1 if text[:1] == "-" else 1
    text = text[1:] if text[:1] in "+-" else text
    digits = len(text) - len(text.lstrip("0123456789"))
    value = sign * int(text[:digits]) if digits else 0
    return max(-2**31, min(2**31 - 1, value))


# A command line whose positional arguments read as a valid run beyond these is drawn again
# (tokens after too few positional arguments take their places, and "1e9" as RUNS is 1, but
# "4294967295" is 2^31 - 1).
LARGEST_RUN = {"population": 16, "runs": 3, "records": 2000}


def runs(args):
    """Whether the positional arguments read as a run (the options aside)."""
    if len(args) < 5:
        return False
    test, dimension, population, iterations, count = (strtol(a) for a in args[:5])
    return (1 <= test <= 15 and dimension in dimensions() and population >= 1
            and iterations >= 0 and count >= 1)


def cheap(args):
    """Whether the command line is refused, or runs at most LARGEST_RUN with a seed given
    (else the clock would seed the two builds apart)."""
    if not runs(args):
        return True
    _, _, population, iterations, count = (strtol(a) for a in args[:5])
    return (population <= LARGEST_RUN["population"] and count <= LARGEST_RUN["runs"]
            and population * (iterations + 1) * count <= LARGEST_RUN["records"]
            and seed_keyword() in args[5:-1])


def case_variant(rng, keyword):
    """The keyword with its letters' case changed (never equal to it), or dashed."""
    if rng.random() < 0.25 or not any(ch.isalpha() for ch in keyword):
        return rng.choice(["-", "--"]) + keyword
    while True:
        variant = "".join(ch.swapcase() if ch.isalpha() and rng.random() < 0.5 else ch
                          for ch in keyword)
        if variant != keyword:
            return variant


class Generator:
    """Random command lines, reproducible from (seed, case index), within what the reference
    takes (probe())."""

    def __init__(self, seed, taken):
        self.seed = seed
        self.taken = taken
        self.keywords = {program: set(t["options"]) | set(t["log"])
                         for program, t in taken.items()}

    def case(self, index):
        rng = random.Random(f"{self.seed}:{index}")
        while True:
            program, args = self.draw(rng)
            if cheap(args):
                return program, args

    def draw(self, rng):
        program = rng.choice(PROGRAMS)
        size = rng.random()
        if size < 0.005:
            population, iterations, runs = rng.randint(5, 16), rng.randint(10, 30), 1
        elif size < 0.08:
            population, iterations, runs = (rng.randint(1, 10), rng.randint(0, 12),
                                            rng.randint(1, 3))
        else:
            population, iterations, runs = (rng.randint(1, 5), rng.randint(0, 5),
                                            rng.randint(1, 2))
        positional = [str(rng.randint(1, 15)), str(rng.choice(dimensions())),
                      str(population), str(iterations), str(runs)]
        budget = None  # (the least budget, the evaluations of a run's iterations at least)
        if rng.random() < 0.12:
            where = rng.randrange(5)
            positional[where] = rng.choice(POSITIONAL_VALUES[where])
        elif rng.random() < 0.04:
            del positional[rng.randrange(5):]
        else:
            least = DESCRIBED[program].initial_evaluations(population, int(positional[1]))
            budget = (least, population * iterations)
        items = [[seed_keyword(), str(rng.randrange(2**32))]]
        for _ in range(rng.choice([0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 8])):
            items.append(self.item(rng, program, budget))
        rng.shuffle(items)
        return program, positional + [token for item in items for token in item]

    def value(self, rng, program, option):
        kind = DESCRIBED[program].options.get(option, "seed")
        if option == seed_keyword():
            return rng.choice(SEED_VALUES)
        if kind != programs.REAL and rng.random() < 0.6:
            value = rng.choice(INTEGER_VALUES)
            if (program, option) in SIZING_OPTIONS and \
                    kind[1] >= math.trunc(float(value)) > LARGEST_SIZE:
                value = str(rng.randint(1, 20))
            return value
        if rng.random() < 0.2:
            return "%.6g" % rng.uniform(-5, 5)
        return rng.choice(REAL_VALUES[rng.choice(list(REAL_VALUES))])

    def budget_value(self, rng, budget):
        """A budget at the edges of the least one, within a run (it cuts the run), beyond it,
        or odd."""
        choice = rng.random()
        if budget is None or choice < 0.2:
            return rng.choice(["0", "-1", "nan", "inf", "9.3e18", "9.2e18", "abc", "", "1e",
                               "9223372036854775807", "9223372036854775808", "-0"])
        least, iterations = budget
        if choice < 0.45:
            return str(least + rng.randint(-2, 3))
        if choice < 0.55:
            return f"{least + rng.randint(0, iterations + 1)}.{rng.randint(0, 9)}"
        if choice < 0.9:
            return str(least + rng.randint(0, iterations + 1))
        return str(least + rng.randint(0, 20 * (iterations + 1)))

    def item(self, rng, program, budget):
        taken = self.taken[program]
        choice = rng.random()
        if choice < 0.4:
            option = rng.choice(taken["options"])
            if option == DESCRIBED[program].budget_keyword:
                return [option, self.budget_value(rng, budget)]
            item = [option, self.value(rng, program, option)]
            if rng.random() < 0.15:  # the same option again: the later value counts
                item += [option, self.value(rng, program, option)]
            return item
        if choice < 0.5:
            return [seed_keyword(), self.value(rng, program, seed_keyword())]
        if choice < 0.72:
            return rng.sample(taken["log"], rng.randint(1, min(3, len(taken["log"]))))
        if choice < 0.78:  # a keyword that is another's value: c1 pop sets c1 to 0, adds pop
            return [rng.choice(taken["options"]),
                    rng.choice(taken["log"] + taken["options"] + [seed_keyword()])]
        if choice < 0.84:
            return [case_variant(rng, rng.choice(taken["log"] + taken["options"]))]
        if choice < 0.92:  # another program's keywords, with a value or without
            foreign = sorted(set().union(*self.keywords.values()) - self.keywords[program])
            token = rng.choice(foreign)
            return [token, rng.choice(REAL_VALUES["ordinary"])] if rng.random() < 0.5 \
                else [token]
        if choice < 0.96:
            return [rng.choice(JUNK_TOKENS)]
        return [rng.choice(taken["options"])] * rng.randint(1, 2)  # perhaps with no value


# --- The check -----------------------------------------------------------------------------

class Result:
    """One case: the parts that differ, where they differ (for a difference not known), and
    the known-differences entry that covers it."""

    def __init__(self, index, program, args, parts, details, known, status):
        self.status = status  # the working tree's exit status
        self.index = index
        self.program = program
        self.args = args
        self.parts = parts
        self.details = details
        self.known = known


def check_case(index, generator, bins, data, scratch, known, timeout):
    """Runs one case in both builds; nothing of it stays on disk or in memory but its
    Result."""
    program, args = generator.case(index)
    log_name = DESCRIBED[program].log_file
    directory = os.path.join(scratch, str(index))
    os.mkdir(directory)
    new = run_program(os.path.join(bins[0], program), args, os.path.join(directory, "new"),
                      data, log_name, timeout)
    ref = run_program(os.path.join(bins[1], program), args, os.path.join(directory, "ref"),
                      data, log_name, timeout)
    parts = differing_parts(new, ref)
    entry = None
    details = []
    if parts:
        line = command_line(program, args)
        entry = next((k for k in known if k.covers(line, parts, new, ref)), None)
        if entry is None:
            details = [(part, describe(part, new, ref)) for part in parts]
    shutil.rmtree(directory, ignore_errors=True)
    return Result(index, program, args, parts, details, entry, new.status)


def run_check(options, bins, data, scratch, known, out=sys.stdout):
    """Runs the cases, each in a directory under scratch; returns the number of differences
    not known."""
    taken = probe(bins[1], data, scratch, options.timeout)
    generator = Generator(options.seed, taken)
    started = time.monotonic()
    results = []
    step = max(options.cases // 10, 1)
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        futures = [pool.submit(check_case, i, generator, bins, data, scratch, known,
                               options.timeout) for i in range(options.cases)]
        try:
            for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
                results.append(future.result())
                if options.cases >= 1000 and done % step == 0 and done < options.cases:
                    say("progress", stream=sys.stderr, done=done, cases=options.cases)
        except BaseException:
            pool.shutdown(wait=True, cancel_futures=True)
            raise
    results.sort(key=lambda r: r.index)
    differences = [r for r in results if r.parts and r.known is None]
    known_hits = [r for r in results if r.known is not None]
    for position, result in enumerate(differences[:options.show]):
        if position == 1:
            print(MESSAGES["more"].format(shown=min(options.show, len(differences)) - 1,
                                          count=len(differences) - 1), file=out)
        if position == 0:
            print(MESSAGES["difference"].format(index=result.index,
                                                parts=", ".join(result.parts)), file=out)
            for part, detail in result.details:
                print(MESSAGES["part_detail"].format(part=part, detail=detail), file=out)
            print(MESSAGES["paste"].format(command=paste_command(
                data, os.path.join(bins[0], result.program), result.args)), file=out)
            print(MESSAGES["paste_reference"].format(command=paste_command(
                data, os.path.join(bins[1], result.program), result.args)), file=out)
            print(MESSAGES["kept"].format(path=data), file=out)
        else:
            print("  " + paste_command(data, os.path.join(bins[0], result.program),
                                       result.args), file=out)
    for entry in known:
        hits = [r for r in known_hits if r.known is entry]
        if hits:
            print(MESSAGES["known_entry"].format(
                name=entry.name, count=len(hits),
                command=command_line(hits[0].program, hits[0].args)), file=out)
    statuses = collections.Counter(r.status for r in results)
    print(MESSAGES["statuses"].format(counts=", ".join(
        f"{status_text(status)} ×{statuses[status]}"
        for status in sorted(statuses, key=lambda s: (s is None, s or 0)))), file=out)
    print(MESSAGES["summary"].format(
        cases=len(results), equal=sum(1 for r in results if not r.parts),
        known=len(known_hits), different=len(differences),
        seconds=time.monotonic() - started), file=out, flush=True)
    return len(differences)


def default_cache():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "aviary-diffcheck")


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="diffcheck.py", description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cases", type=int, default=1000, help="command lines to run "
                        "(default 1000)")
    parser.add_argument("--seed", type=int, default=None,
                        help="seed of the command lines (default: a random one, printed)")
    parser.add_argument("--ref", help="the reference commit (default: the one named in "
                        "tools/diffcheck-reference)")
    parser.add_argument("--ref-bin", help="the reference's programs already built, in this "
                        "directory (then nothing is built)")
    parser.add_argument("--bin", default=os.path.join(ROOT, "build-dev", "bin"),
                        help="the working tree's programs and aviary-data (default "
                        "build-dev/bin)")
    parser.add_argument("--known", default=KNOWN_FILE, help="the known differences (default "
                        "tools/diffcheck-known)")
    parser.add_argument("--data", help="a directory holding input_data/ (default: made by "
                        "aviary-data in a temporary directory)")
    parser.add_argument("--cache", default=default_cache(), help="where reference builds are "
                        "kept, by commit hash (default %(default)s)")
    parser.add_argument("-j", "--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="cases run at once, and the reference build's jobs (default: "
                        "the usable cores, %(default)s)")
    parser.add_argument("--timeout", type=float, default=60.0,
                        help="seconds one program run may take (default 60)")
    parser.add_argument("--show", type=int, default=5,
                        help="differing cases printed as commands (default 5)")
    options = parser.parse_args(argv)
    for name, least in (("cases", 0), ("jobs", 1), ("show", 0), ("timeout", 0.001)):
        if getattr(options, name) < least:
            parser.error(MESSAGES["too_small"].format(name=name, least=least))
    if options.ref and options.ref_bin:
        parser.error(MESSAGES["exclusive"])
    if options.seed is None:
        options.seed = random.SystemRandom().randrange(2**32)
    return options


def main(argv=None):
    options = parse_args(sys.argv[1:] if argv is None else argv)
    scratch = made = None
    differences = 0
    try:
        known = read_known(options.known)
        check_programs(options.bin, "--bin", PROGRAMS + ([] if options.data else
                                                         ["aviary-data"]))
        describe_programs(options.bin)
        if options.ref_bin:
            ref_name, ref_bin = options.ref_bin, os.path.abspath(options.ref_bin)
        else:
            ref_name = options.ref or read_reference(REFERENCE_FILE)
            ref_bin = build_reference(ref_name, options.cache, options.jobs)[1]
        check_programs(ref_bin, "--ref-bin", PROGRAMS)
        # Inherited by every program run: a runaway writes no more than this into a file.
        hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
        soft = FILE_LIMIT if hard == resource.RLIM_INFINITY else min(FILE_LIMIT, hard)
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        if options.data:
            data = os.path.abspath(options.data)
            if not os.path.isdir(os.path.join(data, "input_data")):
                raise CheckError(MESSAGES["no_data"].format(path=data))
        else:
            made = data = tempfile.mkdtemp(prefix="aviary-diffcheck-data-")
            make_data(options.bin, data)
        scratch = tempfile.mkdtemp(prefix="aviary-diffcheck-cases-")
        say("start", cases=options.cases, seed=options.seed, ref=ref_name, jobs=options.jobs)
        bins = (os.path.abspath(options.bin), ref_bin)
        differences = run_check(options, bins, data, scratch, known)
    except CheckError as error:
        print(error, file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
    finally:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)
        # Made data stay only for the commands a difference printed.
        if made and not differences:
            shutil.rmtree(made, ignore_errors=True)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
