"""tools/diffcheck.py: it finds a planted difference between two bin directories and prints it
as a command that repeats it, counts a known difference apart, and finds nothing between equal
builds. The "reference" builds here are bin directories of small wrapper scripts around the
programs of AVIARY_BIN_DIR, so no second C++ tree is built."""

import ctypes
import os
import re
import subprocess
import sys

import pytest

from conftest import REPO

import diffcheck

TOOL = os.path.join(REPO, "tools", "diffcheck.py")
PROGRAMS = ("osprey", "kestrel", "heron")

# Each wrapper runs the real program with the same arguments in the same directory, then does
# BODY with the program's name in $name, its arguments in "$@" and its exit status in $status.
WRAPPER = """#!/bin/bash
name=$(basename "$0")
"{real}/$name" "$@" > .wrapped-stdout
status=$?
has() {{ for a in "${{@:2}}"; do [[ $a == "$1" ]] && return 0; done; return 1; }}
{body}
cat .wrapped-stdout
rm -f .wrapped-stdout
exit $status
"""

@pytest.fixture(autouse=True, scope="module")
def described(bin_dir):
    """The programs as they describe themselves, which the case generator draws from."""
    return diffcheck.describe_programs(bin_dir)


# The elapsed seconds changed: no difference, since they are masked.
OTHER_TIME = "sed -i 's/^[0-9.]*s$/12345.678901s/' .wrapped-stdout"


@pytest.fixture(scope="module")
def data(bin_dir, tmp_path_factory):
    directory = str(tmp_path_factory.mktemp("diffcheck-data"))
    subprocess.run([os.path.join(bin_dir, "aviary-data"), directory, "--dims", "10,30,50,100"],
                   check=True, stdout=subprocess.DEVNULL)
    return directory


def wrappers(directory, real, body):
    os.makedirs(directory)
    for program in PROGRAMS:
        path = os.path.join(directory, program)
        with open(path, "w") as script:
            script.write(WRAPPER.format(real=real, body=body))
        os.chmod(path, 0o755)
    return str(directory)


def known_file(directory, text=""):
    path = os.path.join(directory, "known")
    with open(path, "w") as out:
        out.write(text)
    return path


def diffcheck_run(tmp_path, new_bin, ref_bin, data, known, cases=120, seed=7):
    """Runs the tool (data None: it makes its own); its temporary directories go into
    tmp_path/scratch."""
    scratch = os.path.join(tmp_path, "scratch")
    os.makedirs(scratch)
    done = subprocess.run(
        [sys.executable, TOOL, "--bin", new_bin, "--ref-bin", ref_bin, "--known", known,
         "--cases", str(cases), "--seed", str(seed), "-j", "3"]
        + (["--data", data] if data else []),
        env=dict(os.environ, TMPDIR=scratch), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True, timeout=300)
    if data:  # the cases' directories are gone, whatever the outcome
        assert os.listdir(scratch) == []
    summary = re.search(r"diffcheck: (\d+) cases, (\d+) equal, (\d+) known differences, "
                        r"(\d+) differences", done.stdout)
    assert summary, done.stdout + done.stderr
    return done, [int(n) for n in summary.groups()]


def outcome_of(command, data):
    """What a pasted command leaves: its stdout (time masked), exit status and log."""
    for name in os.listdir(data):
        if name.startswith("output_"):
            os.remove(os.path.join(data, name))
    done = subprocess.run(["bash", "-c", command + "; echo \"status $?\"; cat output_*.txt"],
                          stdout=subprocess.PIPE, timeout=60)
    return re.sub(rb"ime spend: \n[0-9.]+s", b"", done.stdout)


def test_equal_builds_give_no_difference(bin_dir, data, tmp_path):
    ref = wrappers(tmp_path / "ref", bin_dir, OTHER_TIME)
    done, (cases, equal, known, different) = diffcheck_run(tmp_path, bin_dir, ref, data,
                                                           known_file(tmp_path))
    assert done.returncode == 0, done.stdout
    assert (cases, equal, known, different) == (120, 120, 0, 0)
    assert "difference in case" not in done.stdout


# A fault planted in the reference wrappers, the part it changes and the token whose cases it
# affects (the pasted command must hold it).
PLANTED = [
    ("osprey's log, one byte, when dh is given",
     "[[ $name == osprey ]] && has dh \"$@\" && "
     "printf X 1<>output_ARPSO.txt", "log", "dh"),  # the first byte, in place
    ("kestrel's status for a rejected command line",
     "[[ $name == kestrel && $status == 160 ]] && status=161", "status", None),
    ("heron's time message capitalised",
     "[[ $name == heron ]] && sed -i 's/^time spend/Time spend/' .wrapped-stdout", "stdout", None),
    ("a file left beside the log when pop is given",
     "has pop \"$@\" && touch left-over", "files", "pop"),
]


@pytest.mark.parametrize("body, part, token", [p[1:] for p in PLANTED],
                         ids=[p[0] for p in PLANTED])
def test_planted_difference_is_found_and_pasteable(bin_dir, data, tmp_path, body, part, token):
    ref = wrappers(tmp_path / "ref", bin_dir, body + "\n" + OTHER_TIME)
    done, (cases, equal, known, different) = diffcheck_run(tmp_path, bin_dir, ref, data,
                                                           known_file(tmp_path))
    assert done.returncode == 1
    assert different > 0 and known == 0 and equal + different == cases
    first = re.search(r"difference in case \d+: (.*)\n", done.stdout)
    assert first and first.group(1) == part, done.stdout
    here = re.search(r"run it here: +(cd .*)\n", done.stdout).group(1)
    there = re.search(r"and the reference's: +(cd .*)\n", done.stdout).group(1)
    assert here.startswith(f"cd {data} && {bin_dir}/")
    assert there.startswith(f"cd {data} && {ref}/")
    assert there[len(f"cd {data} && {ref}/"):] == here[len(f"cd {data} && {bin_dir}/"):]
    if token is not None:
        assert f" {token} " in here + " "
    # Pasted into a shell, the two commands show the difference again.
    if part == "files":
        assert "left-over" not in os.listdir(data)
        outcome_of(there, data)
        assert "left-over" in os.listdir(data)
        os.remove(os.path.join(data, "left-over"))
    else:
        assert outcome_of(here, data) != outcome_of(there, data)


LOG_BYTE = PLANTED[0][1]


@pytest.mark.parametrize("body, kept", [(OTHER_TIME, False), (PLANTED[1][1], True)])
def test_made_data_stay_only_for_a_printed_difference(bin_dir, tmp_path, body, kept):
    ref = wrappers(tmp_path / "ref", bin_dir, body)
    done, counts = diffcheck_run(tmp_path, bin_dir, ref, None, known_file(tmp_path), cases=40)
    left = os.listdir(tmp_path / "scratch")
    if kept:
        assert len(left) == 1 and left[0].startswith("aviary-diffcheck-data-")
        data = str(tmp_path / "scratch" / left[0])
        assert f"cd {data} && " in done.stdout
        assert os.path.isfile(os.path.join(data, "input_data", "M_15_D100.txt"))
    else:
        assert done.returncode == 0 and left == []


@pytest.mark.parametrize("differs, counted_known", [("log", True), ("stdout", False),
                                                    ("log-absent", False)])
def test_known_difference_is_counted_apart_only_for_its_parts(bin_dir, data, tmp_path, differs,
                                                              counted_known):
    ref = wrappers(tmp_path / "ref", bin_dir, LOG_BYTE)
    known = known_file(tmp_path, "[planted]\nmatch = (^| )dh( |$)\n"
                                 f"differs = {differs}\nreason = planted\n")
    done, (cases, equal, known_count, different) = diffcheck_run(tmp_path, bin_dir, ref, data,
                                                                 known)
    if counted_known:
        assert done.returncode == 0, done.stdout
        assert known_count > 0 and different == 0 and equal + known_count == cases
        assert re.search(rf"known: planted: {known_count} case\(s\), e\.g\. osprey .*dh",
                         done.stdout)
    else:
        assert done.returncode == 1
        assert known_count == 0 and different > 0


def test_help_leaving_no_log_is_known_only_where_the_reference_log_is_empty(
        bin_dir, data, tmp_path):
    # The working tree's programs leave no log when a usage word is given; the repository's
    # entry allows that for a rejected command line (the reference's log is empty there) but
    # not for a run, whose log the reference wrote. Cases with such words are rare, so a
    # seed is used whose sample holds both kinds.
    remove = "for a in \"$@\"; do [[ $a == --help || $a == -h || $a == --version ]] && " \
             "rm -f output_*.txt; done; true"
    new = wrappers(tmp_path / "new", bin_dir, remove)
    # The reference creates its log before it reads its command line, so a rejected one
    # leaves an empty log.
    create = "case $name in " + " ".join(
        f"{program}) [ -e {log} ] || : > {log};;"
        for program, log in ((p, diffcheck.DESCRIBED[p].log_file) for p in PROGRAMS)) + " esac"
    reference = wrappers(tmp_path / "reference", bin_dir, create)
    done, (cases, equal, known, different) = diffcheck_run(
        tmp_path, new, reference, data, diffcheck.KNOWN_FILE, cases=300, seed=44)
    assert known > 0 and different > 0, done.stdout
    assert "known: help-leaves-no-log" in done.stdout
    first = re.search(r"difference in case \d+: (.*)\n", done.stdout).group(1)
    assert first == "log"
    assert re.search(r"log: no log in the working tree, [1-9]\d* bytes in the reference",
                     done.stdout)


class Run:
    def __init__(self, log):
        self.log = None if log is None else (len(log), "")


@pytest.mark.parametrize("parts, differs, new_log, ref_log, covered", [
    (["log"], {"log-absent"}, None, b"", True),
    (["log"], {"log-absent"}, None, b"{", False),     # the reference wrote a log
    (["log"], {"log-absent"}, b"", b"{", False),      # a log in both: they differ in content
    (["log", "status"], {"log-absent"}, None, b"", False),
    (["log", "status"], {"log-absent", "status"}, None, b"", True),
    (["stdout"], {"log", "status", "files"}, b"", b"", False),
    (["stdout", "files"], {"stdout", "files"}, b"", b"", True),
])
def test_known_entry_covers_exactly_its_parts(parts, differs, new_log, ref_log, covered):
    entry = diffcheck.Known("e", re.compile("--help"), differs, "why")
    assert entry.covers("osprey 1 10 --help", parts, Run(new_log), Run(ref_log)) is covered
    assert not entry.covers("osprey 1 10 -help", parts, Run(new_log), Run(ref_log))


@pytest.mark.parametrize("text, error", [
    ("[a]\nmatch = x\nreason = y\n", "[a] needs differs"),
    ("[a]\nmatch = (\ndiffers = log\nreason = y\n", "[a] match:"),
    ("[a]\nmatch = x\ndiffers = log, exit\nreason = y\n", "no part exit"),
    ("match = x\n", "File contains no section headers"),
])
def test_a_bad_known_file_is_named_without_a_traceback(bin_dir, data, tmp_path, text, error):
    done = subprocess.run([sys.executable, TOOL, "--bin", bin_dir, "--ref-bin", bin_dir,
                           "--data", data, "--known", known_file(tmp_path, text)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert done.returncode == 2
    assert error in done.stderr and "Traceback" not in done.stderr


def test_the_repository_names_a_reference_and_known_differences_that_read():
    assert re.fullmatch(r"[0-9a-f]{7,40}", diffcheck.read_reference(diffcheck.REFERENCE_FILE))
    entries = diffcheck.read_known(diffcheck.KNOWN_FILE)
    assert all(entry.reason for entry in entries)


def test_a_commit_outside_the_history_is_named_without_a_traceback(bin_dir, tmp_path):
    done = subprocess.run([sys.executable, TOOL, "--bin", bin_dir, "--ref", "0" * 40,
                           "--cache", str(tmp_path)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert done.returncode == 2
    assert f"{'0' * 40} is not a commit of this repository's history" in done.stderr
    assert "Traceback" not in done.stderr


# A stand-in for cmake: records its arguments; a build "makes" the programs as links to the
# real ones, or fails when FAKE_CMAKE_FAIL names its step.
FAKE_CMAKE = """#!/bin/bash
echo "$*" >> "$FAKE_CMAKE_CALLS"
if [[ $1 == --build ]]; then
  [[ $FAKE_CMAKE_FAIL == build ]] && {{ echo "error: the compiler broke"; exit 2; }}
  mkdir -p "$2/bin"
  for p in osprey kestrel heron; do ln -sf "{real}/$p" "$2/bin/$p"; done
else
  [[ $FAKE_CMAKE_FAIL == configure ]] && {{ echo "CMake Error: no compiler"; exit 1; }}
fi
exit 0
"""


@pytest.fixture
def fake_cmake(bin_dir, tmp_path):
    tools = tmp_path / "fake"
    tools.mkdir()
    (tools / "cmake").write_text(FAKE_CMAKE.format(real=bin_dir))
    (tools / "cmake").chmod(0o755)
    env = dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}", TMPDIR=str(tmp_path),
               FAKE_CMAKE_CALLS=str(tmp_path / "calls"))
    return env


def test_the_reference_is_built_once_per_commit_without_tests(bin_dir, data, tmp_path,
                                                              fake_cmake):
    command = [sys.executable, TOOL, "--bin", bin_dir, "--ref", "HEAD", "--data", data,
               "--cache", str(tmp_path / "cache"), "--cases", "20", "--seed", "1", "-j", "2"]
    for _ in range(2):
        done = subprocess.run(command, env=fake_cmake, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
    calls = (tmp_path / "calls").read_text().splitlines()
    assert len(calls) == 2  # one configure, one build: the second run used the cache
    configure, build = calls
    head = subprocess.run(["git", "-C", REPO, "rev-parse", "HEAD"], stdout=subprocess.PIPE,
                          text=True).stdout.strip()
    assert f"cache/{head}/source" in configure
    for setting in ("-DCMAKE_BUILD_TYPE=Release", "-DAVIARY_TESTS=OFF",
                    "-DAVIARY_BENCHMARKS=OFF"):
        assert setting in configure.split()
    assert build.split()[-4:] == ["--target", "osprey", "kestrel", "heron"]
    assert "--parallel 2" in build


@pytest.mark.parametrize("step, shown", [("configure", "CMake Error: no compiler"),
                                         ("build", "error: the compiler broke")])
def test_a_failed_reference_build_is_named_with_its_output(bin_dir, data, tmp_path, fake_cmake,
                                                           step, shown):
    done = subprocess.run([sys.executable, TOOL, "--bin", bin_dir, "--ref", "HEAD", "--data",
                           data, "--cache", str(tmp_path / "cache"), "--cases", "5"],
                          env=dict(fake_cmake, FAKE_CMAKE_FAIL=step), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    assert done.returncode == 2
    assert f"building the reference HEAD failed ({step})" in done.stderr
    assert shown in done.stderr and "Traceback" not in done.stderr
    # Nothing half-built is taken for a build next time.
    assert not any(name.endswith("complete") for _, _, names in os.walk(tmp_path / "cache")
                   for name in names)


@pytest.mark.parametrize("token", ["", " 10", "\t3", "a b", "'", "it's", "$HOME", "`x`", "\\",
                                   "nan(1)", "--", "ΑΒΓ", "\n", "a\x01b", "!x", "*", "\x85",
                                   "\U000e0001", "\x7f1"])
def test_quoted_tokens_read_back_in_bash(token):
    done = subprocess.run(["bash", "-c", "printf '%s\\0' " + diffcheck.quote(token)],
                          stdout=subprocess.PIPE)
    assert done.stdout == token.encode() + b"\0"
    assert "\t" not in diffcheck.quote(token) and "\n" not in diffcheck.quote(token)


def test_positional_reading_is_that_of_strtol_saturated():
    libc = ctypes.CDLL(None)
    libc.strtol.restype = ctypes.c_long
    libc.strtol.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]
    for token in ["10", "+10", " 10", "\t7x", "10abc", "-5", "99999999999", "-99999999999",
                  "9223372036854775808", "", "abc", "+", "-", "--1", "0x10", "1e9", "\u0663",
                  "2147483648", "-2147483649", "007", " -0"]:
        expected = max(-2**31, min(2**31 - 1, libc.strtol(token.encode(), None, 10)))
        assert diffcheck.strtol(token) == expected, token


def all_taken(with_budget):
    return {name: {"options": list(p.options) + ([p.budget_keyword] if with_budget else []),
                   "log": p.log_keywords}
            for name, p in diffcheck.DESCRIBED.items()}


def test_cases_cover_programs_tests_dimensions_options_and_odd_values():
    table = diffcheck.DESCRIBED
    generator = diffcheck.Generator(5, all_taken(with_budget=True))
    cases = [generator.case(i) for i in range(4000)]
    assert cases[:50] == [diffcheck.Generator(5, all_taken(True)).case(i) for i in range(50)]
    seen = set()
    for program, args in cases:
        seen.add(("program", program))
        if len(args) >= 5:
            seen.add(("test", args[0]))
            seen.add(("dimension", args[1]))
        for keyword, value in zip(args[5:], args[6:]):
            for kind, values in diffcheck.REAL_VALUES.items():
                if value in values:
                    seen.add((program, keyword, kind))
        # Every case that runs is seeded, so both builds draw alike.
        assert not diffcheck.runs(args) or table[program].seed_keyword in args[5:-1]
    assert {("program", p) for p in PROGRAMS} <= seen
    assert {("test", str(t)) for t in table["osprey"].tests} <= seen
    assert {("dimension", str(d)) for d in table["osprey"].dimensions + (2, 20)} <= seen
    for program, description in table.items():
        for option in description.options:
            for kind in ("negative", "signed zero", "nan", "inf", "junk", "denormal"):
                assert (program, option, kind) in seen, (program, option, kind)
    # Budgets that cut a run short: at least the initialisation's, below what the iterations
    # spend (N an iteration at least).
    cut = set()
    for program, args in cases:
        budget = table[program].budget_keyword
        if budget in args[5:-1] and diffcheck.runs(args):
            test, dimension, population, iterations, runs = map(diffcheck.strtol, args[:5])
            value = args[args.index(budget) + 1]
            least = table[program].initial_evaluations(population, dimension)
            if re.fullmatch(r"\d+", value) and least <= int(value) < least + population * \
                    iterations:
                cut.add(program)
    assert cut == set(PROGRAMS)


def test_no_case_sizes_a_window_beyond_the_largest():
    # kestrel's k rows of the success window: 2^31 - 1 of them would be 48 GiB, refused or
    # allocated depending on the machine. Values beyond the 32-bit range are refused alike.
    libc = ctypes.CDLL(None)
    libc.strtod.restype = ctypes.c_double
    libc.strtod.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    generator = diffcheck.Generator(3, all_taken(with_budget=True))
    sizes = set()
    for index in range(6000):
        program, args = generator.case(index)
        for keyword, value in zip(args[5:], args[6:]):
            if (program, keyword) in diffcheck.SIZING_OPTIONS:
                rows = libc.strtod(value.encode(), None)
                if rows == rows and abs(rows) < 2**31:
                    sizes.add(int(rows))
    assert max(sizes) <= diffcheck.LARGEST_SIZE and min(sizes) <= 0


def test_keywords_the_reference_lacks_are_left_out():
    taken = all_taken(with_budget=False)
    generator = diffcheck.Generator(9, taken)
    for index in range(3000):
        program, args = generator.case(index)
        assert diffcheck.DESCRIBED[program].budget_keyword not in args
