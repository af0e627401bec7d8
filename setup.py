"""Builds the suite library into the package (aviary/_suite*.so), which aviary.suite loads
through ctypes: the C API of benchmark/aviary_suite.h, with the floating-point flags of the
CMake build (no contraction into FMA, no fast-math), so the values are the programs' bit for
bit. The version and those flags are read from CMakeLists.txt, where they are set."""

import glob
import os
import re

from setuptools import Extension, setup

HERE = os.path.dirname(os.path.abspath(__file__))


def cmake_source():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as source:
        return source.read()


def version(text):
    return re.search(r"project\(aviary VERSION (\S+)", text).group(1)


def cmake_flags(text, name):
    """The flags of `set(NAME flag ...)`, which CMakeLists.txt writes on one line."""
    found = re.search(rf"^set\({name}((?: +-\S+)+)\)$", text, re.MULTILINE)
    if found is None:
        raise SystemExit(f"setup.py: no one-line set({name} ...) of flags in CMakeLists.txt")
    return found.group(1).split()


CMAKE = cmake_source()
# Every source of benchmark/, the suite and its C API, the core's instruction-set choice and
# the JSON writer and version that the library's description takes, as libaviary-suite.so is
# built.
SOURCES = sorted(glob.glob("benchmark/*.cpp", root_dir=HERE)) + [
    "core/instruction_set.cpp", "core/json.cpp", "core/version.cpp"]
# The whole suite takes AVIARY_SUITE_MATH, which CMake sets on its evaluations' sources: it
# changes no value.
FLAGS = cmake_flags(CMAKE, "AVIARY_FLOAT_RULES") + cmake_flags(CMAKE, "AVIARY_SUITE_MATH")

setup(
    version=version(CMAKE),
    ext_modules=[Extension(
        "aviary._suite",
        sources=SOURCES,
        include_dirs=["."],
        define_macros=[("AVIARY_VERSION", f'"{version(CMAKE)}"')],
        language="c++",
        extra_compile_args=["-std=c++20", "-O2", *FLAGS, "-fvisibility=hidden"],
    )],
    # Beside CMake's build directories, not inside build/ (the default preset's).
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
)
