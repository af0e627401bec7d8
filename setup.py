"""Builds the suite library into the package (aviary/_suite*.so), which aviary.suite loads
through ctypes: the C API of benchmark/aviary_suite.h, with the floating-point rules of the
CMake build (no contraction into FMA, no fast-math), so the values are the programs' bit for
bit. The version is the one of CMakeLists.txt."""

import glob
import os
import re

from setuptools import Extension, setup

HERE = os.path.dirname(os.path.abspath(__file__))


def version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as source:
        return re.search(r"project\(aviary VERSION (\S+)", source.read()).group(1)


# Every source of benchmark/: the suite and its C API, as libaviary-suite.so is built, with
# the JSON writer and the version of core/ that its description takes.
SOURCES = sorted(glob.glob("benchmark/*.cpp", root_dir=HERE)) + ["core/json.cpp",
                                                                  "core/version.cpp"]

setup(
    version=version(),
    ext_modules=[Extension(
        "aviary._suite",
        sources=SOURCES,
        include_dirs=["."],
        define_macros=[("AVIARY_VERSION", f'"{version()}"')],
        language="c++",
        extra_compile_args=["-std=c++20", "-O2", "-ffp-contract=off", "-fno-fast-math",
                            "-fno-math-errno", "-fvisibility=hidden"],
    )],
    # Beside CMake's build directories, not inside build/ (the default preset's).
    options={"build": {"build_base": "build-python"}, "egg_info": {"egg_base": "build-python"}},
)
