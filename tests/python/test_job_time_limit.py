"""Jobs that never end: a job past its time limit is stopped (SIGTERM, then SIGKILL after the
grace period) and FAILED as timed out, one within it is done; a program that ignores SIGTERM
is killed when the campaign is stopped; a process a job leaves behind ends with the runner."""

import io
import os
import signal
import subprocess
import sys
import time
import types

import pytest

from campaign_support import alive, manifest, run_cli, wait_for

GRACE = 5.0  # the runner's grace period between SIGTERM and SIGKILL
LOG = "{{{150.000000}\n,{6}\n}\n}\n"  # one valid run of test 1

# A program of one's own that notes its pid, maybe ignores SIGTERM, sleeps, then writes a log.
PROGRAM = """import os, signal, sys, time
open('pid', 'w').write(str(os.getpid()))
if {stubborn}:
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
time.sleep({sleep})
open('output_X.txt', 'w').write({log!r})
"""


def own_programs(tmp_path, data, bin_dir, programs, extra=""):
    """A campaign of test 1, D = 10, one run, of programs given as name: (sleep, stubborn)."""
    tables = []
    for name, (sleep, stubborn) in programs.items():
        (tmp_path / f"{name}.py").write_text(PROGRAM.format(stubborn=stubborn, sleep=sleep,
                                                            log=LOG))
        tables.append(f'[programs.{name}]\ncommand = ["{sys.executable}", "{name}.py"]\n'
                      'log = "output_X.txt"\n')
    path = tmp_path / "c.toml"
    path.write_text(f'seed = 5\ntests = "1"\ndimensions = [10]\nruns = 1\npopulation = 6\n'
                    f'budget = "20*D"\ndata = "{data}"\nbin = "{bin_dir}"\n{extra}\n'
                    + "".join(tables))
    return str(path)


def failed_line(stdout, name):
    return next(line for line in stdout.splitlines()
                if line.startswith(f"FAILED {name}-f1-D10-r0: "))


def test_jobs_on_both_sides_of_the_limit_and_one_that_ignores_sigterm(
        tmp_path, identity_data, bin_dir, aviary_command):
    limit = 3
    path = own_programs(tmp_path, identity_data, bin_dir,
                        {"quick": (0, False), "slow": (600, False), "stubborn": (600, True)},
                        f"job_time_limit = {limit}")
    result = run_cli(aviary_command, "campaign", path, "-j", "3")
    assert result.returncode == 1, result.stdout + result.stderr
    assert "Traceback" not in result.stdout + result.stderr
    rows = {row["program"]: row for row in manifest(tmp_path / "c")}
    assert {name: row["state"] for name, row in rows.items()} == \
        {"quick": "done", "slow": "failed", "stubborn": "failed"}
    reason = f"timed out: stopped after {limit} s (job_time_limit)"
    assert failed_line(result.stdout, "slow") == \
        f"FAILED slow-f1-D10-r0: killed by SIGTERM, {reason}"
    assert failed_line(result.stdout, "stubborn") == \
        f"FAILED stubborn-f1-D10-r0: killed by SIGKILL, {reason}"
    slow, stubborn = float(rows["slow"]["duration_s"]), float(rows["stubborn"]["duration_s"])
    assert limit <= slow < limit + GRACE
    assert limit + GRACE <= stubborn < limit + GRACE + 10
    for name in ("slow", "stubborn"):
        pid = int((tmp_path / "c" / rows[name]["workdir"] / "pid").read_text())
        assert not alive(pid)


def test_the_option_overrides_the_files_limit_and_bad_limits_are_refused(
        tmp_path, identity_data, bin_dir, aviary_command):
    path = own_programs(tmp_path, identity_data, bin_dir, {"slow": (600, False)},
                        "job_time_limit = 600")
    result = run_cli(aviary_command, "campaign", path, "--job-time-limit", "0.5")
    assert result.returncode == 1
    assert "timed out: stopped after 0.5 s (job_time_limit)" in result.stdout
    for value in ("0", "-1", "inf", "nan", "x"):
        refused = run_cli(aviary_command, "campaign", path, "--job-time-limit", value)
        assert refused.returncode == 2 and "Traceback" not in refused.stderr, value
    for value in ("0", "-2.5", "true", '"10"', "inf", "nan"):
        own_programs(tmp_path, identity_data, bin_dir, {"slow": (600, False)},
                     f"job_time_limit = {value}")
        refused = run_cli(aviary_command, "campaign", path)
        assert refused.returncode == 2, value
        assert "job_time_limit: " in refused.stderr and "is not a positive number of " \
            "seconds" in refused.stderr, value


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT])
def test_a_program_ignoring_sigterm_is_killed_when_the_campaign_stops(
        tmp_path, identity_data, bin_dir, aviary_command, signum):
    path = own_programs(tmp_path, identity_data, bin_dir, {"stubborn": (600, True)})
    runner = subprocess.Popen(aviary_command + ["campaign", path], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        pid_file = tmp_path / "c" / "jobs" / "stubborn" / "f1_D10" / "r0" / "pid"
        pid = int(wait_for(lambda: pid_file.exists() and pid_file.read_text()))
        stopped = time.monotonic()
        runner.send_signal(signum)
        stdout, stderr = runner.communicate(timeout=GRACE + 30)
        took = time.monotonic() - stopped
    finally:
        if runner.poll() is None:
            runner.kill()
            runner.wait()
    assert runner.returncode == 128 + signum, stdout + stderr
    # The runner itself killed it (it ends only once its programs are collected).
    assert not alive(pid)
    assert GRACE <= took < GRACE + 20
    assert "Traceback" not in stderr
    assert os.path.exists(tmp_path / "c" / "jobs.csv")
    assert {row["state"] for row in manifest(tmp_path / "c")} == {"pending"}


# A program of one's own that leaves a process in a session of its own (out of the watcher's
# group) and, with `stay`, waits for the campaign to be stopped.
LEAVING = """import os, sys, time
if os.fork() == 0:
    os.setsid()
    if os.fork() == 0:
        open('stray', 'w').write(str(os.getpid()))
        time.sleep(600)
    os._exit(0)
os.wait()
while not os.path.exists('stray'):
    time.sleep(0.01)
if {stay}:
    time.sleep(600)
open('output_X.txt', 'w').write({log!r})
"""


@pytest.mark.parametrize("stay", [False, True])
def test_a_process_a_job_leaves_in_a_session_of_its_own_ends_with_the_runner(
        tmp_path, identity_data, bin_dir, aviary_command, stay):
    path = own_programs(tmp_path, identity_data, bin_dir, {})
    (tmp_path / "leaving.py").write_text(LEAVING.format(stay=stay, log=LOG))
    with open(path, "a") as out:
        out.write(f'[programs.leaving]\ncommand = ["{sys.executable}", "leaving.py"]\n'
                  'log = "output_X.txt"\n')
    stray_file = tmp_path / "c" / "jobs" / "leaving" / "f1_D10" / "r0" / "stray"
    runner = subprocess.Popen(aviary_command + ["campaign", path], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        stray = int(wait_for(lambda: stray_file.exists() and stray_file.read_text()))
        if stay:
            assert alive(stray)
            runner.send_signal(signal.SIGTERM)
        stdout, stderr = runner.communicate(timeout=60)
    finally:
        if runner.poll() is None:
            runner.kill()
            runner.wait()
    assert runner.returncode == (143 if stay else 0), stdout + stderr
    assert "Traceback" not in stderr
    # Gone when the runner has ended, not a moment later.
    assert not alive(stray)


def test_waiting_for_a_deadline_without_pidfds_looks_again_soon(monkeypatch):
    from aviary.commands.campaign.runner import Output, Runner
    # A "watcher" that never ends: on pidfds the wait would last the whole 30 s.
    runner = Runner(1, 1, 0, {}, types.SimpleNamespace(pid=os.getpid()), Output(io.StringIO()))
    monkeypatch.delattr(os, "pidfd_open")
    started = time.monotonic()
    runner.sleep_until_an_end(30)
    assert time.monotonic() - started < 5
