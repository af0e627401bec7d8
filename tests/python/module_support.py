"""The build under test's Python package: aviary.Suite loads the suite library of the build
whose programs the tests run (AVIARY_BIN_DIR/../python/aviary)."""

import importlib.util
import os

import pytest

import aviary

# aviary.Suite and the examples take their arrays from numpy, which the commands do not need.
needs_numpy = pytest.mark.skipif(importlib.util.find_spec("numpy") is None,
                                 reason="numpy is not installed (Debian: python3-numpy)")


def build_package(bin_dir):
    return os.path.join(os.path.dirname(bin_dir), "python")


def use_build(bin_dir):
    place = os.path.join(build_package(bin_dir), "aviary")
    assert os.path.exists(os.path.join(place, "libaviary-suite.so")), \
        f"the suite library is not built in {place}"
    if place not in aviary.__path__:
        aviary.__path__.insert(0, place)
    return aviary
