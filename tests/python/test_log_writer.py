"""aviary.Log writes the programs' log byte for byte, and aviary.arguments reads the command
line a campaign gives a program."""

import math
import os
import struct
import subprocess

import pytest

from module_support import use_build

from aviary.commands import logs

np = pytest.importorskip("numpy", reason="numpy is not installed (Debian: python3-numpy)")


@pytest.fixture(scope="module")
def aviary(bin_dir):
    return use_build(bin_dir)


def cpp_fixed6(bin_dir, values):
    """The C++ log formatter's text of each value (sent as exact hexadecimal floats)."""
    echo = os.path.join(os.path.dirname(bin_dir), "tests", "fixed6-echo")
    def exact(value):  # float.hex() drops the sign of a NaN; strtod reads "-nan"
        if math.isnan(value):
            return "-nan" if math.copysign(1.0, value) < 0 else "nan"
        return float(value).hex()
    text = "".join(exact(v) + "\n" for v in values)
    return subprocess.run([echo], input=text, capture_output=True, text=True,
                          check=True).stdout.splitlines()


def test_reals_have_the_digits_of_the_cpp_formatter(aviary, bin_dir):
    from aviary.logwriter import fixed6
    random = np.random.default_rng(11)
    ties = [m / 128 for m in range(1, 400, 2)] + [12345 + m / 128 for m in range(1, 64, 2)]
    values = (ties + [-t for t in ties[:40]]
              + [0.0, -0.0, 5e-7, -5e-7, 4.9999999999999996e-7, 0.9999995, 999999.9999995,
                 2.0**53, 2.0**63 - 1024, 2.0**63, 2.0**64 + 2048, 1e22, 1e300, -1e300,
                 1.7976931348623157e308, 5e-324, 2.2250738585072014e-308,
                 float("inf"), float("-inf"), float("nan"), -float("nan")]
              + list(random.uniform(-1e4, 1e4, 300)) + list(10.0 ** random.uniform(-8, 18, 300))
              + [struct.unpack("<d", random.bytes(8))[0] for _ in range(300)])
    assert [fixed6(v) for v in values] == cpp_fixed6(bin_dir, values)


def test_a_log_of_two_runs_is_the_bytes_a_program_writes(aviary, bin_dir, tmp_path):
    subprocess.run([os.path.join(bin_dir, "aviary-data"), str(tmp_path)], check=True,
                   capture_output=True)
    subprocess.run([os.path.join(bin_dir, "osprey"), "1", "10", "5", "4", "2", "seed", "3",
                    "maxfevals", "22", "gbestcf", "fevals"], cwd=tmp_path, check=True,
                   capture_output=True)
    written = (tmp_path / "output_ARPSO.txt").read_bytes()
    runs = logs.parse_lists(written.decode())
    assert len(runs) == 2
    with aviary.Log(tmp_path / "mine.txt") as log:
        for run in runs:
            with log.run():
                for gbestcf, fevals in run:
                    log.record(gbest_cf=float(gbestcf[0]), fevals=int(fevals[0]))
    assert (tmp_path / "mine.txt").read_bytes() == written


def test_items_follow_their_first_choice_and_a_single_item_record(aviary, tmp_path):
    path = tmp_path / "log.txt"
    with aviary.Log(path, items=("fevals", "gbestcf", "fevals")) as log:
        assert log.items == ("fevals", "gbestcf")
        log.start_run()
        log.record(gbest_cf=np.float64(1.5), fevals=np.int64(3))
    with aviary.Log(tmp_path / "one.txt", items=["gbestcf"]) as log:
        log.start_run()
        log.record(gbest_cf=-0.0)
        log.record(gbest_cf=2, fevals=7)  # not among the items: passed over
    assert path.read_text() == "{{{3}\n,{1.500000}\n}\n}\n"
    assert (tmp_path / "one.txt").read_text() == "{{{-0.000000}\n},\n{{2.000000}\n}\n}\n"


def test_misuse_is_refused(aviary, tmp_path):
    with pytest.raises(ValueError, match="not 'pop'"):
        aviary.Log(tmp_path / "a.txt", items=("gbestcf", "pop"))
    with pytest.raises(ValueError):
        aviary.Log(tmp_path / "b.txt", items=())
    log = aviary.Log(tmp_path / "c.txt")
    with pytest.raises(ValueError, match="outside a run"):
        log.record(gbest_cf=1.0, fevals=1)
    log.start_run()
    with pytest.raises(ValueError, match="open already"):
        log.start_run()
    with pytest.raises(ValueError, match="at least one record"):
        log.end_run()
    for values in ({"gbest_cf": 1.0}, {"gbest_cf": 1.0, "fevals": 2, "pop": 3}):
        with pytest.raises(TypeError):
            log.record(**values)
    with pytest.raises(TypeError):
        log.record(gbest_cf=1.0, fevals=2.5)
    with pytest.raises(ValueError, match="at least one record"):
        log.close()  # the file is closed all the same, its run left open
    assert (tmp_path / "c.txt").read_text() == "{"


def test_a_run_left_by_an_exception_stays_incomplete(aviary, tmp_path):
    path = tmp_path / "log.txt"
    with pytest.raises(RuntimeError):
        with aviary.Log(path) as log:
            with log.run():
                log.record(gbest_cf=1.0, fevals=1)
                raise RuntimeError("the optimiser failed")
    text = path.read_text()
    assert text.count("{") > text.count("}")


@pytest.mark.parametrize("tokens, want", [
    (["3", "10", "20", "99", "1"], dict(test=3, dimension=10, population=20, iterations=99,
                                        runs=1, seed=None, maxfevals=None,
                                        items=("gbestcf", "fevals"))),
    (["1", "30", "5", "7", "2", "maxfevals", "300000", "seed", "42", "fevals", "gbestcf"],
     dict(seed=42, maxfevals=300000, items=("fevals", "gbestcf"))),
    (["1", "30", "5", "7", "1", "gbestcf", "gbestcf"], dict(items=("gbestcf",))),
])
def test_arguments_of_the_contract(aviary, tokens, want):
    from aviary.contract import parse
    arguments = parse(tokens)
    for key, value in want.items():
        assert getattr(arguments, key) == value, key


@pytest.mark.parametrize("tokens, message", [
    (["1", "10", "5", "7"], "usage"), (["1", "10", "x", "7", "1"], "N: 'x'"),
    (["1", "10", "5", "7", "1", "seed"], "seed: the value is missing"),
    (["1", "10", "5", "7", "1", "maxfevals", "1e5"], "maxfevals: '1e5'"),
    (["1", "10", "5", "7", "1", "pop"], "unknown argument 'pop'")])
def test_arguments_that_break_the_contract(aviary, tokens, message, capsys):
    with pytest.raises(SystemExit) as caught:
        aviary.arguments(["mine.py"] + tokens)
    assert caught.value.code == 2
    assert message in capsys.readouterr().err
