"""Campaigns: planning, seeds, parallel runs, resuming, refusing changed jobs, exports."""

import csv
import json
import os
import shutil
import signal
import subprocess
import time

import pytest

from aviary import campaign, logs

import log_oracle

FILE = """\
seed = 7
programs = ["osprey", "kestrel"]
tests = "1,4"
dimensions = [10]
population = 4
iterations = {iterations}
runs = 2
data = "{data}"
bin = "{bin}"
{extra}
"""


def write_campaign(tmp_path, data, bin_dir, iterations=15, extra="", name="grid.toml"):
    path = tmp_path / name
    path.write_text(FILE.format(iterations=iterations, data=data, bin=bin_dir, extra=extra))
    return str(path)


def run_cli(aviary_command, *args, **kwargs):
    return subprocess.run(aviary_command + list(args), capture_output=True, text=True, **kwargs)


def manifest(directory):
    with open(os.path.join(directory, "jobs.csv"), newline="") as source:
        return list(csv.DictReader(source))


BASE = {"seed": "seed = 1", "programs": "programs = ['osprey']", "tests": "tests = '1'",
        "dimensions": "dimensions = [10]", "population": "population = 3",
        "iterations": "iterations = 2", "runs": "runs = 1"}


@pytest.mark.parametrize("key, text, message", [
    ("programs", "programs = ['eagle']", "unknown program 'eagle'"),
    ("tests", "tests = '0-3'", "0 is not a test number"),
    ("tests", "tests = 'one'", "cannot read 'one'"),
    ("tests", "", "tests: missing"),
    ("dimensions", "dimensions = [20]", "dimensions: give a list of 10, 30, 50 or 100"),
    ("population", "population = 0", "population: 0 is not a whole number of at least 1"),
    ("seed", "seed = -1", "seed: -1 is not"),
    ("seed", "seed = 4294967296", "seed: give a whole number 0..4294967295"),
    (None, "log = ['gbestcf', 'matrixl']", "osprey has no log keyword 'matrixl'"),
    (None, "[osprey]\nc3 = 1.0", "osprey has no option 'c3'"),
    (None, "[osprey]\nseed = 3", "seeds are derived per job"),
    (None, "[heron]\nc1 = 1.0", "heron is not among the programs"),
    (None, "popsize = 3", "unknown setting 'popsize'"),
])
def test_bad_campaign_files_are_refused_with_a_reason(tmp_path, key, text, message):
    lines = [line for name, line in BASE.items() if name != key]
    path = tmp_path / "bad.toml"
    path.write_text("\n".join(lines + [text]) + "\n")
    with pytest.raises(campaign.CampaignError, match=message):
        campaign.load(str(path))


def test_tests_ranges_and_seeds_are_deterministic_and_distinct():
    assert campaign.parse_tests("1,3,5-7") == [1, 3, 5, 6, 7]
    assert campaign.parse_tests([4, 2, 4]) == [2, 4]
    seeds = {campaign.job_seed(7, p, t, d, r) for p in ("osprey", "heron") for t in (1, 2)
             for d in (10, 30) for r in range(5)}
    assert len(seeds) == 2 * 2 * 2 * 5
    assert campaign.job_seed(7, "osprey", 1, 10, 0) == campaign.job_seed(7, "osprey", 1, 10, 0)
    assert campaign.job_seed(8, "osprey", 1, 10, 0) != campaign.job_seed(7, "osprey", 1, 10, 0)
    # Options reach the program as they read them back exactly.
    assert campaign.option_text(0.1) == "0.1" and campaign.option_text(5) == "5"


def test_campaign_runs_every_job_once_and_each_reproduces_from_its_command(
        tmp_path, identity_data, bin_dir, aviary_command):
    path = write_campaign(tmp_path, identity_data, bin_dir, extra="[osprey]\nc1 = 1.5\n")
    result = run_cli(aviary_command, "campaign", path, "-j", "4")
    assert result.returncode == 0, result.stdout + result.stderr
    rows = manifest(tmp_path / "grid")
    assert len(rows) == 2 * 2 * 2
    assert {row["state"] for row in rows} == {"done"}
    assert len({row["seed"] for row in rows}) == len(rows)
    for row in rows:
        workdir = tmp_path / "grid" / row["workdir"]
        log_name = "output_ARPSO.txt" if row["program"] == "osprey" else "output_HPSO.txt"
        log = (workdir / log_name).read_bytes()
        # gbestcf and fevals by default; the final error is gBestCF - 100·T of the last record.
        record = logs.last_record(str(workdir / log_name))
        assert float(row["final_error"]) == float(record[0][0]) - 100 * int(row["test"])
        assert int(row["fevals"]) == 4 * 16
        assert ("c1 1.5" in row["command"]) == (row["program"] == "osprey")
        # Re-running the recorded command line elsewhere gives the same log byte for byte.
        again = tmp_path / "again" / row["id"]
        again.mkdir(parents=True)
        os.symlink(os.path.join(identity_data, "input_data"), again / "input_data")
        subprocess.run(row["command"], shell=True, cwd=again, check=True, capture_output=True)
        assert (again / log_name).read_bytes() == log
    stamps = {row["id"]: os.stat(tmp_path / "grid" / row["workdir"] / "done.json").st_mtime_ns
              for row in rows}

    second = run_cli(aviary_command, "campaign", path)
    assert second.returncode == 0
    assert "8 done, 0 to run" in second.stdout
    for row in manifest(tmp_path / "grid"):
        assert os.stat(tmp_path / "grid" / row["workdir"] / "done.json").st_mtime_ns == \
            stamps[row["id"]]


def test_changed_campaign_file_is_refused_for_done_jobs(tmp_path, identity_data, bin_dir,
                                                        aviary_command):
    path = write_campaign(tmp_path, identity_data, bin_dir, iterations=3)
    assert run_cli(aviary_command, "campaign", path).returncode == 0
    write_campaign(tmp_path, identity_data, bin_dir, iterations=4)
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2
    assert "Refusing to mix results" in result.stderr
    assert "is done with the command" in result.stderr
    # The same command on other data is another job too.
    write_campaign(tmp_path, identity_data, bin_dir, iterations=3)
    shift = os.path.join(identity_data, "input_data", "shift_data_4.txt")
    original = open(shift).read()
    open(shift, "w").write(original.replace("1.5", "2.5"))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2
    assert "job osprey-f4-D10-r0 is done" in result.stderr
    open(shift, "w").write(original)
    # More runs leave the done ones alone and add the new.
    path = write_campaign(tmp_path, identity_data, bin_dir, iterations=3)
    text = open(path).read().replace("runs = 2", "runs = 3")
    open(path, "w").write(text)
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0, result.stderr
    assert "8 done, 4 to run" in result.stdout


def test_failed_job_is_reported_and_does_not_stop_the_others(tmp_path, identity_data, bin_dir,
                                                             aviary_command):
    os.remove(os.path.join(identity_data, "input_data", "M_4_D10.txt"))
    path = write_campaign(tmp_path, identity_data, bin_dir, iterations=3)
    result = run_cli(aviary_command, "campaign", path, "-j", "3")
    assert result.returncode == 1
    rows = manifest(tmp_path / "grid")
    states = {(row["test"], row["state"], row["exit_status"]) for row in rows}
    assert states == {("1", "done", "0"), ("4", "failed", "1")}
    assert "FAILED osprey-f4-D10-r0: exit status 1" in result.stdout
    assert "  |  Error: Cannot open input file for reading \n" in result.stdout
    # Once the data is there, only the failed jobs run again.
    from conftest import write_identity_data
    write_identity_data(identity_data, [4], 10)
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0
    assert "4 done, 4 to run" in result.stdout


def test_incomplete_log_is_not_counted_as_done(tmp_path, identity_data, bin_dir):
    path = write_campaign(tmp_path, identity_data, bin_dir, iterations=3)
    plan = campaign.load(path)
    job = plan.jobs()[0]
    campaign.prepare(job)
    with open(job.log_path, "w") as out:
        out.write("{{{101.5}\n},\n{{101.2}\n")  # cut off mid-run
    with open(os.path.join(job.workdir, "status"), "w") as out:
        out.write("0 1 2\n")
    assert campaign.record_outcome(job) == "failed"
    assert job.result["problem"] == "the log is incomplete"
    assert not os.path.exists(os.path.join(job.workdir, "done.json"))


def test_interrupted_campaign_resumes_with_only_the_unfinished_jobs(
        tmp_path, identity_data, bin_dir, aviary_command):
    text = FILE.format(iterations=20000, data=identity_data, bin=bin_dir, extra="")
    text = text.replace('tests = "1,4"', 'tests = "1,4,5"').replace("runs = 2", "runs = 4")
    path = tmp_path / "long.toml"
    path.write_text(text)
    process = subprocess.Popen(aviary_command + ["campaign", str(path), "-j", "4"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    directory = tmp_path / "long"
    while time.monotonic() < deadline:
        done = list(directory.glob("jobs/*/*/*/done.json")) if directory.exists() else []
        if len(done) >= 3:
            break
        time.sleep(0.05)
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=60)
    assert process.returncode == 130, out + err
    rows = manifest(directory)
    finished = {row["id"] for row in rows if row["state"] == "done"}
    assert 3 <= len(finished) < len(rows)
    assert not any(row["state"] == "failed" for row in rows)
    stamps = {row["id"]: os.stat(directory / row["workdir"] / "done.json").st_mtime_ns
              for row in rows if row["id"] in finished}

    result = run_cli(aviary_command, "campaign", str(path), "-j", "4")
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"{len(finished)} done, {len(rows) - len(finished)} to run" in result.stdout
    rows = manifest(directory)
    assert {row["state"] for row in rows} == {"done"}
    for job_id, stamp in stamps.items():
        row = next(row for row in rows if row["id"] == job_id)
        assert os.stat(directory / row["workdir"] / "done.json").st_mtime_ns == stamp


def test_results_of_an_earlier_command_are_not_taken_over(tmp_path, identity_data, bin_dir,
                                                          aviary_command):
    # Exported jobs ran, then the file changed before their results were recorded.
    path = write_campaign(tmp_path, identity_data, bin_dir, iterations=3)
    assert run_cli(aviary_command, "campaign", path, "--export", "gnu-parallel").returncode == 0
    for line in (tmp_path / "grid" / "jobs.parallel").read_text().splitlines():
        subprocess.run(["bash", "-c", line], check=True)
    write_campaign(tmp_path, identity_data, bin_dir, iterations=5)
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "0 done, 8 to run" in result.stdout
    for row in manifest(tmp_path / "grid"):
        records = list(log_oracle.iter_records(str(tmp_path / "grid" / row["workdir"] /
                                             ("output_ARPSO.txt" if row["program"] == "osprey"
                                              else "output_HPSO.txt"))))
        assert len(records) == 6  # the initial record and five iterations


@pytest.mark.skipif(shutil.which("parallel") is None, reason="GNU parallel is not installed")
def test_gnu_parallel_export_gives_the_same_logs(tmp_path, identity_data, bin_dir,
                                                 aviary_command):
    local = write_campaign(tmp_path, identity_data, bin_dir, name="local.toml")
    assert run_cli(aviary_command, "campaign", local).returncode == 0
    exported = write_campaign(tmp_path, identity_data, bin_dir, name="exported.toml")
    result = run_cli(aviary_command, "campaign", exported, "--export", "gnu-parallel")
    assert result.returncode == 0
    listing = tmp_path / "exported" / "jobs.parallel"
    assert len(listing.read_text().splitlines()) == 8
    assert {row["state"] for row in manifest(tmp_path / "exported")} == {"pending"}
    subprocess.run(["parallel", "--will-cite", "-j", "4"], stdin=open(listing), check=True,
                   capture_output=True)
    result = run_cli(aviary_command, "campaign", exported)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "8 done, 0 to run" in result.stdout
    for row in manifest(tmp_path / "exported"):
        assert row["state"] == "done" and row["duration_s"] != ""
        for name in ("output_ARPSO.txt", "output_HPSO.txt"):
            ours = tmp_path / "exported" / row["workdir"] / name
            if ours.exists():
                assert ours.read_bytes() == (tmp_path / "local" / row["workdir"] / name).read_bytes()


def test_slurm_export_is_an_array_over_the_pending_jobs(tmp_path, identity_data, bin_dir,
                                                        aviary_command):
    path = write_campaign(tmp_path, identity_data, bin_dir)
    result = run_cli(aviary_command, "campaign", path, "--export", "slurm")
    assert result.returncode == 0
    script = (tmp_path / "grid" / "jobs.slurm").read_text()
    assert "#SBATCH --array=0-7\n" in script
    assert "SLURM_ARRAY_TASK_ID + 1" in script
    # Each array task runs one line of the list; run task 2 here as Slurm would.
    subprocess.run(["bash", str(tmp_path / "grid" / "jobs.slurm")], check=True,
                   env={**os.environ, "SLURM_ARRAY_TASK_ID": "2"}, capture_output=True)
    job = json.loads(next((tmp_path / "grid").glob("jobs/osprey/f4_D10/r0/job.json"))
                     .read_text())
    assert job["id"] == "osprey-f4-D10-r0"
    status = (tmp_path / "grid" / "jobs" / "osprey" / "f4_D10" / "r0" / "status").read_text()
    assert status.split()[0] == "0"
