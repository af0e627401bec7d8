"""Campaigns that are stopped: SIGINT, SIGTERM and SIGHUP at any moment, a SIGKILLed runner,
two runners on one campaign, a program rebuilt while the campaign runs."""

import io
import os
import signal
import socket
import subprocess
import time
import types

import pytest

from aviary.commands import campaign
from aviary.commands.campaign import command, locks, manifest as manifest_file, runner as running
from aviary.commands.campaign.interrupts import GUARD, Interrupted
from aviary.commands.campaign.runner import Output, Runner
from campaign_support import (alive, gated_bin, manifest, noted_runs, noting_bin, run_cli,
                              small_settings, wait_for, write_campaign)


def at_a_terminal():
    """The stopping signals as at a terminal: the tests may run as a background job of a
    script, which passes SIGINT on ignored, or under nohup, which passes SIGHUP on ignored,
    and a campaign started so rightly keeps ignoring them."""
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, signal.SIG_DFL)


def start(aviary_command, path, *args):
    return subprocess.Popen(aviary_command + ["campaign", path, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, preexec_fn=at_a_terminal)


def finish(process, timeout=60):
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise
    return process.returncode, out, err


def stray_temporaries(directory):
    return [os.path.join(root, name) for root, dirs, names in os.walk(directory)
            for name in names + dirs if ".tmp" in name]


def long_campaign(tmp_path, data, bin_directory, iterations=40000, runs=4):
    return write_campaign(tmp_path / "long.toml", small_settings(
        data, bin_directory, programs=["osprey"], tests="1,4,5", population=20,
        iterations=iterations, runs=runs))


def done_count(directory):
    return len(list(directory.glob("jobs/*/*/*/done.json")))


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_a_stopping_signal_stops_the_programs_and_the_rest_runs_later(
        tmp_path, identity_data, bin_dir, aviary_command, signum):
    # Three jobs run and end; every later one waits at the gate, so when the signal comes
    # exactly three are done and four are running, however fast the machine is.
    programs, gate = gated_bin(str(tmp_path / "bin"), bin_dir, free=3)
    path = long_campaign(tmp_path, identity_data, programs, iterations=50)
    directory = tmp_path / "long"
    runner = start(aviary_command, path, "-j", "4")
    wait_for(lambda: done_count(directory) == 3 and len(noted_runs(programs)) == 3 + 4)
    assert sum(alive(pid) for pid, _ in noted_runs(programs)) == 4
    runner.send_signal(signum)
    status, out, err = finish(runner)
    name = signal.Signals(signum).name
    assert status == 128 + signum, out + err
    assert f"interrupted by {name}: " in out and "Traceback" not in err
    assert not any(alive(pid) for pid, _ in noted_runs(programs))
    rows = manifest(directory)
    finished = {row["workdir"] for row in rows if row["state"] == "done"}
    assert len(finished) == 3 and len(rows) == 12
    assert not any(row["state"] == "failed" for row in rows)
    assert not stray_temporaries(directory)

    os.remove(gate)
    status, out, err = finish(start(aviary_command, path, "-j", "4"))
    assert status == 0, out + err
    assert f"{len(finished)} done, {len(rows) - len(finished)} to run" in out
    assert {row["state"] for row in manifest(directory)} == {"done"}
    runs = [os.path.relpath(workdir, directory) for _, workdir in noted_runs(programs)]
    for workdir in finished:
        assert runs.count(workdir) == 1  # done before the signal, not run again


def test_programs_do_not_outlive_a_killed_runner(tmp_path, identity_data, bin_dir,
                                                 aviary_command):
    programs = noting_bin(str(tmp_path / "bin"), bin_dir)
    path = long_campaign(tmp_path, identity_data, programs, iterations=10**7)
    runner = start(aviary_command, path, "-j", "3")
    wait_for(lambda: sum(alive(pid) for pid, _ in noted_runs(programs)) == 3)
    runner.kill()
    finish(runner)
    wait_for(lambda: not any(alive(pid) for pid, _ in noted_runs(programs)), timeout=5)


FAKE_DATA_TOOL = """#!/bin/sh
mkdir -p "$1/input_data"
echo "1 0" > "$1/input_data/M_1_D10.txt"
echo $$ > {pid}
exec sleep 60
"""


def test_an_interrupted_start_leaves_no_partial_data(tmp_path, bin_dir, aviary_command):
    programs = noting_bin(str(tmp_path / "bin"), bin_dir)
    tool = os.path.join(programs, "aviary-data")
    os.remove(tool)
    pid_file = tmp_path / "tool.pid"
    with open(tool, "w") as out:
        out.write(FAKE_DATA_TOOL.format(pid=pid_file))
    os.chmod(tool, 0o755)
    path = write_campaign(tmp_path / "own.toml", small_settings(None, programs))
    runner = start(aviary_command, path)
    wait_for(lambda: pid_file.exists() and pid_file.read_text().strip())
    runner.send_signal(signal.SIGINT)
    status, out, err = finish(runner)
    assert status == 130 and err == "", err
    assert "interrupted by SIGINT during set-up; nothing ran" in out
    directory = tmp_path / "own"
    assert not (directory / "data").exists() and not stray_temporaries(directory)
    assert not alive(int(pid_file.read_text()))


def handles_sigterm(pid):
    """Whether the process catches SIGTERM: the campaign's own signal handling is in place
    (the interpreter leaves SIGTERM at its default)."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("SigCgt:"):
                return bool(int(line.split()[1], 16) >> (signal.SIGTERM - 1) & 1)
    return False


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs Linux's /proc")
def test_signals_at_any_moment_leave_no_traceback_and_no_temporary_file(
        tmp_path, identity_data, bin_dir, aviary_command):
    # From the first moment of the campaign's own signal handling, through set-up, to running
    # jobs: each delay on a campaign of its own, about 0.4 s long. (Before that moment the
    # signal lands in the interpreter's own start-up, whose messages are not aviary's.)
    for delay in (0.0, 0.01, 0.03, 0.06, 0.1, 0.15, 0.25, 0.4):
        name = f"grid{delay}"
        path = write_campaign(tmp_path / f"{name}.toml", small_settings(
            identity_data, bin_dir, tests="1,4,5", runs=4, iterations=20000))
        runner = start(aviary_command, path, "-j", "2")
        wait_for(lambda: runner.poll() is not None or handles_sigterm(runner.pid), step=0.001)
        time.sleep(delay)
        runner.send_signal(signal.SIGINT)
        status, out, err = finish(runner)
        assert status in (0, 130) and "Traceback" not in err, (delay, out, err)
        directory = tmp_path / name
        if done_count(directory):
            assert "nothing ran" not in out, (delay, out)
        assert not stray_temporaries(directory), delay
        if (directory / "jobs.csv").exists():
            assert not any(row["state"] == "failed" for row in manifest(directory))
        result = run_cli(aviary_command, "campaign", path, "-j", "4")
        assert result.returncode == 0, result.stdout + result.stderr
        assert {row["state"] for row in manifest(directory)} == {"done"}


def test_a_second_runner_says_who_holds_the_campaign(tmp_path, identity_data, bin_dir,
                                                     aviary_command):
    path = long_campaign(tmp_path, identity_data, bin_dir, iterations=10**6)
    first = start(aviary_command, path, "-j", "2")
    lock = tmp_path / "long" / "campaign.lock"
    wait_for(lambda: lock.exists() and f"pid {first.pid} " in lock.read_text())
    second = run_cli(aviary_command, "campaign", path)
    assert second.returncode == 2
    assert (f"campaign {tmp_path / 'long'} is in use by another aviary campaign: pid "
            f"{first.pid} on {socket.gethostname()}, started ") in second.stderr
    first.send_signal(signal.SIGINT)
    assert finish(first)[0] == 130


def test_a_program_rebuilt_while_the_campaign_runs_is_not_used(tmp_path, identity_data,
                                                               bin_dir, aviary_command):
    programs = noting_bin(str(tmp_path / "bin"), bin_dir)
    path = long_campaign(tmp_path, identity_data, programs, iterations=60000)
    runner = start(aviary_command, path, "-j", "1")
    wait_for(lambda: noted_runs(programs))
    script = os.path.join(programs, "osprey")
    replacement = script + ".new"
    with open(script) as old, open(replacement, "w") as new:
        new.write(old.read() + "# rebuilt\n")
    os.chmod(replacement, 0o755)
    os.rename(replacement, script)
    status, out, err = finish(runner)
    assert status == 2, out + err
    assert f"{script} changed while the campaign ran (rebuilt?): no job was started with it" \
        in err
    assert len(noted_runs(programs)) == 1
    assert "1 of 12 jobs done" in out


def test_a_signal_ignored_at_start_stays_ignored(tmp_path, identity_data, bin_dir,
                                                 aviary_command):
    path = long_campaign(tmp_path, identity_data, bin_dir, iterations=20000, runs=2)
    runner = subprocess.Popen(["nohup"] + aviary_command + ["campaign", path, "-j", "2"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wait_for(lambda: done_count(tmp_path / "long") >= 1)
    runner.send_signal(signal.SIGHUP)
    status, out, err = finish(runner)
    assert status == 0, out + err
    assert "6 of 6 jobs done" in out


def test_a_closed_terminal_stops_the_campaign_like_sighup(tmp_path, identity_data, bin_dir,
                                                          aviary_command):
    programs = noting_bin(str(tmp_path / "bin"), bin_dir)
    path = long_campaign(tmp_path, identity_data, programs, iterations=10**6)
    terminal, side = os.openpty()
    # Standard output buffered as at a terminal, whatever the environment of the tests says:
    # output left in the buffer fails again when the interpreter flushes it at exit.
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}
    runner = subprocess.Popen(aviary_command + ["campaign", path, "-j", "2"],
                              stdin=subprocess.DEVNULL, stdout=side, stderr=side,
                              env=environment, preexec_fn=at_a_terminal)
    os.close(side)
    wait_for(lambda: sum(alive(pid) for pid, _ in noted_runs(programs)) == 2)
    os.close(terminal)  # the terminal goes away: writes to it now fail
    runner.send_signal(signal.SIGHUP)
    assert runner.wait(timeout=60) == 128 + signal.SIGHUP
    assert not any(alive(pid) for pid, _ in noted_runs(programs))
    assert {row["state"] for row in manifest(tmp_path / "long")} == {"pending"}


class SignalsWhenReleased(subprocess.Popen):
    """A program whose process object sends the runner a SIGTERM as it is released: the
    signal arrives while the object's Python finaliser runs."""

    def __del__(self):
        os.kill(os.getpid(), signal.SIGTERM)
        super().__del__()


def test_a_signal_while_an_ended_programs_process_object_is_released_is_not_lost(tmp_path):
    # An Interrupted raised inside a finaliser would be printed as "Exception ignored" and
    # lost, and the campaign would run on to its end.
    GUARD.install()
    try:
        assert signal.getsignal(signal.SIGTERM) == GUARD._handle
        runner = Runner(1, 1, 0, {}, None, Output(io.StringIO()))
        process = SignalsWhenReleased(["false"])
        process.wait()
        job = types.SimpleNamespace(id="osprey-f1-D10-r0", state="pending", result={})
        lock = os.open(tmp_path / "lock", os.O_CREAT | os.O_RDWR)
        runner.running[process.pid] = (job, process, lock, time.time_ns(), time.monotonic())
        pid = process.pid
        del process
        with pytest.raises(Interrupted) as raised:
            runner.reap(pid)
        assert raised.value.signum == signal.SIGTERM
        assert job.state == "failed" and pid not in runner.running
    finally:
        GUARD.restore()


def interrupt_self():
    os.kill(os.getpid(), signal.SIGINT)


@pytest.mark.parametrize("moment", ["last job recorded", "final manifest", "summary",
                                    "watcher closed", "lock released"])
def test_a_signal_after_the_last_job_ends_the_run_with_its_status_not_by_the_signal(
        tmp_path, identity_data, bin_dir, monkeypatch, moment):
    # Run in this process, with a SIGINT sent to it at one moment of the run's end.
    ran = []
    real_run, real_write = Runner.run, manifest_file.write
    real_summary, real_close = command.summary, running.Watcher.close
    real_release = locks.CampaignLock.release

    def run_then(self, todo):
        real_run(self, todo)
        ran.append(True)
        if moment == "last job recorded":
            interrupt_self()

    def write(campaign_, jobs):
        if ran and moment == "final manifest":
            interrupt_self()
        return real_write(campaign_, jobs)

    def summary(*args):
        if moment == "summary":
            interrupt_self()
        return real_summary(*args)

    def close(self):
        if moment == "watcher closed":
            interrupt_self()
        real_close(self)

    def release(self):
        if moment == "lock released":
            interrupt_self()
        real_release(self)

    monkeypatch.setattr(Runner, "run", run_then)
    monkeypatch.setattr(manifest_file, "write", write)
    monkeypatch.setattr(command.manifest, "write", write)
    monkeypatch.setattr(command, "summary", summary)
    monkeypatch.setattr(running.Watcher, "close", close)
    monkeypatch.setattr(locks.CampaignLock, "release", release)
    path = write_campaign(tmp_path / "c.toml", small_settings(identity_data, bin_dir))
    out = io.StringIO()
    status = campaign.run(path, campaign.Options(workers=2), out=out)
    text = out.getvalue()
    assert status == (130 if moment in ("last job recorded", "final manifest", "summary")
                      else 0), text
    assert "nothing ran" not in text
    assert "8 of 8 jobs done" in text
    assert {row["state"] for row in manifest(tmp_path / "c")} == {"done"}
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_a_signal_as_the_runner_exits_leaves_its_status(tmp_path, identity_data, bin_dir,
                                                       aviary_command):
    # SIGINT sent from 0 to 30 ms after the summary is read: the runner is closing down,
    # or its interpreter is exiting.
    path = write_campaign(tmp_path / "c.toml", small_settings(identity_data, bin_dir))
    for attempt in range(30):
        runner = start(aviary_command, path, "-j", "2")
        for line in runner.stdout:
            if " jobs done" in line:
                time.sleep(attempt * 0.001)
                runner.send_signal(signal.SIGINT)
                break
        status, out, err = finish(runner)
        assert status in (0, 130) and "Traceback" not in err, (attempt, status, out, err)
        assert "nothing ran" not in out
