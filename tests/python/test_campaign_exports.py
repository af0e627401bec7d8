"""Campaigns run elsewhere: GNU parallel and Slurm exports, recording their results, and jobs
that run at the same time as a local runner or a later export."""

import fcntl
import os
import re
import shutil
import subprocess

import pytest

from campaign_support import (logs_by_job, manifest, noted_runs, noting_bin, run_cli,
                              small_settings, write_campaign)


def export(aviary_command, path, kind, *options):
    result = run_cli(aviary_command, "campaign", path, "--export", kind, *options)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def latest_export(directory):
    return sorted((directory / "exports").iterdir())[-1]


def run_task(script, task, **kwargs):
    return subprocess.run(["bash", str(script)], capture_output=True, text=True, timeout=120,
                          env={**os.environ, "SLURM_ARRAY_TASK_ID": str(task)}, **kwargs)


def same_logs(directory, reference):
    ours, theirs = logs_by_job(directory), logs_by_job(reference)
    assert ours.keys() == theirs.keys()
    for job, path in ours.items():
        with open(path, "rb") as a, open(theirs[job], "rb") as b:
            assert a.read() == b.read(), job


@pytest.fixture
def local(tmp_path, identity_data, bin_dir, aviary_command):
    """The campaign run here, to compare exported runs with."""
    path = write_campaign(tmp_path / "local.toml", small_settings(identity_data, bin_dir))
    assert run_cli(aviary_command, "campaign", path).returncode == 0
    return tmp_path / "local"


@pytest.mark.skipif(shutil.which("parallel") is None, reason="GNU parallel is not installed")
def test_gnu_parallel_export_gives_the_same_logs(tmp_path, identity_data, bin_dir,
                                                 aviary_command, local):
    path = write_campaign(tmp_path / "exported.toml", small_settings(identity_data, bin_dir))
    out = export(aviary_command, path, "gnu-parallel")
    listing = tmp_path / "exported" / "exports" / "001-gnu-parallel" / "jobs"
    assert f"8 jobs written to {listing}" in out
    assert len(listing.read_text().splitlines()) == 8
    assert {row["state"] for row in manifest(tmp_path / "exported")} == {"pending"}
    subprocess.run(["parallel", "--will-cite", "-j", "4"], stdin=open(listing), check=True,
                   capture_output=True, timeout=120)
    result = run_cli(aviary_command, "campaign", path, "--record")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "recorded 8 jobs finished elsewhere" in result.stdout
    assert all(row["state"] == "done" and row["duration_s"] != ""
               for row in manifest(tmp_path / "exported"))
    same_logs(tmp_path / "exported", local)


def test_an_array_run_task_by_task_across_a_re_export_does_every_job_once(
        tmp_path, identity_data, bin_dir, aviary_command, local):
    programs = noting_bin(str(tmp_path / "bin"), bin_dir)
    path = write_campaign(tmp_path / "array.toml", small_settings(identity_data, programs))
    directory = tmp_path / "array"
    out = export(aviary_command, path, "slurm", "--jobs-per-task", "3")
    first = latest_export(directory)
    assert "8 jobs in 3 array tasks of up to 3" in out
    listing = (first / "jobs").read_bytes()
    assert run_task(first / "array.sh", 0).returncode == 0
    # Re-exported while tasks 1 and 2 of the first array are still queued.
    out = export(aviary_command, path, "slurm", "--jobs-per-task", "2")
    assert "recorded 3 jobs finished elsewhere" in out
    second = latest_export(directory)
    assert second.name == "002-slurm" and (first / "jobs").read_bytes() == listing
    assert oct((first / "jobs").stat().st_mode & 0o777) == "0o444"
    for script, task in [(second / "array.sh", 0), (first / "array.sh", 1),
                         (second / "array.sh", 2), (second / "array.sh", 1),
                         (first / "array.sh", 2)]:
        result = run_task(script, task)
        assert result.returncode == 0 and result.stderr == "", result.stderr
    result = run_cli(aviary_command, "campaign", path, "--record")
    assert result.returncode == 0, result.stdout + result.stderr
    runs = [os.path.relpath(workdir, directory) for _, workdir in noted_runs(programs)]
    assert sorted(runs) == sorted(row["workdir"] for row in manifest(directory))
    assert {row["state"] for row in manifest(directory)} == {"done"}
    same_logs(directory, local)


FAILING_PROGRAM = """#!/bin/sh
[ -e {flag} ] && [ "$1" = 4 ] && exit 3
exec {real} "$@"
"""


def test_array_tasks_refuse_bad_indices_and_report_failed_programs(
        tmp_path, identity_data, bin_dir, aviary_command):
    fake, flag = tmp_path / "fake", tmp_path / "fail"
    fake.mkdir()
    flag.touch()
    (fake / "osprey").write_text(FAILING_PROGRAM.format(
        flag=flag, real=os.path.join(bin_dir, "osprey")))
    (fake / "osprey").chmod(0o755)
    os.symlink(os.path.join(bin_dir, "aviary-data"), fake / "aviary-data")
    path = write_campaign(tmp_path / "a.toml", small_settings(
        identity_data, str(fake), programs=["osprey"]))
    export(aviary_command, path, "slurm", "--jobs-per-task", "2")
    script = latest_export(tmp_path / "a") / "array.sh"
    assert "#SBATCH --array=0-1\n" in script.read_text()
    for task, message in [(2, "array task 2 is past the end of the 4 jobs"),
                          ("x", "not a task of this array (SLURM_ARRAY_TASK_ID='x')"),
                          ("", "not a task of this array")]:
        result = run_task(script, task)
        assert result.returncode == 2 and message in result.stderr, result.stderr
    # The longest jobs come first: test 4 (which fails here) in task 0, test 1 in task 1.
    result = run_task(script, 0)
    assert result.returncode == 1
    assert re.fullmatch(r"(aviary: \S+/jobs/osprey/f4_D10/r\d: exit status 3; the console's "
                        r"last line: \n){2}", result.stderr), result.stderr
    assert run_task(script, 1).returncode == 0
    result = run_cli(aviary_command, "campaign", path, "--record")
    assert result.returncode == 1
    assert "FAILED osprey-f4-D10-r0: exit status 3" in result.stdout
    assert "2 of 4 jobs done, 2 failed" in result.stdout
    # Failed elsewhere, run here once the cause is gone.
    flag.unlink()
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0 and "2 done, 2 to run" in result.stdout, result.stdout


def test_array_time_limits_from_given_or_measured_durations(tmp_path, identity_data, bin_dir,
                                                            aviary_command):
    file = tmp_path / "t.toml"
    path = write_campaign(file, small_settings(identity_data, bin_dir, runs=1))
    out = export(aviary_command, path, "slurm", "--throttle", "3", "--jobs-per-task", "1")
    assert "no time limit written (no job of kestrel at D = 10 has run here yet to measure: " \
           "give --job-time SECONDS)" in out
    script = (latest_export(tmp_path / "t") / "array.sh").read_text()
    assert "#SBATCH --array=0-3%3\n" in script and "--time" not in script
    for bad in ("0", "nan", "inf"):
        result = run_cli(aviary_command, "campaign", path, "--export", "slurm", "--job-time", bad)
        assert result.returncode == 2, result.stderr
        assert "--job-time takes a positive number" in result.stderr
    export(aviary_command, path, "slurm", "--job-time", "90", "--jobs-per-task", "3")
    script = (latest_export(tmp_path / "t") / "array.sh").read_text()
    assert "#SBATCH --time=00:05:30\n" in script  # 3 jobs of 90 s and a minute to spare
    assert run_cli(aviary_command, "campaign", path).returncode == 0
    write_campaign(file, small_settings(identity_data, bin_dir, runs=3))
    export(aviary_command, path, "slurm", "--jobs-per-task", "8")
    script = (latest_export(tmp_path / "t") / "array.sh").read_text()
    longest = {}
    for row in manifest(tmp_path / "t"):
        if row["state"] == "done":
            longest[row["program"]] = max(longest.get(row["program"], 0),
                                          float(row["duration_s"]))
    seconds = 2 * 4 * (longest["osprey"] + longest["kestrel"]) + 60  # 4 of each in one task
    limit = re.search(r"#SBATCH --time=(\d+):(\d+):(\d+)\n", script).groups()
    assert int(limit[0]) * 3600 + int(limit[1]) * 60 + int(limit[2]) == -(-seconds // 1)


def test_lines_of_an_export_the_campaign_has_changed_since_do_nothing(
        tmp_path, identity_data, bin_dir, aviary_command):
    file = tmp_path / "c.toml"
    path = write_campaign(file, small_settings(identity_data, bin_dir, iterations=3))
    export(aviary_command, path, "gnu-parallel")
    stale = (latest_export(tmp_path / "c") / "jobs").read_text().splitlines()
    write_campaign(file, small_settings(identity_data, bin_dir, iterations=5))
    export(aviary_command, path, "gnu-parallel")
    result = subprocess.run(["sh", "-c", stale[0]], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0
    assert "now holds another command (the campaign changed after this export); skipped" \
        in result.stderr
    result = run_cli(aviary_command, "campaign", path, "--record")
    assert result.returncode == 0 and "0 of 8 jobs done, 8 pending" in result.stdout


def test_results_of_an_earlier_command_are_not_taken_over(tmp_path, identity_data, bin_dir,
                                                          aviary_command):
    # Exported jobs ran, then the file changed before their results were recorded.
    file = tmp_path / "grid.toml"
    path = write_campaign(file, small_settings(identity_data, bin_dir, iterations=3))
    export(aviary_command, path, "gnu-parallel")
    for line in (latest_export(tmp_path / "grid") / "jobs").read_text().splitlines():
        subprocess.run(["sh", "-c", line], check=True, timeout=60)
    write_campaign(file, small_settings(identity_data, bin_dir, iterations=5))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "removed the outputs of 8 exported runs made with another command" in result.stdout
    assert "0 done, 8 to run" in result.stdout
    for job, log in logs_by_job(tmp_path / "grid").items():
        assert open(log).read().count("},\n{") == 5  # the initial record and five iterations


def test_exported_lines_of_jobs_done_here_do_not_run_them_again(tmp_path, identity_data,
                                                                bin_dir, aviary_command):
    programs = noting_bin(str(tmp_path / "bin"), bin_dir)
    path = write_campaign(tmp_path / "c.toml", small_settings(identity_data, programs))
    export(aviary_command, path, "gnu-parallel")
    assert run_cli(aviary_command, "campaign", path).returncode == 0
    logs = {job: open(log, "rb").read() for job, log in logs_by_job(tmp_path / "c").items()}
    for line in (latest_export(tmp_path / "c") / "jobs").read_text().splitlines():
        result = subprocess.run(["sh", "-c", line], capture_output=True, text=True, timeout=60)
        assert result.returncode == 0 and result.stderr == "", result.stderr
    assert len(noted_runs(programs)) == 8
    assert {job: open(log, "rb").read() for job, log in logs_by_job(tmp_path / "c").items()} \
        == logs


def test_a_job_running_elsewhere_is_left_to_it(tmp_path, identity_data, bin_dir,
                                               aviary_command):
    programs = noting_bin(str(tmp_path / "bin"), bin_dir)
    path = write_campaign(tmp_path / "c.toml", small_settings(identity_data, programs))
    export(aviary_command, path, "gnu-parallel")
    workdir = tmp_path / "c" / "jobs" / "osprey" / "f4_D10" / "r1"
    with open(workdir / "job.json", "r+") as held:
        fcntl.flock(held, fcntl.LOCK_EX)  # as an exported job's wrapper holds it
        result = run_cli(aviary_command, "campaign", path)
        line = next(line for line in (latest_export(tmp_path / "c") / "jobs").read_text()
                    .splitlines() if str(workdir) in line)
        again = subprocess.run(["sh", "-c", line], capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    assert "osprey-f4-D10-r1 running elsewhere" in result.stdout
    assert "7 of 8 jobs done, 1 running elsewhere" in result.stdout
    assert "is running elsewhere; left to it" in again.stderr and again.returncode == 0
    assert str(workdir) not in {w for _, w in noted_runs(programs)}
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0 and "7 done, 1 to run" in result.stdout
