"""`aviary status`: a campaign's jobs during and after a run here, and run from an export,
with failures grouped by cause and the time left."""

import fcntl
import os
import re
import subprocess

from aviary.commands.campaign import status as status_module
from aviary.commands.campaign.durations import duration_text
from aviary.commands.results import BUDGET_KEYWORD
from campaign_support import (gated_bin, manifest, noted_runs, run_cli, small_settings,
                              wait_for, write_campaign)


def status(aviary_command, directory):
    result = run_cli(aviary_command, "status", str(directory))
    assert result.returncode == 0, result.stderr
    return result.stdout


def counts(text):
    return {word: int(number) for number, word in
            re.findall(r"^ +(\d+) (done|finished|failed|running|pending)", text, re.M)}


def test_status_during_and_after_a_run(tmp_path, identity_data, bin_dir, aviary_command):
    # Three jobs run and end; every later one waits at the gate: 3 done, 4 running, 5 pending.
    programs, gate = gated_bin(str(tmp_path / "bin"), bin_dir, free=3)
    path = write_campaign(tmp_path / "c.toml", small_settings(
        identity_data, programs, programs=["osprey"], tests="1,4,5", runs=4, iterations=50))
    directory = tmp_path / "c"
    runner = subprocess.Popen(aviary_command + ["campaign", path, "-j", "4"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_for(lambda: len(list(directory.glob("jobs/*/*/*/done.json"))) == 3
                 and len(noted_runs(programs)) == 7)
        text = status(aviary_command, directory)
        assert counts(text) == {"done": 3, "finished": 0, "failed": 0, "running": 4,
                                "pending": 5}, text
        assert f"a runner is at work on it: pid {runner.pid} on " in text
        assert re.search(r"time left: about \d+m\d\ds at 4 jobs at once \(\d+m\d\ds of work "
                         r"left, from 3 measured durations\)", text), text
        # jobs.csv itself follows within a second or so, though no job ends meanwhile.
        states = lambda: sorted(row["state"] for row in manifest(directory))  # noqa: E731
        wait_for(lambda: states() == ["done"] * 3 + ["pending"] * 5 + ["running"] * 4,
                 timeout=10)
    finally:
        os.remove(gate)
        out, err = runner.communicate(timeout=120)
    assert runner.returncode == 0, out + err
    text = status(aviary_command, directory)
    assert counts(text)["done"] == 12 and "time left: none" in text
    assert "a runner is at work" not in text


FAILING = """#!/bin/sh
case $1 in
  4) echo "\\033[31mno luck with test 4\\033[0m"; exit 3;;
  5) echo "test 5 is not for me"; exit 4;;
esac
exec {real} "$@"
"""


def test_status_of_an_export_groups_failures_by_cause(tmp_path, identity_data, bin_dir,
                                                      aviary_command):
    fake = tmp_path / "fake"
    fake.mkdir()
    (fake / "osprey").write_text(FAILING.format(real=os.path.join(bin_dir, "osprey")))
    (fake / "osprey").chmod(0o755)
    os.symlink(os.path.join(bin_dir, "aviary-data"), fake / "aviary-data")
    path = write_campaign(tmp_path / "c.toml", small_settings(
        identity_data, str(fake), programs=["osprey"], tests="1,4,5", runs=3))
    directory = tmp_path / "c"
    assert run_cli(aviary_command, "campaign", path, "--export", "gnu-parallel").returncode == 0
    text = status(aviary_command, directory)
    assert counts(text) == {"done": 0, "finished": 0, "failed": 0, "running": 0, "pending": 9}
    assert "time left: unknown; no job has finished yet to measure" in text
    lines = (directory / "exports" / "001-gnu-parallel" / "jobs").read_text().splitlines()
    held_line = next(line for line in lines if "/f1_D10/r2 " in line)
    for line in lines:
        if line != held_line:
            subprocess.run(["sh", "-c", line], capture_output=True, timeout=60)
    with open(directory / "jobs" / "osprey" / "f1_D10" / "r2" / "job.json") as held:
        fcntl.flock(held, fcntl.LOCK_EX)  # as a wrapper running it holds it
        text = status(aviary_command, directory)
    assert counts(text) == {"done": 0, "finished": 2, "failed": 6, "running": 1, "pending": 0}
    assert "  3 × exit status 3: \\x1b[31mno luck with test 4\\x1b[0m\n    e.g. osprey-f4-D10-r" \
        in text
    assert "  3 × exit status 4: test 5 is not for me\n" in text
    assert "time left: about 0m00s at 1 job at once" in text

    result = run_cli(aviary_command, "campaign", path, "--record")
    assert result.returncode == 1
    assert result.stdout.count("FAILED ") == 2
    assert re.search(r"FAILED osprey-f4-D10-r\d: exit status 3: \\x1b\[31mno luck with test "
                     r"4\\x1b\[0m \(3 jobs with this cause; the others: osprey-f4-D10-r\d, "
                     r"osprey-f4-D10-r\d\)\n", result.stdout), result.stdout
    assert "\033" not in result.stdout


def test_status_of_a_directory_that_is_no_campaign(tmp_path, aviary_command):
    result = run_cli(aviary_command, "status", str(tmp_path))
    assert result.returncode == 2
    assert f"aviary status: {tmp_path} has no jobs.csv: not a campaign directory" \
        in result.stderr


def test_a_killed_runner_leaves_no_job_shown_running(tmp_path, identity_data, bin_dir,
                                                     aviary_command):
    programs, gate = gated_bin(str(tmp_path / "bin"), bin_dir, free=0)
    path = write_campaign(tmp_path / "c.toml", small_settings(identity_data, programs))
    directory = tmp_path / "c"
    runner = subprocess.Popen(aviary_command + ["campaign", path, "-j", "2"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wait_for(lambda: len(noted_runs(programs)) == 2)
    assert counts(status(aviary_command, directory))["running"] == 2
    runner.kill()  # no clean-up; its watcher stops the programs
    runner.communicate(timeout=60)
    # As a runner killed between two rewrites of jobs.csv leaves it.
    text = (directory / "jobs.csv").read_text()
    (directory / "jobs.csv").write_text(text.replace(",pending,", ",running,"))
    wait_for(lambda: counts(status(aviary_command, directory))["running"] == 0, timeout=10)
    assert counts(status(aviary_command, directory))["pending"] == 8


def test_the_time_left_scales_the_cost_model_by_what_the_first_jobs_took():
    # The longest jobs end first: a D = 100 job of 1,000,000 evaluations took 100 s. A
    # pending D = 10 job of 100,000 on the same test costs a hundredth by the model: 1 s,
    # not the 100 s a mean of the jobs measured so far would give. A pending job of another
    # test is scaled by its test's cost; one whose (program, test, D) has ended takes their
    # mean; a program of which nothing has ended takes the scale of every program.
    def row(program, test, dimension, budget=None):
        command = f"/bin/{program} {test} {dimension} 40 100 1"
        if budget is not None:
            command += f" seed 7 {BUDGET_KEYWORD} {budget}"
        return {"program": program, "test": str(test), "dimension": str(dimension),
                "command": command}
    found = [(row("osprey", 1, 100, 1000000), None, "done", 100.0, 0, None)]
    for pending, seconds in [(row("osprey", 1, 10, 100000), 1.0),
                             (row("osprey", 11, 10, 100000), 1.0 * (815 + 3) / (4.5 + 3)),
                             (row("osprey", 1, 100, 1000000), 100.0),
                             (row("heron", 1, 10, 100000), 1.0)]:
        text = status_module.time_left(found + [(pending, None, "pending", None, 0, None)])
        assert text.startswith(f"time left: about {duration_text(seconds)} of work "
                               "for one core (from 1 measured duration)"), (pending, text)
    # Without a budget on the command line the model is unknown: the program's mean.
    text = status_module.time_left(found + [(row("osprey", 2, 30), None, "pending", None, 0,
                                             None)])
    assert text.startswith("time left: about 1m40s of work for one core"), text
