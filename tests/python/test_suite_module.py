"""aviary.Suite: the values of aviary-eval bit for bit for every test and dimension, its
errors with the suite's own messages, the count of evaluations, and use from threads."""

import json
import os
import struct
import subprocess
import sys
import threading

import pytest

from module_support import build_package, use_build

np = pytest.importorskip("numpy", reason="numpy is not installed (Debian: python3-numpy)")

DIMENSIONS = (2, 10, 30, 50, 100)


@pytest.fixture(scope="module")
def aviary(bin_dir):
    return use_build(bin_dir)


def test_the_library_describes_its_suite_and_codes(aviary, tmp_path):
    """The pairs the description says the suite refuses are refused with the code it names,
    and a test it has is defined at the other dimensions."""
    described = aviary.suite.description()["suite"]
    codes = aviary.suite.codes()
    assert described["dimensions"] == list(DIMENSIONS) and described["tests"] == 15
    refused = {(pair["test"], pair["dimension"]) for pair in described["not_defined"]}
    assert refused == {(t, 2) for t in (6, 7, 8, 10, 13)}
    for test, dimension in sorted(refused):
        with pytest.raises(aviary.SuiteError) as error:
            aviary.Suite(test, dimension, data=tmp_path)
        assert error.value.code == codes["NOT_FOR_D2"]
    with pytest.raises(aviary.SuiteError) as error:
        aviary.Suite(1, 2, data=tmp_path)  # defined, but there are no files
    assert error.value.code == codes["CANNOT_OPEN"]


@pytest.fixture(scope="module")
def default_data(bin_dir, tmp_path_factory):
    directory = tmp_path_factory.mktemp("default")
    subprocess.run([os.path.join(bin_dir, "aviary-data"), str(directory)], check=True,
                   capture_output=True)
    return directory


def eval_values(bin_dir, directory, test, dimension, points):
    """What aviary-eval prints for the points, as floats ("%.17g" reads back exactly)."""
    text = "".join(" ".join(repr(float(v)) for v in point) + "\n" for point in points)
    done = subprocess.run([os.path.join(bin_dir, "aviary-eval"), str(test), str(dimension)],
                          input=text, capture_output=True, text=True, cwd=directory)
    assert done.returncode == 0, done.stdout + done.stderr
    return [float(line) for line in done.stdout.splitlines()]


def bits(values):
    return [struct.pack("<d", value) for value in values]


def test_equals_aviary_eval_bit_for_bit_for_every_test_and_dimension(aviary, bin_dir,
                                                                       default_data):
    random = np.random.default_rng(16)
    for test in range(1, 16):
        for dimension in DIMENSIONS:
            if {"test": test, "dimension": dimension} in \
                    aviary.suite.description()["suite"]["not_defined"]:
                continue
            # Points all over the domain and beyond it, and the optimum's neighbourhood.
            points = np.vstack([random.uniform(-100, 100, (12, dimension)),
                                random.uniform(-1e3, 1e3, (2, dimension)),
                                np.zeros((1, dimension))])
            want = eval_values(bin_dir, default_data, test, dimension, points)
            suite = aviary.Suite(test, dimension, data=default_data / "input_data")
            batch = suite(points)
            assert batch.shape == (len(points),)
            assert bits(batch) == bits(want), (test, dimension)
            single = suite(points[3].tolist())
            assert isinstance(single, float) and bits([single]) == bits([want[3]])
            assert suite.evaluations == len(points) + 1
            assert suite.bias == 100.0 * test


def test_a_strided_or_integer_array_is_evaluated_as_its_values(aviary, default_data):
    suite = aviary.Suite(3, 10, data=default_data / "input_data")
    random = np.random.default_rng(3)
    wide = random.uniform(-100, 100, (6, 20))
    view = wide[:, ::2]  # not contiguous
    assert bits(suite(view)) == bits(suite(view.copy()))
    assert bits([suite(np.arange(10))]) == bits([suite(np.arange(10, dtype=float))])
    assert suite(np.empty((0, 10))).shape == (0,)


@pytest.mark.parametrize("shape", [(9,), (11,), (2, 9), (2, 2, 10), ()])
def test_a_point_of_another_shape_is_refused_without_counting(aviary, default_data, shape):
    suite = aviary.Suite(1, 10, data=default_data / "input_data")
    with pytest.raises(ValueError, match="10 coordinates"):
        suite(np.zeros(shape))
    assert suite.evaluations == 0


def eval_message(bin_dir, directory, test, dimension):
    """What aviary-eval prints on standard output for the one point of zeros."""
    done = subprocess.run([os.path.join(bin_dir, "aviary-eval"), str(test), str(dimension)],
                          input=" ".join(["0"] * min(max(dimension, 1), 100)) + "\n",
                          capture_output=True, text=True, cwd=directory)
    return done.stdout


def test_errors_carry_the_suite_messages(aviary, bin_dir, tmp_path, default_data):
    broken = tmp_path / "broken"
    (broken / "input_data").mkdir(parents=True)
    for name in os.listdir(default_data / "input_data"):
        os.symlink(default_data / "input_data" / name, broken / "input_data" / name)
    os.remove(broken / "input_data" / "M_4_D10.txt")
    (broken / "input_data" / "M_4_D10.txt").write_text("1 2 three\n")
    os.remove(broken / "input_data" / "shift_data_5.txt")
    os.remove(broken / "input_data" / "shift_data_2.txt")
    (broken / "input_data" / "shift_data_2.txt").write_text("1 nan 3\n")
    os.remove(broken / "input_data" / "M_3_D10.txt")
    (broken / "input_data" / "M_3_D10.txt").mkdir()
    cases = [  # (working directory, test, D, code)
        (default_data, 0, 10, 1), (default_data, 16, 10, 1), (default_data, 7, 2, 2),
        (default_data, 1, 20, 3), (broken, 5, 10, 4), (broken, 4, 10, 5), (tmp_path, 1, 10, 4),
        (broken, 2, 10, 5), (broken, 3, 10, 4),
        # Dimensions refused before anything is allocated for them.
        (default_data, 1, -1, 3), (default_data, 1, 2**31 - 1, 3), (default_data, 6, -2, 3)]
    for directory, test, dimension, code in cases:
        with pytest.raises(aviary.SuiteError) as caught:
            aviary.Suite(test, dimension, data=directory / "input_data")
        error = caught.value
        assert error.code == code, (test, dimension)
        # aviary-eval names the file by the path it opened, input_data/..., the module by
        # the directory it was given.
        want = eval_message(bin_dir, directory, test, dimension)
        assert error.message == want.replace("input_data/", f"{directory}/input_data/"), \
            (test, dimension)
        assert str(error) in error.message.strip() + (f" ({error.detail.strip()})"
                                                      if error.detail else "")
        if code in (4, 5):
            assert str(directory / "input_data") in error.detail
            assert "aviary-data" in error.detail


def test_check_data_finds_what_aviary_data_check_finds(aviary, bin_dir, tmp_path,
                                                       default_data):
    broken = tmp_path / "broken"
    (broken / "input_data").mkdir(parents=True)
    for name in os.listdir(default_data / "input_data"):
        os.symlink(default_data / "input_data" / name, broken / "input_data" / name)
    os.remove(broken / "input_data" / "M_4_D10.txt")
    (broken / "input_data" / "M_4_D10.txt").write_text("1 0\n0 1e\n")
    os.remove(broken / "input_data" / "bias_9.txt")
    assert aviary.check_data(default_data / "input_data") is None
    for tests, dimensions in (([4], [10]), (None, [10]), ([4, 9], [10, 30]), ([9], [10]),
                              ([5, 6], [2, 10])):
        found = aviary.check_data(broken / "input_data", tests, dimensions)
        command = [os.path.join(bin_dir, "aviary-data"), "--check", str(broken)]
        for option, values in (("--tests", tests), ("--dims", dimensions)):
            if values is not None:
                command += [option, ",".join(map(str, values))]
        tool = subprocess.run(command, capture_output=True, text=True)
        answer = json.loads(tool.stdout)
        if tool.returncode == 0:
            assert found is None, (tests, dimensions)
            continue
        assert tool.returncode == 1
        assert found is not None, (tests, dimensions)
        assert (found.test, found.dimension, os.path.basename(found.file), found.line,
                found.reason) == (answer["test"], answer["dimension"], answer["file"],
                                  answer["line"], answer["reason"])
        assert found.file == f"{broken}/input_data/{answer['file']}"
        assert found.code == aviary.suite.codes()["CANNOT_OPEN" if answer["kind"] == "cannot-open"
                                                  else "INVALID_DATA"]
    # A number whose exponent has no digits, and a file that cannot be opened.
    assert aviary.check_data(broken / "input_data", [4], [10]).line == 2
    assert aviary.check_data(broken / "input_data", [9], [10]).line == 0
    for tests, dimensions, code in (([16], [10], 1), ([4], [20], 3)):
        with pytest.raises(aviary.SuiteError) as caught:
            aviary.check_data(default_data / "input_data", tests, dimensions)
        assert caught.value.code == code
    with pytest.raises(TypeError):
        aviary.check_data(default_data / "input_data", [1.5])


@pytest.mark.parametrize("test, dimension, kind", [
    (1.0, 10, TypeError), ("1", 10, TypeError), (True, 10, ValueError), (1, 10.5, TypeError),
    (2**40, 10, ValueError)])
def test_arguments_that_are_not_whole_numbers_are_refused(aviary, default_data, test,
                                                          dimension, kind):
    with pytest.raises(kind):
        aviary.Suite(test, dimension, data=default_data / "input_data")


def test_a_data_path_with_a_nul_is_refused_not_cut(aviary, default_data):
    # Cut at the NUL, "DIR/input_data\0junk" would be the data's directory.
    for data in (f"{default_data}/input_data\0junk", os.fsencode(default_data) + b"\0"):
        with pytest.raises(ValueError, match="NUL"):
            aviary.Suite(1, 10, data=data)


def test_evaluations_reset_and_a_closed_suite(aviary, default_data):
    suite = aviary.Suite(2, 10, data=str(default_data / "input_data"))
    suite(np.zeros((4, 10)))
    assert suite.evaluations == 4
    with pytest.raises(ValueError):
        suite.evaluations = 3
    suite.evaluations = 0
    assert suite.evaluations == 0
    suite.close()
    suite.close()
    with pytest.raises(ValueError, match="closed"):
        suite(np.zeros(10))


def test_threads_evaluate_separate_and_shared_suites_exactly(aviary, default_data):
    data = default_data / "input_data"
    random = np.random.default_rng(5)
    points = random.uniform(-100, 100, (300, 30))
    tests = (4, 7, 10, 15)
    want = {test: bits(aviary.Suite(test, 30, data=data)(points)) for test in tests}
    shared = aviary.Suite(7, 30, data=data)
    got, failures = {}, []

    def work(key, suite):
        try:
            # Point by point, so that the threads' calls interleave.
            got[key] = bits([suite(point) for point in points])
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(error)

    threads = [threading.Thread(target=work, args=((test, copy), aviary.Suite(test, 30, data=data)))
               for test in tests for copy in range(2)]
    threads += [threading.Thread(target=work, args=(("shared", n), shared)) for n in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures
    for (test, _), values in got.items():
        assert values == want[7 if test == "shared" else test]
    assert shared.evaluations == 3 * len(points)


def test_the_build_tree_package_imports_in_a_fresh_interpreter(bin_dir, default_data):
    # The build's package, with this build's library, and the checkout's modules behind it.
    script = ("import aviary, aviary.logwriter, numpy, os; s = aviary.Suite(1, 10); "
              "print(os.path.realpath(aviary.suite.library_path())); "
              "print(os.path.dirname(os.path.realpath(aviary.logwriter.__file__))); "
              "print(repr(s(numpy.zeros(10))))")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          cwd=default_data, env={**os.environ,
                                                 "PYTHONPATH": build_package(bin_dir)})
    assert done.returncode == 0, done.stderr
    library, modules, value = done.stdout.splitlines()
    built = os.path.join(os.path.dirname(bin_dir), "lib", "libaviary-suite.so")
    assert library == os.path.realpath(built)
    checkout = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
    assert os.path.realpath(modules) == os.path.join(checkout, "python", "aviary")
    assert bits([float(value)]) == bits(eval_values(bin_dir, default_data, 1, 10,
                                                    [np.zeros(10)]))
