"""Finding a python3 that has the report's packages, since the first on PATH may not.

Debian installs python3-numpy, python3-scipy and python3-matplotlib for /usr/bin/python3;
another python3 earlier on PATH (pyenv, a virtual environment) may lack them. The command
is then run again, unchanged, with the first interpreter that has them.
"""

import importlib.util
import os
import subprocess
import sys

PACKAGES = ("numpy", "scipy", "matplotlib")
PREFERRED = ["/usr/bin/python3"]
CHECK = "import sys, tomllib, numpy, scipy.stats, matplotlib"
TRIED = "AVIARY_PYTHON_TRIED"  # set for the re-run, so that it never loops
# The directory that holds the aviary package (python/ in a checkout, site-packages installed).
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
INSTALL = ("aviary {command} needs numpy, scipy and matplotlib, and no python3 here has all "
           "three (tried: {tried}).\nOn Debian install them with\n"
           "  apt-get install python3-numpy python3-scipy python3-matplotlib\n")


def missing(packages=PACKAGES):
    return [name for name in packages if importlib.util.find_spec(name) is None]


def candidates(path=None):
    """/usr/bin/python3, then every python3 on PATH, each once."""
    found = []
    for directory in (path if path is not None else os.environ.get("PATH", "")).split(
            os.pathsep):
        if directory:
            found.append(os.path.join(directory, "python3"))
    unique = []
    for python in PREFERRED + found:
        if python not in unique and os.access(python, os.X_OK) and not os.path.isdir(python):
            unique.append(python)
    return unique


def has_packages(python):
    try:
        return subprocess.run([python, "-c", CHECK], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=120).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def ensure(command, argv, out=None):
    """Returns when this interpreter has the packages; else re-runs the command with one that
    has them (never returning), or returns an exit status after saying what to install on
    out (sys.stderr as it is at the call when None)."""
    out = sys.stderr if out is None else out
    if not missing():
        return None
    tried = [p for p in os.environ.get(TRIED, "").split(os.pathsep) if p]
    here = sys.executable
    if not tried:
        for python in candidates():
            tried.append(python)
            if has_packages(python):
                env = dict(os.environ)
                env[TRIED] = os.pathsep.join([here] + tried)
                sys.stdout.flush()
                sys.stderr.flush()
                # The package as this process imported it, first on the other's path.
                env["PYTHONPATH"] = os.pathsep.join(
                    [PACKAGE_ROOT] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep)
                                      if p])
                os.execve(python, [python, "-m", "aviary.commands", *argv], env)
    out.write(INSTALL.format(command=command, tried=", ".join(dict.fromkeys([here] + tried))))
    return 3
