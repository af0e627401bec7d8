"""Golden values: the suite's fitness at fixed points of the default data instance for every
(test, D) it defines, and the SHA-256 of the logs of seeded commands of the three programs.
Any change of behaviour shows here; regenerate the tables with tests/python/golden.py."""

import pytest

import golden
from golden_tables import LOGS, SUITE


@pytest.fixture(scope="module")
def default_data(bin_dir, tmp_path_factory):
    directory = str(tmp_path_factory.mktemp("default"))
    golden.write_default_data(bin_dir, directory)
    return directory


def test_tables_cover_every_case():
    assert sorted(SUITE) == sorted(golden.SUITE_CASES)
    assert sorted(LOGS) == sorted(" ".join(c) for c in golden.LOG_COMMANDS)


@pytest.mark.parametrize("test,dimension", golden.SUITE_CASES)
def test_suite_values_at_fixed_points(bin_dir, default_data, test, dimension):
    assert golden.suite_values(bin_dir, default_data, test, dimension) == SUITE[test, dimension]


@pytest.mark.parametrize("command", golden.LOG_COMMANDS, ids=" ".join)
def test_seeded_logs(bin_dir, default_data, command):
    assert golden.log_digest(bin_dir, default_data, command) == LOGS[" ".join(command)]
