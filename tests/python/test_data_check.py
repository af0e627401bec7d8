"""The campaign's data check is the programs' own reader, run through the aviary-data of the
campaign's bin: a damaged file is named with the line and the reason that the programs give,
and a tool that does not answer as the check expects is an error, within bounds of time and
output. The digests of the jobs' identity read each file once, no further than its size."""

import hashlib
import os
import subprocess
import sys
import types
from collections.abc import Callable
from pathlib import Path

import pytest

from aviary.commands.campaign import data
from aviary.commands.programs import data_files
from aviary.commands.campaign.settings import CampaignError

pytestmark = pytest.mark.usefixtures("described_suite")


def identity_set(directory: str, test: int, dimension: int, k: int) -> str:
    """Identity rotations, shift lines of 100 numbers, biases and identity permutations."""
    folder = os.path.join(directory, "input_data")
    os.makedirs(folder, exist_ok=True)

    def row(i: int) -> str:
        return " ".join("1" if i == j else "0" for j in range(dimension))

    files = {f"M_{test}_D{dimension}.txt": "".join(row(i) + "\n" for i in range(dimension)) * k,
             f"shift_data_{test}.txt": (" ".join(["1.5"] * 100) + "\n") * k}
    if k > 1:
        files[f"bias_{test}.txt"] = "".join(f"{100 * c}\n" for c in range(k))
    if test in (6, 7, 8, 10, 13):
        files[f"shuffle_data_{test}_D{dimension}.txt"] = \
            (" ".join(str(i + 1) for i in range(dimension)) + "\n") * k
    for name, text in files.items():
        with open(os.path.join(folder, name), "w") as out:
            out.write(text)
    return folder


def spawn(command: list[str]) -> "subprocess.Popen[bytes]":
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)


def checked(directory: str, bin_dir: str, test: int) -> str | None:
    """What the campaign's check says of the data under directory for test T at D = 10."""
    campaign = types.SimpleNamespace(data=directory, bin=bin_dir, tests=[test], dimensions=[10])
    try:
        data.check(campaign, spawn)
    except CampaignError as refused:
        return str(refused)
    return None


def program_says(directory: str, bin_dir: str, test: int) -> tuple[int, str]:
    """A program's exit status on the data under directory, and the file and reason of its
    hint in the campaign's words ("PATH REASON", "cannot open PATH (REASON)")."""
    program = subprocess.run([os.path.join(bin_dir, "aviary-eval"), str(test), "10"],
                             input=" ".join(["1"] * 10) + "\n", capture_output=True,
                             text=True, cwd=directory, timeout=60)
    prefix = "aviary-eval: "
    hint = program.stderr.partition(prefix)[2].partition("; 'aviary-data DIR'")[0]
    return program.returncode, hint


PERMUTATION = " ".join(str(i) for i in range(1, 11)) + "\n"
SHIFT_LINE = " ".join(["1.5"] * 100) + "\n"
ROW = " ".join(["0"] * 10) + "\n"


def fifo(path: str) -> None:
    os.remove(path)
    os.mkfifo(path)


def link_to(target: str) -> Callable[[str], None]:
    def make(path: str) -> None:
        if not os.path.isabs(target):
            os.rename(path, os.path.join(os.path.dirname(path), target))
        else:
            os.remove(path)
        os.symlink(target, path)
    return make


def a_directory(path: str) -> None:
    os.remove(path)
    os.mkdir(path)


# (test, file, its content or a change to it, the line the programs' reader stops at; None
# where the data is valid, 0 where the file cannot be opened)
CASES = [
    (4, "M_4_D10.txt", ROW * 5 + "0 nan" + " 0" * 8 + "\n" + ROW * 4, 6),
    (4, "M_4_D10.txt", "-Infinity " + "0 " * 99, 1),
    (4, "M_4_D10.txt", ROW + "1e999 " + "0 " * 89, 2),
    (4, "M_4_D10.txt", ROW * 9 + "0 " * 9 + "1e", 10),
    (4, "M_4_D10.txt", "1e+ " + "0 " * 99, 1),
    (4, "M_4_D10.txt", ROW + ROW + "0x1p " + "0 " * 99, 3),
    (4, "M_4_D10.txt", "0 " * 98 + "1,5", 1),
    (4, "M_4_D10.txt", ROW * 9, 9),  # a row short
    (4, "M_4_D10.txt", ROW * 9 + "0 " * 8 + "7", 10),  # a number short
    (4, "M_4_D10.txt", "0." + "0" * 70000 + " 0" * 99, 1),  # longer than the reader holds
    (4, "M_4_D10.txt", "\0" * 4096, 1),
    (4, "M_4_D10.txt", "0x1.8p3 " + "0 " * 97 + "1.5-2 garbage after", None),
    (4, "shift_data_4.txt", "1 2 3\n4 5 6 7\n8 9 +.5e-3", None),
    (10, "shuffle_data_10_D10.txt", PERMUTATION + "1 2 3 4 5 6 7 8 9 9\n" + PERMUTATION, 2),
    (10, "shuffle_data_10_D10.txt", "4294967297 2 3 4 5 6 7 8 9 10\n" + PERMUTATION * 2, 1),
    (10, "shuffle_data_10_D10.txt", PERMUTATION * 2 + "1 2 3 4 5 6 7 8 9 1.0\n", 3),
    # Only the first D numbers of a composition's shift line are read; the rest is passed over.
    (10, "shift_data_10.txt", ("0 " * 10 + "nan x 1e\n") * 3, None),
    (10, "shift_data_10.txt", SHIFT_LINE + "0 " * 9 + "inf\n" + SHIFT_LINE, 2),
    (10, "shift_data_10.txt", SHIFT_LINE * 2, 2),
    (10, "bias_10.txt", os.remove, 0),
    (10, "bias_10.txt", fifo, 0),
    (10, "bias_10.txt", link_to("/dev/zero"), 0),
    (10, "bias_10.txt", link_to("moved.txt"), None),
    (10, "M_10_D10.txt", a_directory, 0),
]


@pytest.mark.parametrize("test, name, change, line", CASES,
                         ids=[f"{number}-{case[1]}" for number, case in enumerate(CASES)])
def test_the_check_says_what_the_programs_say(
        tmp_path: Path, bin_dir: str, test: int, name: str,
        change: str | Callable[[str], None], line: int | None) -> None:
    folder = identity_set(str(tmp_path), test, 10, 3 if test == 10 else 1)
    path = os.path.join(folder, name)
    if callable(change):
        change(path)
    else:
        with open(path, "w") as out:
            out.write(change)
    status, hint = program_says(str(tmp_path), bin_dir, test)
    said = checked(str(tmp_path), bin_dir, test)
    if line is None:
        assert status == 0, hint
        assert said is None
        assert data.digest(folder, test, 10)
        return
    assert status == 1
    if line == 0:
        assert hint.startswith(f"cannot open {path} (")
        assert said == f"data: {hint}"
    else:
        assert hint.startswith(f"{path} ")
        assert said == f"data: {hint} (line {line})"


def fake_tool(directory: Path, script: str) -> str:
    """A bin directory whose aviary-data is the given shell script."""
    os.makedirs(directory)
    tool = os.path.join(directory, "aviary-data")
    with open(tool, "w") as out:
        out.write("#!/bin/sh\n" + script)
    os.chmod(tool, 0o755)
    return str(directory)


ANSWER = ('{"valid": false, "kind": "invalid-data", "test": 4, "dimension": 10, '
          '"file": "%s", "line": 3, "reason": "holds text that is not a number"}')


@pytest.mark.parametrize("script, message", [
    ("exec sleep 60\n", "aviary-data --check did not end within 0.5 s"),
    ("exec yes\n", "aviary-data --check wrote more than 65536 bytes, not its answer"),
    ("echo \"aviary-data: unknown option '$1'\" >&2; exit 2\n",
     "aviary-data --check failed (exit status 2): aviary-data: unknown option '--check'"),
    ("echo '{\"valid\": true}'; exit 1\n",
     'aviary-data --check failed (exit status 1): {"valid": true}'),
    # An answer that names no file of the job's data is not taken for one.
    (f"echo '{ANSWER % '../../etc/passwd'}'; exit 1\n",
     "aviary-data --check failed (exit status 1): " + ANSWER % "../../etc/passwd"),
    (f"echo '{ANSWER % 'M_4_D10.txt'}'; exit 1\n", "data: DATA/input_data/M_4_D10.txt holds text "
     "that is not a number (line 3)"),
    ("printf '\\033[2J'; exit 3\n", "aviary-data --check failed (exit status 3): \\x1b[2J"),
    ("exit 0\n", "aviary-data --check failed (exit status 0): nothing"),
])
def test_a_tool_that_does_not_answer_as_expected_is_an_error(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch, script: str, message: str) -> None:
    monkeypatch.setattr(data, "CHECK_TIMEOUT", 0.5)
    identity_set(str(tmp_path / "data"), 4, 10, 1)
    bin_dir = fake_tool(tmp_path / "bin", script)
    said = checked(str(tmp_path / "data"), bin_dir, 4)
    tool = os.path.join(bin_dir, "aviary-data")
    assert said is not None
    assert said.replace(tool, "aviary-data").replace(str(tmp_path / "data"), "DATA") == message


def test_a_missing_tool_is_named(tmp_path: Path) -> None:
    identity_set(str(tmp_path), 4, 10, 1)
    assert checked(str(tmp_path), str(tmp_path / "bin"), 4) == \
        f"{tmp_path / 'bin' / 'aviary-data'} not found: build aviary first " \
        "(cmake --workflow --preset default)"


@pytest.mark.parametrize("chunk", [1, 7, 1 << 20])
def test_the_digest_is_of_the_names_sizes_and_contents(tmp_path: Path,
                                                       monkeypatch: pytest.MonkeyPatch,
                                                       chunk: int) -> None:
    # The jobs' identity holds it: the same files must give the same digest in every version,
    # however the file is read.
    monkeypatch.setattr(data, "CHUNK", chunk)
    folder = identity_set(str(tmp_path), 10, 10, 3)
    value = hashlib.sha256()
    for name, _ in data_files(10, 10):
        with open(os.path.join(folder, name), "rb") as source:
            content = source.read()
        value.update(f"{name}\0{len(content)}\0".encode() + content)
    assert data.digest(folder, 10, 10) == value.hexdigest()


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs Linux's /proc")
def test_a_large_data_file_is_read_in_bounded_memory(tmp_path: Path, bin_dir: str) -> None:
    # 512 MiB after the numbers the test reads (a sparse file: nothing is written to disk).
    folder = identity_set(str(tmp_path), 4, 10, 1)
    path = os.path.join(folder, "M_4_D10.txt")
    with open(path, "r+b") as out:
        out.truncate(512 << 20)
    tools = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(__file__))), "python")
    script = ("import sys; sys.path.insert(0, sys.argv[1]); "
              "from aviary.commands import programs; "
              "programs.use_suite(programs.tool_suite(sys.argv[3]), sys.argv[3]); "
              "from aviary.commands.campaign import data; data.digest(sys.argv[2], 4, 10); "
              "print([l.split()[1] for l in open('/proc/self/status') "
              "if l.startswith('VmHWM')][0])")
    # Without the sanitizers' runtimes the sanitize build preloads: their shadow memory is
    # not the check's.
    environment = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    tool = os.path.join(bin_dir, "aviary-data")
    peak_kib = int(subprocess.run([sys.executable, "-c", script, tools, folder, tool],
                                  capture_output=True, text=True, check=True,
                                  env=environment).stdout)
    assert peak_kib < 100 * 1024


def test_a_data_file_that_grows_while_it_is_read_is_refused(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    # Stands for a file still being written, or a device that never ends: read no further
    # than its size at opening.
    folder = identity_set(str(tmp_path), 4, 10, 1)
    path = os.path.join(folder, "M_4_D10.txt")
    real_fstat = os.fstat

    def smaller(descriptor: int) -> os.stat_result:
        status = real_fstat(descriptor)
        return os.stat_result((*status[:6], status.st_size - 5, *status[7:]))

    monkeypatch.setattr(data.os, "fstat", smaller)
    with pytest.raises(CampaignError) as refused:
        data.digest(folder, 4, 10)
    size = real_fstat(os.open(path, os.O_RDONLY)).st_size
    assert str(refused.value) == \
        f"data: {path} changed while it was read ({size - 5} bytes when opened, then more)"
