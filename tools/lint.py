#!/usr/bin/env python3
"""Lints the Python code of aviary with the rules of pyproject.toml's [tool.ruff]: with ruff
where it is installed, else with flake8 (pycodestyle and pyflakes) given the same rule families
and line length. Says on one line which linter ran. Exit status: the linter's, or 2 when
neither is installed. Usage: tools/lint.py"""

import glob
import os
import shutil
import subprocess
import sys
import tomllib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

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


def main():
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


if __name__ == "__main__":
    sys.exit(main())
