"""What may stand in a campaign's place: links planted where it writes, FIFOs and devices where
it reads, a folder of other work given as its directory, records emptied by hand. Each case
runs with a timeout and checks that nothing outside changed (a sentinel beside the campaign),
and the exit status and message."""

import json
import os
import signal
import stat
import subprocess
import sys
import time

import pytest
from aviary.commands.campaign.manifest import MANIFEST_COLUMNS

from campaign_support import manifest, run_cli, small_settings, wait_for, write_campaign
from module_support import build_package

SENTINEL = "the work of someone else\n"
LOG = "output_ARPSO.txt"


@pytest.fixture
def outside(tmp_path):
    """A file and a folder outside the campaign, which nothing may change."""
    place = tmp_path / "outside"
    (place / "folder").mkdir(parents=True)
    (place / "sentinel.txt").write_text(SENTINEL)
    (place / "folder" / "notes.txt").write_text(SENTINEL)
    return place


def snapshot(place, leave=None):
    """Every entry under place but those under leave: a link's target, a regular file's
    content, the kind of anything else (read without following links or opening a FIFO)."""
    found = {}
    for root, dirs, names in os.walk(place):
        dirs[:] = [name for name in dirs if os.path.join(root, name) != str(leave)]
        for name in dirs + names:
            path = os.path.join(root, name)
            mode = os.lstat(path).st_mode
            found[os.path.relpath(path, place)] = (
                "link " + os.readlink(path) if stat.S_ISLNK(mode) else
                open(path, "rb").read() if stat.S_ISREG(mode) else stat.S_IFMT(mode))
    return found


def around(tmp_path):
    """Everything of the test but the campaign directory: the data its jobs reach through
    their links, the programs, the campaign file, the sentinel."""
    return snapshot(tmp_path, tmp_path / "c")


def osprey_campaign(tmp_path, identity_data, bin_dir, **changes):
    """Two jobs of osprey (tests 1 and 4, one run each)."""
    settings = small_settings(identity_data, bin_dir, programs=["osprey"], runs=1, iterations=5)
    settings.update(changes)
    return write_campaign(tmp_path / "c.toml", {k: v for k, v in settings.items()
                                                 if v is not None})


@pytest.fixture
def ran(tmp_path, identity_data, bin_dir, aviary_command):
    """A campaign whose two jobs are done: its file, its directory and one job's directory."""
    path = osprey_campaign(tmp_path, identity_data, bin_dir)
    result = run_cli(aviary_command, "campaign", path, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr
    return path, tmp_path / "c", tmp_path / "c" / "jobs" / "osprey" / "f4_D10" / "r0"


def link_to(target):
    return lambda path: os.symlink(target, path)


def pending(workdir):
    """The job is to run again: its record is gone, its outputs stay."""
    os.remove(workdir / "done.json")


# Links planted where the runner writes. (case, where under the campaign, what to do to the
# job first, exit status, what stderr or stdout says)
LINKS = [
    ("campaign.lock", "campaign.lock", None, 2, "campaign.lock is a symbolic link, where the "
     "campaign keeps a file of its own"),
    ("manifest", "jobs.csv", None, 2, "jobs.csv is a symbolic link, where the campaign keeps"),
    ("job.json", "JOB/job.json", pending, 2, "r0/job.json is a symbolic link, where the "
     "campaign keeps a file of its own: nothing is read or written through it; remove it"),
    ("done.json", "JOB/done.json", pending, 2, "r0/done.json is a symbolic link"),
    ("status", "JOB/status", pending, 2, "r0/status is a symbolic link"),
    ("jobs folder", "jobs/osprey", None, 2, "jobs/osprey is a symbolic link, where the campaign "
     "keeps a directory of its own"),
    ("exports folder", "exports", None, 2, "c/exports is a symbolic link, where the campaign "
     "keeps a directory of its own"),
    ("data link", "JOB/input_data", None, 2, "r0/input_data is a directory, where the campaign "
     "keeps the link to its data"),
    # Outputs of a job to run again are removed, not followed, and made afresh.
    ("console", "JOB/console.txt", pending, 0, "1 done, 1 to run"),
    ("log", f"JOB/{LOG}", pending, 0, "1 done, 1 to run"),
]


@pytest.mark.parametrize("case, where, before, status, message", LINKS,
                         ids=[case[0] for case in LINKS])
def test_a_link_planted_where_the_runner_writes_changes_nothing_outside(
        tmp_path, ran, outside, aviary_command, case, where, before, status, message):
    path, directory, workdir = ran
    if before is not None:
        before(workdir)
    place = directory / where.replace("JOB", str(workdir.relative_to(directory)))
    if place.is_symlink() or place.is_file():
        place.unlink()
    elif place.is_dir():
        os.rename(place, outside / "folder" / "moved")  # its content, kept outside
    if case == "data link":
        place.mkdir()  # a folder of its own where the job's data should be linked
    else:
        os.symlink(outside / ("folder" if case.endswith("folder") else "sentinel.txt"), place)
    was = around(tmp_path)
    result = run_cli(aviary_command, "campaign", path, timeout=60)
    assert around(tmp_path) == was
    assert result.returncode == status, result.stdout + result.stderr
    assert message in result.stdout + result.stderr
    assert "Traceback" not in result.stderr
    if status == 0:
        assert not place.is_symlink() and place.is_file()
        assert {row["state"] for row in manifest(directory)} == {"done"}


def exported_line(aviary_command, path, workdir):
    result = run_cli(aviary_command, "campaign", path, "--export", "gnu-parallel", timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr
    exports = sorted((workdir.parents[3] / "exports").iterdir())[-1]
    return next(line for line in (exports / "jobs").read_text().splitlines()
                if str(workdir) in line)


# Links planted where the exported job's wrapper writes: its outputs are made afresh, its
# records refused.
WRAPPER_LINKS = [
    ("console.txt", 0, ""),
    ("status.tmp", 0, ""),
    (LOG, 0, ""),
    ("job.json", 1, "r0/job.json is not a regular file (a link?); nothing is written through"),
    ("status", 1, "r0/status is not a regular file (a link?)"),
]


@pytest.mark.parametrize("name, status, message", WRAPPER_LINKS,
                         ids=[case[0] for case in WRAPPER_LINKS])
def test_a_link_planted_where_the_exported_wrapper_writes_changes_nothing_outside(
        tmp_path, identity_data, bin_dir, outside, aviary_command, name, status, message):
    path = osprey_campaign(tmp_path, identity_data, bin_dir)
    workdir = tmp_path / "c" / "jobs" / "osprey" / "f4_D10" / "r0"
    line = exported_line(aviary_command, path, workdir)
    if (workdir / name).exists():
        os.remove(workdir / name)
    os.symlink(outside / "sentinel.txt", workdir / name)
    was = around(tmp_path)
    result = subprocess.run(["sh", "-c", line], capture_output=True, text=True, timeout=60)
    assert around(tmp_path) == was
    assert result.returncode == status, result.stderr
    assert message in result.stderr
    if status == 0:
        for output in ("console.txt", "status", LOG):
            assert (workdir / output).is_file() and not (workdir / output).is_symlink()
        recorded = run_cli(aviary_command, "campaign", path, "--record", timeout=60)
        assert "recorded 1 jobs finished elsewhere" in recorded.stdout, recorded.stdout


def test_record_does_not_take_a_log_that_lives_outside(tmp_path, identity_data, bin_dir,
                                                       outside, aviary_command):
    path = osprey_campaign(tmp_path, identity_data, bin_dir)
    workdir = tmp_path / "c" / "jobs" / "osprey" / "f4_D10" / "r0"
    line = exported_line(aviary_command, path, workdir)
    subprocess.run(["sh", "-c", line], check=True, timeout=60)
    os.rename(workdir / LOG, outside / LOG)  # the same log, now outside, reached by a link
    os.symlink(outside / LOG, workdir / LOG)
    result = run_cli(aviary_command, "campaign", path, "--record", timeout=60)
    assert result.returncode == 1, result.stdout + result.stderr
    assert f"FAILED osprey-f4-D10-r0: exit status 0, its log {workdir / LOG} is a symbolic " \
        "link" in result.stdout
    assert not (workdir / "done.json").exists()


def test_a_done_log_that_leads_outside_is_not_taken(tmp_path, ran, outside, aviary_command):
    # The same bytes, reached through a link: neither the start nor the report takes it.
    path, directory, workdir = ran
    os.rename(workdir / LOG, outside / LOG)
    os.symlink(outside / LOG, workdir / LOG)
    was = around(tmp_path)
    report = run_cli(aviary_command, "report", str(directory), timeout=120)
    assert report.returncode == 0, report.stderr
    assert f"job osprey-f4-D10-r0 is left out: {workdir / LOG}: not a regular file (a " \
        "symbolic link)" in report.stderr
    result = run_cli(aviary_command, "campaign", path, timeout=60)
    assert around(tmp_path) == was
    assert result.returncode == 0, result.stdout + result.stderr
    assert "CHANGED osprey-f4-D10-r0: its log is a symbolic link, not a regular file" \
        in result.stdout
    assert (workdir / LOG).is_file() and not (workdir / LOG).is_symlink()


REPORT_LINKS = ["report/index.html", "report/final.csv", "report/figures", "report"]


@pytest.mark.parametrize("where", REPORT_LINKS)
def test_a_link_planted_where_the_report_writes_changes_nothing_outside(
        tmp_path, ran, outside, aviary_command, where):
    _, directory, _ = ran
    place = directory / where
    place.parent.mkdir(parents=True, exist_ok=True)
    os.symlink(outside / ("folder" if where in ("report", "report/figures")
                          else "sentinel.txt"), place)
    was = around(tmp_path)
    result = run_cli(aviary_command, "report", str(directory), timeout=120)
    assert around(tmp_path) == was
    assert result.returncode == 2, result.stdout + result.stderr
    assert f"aviary report: {place} is a symbolic link, where aviary writes a file of its " \
        "own: nothing is written through it; remove it" in result.stderr


def fifo(path):
    os.mkfifo(path)


# FIFOs and devices where the campaign reads a record: refused before anything is written.
RECORD_FIFOS = [("job.json", fifo, "r0/job.json is a FIFO, where the campaign keeps a file"),
                ("done.json", fifo, "r0/done.json is a FIFO"),
                ("status", link_to("/dev/zero"), "r0/status is a symbolic link")]


@pytest.mark.parametrize("name, make, message", RECORD_FIFOS,
                         ids=[case[0] for case in RECORD_FIFOS])
def test_a_fifo_or_device_at_a_record_is_refused_without_waiting(
        tmp_path, ran, aviary_command, name, make, message):
    path, directory, workdir = ran
    os.remove(workdir / "done.json")
    if (workdir / name).exists():
        os.remove(workdir / name)
    make(workdir / name)
    was = around(tmp_path)
    result = run_cli(aviary_command, "campaign", path, timeout=30)
    assert around(tmp_path) == was
    assert result.returncode == 2, result.stdout + result.stderr
    assert message in result.stderr


# A program of one's own that leaves something other than a regular file as its log or
# console: its job fails with the reason, the other jobs are recorded, nothing hangs.
ODD_PROGRAM = """#!/bin/sh
if [ "$1" = 4 ]; then
  {action}
  exit {status}
fi
exec {real} "$@"
"""

ODD_OUTPUTS = [
    ("log a fifo", f"mkfifo {LOG}", 0, f"exit status 0, its log {{workdir}}/{LOG} is not a "
     "regular file (a FIFO)\n"),
    ("log a link to /dev/zero", f"ln -s /dev/zero {LOG}", 0, f"exit status 0, its log "
     f"{{workdir}}/{LOG} is a symbolic link\n"),
    ("console a fifo", "rm console.txt; mkfifo console.txt", 3, "exit status 3\n"),
]


@pytest.mark.parametrize("case, action, status, reason", ODD_OUTPUTS,
                         ids=[case[0] for case in ODD_OUTPUTS])
def test_a_job_leaving_a_fifo_or_device_fails_without_hanging(
        tmp_path, identity_data, bin_dir, aviary_command, case, action, status, reason):
    programs = tmp_path / "odd"
    programs.mkdir()
    (programs / "osprey").write_text(ODD_PROGRAM.format(
        action=action, status=status, real=os.path.join(bin_dir, "osprey")))
    (programs / "osprey").chmod(0o755)
    os.symlink(os.path.join(bin_dir, "aviary-data"), programs / "aviary-data")
    path = osprey_campaign(tmp_path, identity_data, str(programs))
    was = around(tmp_path)
    result = run_cli(aviary_command, "campaign", path, timeout=60)
    assert around(tmp_path) == was
    workdir = tmp_path / "c" / "jobs" / "osprey" / "f4_D10" / "r0"
    assert result.returncode == 1, result.stdout + result.stderr
    assert f"FAILED osprey-f4-D10-r0: {reason.format(workdir=workdir)}" in result.stdout, \
        result.stdout
    assert "1 of 2 jobs done, 1 failed" in result.stdout
    assert not (workdir / "done.json").exists()


def test_a_stopping_signal_interrupts_reading_a_huge_log(tmp_path, identity_data, bin_dir,
                                                         aviary_command):
    # A sparse log of 1 TiB, which takes minutes to digest: SIGINT stops the campaign at once,
    # and the job is left to run again.
    programs = tmp_path / "odd"
    programs.mkdir()
    (programs / "osprey").write_text(ODD_PROGRAM.format(
        action=f"truncate -s 1T {LOG}", status=0, real=os.path.join(bin_dir, "osprey")))
    (programs / "osprey").chmod(0o755)
    os.symlink(os.path.join(bin_dir, "aviary-data"), programs / "aviary-data")
    path = osprey_campaign(tmp_path, identity_data, str(programs))
    log = tmp_path / "c" / "jobs" / "osprey" / "f4_D10" / "r0" / LOG
    runner = subprocess.Popen(aviary_command + ["campaign", path, "-j", "1"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        wait_for(lambda: log.exists() and log.stat().st_size == 1 << 40, timeout=60)
        time.sleep(0.5)  # the program has ended; the runner is reading its log
        runner.send_signal(signal.SIGINT)
        out, err = runner.communicate(timeout=30)
    finally:
        runner.kill()
        runner.wait()
    assert runner.returncode == 130, out + err
    assert "interrupted by SIGINT" in out and "Traceback" not in err
    rows = {row["id"]: row["state"] for row in manifest(tmp_path / "c")}
    assert rows["osprey-f4-D10-r0"] == "pending"
    assert not (log.parent / "done.json").exists()
    log.unlink()  # no tool that walks the temporary files should meet it


# Where the report reads: a done job's log or record that is a FIFO is left out and named; a
# manifest that is one is refused.
REPORT_FIFOS = [(f"JOB/{LOG}", 0, f"{LOG}: not a regular file (a FIFO)"),
                ("JOB/done.json", 0, "done.json: not a regular file (a FIFO)"),
                ("jobs.csv", 2, "jobs.csv (not a regular file (a FIFO))")]


@pytest.mark.parametrize("where, status, message", REPORT_FIFOS,
                         ids=[case[0] for case in REPORT_FIFOS])
def test_the_report_reads_no_fifo(tmp_path, ran, aviary_command, where, status, message):
    _, directory, workdir = ran
    place = directory / where.replace("JOB", str(workdir.relative_to(directory)))
    os.remove(place)
    os.mkfifo(place)
    was = around(tmp_path)
    result = run_cli(aviary_command, "report", str(directory), timeout=120)
    assert around(tmp_path) == was
    assert result.returncode == status, result.stdout + result.stderr
    assert message in result.stderr
    if status == 0:
        assert "warning: job osprey-f4-D10-r0 is left out" in result.stderr


@pytest.mark.parametrize("make, kind", [(fifo, "a FIFO"), (link_to("/dev/zero"), "a device")],
                         ids=["fifo", "/dev/zero"])
def test_the_campaign_programs_and_the_suite_module_read_no_fifo_or_device_as_data(
        tmp_path, identity_data, bin_dir, aviary_command, make, kind):
    data = tmp_path / "data" / "input_data"
    os.remove(data / "M_4_D10.txt")
    make(data / "M_4_D10.txt")
    path = osprey_campaign(tmp_path, identity_data, bin_dir)
    result = run_cli(aviary_command, "campaign", path, timeout=30)
    assert result.returncode == 2
    assert f"data: {data / 'M_4_D10.txt'} is {kind}, not a regular file" in result.stderr
    where = f"cannot open {data / 'M_4_D10.txt'} (not a regular file)"
    result = subprocess.run([os.path.join(bin_dir, "osprey"), "4", "10", "4", "2", "1"],
                            cwd=tmp_path / "data", capture_output=True, text=True, timeout=30)
    assert result.returncode == 1
    assert result.stdout.endswith("\n Error: Cannot open input file for reading \n")
    assert where in result.stderr
    script = ("import sys, aviary\ntry:\n    aviary.Suite(4, 10, data=sys.argv[1])\n"
              "except aviary.SuiteError as error:\n    print(error.code, error.detail)\n")
    result = subprocess.run([sys.executable, "-c", script, str(data)], capture_output=True,
                            text=True, timeout=30,
                            env={**os.environ, "PYTHONPATH": build_package(bin_dir)})
    code, detail = result.stdout.split(" ", 1)
    assert int(code) == 4 and where in detail, result.stdout + result.stderr


# A directory given to a campaign: (what it holds, taken)
DIRECTORIES = [
    ({"notes.txt": SENTINEL, "data.tmp-draft/chapter.txt": SENTINEL, "jobs.csv": "a,b\n1,2\n"},
     False),
    ({"jobs.csv": SENTINEL}, False),
    ({}, True),
    ({"campaign.lock": ""}, True),  # a start cut short before it marked the directory
    # The manifest of an earlier aviary, which had fewer columns.
    ({"jobs.csv": ",".join(MANIFEST_COLUMNS[:MANIFEST_COLUMNS.index("command") + 1]) + "\n",
      "notes.txt": SENTINEL}, True),
]


@pytest.mark.parametrize("holds, taken", DIRECTORIES,
                         ids=["other work", "another manifest", "empty", "a lock alone",
                              "an earlier manifest"])
def test_a_directory_is_used_only_if_it_is_empty_or_a_campaigns(
        tmp_path, identity_data, bin_dir, aviary_command, holds, taken):
    folder = tmp_path / "thesis"
    folder.mkdir()
    for name, text in holds.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(text)
    was = snapshot(folder)
    path = osprey_campaign(tmp_path, identity_data, bin_dir, directory="thesis", data=None)
    result = run_cli(aviary_command, "campaign", path, timeout=120)
    if taken:
        assert result.returncode == 0, result.stdout + result.stderr
        assert {row["state"] for row in manifest(folder)} == {"done"}
        return
    assert result.returncode == 2, result.stdout + result.stderr
    assert f"aviary campaign: directory: {folder} holds other files" in result.stderr
    assert "is not a campaign's (it has no campaign manifest jobs.csv): nothing is written " \
        "there; give an empty or new directory" in result.stderr
    assert snapshot(folder) == was


def test_given_data_may_be_kept_in_a_new_campaign_directory(tmp_path, bin_dir, aviary_command):
    from conftest import write_identity_data
    write_identity_data(str(tmp_path / "c" / "mydata"), [1, 4], 10)
    path = osprey_campaign(tmp_path, "c/mydata", bin_dir)
    result = run_cli(aviary_command, "campaign", path, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr


def test_a_campaign_marks_its_directory_before_anything_else_can_fail(
        tmp_path, identity_data, bin_dir, aviary_command):
    # Its own data cannot be written (no aviary-data in bin): the start fails after taking the
    # new directory, which the next start still knows as the campaign's.
    programs = tmp_path / "bare"
    programs.mkdir()
    os.symlink(os.path.join(bin_dir, "osprey"), programs / "osprey")
    path = osprey_campaign(tmp_path, identity_data, str(programs), data=None)
    result = run_cli(aviary_command, "campaign", path, timeout=60)
    assert result.returncode == 2 and "aviary-data not found" in result.stderr, result.stderr
    assert sorted(os.listdir(tmp_path / "c")) == ["campaign.lock", "jobs.csv"]
    os.symlink(os.path.join(bin_dir, "aviary-data"), programs / "aviary-data")
    result = run_cli(aviary_command, "campaign", path, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_campaigns_own_data_is_not_written_through_a_link(
        tmp_path, identity_data, bin_dir, outside, aviary_command):
    path = osprey_campaign(tmp_path, identity_data, bin_dir, data=None)
    (tmp_path / "c").mkdir()
    (tmp_path / "c" / "jobs.csv").write_text(",".join(MANIFEST_COLUMNS) + "\n")
    os.symlink(outside / "folder", tmp_path / "c" / "data")
    (outside / "data.tmp-draft").mkdir()  # what the leftovers' clean-up would remove
    was = around(tmp_path)
    result = run_cli(aviary_command, "campaign", path, timeout=60)
    assert around(tmp_path) == was
    assert result.returncode == 2
    assert f"{tmp_path / 'c' / 'data'} is a symbolic link, where the campaign keeps a " \
        "directory of its own" in result.stderr


# A done record emptied by hand: (what is left of done.json, --keep, exit status, what the
# runner says, state in the manifest)
EMPTIED = [
    (lambda record: {}, False, 0, "CHANGED osprey-f4-D10-r0: its done.json is damaged: it "
     "records no identity", "done"),
    (lambda record: {"identity": record["identity"], "exit_status": 0}, False, 0,
     "CHANGED osprey-f4-D10-r0: its done.json is damaged: it records neither the log's size "
     "and SHA-256 nor a final error", "done"),
    (lambda record: {**record, "log_size": "12"}, False, 0, "it records no log size and SHA-256",
     "done"),
    (lambda record: {}, True, 1, "kept as they are (--keep)", "changed"),
]


@pytest.mark.parametrize("left, keep, status, message, state", EMPTIED,
                         ids=["emptied", "identity alone", "size not a number", "kept"])
def test_an_emptied_done_record_is_a_damaged_job(tmp_path, ran, aviary_command, left, keep,
                                                 status, message, state):
    path, directory, workdir = ran
    record = json.loads((workdir / "done.json").read_text())
    (workdir / "done.json").write_text(json.dumps(left(record)))
    was = around(tmp_path)
    result = run_cli(aviary_command, "campaign", path, *(["--keep"] if keep else []),
                     timeout=60)
    assert around(tmp_path) == was
    assert result.returncode == status, result.stdout + result.stderr
    assert message in result.stdout
    rows = {row["id"]: row for row in manifest(directory)}
    assert rows["osprey-f4-D10-r0"]["state"] == state
    if state == "done":
        again = json.loads((workdir / "done.json").read_text())
        assert again["log_size"] == os.path.getsize(workdir / LOG)
    report = run_cli(aviary_command, "report", str(directory), timeout=120)
    assert report.returncode == 0, report.stderr
    assert ("job osprey-f4-D10-r0 is left out" in report.stderr) == keep
