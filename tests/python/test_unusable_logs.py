"""Done jobs whose logs changed afterwards, or cannot be read or parsed: the report and the
exports leave each out with a warning naming it, and use the rest."""

import csv
import hashlib
import io
import json
import os
import subprocess

import pytest

from aviary.commands import synthetic

LOG = "output_ARPSO.txt"


def job_dir(directory, run):
    return directory / "jobs" / "osprey" / "f1_D10" / f"r{run}"


def truncate(workdir):
    log = workdir / LOG
    log.write_bytes(log.read_bytes()[:-40])


def edit_in_place(workdir):
    # The same size, one digit changed: only the digest tells.
    log = workdir / LOG
    text = log.read_text()
    at = text.index(".", text.index("{{") + 2) + 1
    log.write_text(text[:at] + ("1" if text[at] != "1" else "2") + text[at + 1:])


def delete(workdir):
    os.remove(workdir / LOG)


def garble_and_record(workdir):
    # Recorded as it is now, so that the damage shows in parsing.
    log = workdir / LOG
    log.write_text(log.read_text().replace("{", "", 3))
    data = log.read_bytes()
    record = json.loads((workdir / "done.json").read_text())
    record.update(log_size=len(data), log_sha256=hashlib.sha256(data).hexdigest())
    (workdir / "done.json").write_text(json.dumps(record))


def empty_done_json(workdir):
    (workdir / "done.json").write_text("{}")


def break_done_json(workdir):
    (workdir / "done.json").write_text("{\"exit_status\": 0,")


# run: (what is done to its log, what the warning says)
DAMAGE = {
    1: (truncate, "has changed since the job was done ("),
    2: (edit_in_place, "has changed since the job was done (its SHA-256 differs"),
    3: (delete, "cannot read"),
    4: (garble_and_record, "unbalanced braces"),
    5: (break_done_json, "is not the JSON a finished job leaves"),
    6: (empty_done_json, "done.json records no log_size of the job's log, so no log can be "
                         "taken as its result"),
}


RUNS = 32  # 64 jobs: enough for the report to read them in parallel


@pytest.fixture
def damaged(tmp_path):
    directory = tmp_path / "camp"
    synthetic.write_campaign(str(directory), programs=["osprey", "heron"], tests=[1],
                             dimensions=[10], runs=RUNS, iterations=30, population=10)
    for run, (damage, _) in DAMAGE.items():
        damage(job_dir(directory, run))
    return directory


def check_warnings(stderr):
    for run, (_, reason) in DAMAGE.items():
        lines = [line for line in stderr.splitlines()
                 if f"job osprey-f1-D10-r{run} is left out" in line]
        assert len(lines) == 1 and reason in lines[0], (run, stderr)
    assert f"{len(DAMAGE)} done jobs left out: their logs cannot be used" in stderr
    assert "Traceback" not in stderr


def test_report_leaves_out_unusable_logs(damaged, aviary_command):
    result = subprocess.run(aviary_command + ["report", str(damaged), "-j", "2"],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    check_warnings(result.stderr)
    assert f"{len(DAMAGE)} done jobs are left out" in result.stdout
    with open(damaged / "report" / "final.csv", newline="") as source:
        runs = {row["program"]: row["runs"] for row in csv.DictReader(source)}
    assert runs == {"osprey": str(RUNS - len(DAMAGE)), "heron": str(RUNS)}
    page = (damaged / "report" / "index.html").read_text(encoding="utf-8")
    for run in DAMAGE:
        assert f"<li><code>osprey-f1-D10-r{run}</code>: " in page


def test_csv_export_leaves_out_unusable_logs(damaged, aviary_command, tmp_path):
    result = subprocess.run(aviary_command + ["export", "--format", "csv", str(damaged),
                                              str(tmp_path / "all.csv")],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    check_warnings(result.stderr)
    with open(tmp_path / "all.csv", newline="") as source:
        rows = list(csv.DictReader(source))
    runs = {(row["program"], row["run"]) for row in rows}
    # Nothing of a left-out job, not even the records read before its fault showed.
    kept = [0] + list(range(len(DAMAGE) + 1, RUNS))
    assert runs == {("osprey", str(r)) for r in kept} | {("heron", str(r))
                                                         for r in range(RUNS)}
    assert len(rows) == (2 * RUNS - len(DAMAGE)) * 31
    assert f"{2 * RUNS - len(DAMAGE)} runs written" in result.stdout


def test_iohprofiler_export_leaves_out_unusable_logs(damaged, aviary_command, tmp_path):
    result = subprocess.run(aviary_command + ["export", "--format", "iohprofiler",
                                              str(damaged), str(tmp_path / "ioh")],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    check_warnings(result.stderr)
    info = (tmp_path / "ioh" / "osprey" / "IOHprofiler_f1.info").read_text().splitlines()
    assert info[1].endswith("runs 0 " + " ".join(str(r) for r in range(len(DAMAGE) + 1, RUNS)))
    assert len(info[2].split(", ")) == 1 + RUNS - len(DAMAGE)
    dat = (tmp_path / "ioh" / "osprey" / "data_f1" / "IOHprofiler_f1_DIM10.dat").read_text()
    assert dat.count('"function evaluation"') == RUNS - len(DAMAGE)


def test_csv_export_to_a_closed_pipe_ends_quietly(tmp_path, aviary_command):
    directory = tmp_path / "camp"
    synthetic.write_campaign(str(directory), programs=["osprey"], tests=[1, 2], dimensions=[10],
                             runs=10, iterations=300, population=10)  # about 0.3 MB of rows
    command = " ".join(aviary_command + ["export", "--format", "csv", str(directory), "-"])
    result = subprocess.run(["bash", "-c", f"{command} | head -n 2; "
                             "echo status ${PIPESTATUS[0]}"], capture_output=True, text=True)
    assert result.stderr == ""
    assert result.stdout.splitlines()[0] == "program,test,D,run,seed,iteration,fevals,error"
    assert result.stdout.splitlines()[2] == "status 141"


def test_csv_rows_held_in_a_file_for_a_long_run(damaged, monkeypatch):
    # Rows beyond the in-memory limit go to a temporary file: the same output, and still
    # nothing of a job whose fault shows only at the end (the edited one: its digest).
    from aviary.commands import export, results
    done, _ = results.campaign_jobs(str(damaged))
    expected = io.StringIO()
    assert len(export.write_csv(done, expected)) == len(DAMAGE)
    monkeypatch.setattr(export, "SPOOL", 10)
    files, make = [], export.tempfile.TemporaryFile
    monkeypatch.setattr(export.tempfile, "TemporaryFile",
                        lambda *args, **kwargs: files.append(make(*args, **kwargs)) or files[-1])
    got = io.StringIO()
    skipped = export.write_csv(done, got)
    assert got.getvalue() == expected.getvalue()
    assert {job.run for job, _ in skipped} == set(DAMAGE)
    assert len(files) > 2 * RUNS - len(DAMAGE) and all(f.closed for f in files)
