"""The campaign's data check refuses exactly the data files that the programs refuse, and
names the file in one line."""

import hashlib
import os
import subprocess
import sys

import pytest

from aviary.commands.campaign import data
from aviary.commands.programs import data_files
from aviary.commands.campaign.settings import CampaignError

pytestmark = pytest.mark.usefixtures("described_suite")


def identity_set(directory, test, dimension, k):
    """Identity rotations, shift lines of 100 numbers, biases and identity permutations."""
    folder = os.path.join(directory, "input_data")
    os.makedirs(folder, exist_ok=True)
    def row(i):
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


PERMUTATION = " ".join(str(i) for i in range(1, 11)) + "\n"
SHIFT_LINE = " ".join(["1.5"] * 100) + "\n"

# (test, file, content, reason the campaign gives; None where the data is valid)
CASES = [
    (4, "M_4_D10.txt", "1 " * 50 + "nan " + "0 " * 49, "holds a value that is not a finite number"),
    (4, "M_4_D10.txt", "-Infinity " + "0 " * 99, "holds a value that is not a finite number"),
    (4, "M_4_D10.txt", "1e999 " + "0 " * 99, "holds a value that is not a finite number"),
    (4, "M_4_D10.txt", "0 " * 99 + "1e", "holds a number whose exponent has no digits"),
    (4, "M_4_D10.txt", "1e+ " + "0 " * 99, "holds a number whose exponent has no digits"),
    (4, "M_4_D10.txt", "0x1p " + "0 " * 99, "holds a number whose exponent has no digits"),
    (4, "M_4_D10.txt", "0 " * 98 + "1,5", "holds text that is not a number"),
    (4, "M_4_D10.txt", "0 " * 98 + "7", "holds 99 numbers, fewer than the 100 test 4 reads at "
                                        "D = 10 (cut short?)"),
    (4, "M_4_D10.txt", "0x1.8p3 " + "0 " * 97 + "1.5-2 garbage after", None),
    (4, "shift_data_4.txt", "1 2 3\n4 5 6 7\n8 9 +.5e-3", None),
    (10, "shuffle_data_10_D10.txt", PERMUTATION + "1 2 3 4 5 6 7 8 9 9\n" + PERMUTATION,
     "holds a shuffle block that is not a permutation of 1..D"),
    (10, "shuffle_data_10_D10.txt", "4294967297 2 3 4 5 6 7 8 9 10\n" + PERMUTATION * 2,
     "holds a shuffle index outside 1..D"),
    (10, "shuffle_data_10_D10.txt", PERMUTATION * 2 + "1 2 3 4 5 6 7 8 9 1.0\n",
     "holds a shuffle block that is not a permutation of 1..D"),
    # Only the first D numbers of a composition's shift line are read; the rest is passed over.
    (10, "shift_data_10.txt", ("0 " * 10 + "nan x 1e\n") * 3, None),
    (10, "shift_data_10.txt", SHIFT_LINE + "0 " * 9 + "inf\n" + SHIFT_LINE,
     "holds a value that is not a finite number"),
]


@pytest.mark.parametrize("test, name, content, reason", CASES)
def test_refuses_what_the_programs_refuse(tmp_path, bin_dir, test, name, content, reason):
    folder = identity_set(str(tmp_path), test, 10, 3 if test == 10 else 1)
    path = os.path.join(folder, name)
    with open(path, "w") as out:
        out.write(content)
    program = subprocess.run([os.path.join(bin_dir, "aviary-eval"), str(test), "10"],
                             input=" ".join(["1"] * 10) + "\n", capture_output=True, text=True,
                             cwd=tmp_path)
    if reason is None:
        assert program.returncode == 0, program.stdout
        assert data.digest(folder, test, 10)
    else:
        assert program.returncode == 1
        assert program.stdout.startswith("\nError: Invalid data in input file input_data/" + name)
        with pytest.raises(CampaignError) as refused:
            data.digest(folder, test, 10)
        assert str(refused.value) == f"data: {path} {reason}"


@pytest.mark.parametrize("chunk", [1, 2, 3, 5, 64])
def test_the_check_and_the_digest_do_not_depend_on_where_the_file_is_cut(
        tmp_path, monkeypatch, chunk):
    # Every case again, read a few bytes at a time: numbers, exponents, the "inf" after a
    # sign and the end of a shift line all fall across the reads somewhere.
    expected = {}
    for number, (test, name, content, reason) in enumerate(CASES):
        folder = identity_set(str(tmp_path / str(number)), test, 10, 3 if test == 10 else 1)
        with open(os.path.join(folder, name), "w") as out:
            out.write(content)
        try:
            expected[number] = data.digest(folder, test, 10)
        except CampaignError as refused:
            expected[number] = str(refused)
    monkeypatch.setattr(data, "CHUNK", chunk)
    for number, (test, _, _, reason) in enumerate(CASES):
        folder = str(tmp_path / str(number) / "input_data")
        try:
            got = data.digest(folder, test, 10)
        except CampaignError as refused:
            got = str(refused)
        assert got == expected[number], (number, chunk)
        assert (reason is None) == (not got.startswith("data: ")), (number, chunk)


def test_the_digest_is_of_the_names_sizes_and_contents(tmp_path):
    # The jobs' identity holds it: the same files must give the same digest in every version.
    folder = identity_set(str(tmp_path), 4, 10, 1)
    value = hashlib.sha256()
    for name, _ in data_files(4, 10):
        with open(os.path.join(folder, name), "rb") as source:
            content = source.read()
        value.update(f"{name}\0{len(content)}\0".encode() + content)
    assert data.digest(folder, 4, 10) == value.hexdigest()


def test_a_number_too_long_to_hold_is_refused(tmp_path):
    folder = identity_set(str(tmp_path), 4, 10, 1)
    path = os.path.join(folder, "M_4_D10.txt")
    with open(path, "w") as out:
        # A zero the programs would read, but longer than the check holds.
        out.write("0." + "0" * data.LONGEST_NUMBER + " 0" * 99)
    with pytest.raises(CampaignError) as refused:
        data.digest(folder, 4, 10)
    assert str(refused.value) == \
        f"data: {path} holds a number of more than {data.LONGEST_NUMBER} characters"


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs Linux's /proc")
def test_a_large_data_file_is_read_in_bounded_memory(tmp_path, bin_dir):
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


def test_a_data_file_that_grows_while_it_is_read_is_refused(tmp_path, monkeypatch):
    # Stands for a file still being written, or a device that never ends: read no further
    # than its size at opening.
    folder = identity_set(str(tmp_path), 4, 10, 1)
    path = os.path.join(folder, "M_4_D10.txt")
    real_fstat = os.fstat

    def smaller(descriptor):
        status = real_fstat(descriptor)
        return os.stat_result((*status[:6], status.st_size - 5, *status[7:]))

    monkeypatch.setattr(data.os, "fstat", smaller)
    with pytest.raises(CampaignError) as refused:
        data.digest(folder, 4, 10)
    size = real_fstat(os.open(path, os.O_RDONLY)).st_size
    assert str(refused.value) == \
        f"data: {path} changed while it was read ({size - 5} bytes when opened, then more)"
