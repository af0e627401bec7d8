"""Paths that only a misbehaving program or tool takes, each forced by a small stand-in: a
program that ignores SIGTERM when the campaign is stopped, watchers killed under the runner,
a data tool that fails or writes too little, the leftovers of a killed start, a failing
program's console, a program that cannot be started, a lock holder that has not said who it
is, an export interrupted midway, the lint without ruff or flake8, and the report's search
for a python3 with its packages."""

import io
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

from aviary.commands import interpreter
from aviary.commands.campaign import runner
from aviary.commands.campaign.manifest import MANIFEST_COLUMNS
from campaign_support import (alive, manifest, noted_runs, run_cli, small_settings, wait_for,
                              write_campaign)

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def stand_in_bin(directory, real_bin, body):
    """A bin directory whose osprey is the shell script `body` (after a line noting "PID
    WORKDIR" in runs.log; {real} is the real osprey), and the real aviary-data."""
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "osprey")
    real = os.path.join(real_bin, "osprey")
    with open(path, "w") as out:
        # A description is no run: the real one, unnoted.
        out.write(f'#!/bin/sh\ncase " $* " in *" --describe "*) exec {real} "$@";; esac\n'
                  f'echo "$$ $PWD" >> {directory}/runs.log\n'
                  + body.format(real=real, bin=directory))
    os.chmod(path, 0o755)
    os.symlink(os.path.join(real_bin, "aviary-data"), os.path.join(directory, "aviary-data"))
    return directory


def at_a_terminal():
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, signal.SIG_DFL)


@pytest.fixture
def start(aviary_command):
    """Starts a campaign runner; one still running when the test ends is killed (and its
    watcher ends its programs), so that a failing test leaves nothing behind."""
    processes = []

    def starting(path, *args):
        processes.append(subprocess.Popen(
            aviary_command + ["campaign", path, *args], stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, preexec_fn=at_a_terminal))
        return processes[-1]
    yield starting
    for process in processes:
        if process.poll() is None:
            process.kill()
            process.communicate()


def signal_mask(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(f"{field}:"):
                return int(line.split()[1], 16)
    return 0


def sleeping(pid, ignoring):
    """The program has become its `sleep`, with SIGTERM ignored or not."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            if not cmdline.read().startswith(b"sleep"):
                return False
        return bool(signal_mask(pid, "SigIgn") >> (signal.SIGTERM - 1) & 1) == ignoring
    except FileNotFoundError:
        return False


# Test 1's jobs ignore SIGTERM (as sleep inherits it), test 4's end on it.
STUBBORN = """case $PWD in
*/f1_D10/*) trap '' TERM;;
esac
exec sleep 600
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs Linux's /proc")
@pytest.mark.parametrize("tests, signals", [
    # Signals during the grace period change nothing: the first one counts.
    ("1,4", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]),
    ("4", [signal.SIGTERM]),
])
def test_a_program_that_ignores_sigterm_is_killed_after_the_grace_period(
        tmp_path, identity_data, bin_dir, start, tests, signals):
    programs = stand_in_bin(str(tmp_path / "bin"), bin_dir, STUBBORN)
    path = write_campaign(tmp_path / "c.toml", small_settings(
        identity_data, programs, programs=["osprey"], tests=tests, runs=1))
    process = start(path, "-j", "2")
    count = len(tests.split(","))
    wait_for(lambda: len(noted_runs(programs)) == count and all(
        sleeping(pid, "/f1_D10/" in workdir) for pid, workdir in noted_runs(programs)))
    stopped = time.monotonic()
    process.send_signal(signals[0])
    if len(signals) > 1:
        # Once the obedient program has ended, while the stubborn one has its grace.
        wait_for(lambda: sum(alive(pid) for pid, _ in noted_runs(programs)) == 1)
        for signum in signals[1:]:
            process.send_signal(signum)
    out, err = process.communicate(timeout=60)  # hangs if the runner never escalates
    took = time.monotonic() - stopped
    name = signal.Signals(signals[0]).name
    assert process.returncode == 128 + signals[0], out + err
    assert f"interrupted by {name}: 0 of {count} jobs done" in out and "Traceback" not in err
    assert not any(alive(pid) for pid, _ in noted_runs(programs))
    # The stubborn program had the whole grace period; the others need not wait for it.
    if tests == "1,4":
        assert took >= runner.STOP_GRACE_S
    else:
        assert took < runner.STOP_GRACE_S
    # Stopped, not failed: run again at the next start.
    assert {row["state"] for row in manifest(tmp_path / "c")} == {"pending"}


def children(pid):
    """(pid, command line) of the processes whose parent is pid."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{name}/cmdline", "rb") as cmdline:
                words = cmdline.read().split(b"\0")
        except (FileNotFoundError, ProcessLookupError, IndexError):
            continue
        if parent == pid:
            found.append((int(name), words))
    return found


def watchers(pid):
    return [child for child, words in children(pid)
            if runner.Watcher.SCRIPT.encode() in words and alive(child)]


def process_group(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[2])


# Each job waits while its gate (gate-r0, gate-r1, ...) exists, then runs.
GATED = """gate={bin}/gate-$(basename "$PWD")
while [ -e "$gate" ]; do sleep 0.02; done
exec {real} "$@"
"""


@pytest.fixture
def gates(tmp_path):
    """The gates of runs 0 to 3, closed; all open again when the test ends, so that no
    program waits on after it."""
    paths = [tmp_path / "bin" / f"gate-r{run}" for run in range(4)]
    (tmp_path / "bin").mkdir()
    for gate in paths:
        gate.touch()
    yield paths
    for gate in paths:
        gate.unlink(missing_ok=True)


@pytest.mark.skipif(not os.path.exists("/proc/self/stat"), reason="needs Linux's /proc")
def test_killed_watchers_are_replaced_and_every_later_program_is_guarded(
        tmp_path, identity_data, bin_dir, aviary_command, start, gates):
    programs = stand_in_bin(str(tmp_path / "bin"), bin_dir, GATED)
    path = write_campaign(tmp_path / "c.toml", small_settings(
        identity_data, programs, programs=["osprey"], tests="1", runs=4))
    process = start(path, "-j", "2")
    wait_for(lambda: len(noted_runs(programs)) == 2 and watchers(process.pid))
    [first] = watchers(process.pid)
    assert {process_group(pid) for pid, _ in noted_runs(programs)} == {first}
    # The first watcher is killed and replaced at once; then its successor is killed too,
    # while programs older than it still run.
    os.kill(first, signal.SIGKILL)
    second = wait_for(lambda: [w for w in watchers(process.pid) if w != first])[0]
    os.kill(second, signal.SIGKILL)
    gates[0].unlink()
    gates[1].unlink()
    # The first two end; the later two start, each in the group of a live watcher.
    wait_for(lambda: len(noted_runs(programs)) == 4
             and all(alive(pid) for pid, _ in noted_runs(programs)[2:]))
    live = watchers(process.pid)
    assert len(live) == 1 and live[0] not in (first, second)
    assert {process_group(pid) for pid, _ in noted_runs(programs)[2:]} == set(live)
    assert len(list((tmp_path / "c").glob("jobs/*/*/*/done.json"))) == 2
    # That watcher ends them when the runner is killed.
    process.kill()
    process.communicate(timeout=60)
    wait_for(lambda: not any(alive(pid) for pid, _ in noted_runs(programs)), timeout=10)
    for gate in gates[2:]:
        gate.unlink()
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "4 jobs, 2 done, 2 to run" in result.stdout


def data_tool_bin(directory, real_bin, script):
    """A bin directory with the real osprey and a stand-in aviary-data."""
    os.makedirs(directory)
    os.symlink(os.path.join(real_bin, "osprey"), os.path.join(directory, "osprey"))
    tool = os.path.join(directory, "aviary-data")
    with open(tool, "w") as out:
        out.write("#!/bin/sh\n" + script)
    os.chmod(tool, 0o755)
    return directory


@pytest.mark.parametrize("script, message", [
    ('echo "no room left" >&2\nexit 3\n', "aviary-data failed (exit status 3): no room left"),
    ("exit 0\n", "aviary-data did not write {data}/M_1_D10.txt"),
    # Only some of the files: none is moved into place.
    ('mkdir -p "$1/input_data" && echo 1 > "$1/input_data/M_1_D10.txt"\n',
     "aviary-data did not write {data}/shift_data_1.txt"),
])
def test_a_data_tool_that_fails_leaves_no_data(tmp_path, bin_dir, aviary_command, script,
                                               message):
    programs = data_tool_bin(str(tmp_path / "bin"), bin_dir, script)
    path = write_campaign(tmp_path / "own.toml", small_settings(None, programs,
                                                                programs=["osprey"], tests="1"))
    result = run_cli(aviary_command, "campaign", path)
    directory = tmp_path / "own"
    data = directory / "data" / "input_data"
    assert result.returncode == 2
    assert f"aviary campaign: {message.format(data=data)}" in result.stderr
    assert not (directory / "data").exists()
    assert not list(directory.glob("data.tmp*")) and not (directory / "jobs").exists()


def test_the_leftovers_of_a_killed_start_are_removed(tmp_path, bin_dir, aviary_command):
    directory = tmp_path / "own"
    leftover = directory / "data.tmp4242" / "input_data"
    leftover.mkdir(parents=True)
    # A start takes a new directory by writing its (empty) manifest first: a killed one
    # leaves that mark beside its leftovers.
    (directory / "jobs.csv").write_text(",".join(MANIFEST_COLUMNS) + "\n")
    (leftover / "M_1_D10.txt").write_text("1 0\n")
    path = write_campaign(tmp_path / "own.toml", small_settings(
        None, bin_dir, programs=["osprey"], tests="1", runs=1))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert not (directory / "data.tmp4242").exists()
    assert (directory / "data" / "input_data" / "M_1_D10.txt").stat().st_size > 100


@pytest.mark.parametrize("removed, more", [
    (["M_1_D10.txt"], ""),
    (["M_1_D10.txt", "M_4_D10.txt"], " (and 1 more files)"),
    (["M_1_D10.txt", "M_4_D10.txt", "shift_data_4.txt"], " (and 2 more files)"),
])
def test_missing_data_files_are_named_and_counted(tmp_path, identity_data, bin_dir,
                                                  aviary_command, removed, more):
    for name in removed:
        os.remove(os.path.join(identity_data, "input_data", name))
    path = write_campaign(tmp_path / "c.toml", small_settings(identity_data, bin_dir))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2
    assert result.stderr == \
        f"aviary campaign: data: {identity_data}/input_data/{removed[0]} is missing{more}\n"


@pytest.mark.parametrize("body, header, lines", [
    # The last 20 lines of the console, no more.
    ("i=1\nwhile [ $i -le 25 ]; do echo \"line $i\"; i=$((i + 1)); done\nexit 3\n",
     "exit status 3", [f"line {i}" for i in range(6, 26)]),
    ("i=1\nwhile [ $i -le 20 ]; do echo \"line $i\"; i=$((i + 1)); done\nexit 3\n",
     "exit status 3", [f"line {i}" for i in range(1, 21)]),
    ("echo going down >&2\nkill -USR1 $$\n", "killed by SIGUSR1", ["going down"]),
])
def test_a_failed_job_shows_the_end_of_its_console(tmp_path, identity_data, bin_dir,
                                                   aviary_command, body, header, lines):
    programs = stand_in_bin(str(tmp_path / "bin"), bin_dir, body)
    path = write_campaign(tmp_path / "c.toml", small_settings(
        identity_data, programs, programs=["osprey"], tests="1", runs=1))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 1
    out = result.stdout.splitlines()
    # The cause: the exit status and the console's last line.
    at = out.index(f"FAILED osprey-f1-D10-r0: {header}: {lines[-1]}")
    workdir = tmp_path / "c" / "jobs" / "osprey" / "f1_D10" / "r0"
    assert out[at + 2] == f"  in {workdir}"
    assert out[at + 3:at + 3 + len(lines) + 1] == [f"  | {line}" for line in lines] + \
        ["0 of 1 jobs done, 1 failed; manifest " + str(tmp_path / "c" / "jobs.csv")]


@pytest.fixture
def lint_tree(tmp_path):
    """A copy of the lint and its settings over a tree of two files: one with a line of 100
    characters, the longest allowed, and one with a line of 101; and a package of one typed
    module for the type check."""
    (tmp_path / "tools").mkdir()
    shutil.copy(os.path.join(REPO, "tools", "lint.py"), tmp_path / "tools")
    shutil.copy(os.path.join(REPO, "pyproject.toml"), tmp_path)
    (tmp_path / "tests").mkdir()
    (tmp_path / "tests" / "fits.py").write_text("x = " + repr("a" * 94) + "\n")
    (tmp_path / "tests" / "long.py").write_text("x = " + repr("a" * 95) + "\n")
    assert [len(line) for line in (tmp_path / "tests" / "fits.py").read_text().splitlines()] \
        == [100]
    (tmp_path / "python" / "aviary").mkdir(parents=True)
    (tmp_path / "python" / "aviary" / "__init__.py").write_text(
        "def twice(x: int) -> int:\n    return 2 * x\n")
    return tmp_path


def lint(tree, *python_options, path="/usr/bin:/bin"):
    return subprocess.run([sys.executable, *python_options, str(tree / "tools" / "lint.py")],
                          capture_output=True, text=True, timeout=120,
                          env={**os.environ, "PATH": path})


def stand_in(directory, name, status):
    """A `name` on PATH that records its arguments in directory/name-args and exits with
    `status`."""
    directory.mkdir(exist_ok=True)
    (directory / name).write_text(f"#!/bin/sh\necho \"$@\" > {directory}/{name}-args\n"
                                  f"exit {status}\n")
    (directory / name).chmod(0o755)
    return directory


FLAKE8_RUNS = ("lint: flake8 (no ruff here), with pyproject.toml's rules E, F, W as "
               "E101,E4,E501,E7,E9,F,W191,W291,W292,W293,W605 and line length 100")
MYPY_RUNS = "lint: mypy, with the settings of pyproject.toml's [tool.mypy]"
MYPY_MISSING = ("lint: mypy is not installed: the type check of python/aviary is left out "
                "(Debian: apt-get install mypy)")


@pytest.mark.skipif(shutil.which("ruff", path="/usr/bin:/bin") is not None,
                    reason="ruff is installed: the lint does not fall back to flake8")
def test_the_lint_falls_back_to_flake8_with_the_same_rules(lint_tree):
    pytest.importorskip("flake8")
    # mypy, where installed, runs after flake8 whatever flake8 found: a stand-in here.
    fake = stand_in(lint_tree / "fake-bin", "mypy", 0)
    result = lint(lint_tree, path=f"{fake}:/usr/bin:/bin")
    out = result.stdout.splitlines()
    assert out[0] == FLAKE8_RUNS and out[-1] == MYPY_RUNS
    assert result.returncode == 1
    found = [line for line in out[1:-1] if line]
    assert found == [f"{lint_tree}/tests/long.py:1:101: E501 line too long (101 > 100 "
                     "characters)"]
    (lint_tree / "tests" / "long.py").unlink()
    assert lint(lint_tree, path=f"{fake}:/usr/bin:/bin").returncode == 0


def test_the_lint_runs_ruff_where_it_is_installed(lint_tree):
    fake = stand_in(stand_in(lint_tree / "fake-bin", "ruff", 7), "mypy", 0)
    result = lint(lint_tree, path=f"{fake}:/usr/bin:/bin")
    assert result.stdout == f"lint: ruff check, with the settings of pyproject.toml\n" \
        f"{MYPY_RUNS}\n"
    assert result.returncode == 7
    assert (fake / "ruff-args").read_text() == f"check --no-cache {lint_tree}\n"


@pytest.mark.skipif(shutil.which("ruff", path="/usr/bin:/bin") is not None,
                    reason="ruff is installed")
def test_the_lint_without_either_linter_says_so(lint_tree):
    fake = stand_in(lint_tree / "fake-bin", "mypy", 0)
    result = lint(lint_tree, "-S", path=f"{fake}:/usr/bin:/bin")  # no site packages: no flake8
    assert result.stdout == \
        f"lint: neither ruff nor flake8 is installed (Debian: apt-get install flake8)\n" \
        f"{MYPY_RUNS}\n"
    assert result.returncode == 2


@pytest.mark.parametrize("status", [0, 1])
def test_the_lint_checks_the_types_with_the_settings_of_pyproject(lint_tree, status):
    """mypy runs from the tree with its pyproject.toml and no cache, and its status is the
    lint's when the linter passes."""
    (lint_tree / "tests" / "long.py").unlink()
    fake = stand_in(stand_in(lint_tree / "fake-bin", "ruff", 0), "mypy", status)
    result = lint(lint_tree, path=f"{fake}:/usr/bin:/bin")
    assert result.stdout.splitlines()[-1] == MYPY_RUNS
    assert result.returncode == status
    assert (fake / "mypy-args").read_text() == \
        f"--config-file {lint_tree}/pyproject.toml --cache-dir /dev/null\n"


def test_the_lint_without_mypy_says_the_type_check_is_left_out(lint_tree):
    (lint_tree / "tests" / "long.py").unlink()
    fake = stand_in(lint_tree / "fake-bin", "ruff", 0)
    # A PATH with neither mypy nor /usr/bin, where Debian's is.
    result = lint(lint_tree, path=str(fake))
    assert result.stdout.splitlines()[-1] == MYPY_MISSING
    assert result.returncode == 0


@pytest.mark.skipif(shutil.which("mypy", path="/usr/bin:/bin") is None,
                    reason="mypy is not installed")
def test_a_type_error_fails_the_lint(lint_tree):
    """Debian's mypy over the tree's package: a wrong return type is found and fails the lint;
    the same module typed right passes, so the finding is the type's."""
    (lint_tree / "tests" / "long.py").unlink()
    fake = stand_in(lint_tree / "fake-bin", "ruff", 0)
    module = lint_tree / "python" / "aviary" / "__init__.py"
    assert lint(lint_tree, path=f"{fake}:/usr/bin:/bin").returncode == 0
    module.write_text("def twice(x: int) -> str:\n    return 2 * x\n")
    result = lint(lint_tree, path=f"{fake}:/usr/bin:/bin")
    assert result.returncode == 1
    assert "python/aviary/__init__.py:2: error: Incompatible return value type (got \"int\", " \
        "expected \"str\")" in result.stdout
    module.write_text("def twice(x):\n    return 2 * x\n")  # no hints: refused as well
    result = lint(lint_tree, path=f"{fake}:/usr/bin:/bin")
    assert result.returncode == 1
    assert "Function is missing a type annotation" in result.stdout


def fake_python(directory, status):
    """A python3 that answers the package check with the given exit status."""
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "python3")
    with open(path, "w") as out:
        out.write(f"#!/bin/sh\nexit {status}\n")
    os.chmod(path, 0o755)
    return path


class Executed(Exception):
    pass


def test_the_report_looks_for_a_python3_with_its_packages(tmp_path, monkeypatch):
    lacking = fake_python(str(tmp_path / "a"), 1)
    having = fake_python(str(tmp_path / "b"), 0)
    (tmp_path / "c" / "python3").mkdir(parents=True)  # a directory is no interpreter
    monkeypatch.setattr(interpreter, "missing", lambda packages=None: ["scipy"])
    monkeypatch.setattr(interpreter, "PREFERRED", [lacking])
    monkeypatch.delenv(interpreter.TRIED, raising=False)
    search = os.pathsep.join([str(tmp_path / d) for d in ("a", "c", "", "b", "a")])
    assert interpreter.candidates(search) == [lacking, having]
    monkeypatch.setenv("PATH", search)

    def execve(program, argv, env):
        raise Executed(program, argv, env)
    monkeypatch.setattr(interpreter.os, "execve", execve)
    with pytest.raises(Executed) as executed:
        interpreter.ensure("report", ["report", "DIR"], out=sys.stderr)
    program, argv, env = executed.value.args
    assert (program, argv) == (having, [having, "-m", "aviary.commands", "report", "DIR"])
    # The re-run imports this very package, whatever its own path holds.
    assert env["PYTHONPATH"].split(os.pathsep)[0] == interpreter.PACKAGE_ROOT
    # The re-run knows what was tried, so that it never searches again.
    assert env[interpreter.TRIED] == os.pathsep.join([sys.executable, lacking, having])

    # None has them: what to install, and every interpreter tried, once each.
    os.chmod(having, 0o644)
    out = io.StringIO()
    assert interpreter.ensure("report", [], out=out) == 3
    assert f"(tried: {sys.executable}, {lacking})." in out.getvalue()
    assert "apt-get install python3-numpy python3-scipy python3-matplotlib" in out.getvalue()
    # A re-run that still lacks them says so instead of searching again.
    os.chmod(having, 0o755)
    monkeypatch.setenv(interpreter.TRIED, os.pathsep.join(["/first/python3", having]))
    out = io.StringIO()
    assert interpreter.ensure("report", [], out=out) == 3
    assert f"(tried: {sys.executable}, /first/python3, {having})." in out.getvalue()


def test_a_report_started_with_a_python3_without_numpy_runs_with_one_that_has_it(
        tmp_path, aviary_command):
    pytest.importorskip("numpy")
    bare = tmp_path / "venv"
    made = subprocess.run(["/usr/bin/python3", "-m", "venv", "--without-pip", str(bare)],
                          capture_output=True, text=True, timeout=120)
    if made.returncode != 0:
        pytest.skip(f"cannot make a virtual environment: {made.stderr.strip()}")
    python = str(bare / "bin" / "python3")
    assert subprocess.run([python, "-c", "import numpy"], capture_output=True).returncode != 0
    directory = tmp_path / "c"
    from aviary.commands import synthetic
    synthetic.write_campaign(str(directory), programs=["osprey", "kestrel"], tests=[1],
                             dimensions=[10], runs=3, iterations=5)
    environment = {**os.environ, "PATH": f"{bare / 'bin'}:{os.environ.get('PATH', '')}"}
    environment.pop(interpreter.TRIED, None)
    result = subprocess.run([python, aviary_command[1], "report", str(directory)],
                            capture_output=True, text=True, timeout=300, env=environment)
    assert result.returncode == 0, result.stdout + result.stderr
    assert (directory / "report" / "index.html").exists()


def test_a_lock_holder_that_has_not_said_who_it_is_is_named_so(tmp_path, identity_data,
                                                               bin_dir, aviary_command):
    # Between taking the lock and writing its name a holder's file is empty.
    import fcntl
    path = write_campaign(tmp_path / "c.toml", small_settings(identity_data, bin_dir))
    (tmp_path / "c").mkdir()
    with open(tmp_path / "c" / "campaign.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2
    assert (f"campaign {tmp_path / 'c'} is in use by another aviary campaign: a process that "
            "has not yet said who it is; wait for it to end") in result.stderr
    assert not (tmp_path / "c" / "jobs").exists()


def test_a_program_that_cannot_be_started_is_refused_before_any_job(
        tmp_path, identity_data, bin_dir, aviary_command):
    # An executable whose interpreter is missing cannot describe itself: the campaign names
    # it and starts nothing.
    programs = tmp_path / "bin"
    programs.mkdir()
    (programs / "osprey").write_text("#!/no/such/interpreter\n")
    (programs / "osprey").chmod(0o755)
    os.symlink(os.path.join(bin_dir, "kestrel"), programs / "kestrel")
    os.symlink(os.path.join(bin_dir, "aviary-data"), programs / "aviary-data")
    path = write_campaign(tmp_path / "c.toml", small_settings(identity_data, str(programs),
                                                              runs=1))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2
    assert result.stderr == (f"aviary campaign: {programs / 'osprey'}: cannot run it (No such "
                             "file or directory)\n")
    assert not (tmp_path / "c" / "jobs").exists()


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs Linux's /proc")
def test_an_export_interrupted_at_any_moment_is_whole_or_absent(tmp_path, identity_data,
                                                                bin_dir, start):
    count = 1999
    path = write_campaign(tmp_path / "c.toml", small_settings(
        identity_data, bin_dir, programs=["osprey"], tests="1", runs=count))
    directory = tmp_path / "c"
    written = []
    for delay in (0.0, 0.02, 0.05, 0.1, 0.15, 0.2, 0.3, 0.5):
        process = start(path, "--export", "slurm")
        # From the moment the campaign handles signals (the interpreter leaves SIGTERM alone).
        wait_for(lambda: process.poll() is not None
                 or signal_mask(process.pid, "SigCgt") >> (signal.SIGTERM - 1) & 1, step=0.001)
        time.sleep(delay)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
        assert process.returncode in (0, 130) and "Traceback" not in err, (delay, out, err)
        leftovers = [str(p) for p in directory.rglob("*") if ".tmp" in p.name]
        assert not leftovers, (delay, leftovers)
        exports = sorted((directory / "exports").iterdir()) if (directory / "exports").exists() \
            else []
        for export in exports[len(written):]:
            # A new export holds every job and its scripts, or it is not there.
            assert len((export / "jobs").read_text().splitlines()) == count, delay
            assert (export / "array.sh").exists() and (export / "run-job").exists()
            written.append(export.name)
    assert written == [f"{number:03d}-slurm" for number in range(1, len(written) + 1)]


def test_a_python3_that_hangs_on_the_package_check_is_passed_over(tmp_path, monkeypatch):
    hanging = tmp_path / "python3"
    hanging.write_text("#!/bin/sh\nexec sleep 30\n")
    hanging.chmod(0o755)
    real = subprocess.run

    def soon(*args, **kwargs):  # the check's time limit, shortened for the test
        assert kwargs["timeout"] > 0
        return real(*args, **{**kwargs, "timeout": 0.3})
    monkeypatch.setattr(interpreter.subprocess, "run", soon)
    started = time.monotonic()
    assert interpreter.has_packages(str(hanging)) is False
    assert time.monotonic() - started < 10


@pytest.mark.parametrize("text, shown", [
    ("x" * 200 + "\n", ["x" * 200]),
    ("x" * 201 + "\n", ["x" * 200 + " ..."]),
    # Escaped first, so that a cut never leaves half an escape sequence to the terminal.
    ("\x1b[2J" * 50 + "\nend\n", [("\\x1b[2J" * 50)[:200] + " ...", "end"]),
])
def test_a_console_line_is_shown_escaped_and_cut_at_200_characters(tmp_path, text, shown):
    from aviary.commands.campaign import failures
    (tmp_path / "console.txt").write_text(text)
    assert failures.console_tail(str(tmp_path)) == shown
