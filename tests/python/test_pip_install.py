"""`pip install --no-build-isolation .` into a fresh virtual environment with the system's
site packages (numpy), from a copy of the files the package is built from: the installed
aviary evaluates as aviary-eval does and carries the commands' modules too; its suite library is
built from every source of CMake's, with the floating-point flags CMakeLists.txt sets."""

import glob
import os
import re
import shutil
import subprocess

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SOURCES = ["pyproject.toml", "setup.py", "README.md", "LICENSE", "CMakeLists.txt",
           "benchmark", "core", os.path.join("python", "aviary")]

CHECK = """
import subprocess, sys
import numpy as np
import aviary, aviary.commands.cli
points = np.random.default_rng(2).uniform(-100, 100, (40, 10))
for test in (1, 7, 11, 15):
    values = aviary.Suite(test, 10)(points)
    text = "".join(" ".join(repr(v) for v in point) + "\\n" for point in points)
    out = subprocess.run([sys.argv[1], str(test), "10"], input=text, capture_output=True,
                         text=True, check=True).stdout
    want = np.array([float(line) for line in out.split()])
    assert (values.view(np.uint64) == want.view(np.uint64)).all(), test
print(aviary.__file__)
"""


# What the install needs of Debian's python3, by the package that brings it.
BUILD_TOOLS = {"venv": "python3-venv", "ensurepip": "python3-venv",
               "setuptools": "python3-setuptools", "wheel": "python3-wheel",
               "numpy": "python3-numpy"}


def missing_build_tools(python="/usr/bin/python3"):
    """Why the install cannot be tried here, or "" when it can."""
    if not os.path.exists(python):
        return f"no {python} (the test installs into a virtual environment of Debian's python3)"
    if shutil.which("g++") is None:
        return "no g++ to build the suite library (Debian: g++)"
    probe = ("import importlib.util, sys; print(' '.join(m for m in sys.argv[1:] "
             "if importlib.util.find_spec(m) is None))")
    found = subprocess.run([python, "-c", probe, *BUILD_TOOLS], capture_output=True, text=True)
    missing = found.stdout.split() if found.returncode == 0 else list(BUILD_TOOLS)
    if not missing:
        return ""
    packages = " ".join(dict.fromkeys(BUILD_TOOLS[module] for module in missing))
    return (f"{python} lacks {', '.join(missing)}, which pip install needs "
            f"(Debian: {packages}; tools/test.sh installs them)")


MISSING = missing_build_tools()


def cmake_flags(name):
    """The flags of CMakeLists.txt's one-line set(NAME ...)."""
    with open(os.path.join(REPO, "CMakeLists.txt"), encoding="utf-8") as lists:
        found = re.search(rf"^set\({name}((?: +-\S+)+)\)$", lists.read(), re.MULTILINE)
    assert found, f"no set({name} ...) in CMakeLists.txt"
    return found.group(1).split()


def compiled_sources(output, sources):
    """{source: its compiler command's words} for each compile that a pip build (-vv) of
    the checkout printed."""
    compiles = {}
    for line in output.splitlines():
        words = line.split()
        if "-c" in words:
            for word in words:
                name = os.path.relpath(word, sources) if os.path.isabs(word) else word
                if name.endswith(".cpp"):
                    compiles[name] = words
    return compiles


def python_modules(root):
    """The .py files below root, as paths relative to it."""
    return sorted(os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names
                  if name.endswith(".py"))


@pytest.mark.skipif(bool(MISSING), reason=MISSING)
def test_pip_install_in_a_fresh_virtual_environment(tmp_path, bin_dir):
    source = tmp_path / "checkout"
    for name in SOURCES:
        if os.path.isdir(os.path.join(REPO, name)):
            shutil.copytree(os.path.join(REPO, name), source / name,
                            ignore=shutil.ignore_patterns("__pycache__"))
        else:
            source.mkdir(exist_ok=True)
            shutil.copy(os.path.join(REPO, name), source / name)
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)],
                   check=True, capture_output=True)
    python = str(venv / "bin" / "python")
    install = subprocess.run([python, "-m", "pip", "install", "-vv", "--no-build-isolation",
                              "--no-index", str(source)], capture_output=True, text=True,
                             timeout=600)
    assert install.returncode == 0, install.stdout + install.stderr
    # The sources of libaviary-suite.so, each compiled with the rules and the suite's math flag.
    flags = cmake_flags("AVIARY_FLOAT_RULES") + cmake_flags("AVIARY_SUITE_MATH")
    assert {"-ffp-contract=off", "-fno-fast-math"} <= set(flags)
    compiles = compiled_sources(install.stdout + install.stderr, str(source))
    wanted = {*glob.glob("benchmark/*.cpp", root_dir=REPO), "core/instruction_set.cpp",
              "core/json.cpp", "core/version.cpp"}
    assert set(compiles) == wanted, install.stdout + install.stderr
    for name, words in compiles.items():
        assert set(flags) <= set(words), f"{name}: {' '.join(words)}"
    data = tmp_path / "work"
    subprocess.run([os.path.join(bin_dir, "aviary-data"), str(data)], check=True,
                   capture_output=True)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    done = subprocess.run([python, "-c", CHECK, os.path.join(bin_dir, "aviary-eval")],
                          cwd=data, capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(str(venv))
    # Every module of the package is installed: pyproject.toml names each subpackage.
    installed = os.path.dirname(done.stdout.strip())
    assert python_modules(installed) == python_modules(os.path.join(REPO, "python", "aviary"))
    # The `aviary` command comes with it, and runs from anywhere with the installed package.
    command = venv / "bin" / "aviary"
    version = subprocess.run([str(command), "--version"], cwd=tmp_path, capture_output=True,
                             text=True, env=env, timeout=60)
    assert version.returncode == 0, version.stderr
    with open(os.path.join(REPO, "CMakeLists.txt"), encoding="utf-8") as lists:
        assert f"project(aviary VERSION {version.stdout.split()[1]}" in lists.read()
    plan = tmp_path / "plan.toml"
    plan.write_text(f'seed = 1\nprograms = ["osprey"]\ntests = "1"\ndimensions = [10]\nruns = 2\n'
                    f'population = 10\nbudget = 1000\n'
                    f'bin = "{bin_dir}"\ndirectory = "c"\n')
    planned = subprocess.run([str(command), "campaign", "--plan", str(plan)], cwd=tmp_path,
                             capture_output=True, text=True, env=env, timeout=60)
    assert planned.returncode == 0, planned.stderr
    assert "plan: 2 jobs" in planned.stdout
    # The library's public names are what dir() and help() show.
    shown = subprocess.run([python, "-c", "import aviary, pydoc; print(dir(aviary)); "
                            "print(pydoc.render_doc(aviary, renderer=pydoc.plaintext))"],
                           cwd=tmp_path, capture_output=True, text=True, env=env, timeout=60)
    assert shown.returncode == 0, shown.stderr
    for name in ("Suite", "SuiteError", "Log", "arguments", "Arguments"):
        assert f"'{name}'" in shown.stdout
        assert f"\n    {name}" in shown.stdout or f"\n    class {name}" in shown.stdout
