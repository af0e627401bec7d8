import os
import sys

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The package (python/aviary) and the tools the tests drive as modules (tools/diffcheck.py).
sys.path[:0] = [os.path.join(REPO, "python"), os.path.join(REPO, "tools")]


@pytest.fixture(scope="session")
def bin_dir():
    path = os.path.abspath(os.environ.get("AVIARY_BIN_DIR", os.path.join(REPO, "build", "bin")))
    for program in ("osprey", "kestrel", "aviary-data"):
        assert os.access(os.path.join(path, program), os.X_OK), \
            f"{program} is not built in {path}; build first or set AVIARY_BIN_DIR"
    return path


@pytest.fixture
def described_suite(bin_dir):
    """The suite whose data files the front end reads, as aviary-data describes it (a
    campaign takes it from its programs' descriptions when it loads)."""
    from aviary.commands import programs
    programs.use_suite(programs.tool_suite(os.path.join(bin_dir, "aviary-data")),
                       os.path.join(bin_dir, "aviary-data"))


def write_identity_data(directory, tests, dimension):
    """A small data set: identity rotations and shift vectors of 1.5 (tests with one component)."""
    data = os.path.join(directory, "input_data")
    os.makedirs(data, exist_ok=True)
    for test in tests:
        with open(os.path.join(data, f"M_{test}_D{dimension}.txt"), "w") as out:
            for i in range(dimension):
                out.write(" ".join("1" if i == j else "0" for j in range(dimension)) + "\n")
        with open(os.path.join(data, f"shift_data_{test}.txt"), "w") as out:
            out.write(" ".join(["1.5"] * 100) + "\n")
    return directory


@pytest.fixture
def identity_data(tmp_path):
    return write_identity_data(str(tmp_path / "data"), [1, 4, 5], 10)


@pytest.fixture
def aviary_command():
    return [sys.executable, os.path.join(REPO, "aviary")]
