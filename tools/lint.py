#!/usr/bin/env python3
"""Lints the Python code of aviary with the rules of pyproject.toml's [tool.ruff]: with ruff
where it is installed, else with flake8 (pycodestyle and pyflakes) given the same rule families
and line length; then checks the types of the package python/aviary with mypy and
pyproject.toml's [tool.mypy], where mypy is installed. Says on one line each which linter ran
and whether the types were checked. Exit status: the linter's where it fails (2 when neither
is installed), else mypy's (0 where mypy is not installed). Usage: tools/lint.py"""

import glob
import os
import shutil
import subprocess
import sys
import tomllib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

MYPY_RUNS = "lint: mypy, with the settings of pyproject.toml's [tool.mypy]"
MYPY_MISSING = ("lint: mypy is not installed: the type check of python/aviary is left out "
                "(Debian: apt-get install mypy)")

# The rules of ruff's stable E and W sets that flake8's pycodestyle also has; the rest of
# pycodestyle (continuation-line indentation E1, blank lines E3, W5...) are preview rules in
# ruff, so flake8 leaves them out too.
FLAKE8_FOR = {
    "E": ["E101", "E4", "E501", "E7", "E9"],
    "W": ["W191", "W291", "W292", "W293", "W605"],
    "F": ["F"],
}


def settings():
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as source:
        ruff = tomllib.load(source)["tool"]["ruff"]
    return ruff["line-length"], ruff["lint"]["select"], ruff["include"]


def files(patterns):
    found = set()
    for pattern in patterns:
        found.update(glob.glob(os.path.join(ROOT, pattern), recursive=True))
    return sorted(path for path in found if os.path.isfile(path))


def lint():
    length, select, include = settings()
    ruff = shutil.which("ruff")
    if ruff:
        print("lint: ruff check, with the settings of pyproject.toml", flush=True)
        return subprocess.run([ruff, "check", "--no-cache", ROOT], cwd=ROOT).returncode
    try:
        import flake8  # noqa: F401
    except ImportError:
        print("lint: neither ruff nor flake8 is installed (Debian: apt-get install flake8)")
        return 2
    codes = [code for family in select for code in FLAKE8_FOR[family]]
    print(f"lint: flake8 (no ruff here), with pyproject.toml's rules {', '.join(select)} "
          f"as {','.join(codes)} and line length {length}", flush=True)
    return subprocess.run([sys.executable, "-m", "flake8", "--isolated",
                           f"--select={','.join(codes)}", f"--max-line-length={length}",
                           *files(include)], cwd=ROOT).returncode


def typecheck():
    """mypy over the files of [tool.mypy], without a cache: the check takes seconds, and a
    cache in the tree is one more thing to keep out of it."""
    mypy = shutil.which("mypy")
    if mypy is None:
        print(MYPY_MISSING, flush=True)
        return 0
    print(MYPY_RUNS, flush=True)
    return subprocess.run([mypy, "--config-file", os.path.join(ROOT, "pyproject.toml"),
                           "--cache-dir", os.devnull], cwd=ROOT).returncode


def main():
    status = lint()
    types = typecheck()
    return status or types


if __name__ == "__main__":
    sys.exit(main())
