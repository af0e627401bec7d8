"""Exports: the IOHprofiler format's structure and values, its refusal without evaluation
counts, and the CSV of every record."""

import csv
import os
import re
import subprocess
from decimal import Decimal

import pytest

from aviary.commands import synthetic

import log_oracle

LOG_FILES = {"osprey": "output_ARPSO.txt", "kestrel": "output_HPSO.txt",
             "heron": "output_OLPSO.txt"}


# Budgets: at D = 10 the runs use theirs up (25 iterations of 7 particles would take 182
# evaluations); at D = 30 they run out of iterations first.
BUDGETS = {10: 100, 30: 1000}


def campaign(directory, fevals=True, budgets=None):
    synthetic.write_campaign(str(directory), programs=["osprey", "heron"], tests=[1, 4],
                             dimensions=[10, 30], runs=3, iterations=25, population=7,
                             fevals=fevals, budget=budgets)
    return directory


def log_records(directory, program, test, dimension, run):
    """(error, fevals) per record, read with the campaign's own parser."""
    path = os.path.join(directory, "jobs", program, f"f{test}_D{dimension}", f"r{run}",
                        LOG_FILES[program])
    rows = []
    for _, record in log_oracle.iter_records(path):
        error = float(Decimal(record[0][0]) - 100 * test)  # exact, then the nearest double
        rows.append((error if error >= 1e-8 else 0.0,
                     int(record[1][0]) if len(record) > 1 else None))
    return rows


def export(aviary_command, *args):
    return subprocess.run(aviary_command + ["export"] + list(args), capture_output=True,
                          text=True)


def test_iohprofiler_export(tmp_path, aviary_command):
    directory = campaign(tmp_path / "camp", budgets=BUDGETS.get)
    result = export(aviary_command, "--format", "iohprofiler", str(directory),
                    str(tmp_path / "ioh"))
    assert result.returncode == 0, result.stderr
    ended_without_improvement = 0
    for program in ("osprey", "heron"):
        folder = tmp_path / "ioh" / program
        assert sorted(os.listdir(folder)) == ["IOHprofiler_f1.info", "IOHprofiler_f4.info",
                                              "data_f1", "data_f4"]
        for test in (1, 4):
            lines = (folder / f"IOHprofiler_f{test}.info").read_text().splitlines()
            assert len(lines) == 3 * 2  # three lines per dimension
            for dimension, (meta, comment, data) in zip((10, 30), zip(*[iter(lines)] * 3)):
                keys = dict(re.findall(r'(\w+) = "?([^",]*)"?', meta))
                assert (keys["funcId"], keys["DIM"], keys["algId"]) == \
                    (str(test), str(dimension), program)
                assert keys["maximization"] == "F"
                assert comment.startswith("%")
                name, *runs = data.split(", ")
                assert name == f"data_f{test}/IOHprofiler_f{test}_DIM{dimension}.dat"
                blocks = (folder / name).read_text().split(
                    '"function evaluation" "current f(x)" "best-so-far f(x)"\n')
                assert blocks[0] == "" and len(blocks) == 1 + 3
                for run, (summary, block) in enumerate(zip(runs, blocks[1:])):
                    records = log_records(directory, program, test, dimension, run)
                    # instance:budget|best of the run
                    assert summary == f"1:{BUDGETS[dimension]}|{min(e for e, _ in records)!r}"
                    rows = [line.split() for line in block.splitlines()]
                    evaluations = [int(row[0]) for row in rows]
                    best = [float(row[2]) for row in rows]
                    assert all(float(row[1]) == float(row[2]) for row in rows)
                    # The first record, then each record that improved on the best so far,
                    # then the run's last evaluation (the budget where it was reached).
                    expected, so_far = [], None
                    for error, fevals in records:
                        if so_far is None or error < so_far:
                            so_far = error
                            expected.append((fevals, error))
                    if expected[-1][0] != records[-1][1]:
                        expected.append((records[-1][1], so_far))
                        ended_without_improvement += 1
                    assert list(zip(evaluations, best)) == expected
                    assert evaluations[-1] == (100 if dimension == 10 else records[-1][1])
                    assert records[-1][1] <= BUDGETS[dimension]
                    assert evaluations == sorted(set(evaluations))
    assert ended_without_improvement > 0  # blocks whose last row is not an improvement


def test_iohprofiler_export_needs_fevals(tmp_path, aviary_command):
    directory = campaign(tmp_path / "camp", fevals=False)
    result = export(aviary_command, "--format", "iohprofiler", str(directory),
                    str(tmp_path / "ioh"))
    assert result.returncode == 2
    assert "do not log fevals" in result.stderr
    assert 'log = ["gbestcf", "fevals"]' in result.stderr
    assert not (tmp_path / "ioh").exists()


@pytest.mark.parametrize("fevals", [True, False])
def test_csv_export_has_one_row_per_record(tmp_path, aviary_command, fevals):
    directory = campaign(tmp_path / "camp", fevals=fevals)
    os.remove(directory / "jobs" / "heron" / "f4_D30" / "r2" / "done.json")
    result = export(aviary_command, "--format", "csv", str(directory), str(tmp_path / "a.csv"))
    assert result.returncode == 0, result.stderr
    assert "1 jobs are not done and are left out (e.g. heron-f4-D30-r2)" in result.stderr
    with open(tmp_path / "a.csv", newline="") as source:
        rows = list(csv.DictReader(source))
    assert list(rows[0]) == ["program", "test", "D", "run", "seed", "iteration", "fevals",
                             "error"]
    assert len(rows) == (2 * 2 * 2 * 3 - 1) * 26
    seeds = {r["id"]: r["seed"] for r in csv.DictReader(open(directory / "jobs.csv"))}
    for key in [("osprey", 1, 10, 0), ("heron", 4, 30, 1), ("heron", 1, 30, 2)]:
        program, test, dimension, run = key
        got = [r for r in rows if (r["program"], int(r["test"]), int(r["D"]), int(r["run"]))
               == key]
        records = log_records(directory, *key)
        assert [int(r["iteration"]) for r in got] == list(range(len(records)))
        assert [(float(r["error"]), int(r["fevals"]) if r["fevals"] else None) for r in got] \
            == records
        assert {r["seed"] for r in got} == {seeds[f"{program}-f{test}-D{dimension}-r{run}"]}
    assert not any(r["program"] == "heron" and r["test"] == "4" and r["D"] == "30"
                   and r["run"] == "2" for r in rows)


@pytest.mark.skipif(not os.path.exists("/usr/bin/python3"), reason="no /usr/bin/python3")
def test_export_runs_without_numpy(tmp_path, aviary_command):
    # The exports need the standard library only: -S hides Debian's numpy from this python.
    directory = campaign(tmp_path / "camp")
    result = subprocess.run(["/usr/bin/python3", "-S", aviary_command[-1], "export",
                             "--format", "csv", str(directory), "-"], capture_output=True,
                            text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("program,test,D,run,seed,iteration,fevals,error\n")
    assert len(result.stdout.splitlines()) == 1 + 24 * 26


def test_iohprofiler_text_from_the_campaign_stays_inside_its_lines_and_folder(
        tmp_path, aviary_command):
    # A campaign directory whose name holds a quote, a comma and a newline, and a jobs.csv
    # edited to name a program that is a path.
    directory = campaign(tmp_path / 'camp"a,\nb')
    with open(directory / "jobs.csv", newline="") as source:
        rows = list(csv.DictReader(source))
    victim = next(row for row in rows if row["program"] == "heron")
    victim["program"] = "../escaped"
    done = directory / victim["workdir"] / "done.json"
    done.write_text(done.read_text().replace(
        "{", '{"log_file": "output_OLPSO.txt", "log_items": ["gbestcf", "fevals"], ', 1))
    with open(directory / "jobs.csv", "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=list(rows[0]), lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    out = tmp_path / "out"
    result = subprocess.run(aviary_command + ["export", "--format", "iohprofiler",
                                              str(directory), str(out)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert (f"warning: job {victim['id']} is left out: its program '../escaped' is not a name "
            "a campaign gives") in result.stderr
    assert sorted(os.listdir(tmp_path)) == sorted(['camp"a,\nb', "out"])
    assert sorted(os.listdir(out)) == ["heron", "osprey"]
    for program in ("heron", "osprey"):
        for name in os.listdir(out / program):
            if name.endswith(".info"):
                lines = (out / program / name).read_text().splitlines()
                first = [line for line in lines if line.startswith("suite = ")]
                assert first and all(line.endswith('algInfo = "camp a  b"') for line in first)
                assert len(lines) == 3 * len(first)
