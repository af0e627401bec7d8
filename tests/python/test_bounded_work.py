"""Small input that asks for unbounded work: huge ranges and counts, deep JSON, logs of one
huge line, more workers than work. Each is refused or read in bounded memory, with a message
and never a traceback."""

import concurrent.futures
import fcntl
import json
import os
import resource
import subprocess
import sys

import pytest

from aviary.commands import logs, results, synthetic
from campaign_support import manifest, run_cli, small_settings, write_campaign

MEMORY = 1 << 30  # address space of the commands under test: far less than any expansion


def limited():
    # The soft limit only: the sanitized programs a campaign runs raise it back (see below).
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY, resource.RLIM_INFINITY))


# Under the sanitizers (which the sanitize build preloads for the tests) the programs reserve
# terabytes of address space for their shadow memory and abort under the limit, although what
# is measured here is the front end's memory, not theirs: they run through wrappers that lift
# the soft limit again.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")
LIFTED = """#!/bin/sh
ulimit -S -v unlimited
exec {real} "$@"
"""


@pytest.fixture
def programs_bin(tmp_path, bin_dir):
    """bin_dir, or under the sanitizers a directory of wrappers around its programs."""
    if not SANITIZED:
        return bin_dir
    wrapped = tmp_path / "lifted-bin"
    wrapped.mkdir()
    for name in os.listdir(bin_dir):
        (wrapped / name).write_text(LIFTED.format(real=os.path.join(bin_dir, name)))
        (wrapped / name).chmod(0o755)
    return str(wrapped)


def run_limited(aviary_command, *args):
    # Without the sanitizers' runtimes that the sanitize build preloads for the suite's
    # library: they reserve terabytes of address space, which the limit refuses, and the
    # front end's own memory is what is measured here.
    environment = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    return subprocess.run(aviary_command + list(args), capture_output=True, text=True,
                          timeout=120, preexec_fn=limited, env=environment)


# (settings changed, raw TOML line instead, what the refusal says)
HUGE = [
    ({"tests": "1-1000000000"}, None,
     "tests: 1000000000 is not a test number 1..15 (in '1-1000000000')"),
    ({"tests": "1-" + "9" * 40}, None, "is not a test number 1..15"),
    ({"runs": 10 ** 9}, None, "make 4000000000 jobs, more than the 1000000"),
    ({"runs": 2 ** 62}, None, "jobs, more than the 1000000 a campaign holds"),
    ({"budget": "9" * 5000}, None, "above 9007199254740992 (2^53) at D = 10"),
    ({"budget": "*".join(["99999"] * 200000)}, None, "above 9007199254740992 (2^53)"),
    ({"budget": "+".join(["D*99999999999999999999"] * 100000)}, None, "above 9007199254740992"),
    ({}, "seed = " + "9" * 5000, "Exceeds the limit (4300 digits)"),
    ({}, "deep = " + "[" * 5000 + "]" * 5000, "arrays or tables nested too deeply to read"),
]


@pytest.mark.parametrize("changes, line, message", HUGE)
def test_huge_ranges_and_counts_are_refused_before_they_are_made(
        tmp_path, programs_bin, aviary_command, changes, line, message):
    settings = small_settings(str(tmp_path / "data"), programs_bin, **changes)
    if line is not None:
        settings.pop(line.split()[0], None)
    path = write_campaign(tmp_path / "c.toml", settings)
    if line is not None:
        with open(path, "a") as out:
            out.write(line + "\n")
    result = run_limited(aviary_command, "campaign", path)
    assert result.returncode == 2, result.stderr[-2000:]
    assert message in result.stderr
    assert "Traceback" not in result.stderr
    assert not (tmp_path / "c").exists()


DEEP = "[" * 300000


@pytest.fixture
def done_campaign(tmp_path, identity_data, bin_dir, aviary_command):
    """A campaign of four osprey jobs, run once: its file, directory and manifest rows."""
    path = write_campaign(tmp_path / "c.toml", small_settings(identity_data, bin_dir,
                                                              programs=["osprey"]))
    assert run_cli(aviary_command, "campaign", path).returncode == 0
    return path, tmp_path / "c", manifest(tmp_path / "c")


def test_deeply_nested_records_are_damaged_jobs(done_campaign, aviary_command, tmp_path):
    path, directory, rows = done_campaign
    workdir = directory / rows[0]["workdir"]
    for name in ("done.json", "job.json"):
        (workdir / name).write_text(DEEP)
    report = run_cli(aviary_command, "report", str(directory), "-j", "1")
    assert report.returncode == 0, report.stderr
    assert f"job {rows[0]['id']} is left out: {workdir / 'done.json'} is not the JSON a " \
        "finished job leaves" in report.stderr
    exported = run_cli(aviary_command, "export", "--format", "csv", str(directory),
                       str(tmp_path / "out.csv"))
    assert exported.returncode == 0, exported.stderr
    assert f"job {rows[0]['id']} is left out" in exported.stderr
    # The campaign takes the damaged record for a job not done and runs it again, writing
    # its job.json anew.
    again = run_cli(aviary_command, "campaign", path)
    assert again.returncode == 0, again.stdout + again.stderr
    assert "3 done, 1 to run" in again.stdout
    for name in ("done.json", "job.json"):
        json.loads((workdir / name).read_text())
    for result in (report, exported, again):
        assert "Traceback" not in result.stdout + result.stderr


@pytest.mark.parametrize("key, value", [
    ("binary_accepted", 3), ("binary_accepted", [1]), ("binary_accepted", [{}]),
    ("command", 5), ("command", ["osprey", 1]), ("identity", []), ("exit_status", True),
])
def test_a_done_record_of_another_shape_is_a_damaged_job(done_campaign, aviary_command, key,
                                                         value):
    path, directory, rows = done_campaign
    done = directory / rows[2]["workdir"] / "done.json"
    record = json.loads(done.read_text())
    record[key] = value
    done.write_text(json.dumps(record))
    again = run_cli(aviary_command, "campaign", path)
    assert again.returncode == 0 and "Traceback" not in again.stderr, again.stderr
    assert "3 done, 1 to run" in again.stdout
    assert {row["state"] for row in manifest(directory)} == {"done"}


# Programs of one's own writing 1.5 GiB (holes: NUL bytes, and no disk), more than the
# runner's whole address space: a log of one line, or a console that ends with a last line.
HUGE_OUTPUT = {
    "log": ("""import os
with open('output_X.txt', 'wb') as log:
    log.write(b'{{{')
    log.seek(SIZE, os.SEEK_CUR)
    log.write(b'150.000000}\\n,{6}\\n}\\n}\\n')
""", "exit status 0, the log's last record does not hold gbestcf, fevals"),
    "console": ("""import os, sys
os.lseek(1, SIZE, os.SEEK_CUR)
os.write(1, b'\\nthe last words\\n')
sys.exit(3)
""", "exit status 3"),
}


@pytest.mark.parametrize("kind", HUGE_OUTPUT)
def test_huge_output_of_a_job_is_read_in_bounded_memory(tmp_path, identity_data, programs_bin,
                                                        aviary_command, kind):
    source, failure = HUGE_OUTPUT[kind]
    (tmp_path / "huge.py").write_text(source.replace("SIZE", str(3 << 29)))
    (tmp_path / "c.toml").write_text(
        f'seed = 5\ntests = "1"\ndimensions = [10]\nruns = 1\npopulation = 6\n'
        f'budget = "20*D"\ndata = "{identity_data}"\nbin = "{programs_bin}"\n'
        f'[programs.huge]\ncommand = ["{sys.executable}", "huge.py"]\nlog = "output_X.txt"\n')
    result = run_limited(aviary_command, "campaign", str(tmp_path / "c.toml"))
    assert result.returncode == 1, result.stdout + result.stderr
    assert f"FAILED huge-f1-D10-r0: {failure}" in result.stdout
    if kind == "console":
        # The end of the console only: the first line of what is read may be cut, and is
        # left out.
        assert result.stdout.split("  in ", 1)[1].splitlines()[1:] == \
            ["  | the last words",
             f"0 of 1 jobs done, 1 failed; manifest {tmp_path / 'c' / 'jobs.csv'}"]
    assert "Traceback" not in result.stdout + result.stderr


@pytest.mark.parametrize("chunk, long_line", [(1, 16), (3, 17), (7, 40), (1 << 20, 1 << 20)])
def test_lines_cut_anywhere_scan_the_same(tmp_path, monkeypatch, chunk, long_line):
    # Records of a vector item, gbestcf and fevals; at the small limits the vector's later
    # lines are long, the scalars' never.
    text = "".join("{" + "".join(
        "{{" + ",".join(["12.500000"] * (record + 1)) + f"}}\n,{{{150 - record}.000000}}\n"
        f",{{{6 * (record + 1)}}}\n" + ("}\n" if record == 4 else "},\n")
        for record in range(5)) + "}\n")
    (tmp_path / "log").write_text(text)
    expected = [(run, record, [number.strip() for number in found])
                for run, record, found in logs.scan(str(tmp_path / "log"), [1, 2])]
    assert [found for *_, found in expected][-1] == [b",{146.000000}", b",{30}"]
    monkeypatch.setattr(logs, "CHUNK", chunk)
    monkeypatch.setattr(logs, "LONG_LINE", long_line)
    got = [(run, record, [number.strip() for number in found])
           for run, record, found in logs.scan(str(tmp_path / "log"), [1, 2])]
    assert got == expected
    if long_line < 50:
        # A scalar item on a line too long to hold never reads as a number.
        (tmp_path / "long").write_text("{{{" + "1" * 50 + ".000000}\n,{6}\n}\n}\n")
        assert results.impossible(str(tmp_path / "long"), ["gbestcf", "fevals"], 1, None) \
            .startswith("record 0: not a number where gbestcf, fevals should be")


def test_no_more_readers_than_chunks_of_work(tmp_path, monkeypatch):
    synthetic.write_campaign(str(tmp_path), programs=["osprey"], tests=[1], dimensions=[10],
                             runs=64, iterations=3, population=10)
    done, _ = results.campaign_jobs(str(tmp_path))
    asked = []
    real = concurrent.futures.ProcessPoolExecutor

    def counting(workers, **options):
        asked.append(workers)
        return real(workers, **options)

    monkeypatch.setattr(concurrent.futures, "ProcessPoolExecutor", counting)
    series, skipped = results.read_all(done, workers=300)
    assert len(series) == 64 and not skipped
    assert asked == [4]  # 64 jobs in chunks of 16


HEADER = ("id,program,test,dimension,run,seed,state,exit_status,duration_s,final_error,"
          "fevals,workdir,command,binary_sha256,binary_accepted,note\n").encode()


# What the campaign never writes into its manifest, and what the commands say of it.
MANIFESTS = {
    "a huge field": (HEADER + b"a,osprey,1,10,0,1,done,0,0,,," + b"x" * 200000 + b",c,,,\n",
                     "jobs.csv: not a campaign manifest (field larger than field limit"),
    "not UTF-8": (b"\xff\xfe" + HEADER,
                  "jobs.csv: not a campaign manifest ('utf-8' codec can't decode byte 0xff"),
    "an open quote": (HEADER + b"a,osprey,1,10,0,1,done,0,0,,,w,\"unterminated\n",
                      "is done yet: nothing to"),
}


@pytest.mark.parametrize("name", MANIFESTS)
def test_a_damaged_manifest_is_refused_with_a_message(tmp_path, aviary_command, name):
    content, says = MANIFESTS[name]
    (tmp_path / "jobs.csv").write_bytes(content)
    for command in (["report", str(tmp_path)],
                    ["export", "--format", "csv", str(tmp_path), str(tmp_path / "out.csv")]):
        result = run_cli(aviary_command, *command)
        assert result.returncode == 2, result.stderr
        assert says in result.stderr and "Traceback" not in result.stderr


def test_a_planted_lock_note_is_shown_escaped_and_cut(tmp_path, identity_data, bin_dir,
                                                      aviary_command):
    path = write_campaign(tmp_path / "c.toml", small_settings(identity_data, bin_dir))
    (tmp_path / "c").mkdir()
    lock = tmp_path / "c" / "campaign.lock"
    lock.write_text("\x1b]0;owned\x07pid 1 " + "x" * 100000)
    with open(lock) as held:
        fcntl.flock(held, fcntl.LOCK_EX)  # a runner that holds it
        result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2
    assert "is in use by another aviary campaign: \\x1b]0;owned\\x07pid 1 xxx" in result.stderr
    assert "\x1b" not in result.stderr and len(result.stderr) < 2000
