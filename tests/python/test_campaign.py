"""Campaigns: the campaign file and its checks, budgets, the plan, running, resuming, and what
happens when logs, binaries, data or the file change afterwards."""

import decimal
import json
import os
import shutil
import subprocess

import pytest

from aviary.commands import campaign, logs
from aviary.commands.campaign import plan, settings
from aviary.commands.campaign.command import longest_first
from aviary.commands import programs

from campaign_support import (campaign_text, log_name, manifest, run_cli, small_settings,
                              write_campaign)

BASE = {"seed": 1, "programs": ["osprey", "kestrel", "heron"], "tests": "1", "dimensions": [10],
        "population": 3, "iterations": 2, "runs": 1}


def load(tmp_path, changes, removed=()):
    # The programs' facts are their binaries' descriptions: the file names the built ones.
    bin_dir = os.path.abspath(os.environ.get("AVIARY_BIN_DIR", os.path.join(
        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
        "build", "bin")))
    config = {k: v for k, v in {"bin": bin_dir, **BASE, **changes}.items() if k not in removed}
    path = tmp_path / "c.toml"
    path.write_text(campaign_text(config))
    return campaign.load(str(path))


@pytest.mark.parametrize("changes, removed, message", [
    ({"programs": ["eagle"]}, (), "unknown program 'eagle'"),
    ({"programs": ["osprey", "osprey"]}, (), "programs: 'osprey' is listed twice"),
    ({"programs": []}, (), "programs: give a list"),
    ({"tests": "0-3"}, (), "0 is not a test number"),
    ({"tests": "one"}, (), "cannot read 'one'"),
    ({"tests": "5-3"}, (), "'5-3' is an empty range"),
    ({"tests": "1-5,4"}, (), "tests: 4 is listed twice"),
    ({"tests": []}, (), "tests: the list is empty"),
    ({}, ("tests",), "tests: missing"),
    ({"dimensions": [20]}, (), "dimensions: 20 is not 10, 30, 50 or 100"),
    ({"dimensions": [10.0]}, (), "dimensions: 10.0 is not 10, 30, 50 or 100"),
    ({"dimensions": [10, 30, 10]}, (), "dimensions: 10 is listed twice"),
    ({"dimensions": []}, (), "dimensions: give a list"),
    ({"population": 0}, (), "population: 0 is outside 1..2147483647"),
    ({"population": 1e11}, (), "population: 100000000000.0 is not a whole number"),
    ({"population": 100000000000}, (), "population: 100000000000 is outside 1..2147483647 "
                                       r"\(the programs read it as a 32-bit integer\)"),
    ({"iterations": -1}, (), "iterations: -1 is outside 0..2147483647"),
    ({"iterations": 2**31}, (), "iterations: 2147483648 is outside"),
    ({"iterations": 5.0}, (), "iterations: 5.0 is not a whole number"),
    ({}, ("iterations",), r"iterations: missing \(.*or give a budget\)"),
    ({"runs": 0}, (), "runs: 0 is not a whole number of at least 1"),
    ({"seed": -1}, (), "seed: -1 is outside 0..4294967295"),
    ({"seed": 2**32}, (), "seed: 4294967296 is outside"),
    ({"log": ["gbestcf", "matrixl"]}, (), "osprey has no log keyword 'matrixl'"),
    ({"log": ["fevals"]}, (), "'gbestcf' is missing; the final error and the report"),
    ({"log": []}, (), "log: the list is empty"),
    ({"log": ["gbestcf", "gbestcf"]}, (), "log: 'gbestcf' is listed twice; a program writes "
                                          "each item once$"),
    ({"osprey": {"c3": 1.0}}, (), "osprey has no option 'c3'"),
    ({"osprey": {"seed": 3}}, (), "seeds are derived per job"),
    ({"osprey": {"c1": float("nan")}}, (), r"\[osprey\] c1: nan is refused by osprey"),
    ({"osprey": {"c1": "fast"}}, (), r"\[osprey\] c1: 'fast' is not a number"),
    ({"osprey": {"maxfevals": 100}}, (), "the budget is one for all programs"),
    ({"kestrel": {"k": 0}}, (), r"\[kestrel\] k: 0 is outside 1..2147483647, which kestrel"),
    ({"kestrel": {"k": 2.5}}, (), r"k: 2.5 is not a whole number \(kestrel would cut it to 2\)"),
    ({"kestrel": {"ts": 9}}, (), r"\[kestrel\] ts: 9 is outside 1..6"),
    ({"kestrel": {"st": 1e10}}, (), r"\[kestrel\] st: 10000000000 is outside -2147483648"),
    ({"kestrel": {"k": float("inf")}}, (), r"\[kestrel\] k: inf is outside"),
    ({"heron": {"g": float("nan")}}, (), r"\[heron\] g: nan is refused"),
    ({"heron": {"population": 0}}, (), r"\[heron\] population: 0 is outside"),
    ({"programs": ["osprey"], "heron": {"c1": 1.0}}, (), "heron is not among the programs"),
    ({"popsize": 3}, (), "unknown setting 'popsize'"),
    ({"programs": [["osprey"]]}, (), r"programs: unknown program \['osprey'\]"),
    ({"data": "da\0ta"}, (), r"data: 'da\\x00ta' holds the control character '\\x00'"),
    ({"directory": "\0"}, (), r"directory: '\\x00' holds the control character '\\x00'"),
    ({"budget": "10000*D-1"}, (), "budget: cannot read '10000\\*D-1'"),
    ({"budget": "D*"}, (), "budget: cannot read"),
    ({"budget": "10*x"}, (), "budget: cannot read"),
    ({"budget": ""}, (), "budget: cannot read"),
    ({"budget": 2.5}, (), "budget: 2.5 is neither a whole number nor an expression"),
    ({"budget": 0}, (), "budget: '0' is not a positive count"),
    ({"budget": 2}, (), "budget: 2 is 2 at D = 10, below osprey's initialisation of N = 3"),
    ({"budget": "5*D"}, (), r"budget: 5\*D is 50 at D = 10, below heron's initialisation of "
                            r"N·M \+ 2·N with N = 3, M = 16 = 54 evaluations, which heron "
                            "refuses"),
    ({"budget": 2**60}, (), r"above 9007199254740992 \(2\^53\)"),
    ({"budget": 10**10, "population": 1, "programs": ["osprey"]}, ("iterations",),
     "from the budget osprey would need 9999999999 at D = 10"),
])
def test_settings_the_programs_would_refuse_or_change_are_errors(tmp_path, changes, removed,
                                                                 message):
    with pytest.raises(campaign.CampaignError, match=message):
        load(tmp_path, changes, removed)


def test_a_refused_file_writes_nothing(tmp_path, aviary_command, bin_dir):
    path = write_campaign(tmp_path / "bad.toml", small_settings(str(tmp_path), bin_dir,
                                                                kestrel={"ts": 9}))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2
    assert "aviary campaign: [kestrel] ts: 9 is outside 1..6" in result.stderr
    assert not (tmp_path / "bad").exists()


def test_values_reach_the_programs_as_they_read_them(tmp_path):
    found = load(tmp_path, {"osprey": {"c1": 0.1, "vm": float("inf"), "ws": 2},
                            "kestrel": {"k": 3.0, "st": -4}})
    assert found.settings["osprey"].options == [("c1", "0.1"), ("vm", "inf"), ("ws", "2")]
    assert found.settings["kestrel"].options == [("k", "3"), ("st", "-4")]
    assert campaign.parse_tests("1,3,5-7", range(1, 16)) == [1, 3, 5, 6, 7]
    assert campaign.parse_tests(" 9 ", range(1, 16)) == [9]
    seeds = {campaign.job_seed(7, p, t, d, r) for p in ("osprey", "heron") for t in (1, 2)
             for d in (10, 30) for r in range(5)}
    assert len(seeds) == 2 * 2 * 2 * 5
    assert campaign.job_seed(7, "osprey", 1, 10, 0) == campaign.job_seed(7, "osprey", 1, 10, 0)
    assert campaign.job_seed(8, "osprey", 1, 10, 0) != campaign.job_seed(7, "osprey", 1, 10, 0)


@pytest.mark.parametrize("text, values", [
    ("10000*D", {10: 100000, 30: 300000}),
    ("5000 * D + 1000", {10: 51000, 100: 501000}),
    ("D*D*10+D", {10: 1010, 50: 25050}),
    (20000, {10: 20000, 30: 20000}),
])
def test_budget_expressions(text, values):
    budget = settings.parse_budget(text)
    assert {d: budget.at(d) for d in values} == values


def test_budget_gives_each_job_maxfevals_and_iterations_default_to_reach_it(tmp_path):
    found = load(tmp_path, {"budget": "100*D", "dimensions": [10, 30], "population": 30,
                            "heron": {"population": 20, "iterations": 7},
                            "kestrel": {"population": 7}}, removed=("iterations",))
    # ceil((B - N) / N): osprey 30 particles at B = 1000 need 33 iterations (990 + 30 >= 1000).
    assert found.iterations("osprey", 10) == 33 and found.iterations("osprey", 30) == 99
    assert found.iterations("kestrel", 10) == 142  # ceil(993 / 7)
    assert found.iterations("heron", 10) == 7
    jobs = campaign.jobs.plan(found, {p: (f"/bin/{p}", "0" * 64) for p in found.programs},
                              {(1, 10): "d", (1, 30): "d"})
    by_id = {job.id: job for job in jobs}
    assert by_id["osprey-f1-D30-r0"].args[:7] == ["1", "30", "30", "99", "1", "maxfevals",
                                                  "3000"]
    assert by_id["heron-f1-D10-r0"].args[:7] == ["1", "10", "20", "7", "1", "maxfevals",
                                                 "1000"]
    assert by_id["heron-f1-D10-r0"].budget == 1000


def describe(tmp_path, changes, removed=()):
    found = load(tmp_path, changes, removed)
    return plan.describe(found, len(found.programs) * len(found.tests) *
                         len(found.dimensions) * found.runs)


def test_the_plan_counts_evaluations_and_warns_of_unequal_budgets(tmp_path):
    text = describe(tmp_path, {"tests": "1-3", "runs": 5, "iterations": 99, "population": 10})
    assert "plan: 45 jobs (3 programs × 3 tests × 1 dimension × 5 runs)" in text
    # 30 jobs of osprey and kestrel at 10·(99 + 1); heron's 15 at 10·(16 + 2) + 10·99.
    assert "evaluations: 30,000 for osprey, kestrel; at least 17,550 for heron (plus M + 1" \
        in text
    assert "warning: without a budget" in text and "compare unequal budgets" in text
    assert "heron spends M + 1 more evaluations for every guidance-vector rebuild" in text
    # Equal counts, no heron: no warning; a budget: no warning, a note where it is not reached.
    assert "warning" not in describe(tmp_path, {"programs": ["osprey", "kestrel"]})
    text = describe(tmp_path, {"budget": "10*D", "programs": ["osprey", "heron"],
                               "heron": {"iterations": 500}})
    # osprey's 2 iterations spend 3·(2 + 1) = 9 evaluations, heron at most the budget.
    assert "evaluations: at most 109 (budget 10*D: 100 at D = 10 per job)" in text
    assert "warning" not in text
    assert "note: osprey at D = 10 spends 9 evaluations in its 2 iterations of 3 particles, " \
           "below the budget of 100" in text
    assert "note: heron at D = 10 spends" not in text


def test_the_plan_says_where_heron_reaches_its_budget_before_its_schedule_ends(tmp_path):
    changes = {"budget": "10000*D", "population": 40, "programs": ["osprey", "heron"]}
    text = describe(tmp_path, changes, removed=("iterations",))
    # Given ceil((100000 - 40) / 40) = 2499 iterations; estimated: 720 evaluations to start,
    # 40 · (1 + 0.1 · 17) = 108 per iteration, so ceil(99280 / 108) = 920 iterations.
    assert "note: heron at D = 10 has its inertia weight scheduled over 2499 iterations (the " \
           "budget gives at one evaluation per particle per iteration), but its " \
           "guidance-vector rebuilds (M + 1 evaluations each) spend the budget in an " \
           "estimated 920, about 37% of the schedule" in text
    assert "note: osprey" not in text
    # Scheduled over the iterations it reaches, or without a budget: nothing to say.
    assert "has its inertia weight" not in describe(
        tmp_path, {**changes, "heron": {"iterations": 900}}, removed=("iterations",))
    assert "has its inertia weight" not in describe(tmp_path, {"programs": ["heron"]})


def test_the_longest_jobs_come_first(tmp_path):
    found = load(tmp_path, {"tests": "1,11", "dimensions": [10, 30]})
    jobs = campaign.jobs.plan(found, {p: (p, "0" * 64) for p in found.programs},
                              {(t, d): "d" for t in (1, 11) for d in (10, 30)})
    order = [job.id for job in longest_first(found, jobs)]
    assert order[0] == "heron-f11-D30-r0"
    assert set(order[-2:]) == {"osprey-f1-D10-r0", "kestrel-f1-D10-r0"}
    assert order.index("osprey-f11-D30-r0") < order.index("heron-f1-D30-r0")


def error_from_log(path, test):
    gbestcf = logs.last_record(path)[0][0]
    return f"{decimal.Decimal(gbestcf) - 100 * test:.6f}"


def test_campaign_runs_every_job_once_and_each_reproduces_from_its_command(
        tmp_path, identity_data, bin_dir, aviary_command):
    path = write_campaign(tmp_path / "grid.toml", small_settings(
        identity_data, bin_dir, osprey={"c1": 1.5}))
    result = run_cli(aviary_command, "campaign", path, "-j", "4")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "plan: 8 jobs (2 programs × 2 tests × 1 dimension × 2 runs)" in result.stdout
    raw = (tmp_path / "grid" / "jobs.csv").read_bytes()
    assert b"\r" not in raw and raw.endswith(b"\n")
    rows = manifest(tmp_path / "grid")
    assert len(rows) == 8 and {row["state"] for row in rows} == {"done"}
    assert len({row["seed"] for row in rows}) == len(rows)
    for row in rows:
        workdir = tmp_path / "grid" / row["workdir"]
        log = workdir / log_name(row["program"])
        # The final error is gBestCF − 100·T of the last record, exact to the log's decimals.
        assert row["final_error"] == error_from_log(str(log), int(row["test"]))
        assert int(row["fevals"]) == 4 * 16
        assert ("c1 1.5" in row["command"]) == (row["program"] == "osprey")
        done = json.loads((workdir / "done.json").read_text())
        assert done["log_size"] == log.stat().st_size
        assert done["final_error"] == row["final_error"]
        # Re-running the recorded command line elsewhere gives the same log byte for byte.
        again = tmp_path / "again" / row["id"]
        again.mkdir(parents=True)
        os.symlink(os.path.join(identity_data, "input_data"), again / "input_data")
        subprocess.run(row["command"], shell=True, cwd=again, check=True, capture_output=True)
        assert (again / log.name).read_bytes() == log.read_bytes()
    stamps = {row["id"]: os.stat(tmp_path / "grid" / row["workdir"] / "done.json").st_mtime_ns
              for row in rows}

    second = run_cli(aviary_command, "campaign", path)
    assert second.returncode == 0
    assert "8 done, 0 to run" in second.stdout
    for row in manifest(tmp_path / "grid"):
        assert os.stat(tmp_path / "grid" / row["workdir"] / "done.json").st_mtime_ns == \
            stamps[row["id"]]


def test_the_log_size_estimate_is_close_for_large_records(tmp_path, identity_data, bin_dir,
                                                          aviary_command):
    config = small_settings(identity_data, bin_dir, programs=["osprey"], tests="4", runs=1,
                            population=10, iterations=50, log=["gbestcf", "pop", "fevals"])
    path = write_campaign(tmp_path / "big.toml", config)
    assert run_cli(aviary_command, "campaign", path).returncode == 0
    found = campaign.load(path)
    size = (tmp_path / "big" / "jobs" / "osprey" / "f4_D10" / "r0" / "output_ARPSO.txt"
            ).stat().st_size
    estimate = plan.spend(found, "osprey", 10).records * plan.record_bytes(found, "osprey", 10)
    assert 0.85 < estimate / size < 1.15


def test_changed_campaign_file_is_refused_for_done_jobs(tmp_path, identity_data, bin_dir,
                                                        aviary_command):
    file = tmp_path / "grid.toml"
    path = write_campaign(file, small_settings(identity_data, bin_dir, iterations=3))
    assert run_cli(aviary_command, "campaign", path).returncode == 0
    write_campaign(file, small_settings(identity_data, bin_dir, iterations=4))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2
    assert "Refusing to mix results" in result.stderr
    assert "is done with the command" in result.stderr
    assert "Changed: the command line.\n" in result.stderr
    # The same command on other data is another job too.
    write_campaign(file, small_settings(identity_data, bin_dir, iterations=3))
    shift = os.path.join(identity_data, "input_data", "shift_data_4.txt")
    original = open(shift).read()
    open(shift, "w").write(original.replace("1.5", "2.5"))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2
    assert "job osprey-f4-D10-r0 is done" in result.stderr
    assert "Changed: the content of the data files it reads.\n" in result.stderr
    open(shift, "w").write(original)
    # More runs leave the done ones alone and add the new.
    write_campaign(file, small_settings(identity_data, bin_dir, iterations=3, runs=3))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0, result.stderr
    assert "8 done, 4 to run" in result.stdout
    # Other builds of both programs: the refusal names both.
    rebuilt = tmp_path / "rebuilt"
    rebuilt.mkdir()
    for program in ("osprey", "kestrel"):
        shutil.copy(os.path.join(bin_dir, program), rebuilt / program)
        with open(rebuilt / program, "ab") as binary:
            binary.write(b"\0")
    os.symlink(os.path.join(bin_dir, "aviary-data"), rebuilt / "aviary-data")
    write_campaign(file, small_settings(identity_data, str(rebuilt), iterations=3, runs=3))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2
    assert "12 done job(s) of osprey, kestrel, e.g. osprey-f1-D10-r0, were made by another " \
        "build of osprey" in result.stderr


def test_a_campaign_reached_through_a_symlinked_path_is_the_same_campaign(
        tmp_path, bin_dir, aviary_command):
    real = tmp_path / "real"
    real.mkdir()
    (tmp_path / "link").symlink_to(real)
    config = small_settings(None, bin_dir, programs=["osprey"], tests="1", iterations=2)
    path = write_campaign(real / "own.toml", config)
    assert run_cli(aviary_command, "campaign", path).returncode == 0
    result = run_cli(aviary_command, "campaign", str(tmp_path / "link" / "own.toml"))
    assert result.returncode == 0, result.stdout + result.stderr
    assert "2 done, 0 to run" in result.stdout
    # A record that names the data by the symlinked path, as made through it before.
    done = real / "own" / "jobs" / "osprey" / "f1_D10" / "r0" / "done.json"
    record = json.loads(done.read_text())
    record["identity"]["data"] = str(tmp_path / "link" / "own" / "data" / "input_data")
    done.write_text(json.dumps(record))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "2 done, 0 to run" in result.stdout


def test_a_campaign_directory_that_cannot_be_written_is_an_error_not_a_crash(
        tmp_path, identity_data, bin_dir, aviary_command):
    path = write_campaign(tmp_path / "grid.toml", small_settings(identity_data, bin_dir))
    (tmp_path / "grid" / "jobs.csv").mkdir(parents=True)  # the manifest cannot replace it
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2 and "Traceback" not in result.stderr, result.stderr
    assert f"aviary campaign: {tmp_path}/grid/jobs.csv is a directory, where the campaign " \
        "keeps a file of its own" in result.stderr
    assert os.listdir(tmp_path / "grid") == ["jobs.csv"]  # refused before anything ran
    (tmp_path / "grid" / "jobs.csv").rmdir()
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0 and "0 done, 8 to run" in result.stdout, result.stdout


FAILING_PROGRAM = """#!/bin/sh
if [ -e {flag} ] && [ "$1" = 4 ]; then echo "no luck with test 4"; exit 3; fi
exec {real} "$@"
"""


def test_failed_job_is_reported_and_does_not_stop_the_others(tmp_path, identity_data, bin_dir,
                                                             aviary_command):
    fake, flag = tmp_path / "fake", tmp_path / "fail"
    fake.mkdir()
    flag.touch()
    for program in ("osprey", "kestrel"):
        (fake / program).write_text(FAILING_PROGRAM.format(
            flag=flag, real=os.path.join(bin_dir, program)))
        (fake / program).chmod(0o755)
    os.symlink(os.path.join(bin_dir, "aviary-data"), fake / "aviary-data")
    path = write_campaign(tmp_path / "grid.toml",
                          small_settings(identity_data, str(fake), iterations=3))
    result = run_cli(aviary_command, "campaign", path, "-j", "3")
    assert result.returncode == 1
    states = {(row["test"], row["state"], row["exit_status"])
              for row in manifest(tmp_path / "grid")}
    assert states == {("1", "done", "0"), ("4", "failed", "3")}
    assert "FAILED osprey-f4-D10-r0: exit status 3" in result.stdout
    assert "  | no luck with test 4\n" in result.stdout
    assert "4 of 8 jobs done, 4 failed" in result.stdout
    # Once the cause is gone, only the failed jobs run again.
    flag.unlink()
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "4 done, 4 to run" in result.stdout


BAD_LOG_PROGRAM = """#!/bin/sh
{real} $(echo "$@" | sed 's/maxfevals [0-9]*//')
status=$?
{after}
exit $status
"""


@pytest.mark.parametrize("after, budget, problem", [
    ("truncate -s -3 output_ARPSO.txt", None, "the log is incomplete"),
    ("rm output_ARPSO.txt", None, "there is no log"),
    ("printf '{{{{}}}}\\n' > output_ARPSO.txt", None,
     "the log's last record does not hold gbestcf, fevals"),
    # A build that ignores maxfevals spends more than the budget: not counted.
    (":", 20, "the run spent 64 evaluations, more than its maxfevals 20"),
])
def test_a_job_whose_log_is_not_right_is_not_done(tmp_path, identity_data, bin_dir,
                                                  aviary_command, after, budget, problem):
    fake = tmp_path / "fake"
    fake.mkdir()
    (fake / "osprey").write_text(BAD_LOG_PROGRAM.format(real=os.path.join(bin_dir, "osprey"),
                                                        after=after))
    (fake / "osprey").chmod(0o755)
    os.symlink(os.path.join(bin_dir, "aviary-data"), fake / "aviary-data")
    path = write_campaign(tmp_path / "grid.toml", small_settings(
        identity_data, str(fake), programs=["osprey"], tests="1", runs=1, budget=budget))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 1
    assert f"FAILED osprey-f1-D10-r0: exit status 0, {problem}" in result.stdout
    assert not (tmp_path / "grid" / "jobs" / "osprey" / "f1_D10" / "r0" / "done.json").exists()


@pytest.fixture
def finished(tmp_path, bin_dir, aviary_command):
    """A finished campaign of two osprey jobs: (campaign directory, file, first job's dir)."""
    from conftest import write_identity_data
    data = write_identity_data(str(tmp_path / "data"), [1], 10)
    path = write_campaign(tmp_path / "c.toml", small_settings(
        data, bin_dir, programs=["osprey"], tests="1", runs=2))
    assert run_cli(aviary_command, "campaign", path).returncode == 0
    return tmp_path / "c", path, tmp_path / "c" / "jobs" / "osprey" / "f1_D10" / "r0"


def same_size_edit(log):
    text = log.read_text()
    log.write_text(text[:-8] + ("9" if text[-8] != "9" else "8") + text[-7:])


@pytest.mark.parametrize("change, flags, noticed, reason", [
    (lambda log: log.write_text(log.read_text()[:-5]), [], True, "its log has"),
    (lambda log: log.unlink(), [], True, "its log is missing"),
    (same_size_edit, [], False, None),
    (same_size_edit, ["--verify"], True, "its log's content differs from the recorded SHA-256"),
])
def test_done_jobs_whose_logs_changed_are_found_and_run_again(
        finished, aviary_command, change, flags, noticed, reason):
    copied, path, job = finished
    original = (job / "output_ARPSO.txt").read_bytes()
    change(job / "output_ARPSO.txt")
    result = run_cli(aviary_command, "campaign", path, *flags)
    assert result.returncode == 0, result.stdout + result.stderr
    if noticed:
        assert f"CHANGED osprey-f1-D10-r0: {reason}" in result.stdout
        assert "1 done jobs no longer match their records: returned to pending" in result.stdout
        assert "1 done, 1 to run" in result.stdout
        assert (job / "output_ARPSO.txt").read_bytes() == original
    else:
        assert "CHANGED" not in result.stdout and "2 done, 0 to run" in result.stdout


def test_keep_leaves_a_changed_log_and_says_so(finished, aviary_command):
    copied, path, job = finished
    (job / "output_ARPSO.txt").write_text("{}\n")
    result = run_cli(aviary_command, "campaign", path, "--keep")
    assert result.returncode == 1
    assert "kept as they are (--keep)" in result.stdout
    assert "1 of 2 jobs done, 1 with changed logs" in result.stdout
    assert (job / "output_ARPSO.txt").read_text() == "{}\n"
    row = next(row for row in manifest(copied) if row["id"] == "osprey-f1-D10-r0")
    assert row["state"] == "changed" and row["note"].startswith("its log has 3 bytes")


def make_older(done_path, keep_binary=True, final_error=None):
    """done.json as an earlier aviary wrote it: no log size or digest, the error a float."""
    record = json.loads(done_path.read_text())
    del record["log_size"], record["log_sha256"], record["command"]
    if not keep_binary:
        del record["identity"]["binary_sha256"]
    gbestcf = logs.last_record(str(done_path.parent / "output_ARPSO.txt"))[0][0]
    record["final_error"] = final_error if final_error is not None else float(gbestcf) - 100
    done_path.write_text(json.dumps(record))


def test_older_records_get_their_log_size_and_digest(finished, aviary_command):
    copied, path, job = finished
    other = job.parent / "r1"
    make_older(job / "done.json")
    make_older(other / "done.json", final_error=123.0)  # its log no longer gives this error
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "recorded the log size and SHA-256 of 1 jobs done by an earlier aviary" \
        in result.stdout
    assert "CHANGED osprey-f1-D10-r1: its log no longer gives the final error" in result.stdout
    record = json.loads((job / "done.json").read_text())
    assert record["log_size"] == (job / "output_ARPSO.txt").stat().st_size
    assert record["final_error"] == error_from_log(str(job / "output_ARPSO.txt"), 1)


def test_an_older_record_of_a_log_no_run_writes_is_run_again(finished, aviary_command):
    copied, path, job = finished
    make_older(job / "done.json")
    log = job / "output_ARPSO.txt"
    first = log.read_text().split("}", 1)
    log.write_text("{{{0.000000" + "}" + first[1])  # the initial best below the optimum
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "CHANGED osprey-f1-D10-r0: no run writes its log: record 0: gBestCF 0.000000 is " \
        "below the optimum 100.000000" in result.stdout
    assert "1 done, 1 to run" in result.stdout
    assert float(log.read_text().split("}", 1)[0].strip("{")) >= 100  # made anew


def test_another_build_is_refused_unless_accepted(finished, tmp_path, aviary_command, bin_dir):
    copied, path, job = finished
    old = json.loads((job / "done.json").read_text())
    rebuilt = tmp_path / "rebuilt"
    rebuilt.mkdir()
    shutil.copy(os.path.join(bin_dir, "osprey"), rebuilt / "osprey")
    os.symlink(os.path.join(bin_dir, "aviary-data"), rebuilt / "aviary-data")
    with open(rebuilt / "osprey", "ab") as binary:
        binary.write(b"\0")  # another file, the same program
    text = open(path).read().replace(f'bin = "{bin_dir}"', f'bin = "{rebuilt}"')
    open(path, "w").write(text)
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2
    assert "2 done job(s) of osprey, e.g. osprey-f1-D10-r0, were made by another build of " \
        "osprey" in result.stderr
    assert "pass --accept-binary" in result.stderr
    result = run_cli(aviary_command, "campaign", path, "--accept-binary")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "accepted 2 jobs made by another build as equivalent" in result.stdout
    record = json.loads((job / "done.json").read_text())
    assert record["binary_accepted"][0]["ran_with"] == old["identity"]["binary_sha256"]
    row = manifest(copied)[0]
    assert row["binary_sha256"] == old["identity"]["binary_sha256"]
    assert row["binary_accepted"] == record["identity"]["binary_sha256"] != row["binary_sha256"]
    assert row["command"].startswith(os.path.join(bin_dir, "osprey") + " ")  # what ran
    assert run_cli(aviary_command, "campaign", path).returncode == 0


def test_records_that_name_no_binary_are_refused_unless_accepted(finished, aviary_command):
    copied, path, job = finished
    make_older(job / "done.json", keep_binary=False)
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2
    assert "a build an earlier aviary did not record" in result.stderr
    result = run_cli(aviary_command, "campaign", path, "--accept-binary")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "accepted 1 jobs" in result.stdout and "recorded the log size" in result.stdout
    assert manifest(copied)[0]["binary_sha256"] == "unknown"


def test_bin_is_resolved_against_the_file_and_named_when_missing(tmp_path, identity_data,
                                                                 aviary_command):
    path = write_campaign(tmp_path / "grid.toml", small_settings(identity_data, "build/bin"))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2
    assert (f"{tmp_path}/build/bin/osprey not found (bin = 'build/bin' in "
            f"{tmp_path}/grid.toml, resolved against the file's directory)") in result.stderr


@pytest.mark.parametrize("change, message", [
    (os.remove, "M_4_D10.txt is missing"),
    (lambda path: open(path, "w").write("1 0 0\n"),
     "M_4_D10.txt ends before all of its numbers are read (line 1)"),
])
def test_missing_or_cut_data_files_are_named_before_any_job_starts(
        tmp_path, identity_data, bin_dir, aviary_command, change, message):
    path = write_campaign(tmp_path / "grid.toml", small_settings(identity_data, bin_dir))
    change(os.path.join(identity_data, "input_data", "M_4_D10.txt"))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2
    assert f"data: {identity_data}/input_data/{message}" in result.stderr
    assert not (tmp_path / "grid" / "jobs").exists()


def test_what_lies_beside_given_data_is_left_alone(tmp_path, identity_data, bin_dir,
                                                   aviary_command):
    beside = tmp_path / "data.tmp-notes"  # named like the campaign's own temporary data
    beside.mkdir()
    (beside / "notes.txt").write_text("mine")
    path = write_campaign(tmp_path / "grid.toml", small_settings(identity_data, bin_dir))
    assert run_cli(aviary_command, "campaign", path).returncode == 0
    assert (beside / "notes.txt").read_text() == "mine"


def test_the_campaigns_own_data_is_completed_without_changing_what_is_there(
        tmp_path, bin_dir, aviary_command):
    config = small_settings(None, bin_dir, programs=["osprey"], tests="1,6", runs=1,
                            iterations=2)
    path = write_campaign(tmp_path / "own.toml", config)
    assert run_cli(aviary_command, "campaign", path).returncode == 0
    data = tmp_path / "own" / "data" / "input_data"
    before = {p.name: p.read_bytes() for p in data.iterdir()}
    (data / "shuffle_data_6_D10.txt").unlink()
    write_campaign(tmp_path / "own.toml", {**config, "dimensions": [10, 30]})
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "writing the default benchmark data" in result.stdout
    assert "2 done, 2 to run" in result.stdout  # the D = 10 jobs stay done: same data
    after = {p.name: p.read_bytes() for p in data.iterdir()}
    assert all(after[name] == content for name, content in before.items())
    assert "M_6_D30.txt" in after
    assert not list((tmp_path / "own").glob("data.tmp*"))


@pytest.mark.parametrize("program, population, dimension", [
    ("osprey", 7, 10), ("kestrel", 5, 30), ("heron", 4, 10), ("heron", 3, 30),
])
def test_the_least_budget_is_the_one_the_programs_take(tmp_path, bin_dir, program, population,
                                                       dimension):
    least = programs.describe(os.path.join(bin_dir, program)).initial_evaluations(population,
                                                                          dimension)
    for budget, status in ((least, 1), (least - 1, 160)):
        # With no data the program gets as far as loading it (status 1) unless it refuses.
        result = subprocess.run([os.path.join(bin_dir, program), "1", str(dimension),
                                 str(population), "3", "1", "maxfevals", str(budget)],
                                cwd=tmp_path, capture_output=True, text=True, timeout=60)
        assert result.returncode == status, (budget, result.stdout)
    with pytest.raises(campaign.CampaignError, match=f"below {program}'s initialisation"):
        load(tmp_path, {"programs": [program], "population": population,
                        "dimensions": [dimension], "budget": least - 1})


def test_a_budgeted_campaign_stays_within_its_budget(tmp_path, identity_data, bin_dir,
                                                     aviary_command):
    path = write_campaign(tmp_path / "b.toml", small_settings(
        identity_data, bin_dir, programs=["osprey", "kestrel", "heron"], budget="30*D",
        iterations=None, population=6, heron={"iterations": 40}))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "evaluations: at most 3,600 (budget 30*D: 300 at D = 10 per job)" in result.stdout
    for row in manifest(tmp_path / "b"):
        fevals = int(row["fevals"])
        # osprey and kestrel: 6 + 6·ceil(294 / 6) reaches 300, cut there; heron at most 300.
        assert fevals == 300 if row["program"] != "heron" else fevals <= 300
        assert " maxfevals 300 " in row["command"]
        assert ("6 49 1" in row["command"]) == (row["program"] != "heron")
