"""The front end's sizes, limits and units on both sides of each boundary, and the figures its
messages give: clocks, size units, the plan's counts and estimates, settings at their bounds,
the cut-offs of long lists, the chunks and tails in which logs are read, the rows an export
holds in memory, the parallel reading of many logs, and the progress line."""

import csv
import hashlib
import io
import json
import os
import re
import signal
import subprocess
import sys
import types

import pytest

from aviary.commands import campaign, export, logs, results, synthetic
from aviary.commands.campaign import cluster, command, durations, jobs, plan, runner
from campaign_support import campaign_text, run_cli, small_settings, write_campaign
from log_oracle import iter_records

BASE = {"seed": 1, "programs": ["osprey"], "tests": "1", "dimensions": [10], "population": 3,
        "iterations": 2, "runs": 1}


# The programs' facts are their binaries' descriptions: the files name the built ones.
BIN = os.path.abspath(os.environ.get("AVIARY_BIN_DIR", os.path.join(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
    "build", "bin")))


def load(tmp_path, changes=None, removed=()):
    config = {k: v for k, v in {"bin": BIN, **BASE, **(changes or {})}.items()
              if k not in removed}
    path = tmp_path / "c.toml"
    path.write_text(campaign_text(config))
    return campaign.load(str(path))


def describe(found):
    count = len(found.programs) * len(found.tests) * len(found.dimensions) * found.runs
    return plan.describe(found, count)


# The messages' durations (progress, plan, status) and Slurm's time limits.
@pytest.mark.parametrize("seconds, message, slurm", [
    (0, "0m00s", "00:00:00"),
    (0.2, "0m00s", "00:00:01"),  # a time limit rounds up, a message down
    (59.9, "0m59s", "00:01:00"),
    (60, "1m00s", "00:01:00"),
    (3599, "59m59s", "00:59:59"),
    (3600, "1h00m00s", "01:00:00"),
    (3661, "1h01m01s", "01:01:01"),
    (86399, "23h59m59s", "23:59:59"),
    (86399.5, "23h59m59s", "1-00:00:00"),
    (86400, "24h00m00s", "1-00:00:00"),  # Slurm's days-hours form from one day on
    (86401, "24h00m01s", "1-00:00:01"),
    (10 * 86400 + 3661, "241h01m01s", "10-01:01:01"),
])
def test_durations_on_both_sides_of_each_unit(seconds, message, slurm):
    assert durations.duration_text(seconds) == message
    assert cluster.slurm_time(seconds) == slurm


@pytest.mark.parametrize("size, text", [
    (0, "0 bytes"),
    (1023, "1023 bytes"),
    (1024, "1.0 KiB"),
    (1025, "1.0 KiB"),
    (1024 * 1024 - 52, "1023.9 KiB"),
    (1024 * 1024 - 51, "1.0 MiB"),  # 1023.95 KiB would print as 1024.0 KiB
    (1024 ** 2, "1.0 MiB"),
    (3 * 1024 ** 3 // 2, "1.5 GiB"),
    (1024 ** 4 - 1, "1.0 TiB"),
    (1024 ** 5, "1024.0 TiB"),  # the largest unit takes any size
])
def test_sizes_are_given_in_the_largest_unit_below_1024(size, text):
    assert plan.size_text(size) == text


@pytest.mark.parametrize("programs, tests, dimensions, runs, text", [
    (["osprey"], "1", [10], 1, "plan: 1 job (1 program × 1 test × 1 dimension × 1 run)"),
    (["osprey", "kestrel"], "1,2", [10, 30], 2,
     "plan: 16 jobs (2 programs × 2 tests × 2 dimensions × 2 runs)"),
])
def test_the_plan_counts_the_grid(tmp_path, programs, tests, dimensions, runs, text):
    found = load(tmp_path, {"programs": programs, "tests": tests, "dimensions": dimensions,
                            "runs": runs})
    assert describe(found).splitlines()[0] == text


def test_the_plan_gives_herons_initialisation_at_every_dimension(tmp_path):
    # M = 16, 32, 64, 128: 2·(M + 2) to start, then 2 per iteration, at each D.
    found = load(tmp_path, {"programs": ["heron"], "dimensions": [10, 30, 50, 100],
                            "population": 2, "iterations": 3, "runs": 2})
    least = sum(2 * (m + 2) + 2 * 3 for m in (16, 32, 64, 128)) * 2
    assert f"  evaluations: at least {least:,} for heron (plus M + 1" in describe(found)


def test_the_log_estimate_is_whole_blocks_and_crosses_to_the_next_block(tmp_path):
    # The estimated record size of a gbestcf log, and the records that just fill one block.
    record = plan.record_bytes(load(tmp_path, {"log": ["gbestcf"]}), "osprey", 10)
    fit = (plan.BLOCK - 3) // record
    for records, blocks in ((1, 1), (fit, 1), (fit + 1, 2)):
        found = load(tmp_path, {"log": ["gbestcf"], "iterations": records - 1, "runs": 3})
        assert plan.log_bytes_on_disk(found, "osprey", 10) == blocks * plan.BLOCK
        assert f"  logs: about {blocks * 3 * 4}.0 KiB on disk" in describe(found)


@pytest.mark.parametrize("iterations, note", [
    (23, "note: osprey at D = 10 spends 96 evaluations in its 23 iterations of 4 particles, "
         "below the budget of 100: its runs end at their last iteration"),
    (24, None),  # 4·25 reach the budget exactly
    (25, None),
])
def test_the_plan_notes_a_program_that_stops_short_of_the_budget(tmp_path, iterations, note):
    text = describe(load(tmp_path, {"population": 4, "iterations": iterations,
                                    "budget": "10*D"}))
    if note is None:
        assert "note:" not in text
    else:
        assert note in text.splitlines()


@pytest.mark.parametrize("changes, warning", [
    ({"programs": ["osprey", "kestrel"]}, None),
    ({"programs": ["osprey"]}, None),
    ({"programs": ["osprey", "kestrel"], "kestrel": {"population": 4}},
     "(osprey 9; kestrel 12)"),  # one particle more: unequal
    ({"programs": ["osprey", "kestrel"], "dimensions": [10, 30], "kestrel": {"iterations": 3}},
     "(osprey 9 at D = 10; kestrel 12 at D = 10; osprey 9 at D = 30; kestrel 12 at D = 30)"),
    ({"programs": ["heron"]}, None),  # alone, compared with nothing
    ({"programs": ["osprey", "heron"]}, "(osprey 9; heron at least 60)"),
])
def test_the_plan_warns_of_unequal_budgets_with_the_counts(tmp_path, changes, warning):
    text = describe(load(tmp_path, changes))
    if warning is None:
        assert "warning:" not in text
    else:
        assert f"different numbers of evaluations per job {warning}, and the report" in text


@pytest.mark.parametrize("changes, removed, check", [
    ({"seed": 2**32 - 1}, (), lambda c: c.seed == 2**32 - 1),
    ({"seed": 0}, (), lambda c: c.seed == 0),
    ({"population": 2**31 - 1}, (), lambda c: c.settings["osprey"].population == 2**31 - 1),
    ({"iterations": 2**31 - 1}, (), lambda c: c.iterations("osprey", 10) == 2**31 - 1),
    ({"iterations": 0}, (), lambda c: c.iterations("osprey", 10) == 0),
    ({"programs": ["kestrel"], "kestrel": {"ts": 1, "k": 1, "st": -2**31}}, (),
     lambda c: c.settings["kestrel"].options == [("ts", "1"), ("k", "1"), ("st", "-2147483648")]),
    ({"programs": ["kestrel"], "kestrel": {"ts": 6, "st": 2**31 - 1}}, (),
     lambda c: c.settings["kestrel"].options == [("ts", "6"), ("st", "2147483647")]),
    ({"programs": ["heron"], "heron": {"g": 2**31 - 1}}, (),
     lambda c: c.settings["heron"].options == [("g", "2147483647")]),
    # A budget of 2^53 is read exactly; the iterations it gives fit 32 bits.
    ({"budget": 2**53, "population": 2**30}, ("iterations",),
     lambda c: c.iterations("osprey", 10) == 2**23 - 1),
    # Iterations from the budget: ceil((B − N) / N) up to the largest 32-bit count.
    ({"budget": 2**31, "population": 1}, ("iterations",),
     lambda c: c.iterations("osprey", 10) == 2**31 - 1),
    ({"budget": 5}, ("iterations",), lambda c: c.iterations("osprey", 10) == 1),  # N = 3
    ({"budget": 3}, ("iterations",), lambda c: c.iterations("osprey", 10) == 0),
    ({"budget": 6}, ("iterations",), lambda c: c.iterations("osprey", 10) == 1),
    ({"budget": 7}, ("iterations",), lambda c: c.iterations("osprey", 10) == 2),
    # heron's initialisation N·(M + 2) = 3·18 is the least budget; its iterations are
    # counted from N alike.
    ({"programs": ["heron"], "budget": 54}, ("iterations",),
     lambda c: c.iterations("heron", 10) == 17),
])
def test_settings_at_their_bounds_are_taken(tmp_path, changes, removed, check):
    assert check(load(tmp_path, changes, removed))


@pytest.mark.parametrize("changes, removed, message", [
    ({"programs": ["kestrel"], "kestrel": {"ts": 0}}, (), r"\[kestrel\] ts: 0 is outside 1..6"),
    ({"programs": ["kestrel"], "kestrel": {"ts": 7}}, (), r"\[kestrel\] ts: 7 is outside 1..6"),
    ({"programs": ["kestrel"], "kestrel": {"st": -2**31 - 1}}, (),
     r"\[kestrel\] st: -2147483649 is outside -2147483648..2147483647"),
    ({"programs": ["heron"], "heron": {"g": 2**31}}, (), r"\[heron\] g: 2147483648 is outside"),
    ({"population": 2**31}, (), "population: 2147483648 is outside 1..2147483647"),
    ({"budget": 2**53 + 1, "population": 2**30}, ("iterations",),
     r"budget: 9007199254740993 is above 9007199254740992 \(2\^53\) at D = 10, the largest "
     "the programs read exactly"),
    ({"budget": 2**31 + 1, "population": 1}, ("iterations",),
     "iterations: from the budget osprey would need 2147483648 at D = 10, more than the "
     "programs' largest count 2147483647; give iterations"),
    ({"programs": ["heron"], "budget": 53}, ("iterations",),
     r"below heron's initialisation of N·M \+ 2·N with N = 3, M = 16 = 54 evaluations"),
])
def test_settings_one_past_their_bounds_are_refused(tmp_path, changes, removed, message):
    with pytest.raises(campaign.CampaignError, match=message):
        load(tmp_path, changes, removed)


def changed_jobs(count):
    return [(types.SimpleNamespace(id=f"osprey-f1-D10-r{run}"), f"reason {run}")
            for run in range(count)]


@pytest.mark.parametrize("count, shown, more", [(1, 1, None), (10, 10, None), (11, 10, 1),
                                                (25, 10, 15)])
def test_changed_logs_are_named_up_to_ten_then_counted(count, shown, more):
    out = io.StringIO()
    command.report_survey(campaign.survey.Survey(changed=changed_jobs(count)), False, out)
    lines = out.getvalue().splitlines()
    assert [line for line in lines if line.startswith("CHANGED ")] == \
        [f"CHANGED osprey-f1-D10-r{run}: reason {run}" for run in range(shown)]
    assert ([line for line in lines if line.startswith("... and")] ==
            ([] if more is None else [f"... and {more} more jobs whose logs changed"]))
    assert lines[-1] == (f"{count} done jobs no longer match their records: returned to "
                         "pending, to be run again (--keep leaves them)")


@pytest.mark.parametrize("count, more", [(0, None), (1, None), (10, None), (11, 1), (12, 2)])
def test_left_out_jobs_are_named_up_to_ten_then_counted(count, more):
    text = results.skip_warnings(changed_jobs(count))
    lines = text.splitlines()
    assert [line for line in lines if " is left out: " in line] == \
        [f"warning: job osprey-f1-D10-r{run} is left out: reason {run}"
         for run in range(min(count, 10))]
    assert [line for line in lines if line.startswith("warning: ... and")] == \
        ([] if more is None else [f"warning: ... and {more} more"])
    assert lines[-1:] == ([f"warning: {count} done jobs left out: their logs cannot be used"]
                          if count else [])


def log_text(records, pad_to=None):
    """A one-run log of (gbestcf text, fevals) records; `pad_to` makes it that many bytes long
    by writing the first value with leading zeros."""
    def text(first):
        parts = [f"{{{value}}}\n,{{{fevals}}}\n" for value, fevals in [first] + records[1:]]
        return "{" + "},\n".join("{" + part for part in parts) + "}\n}\n"
    value, fevals = records[0]
    body = text((value, fevals))
    if pad_to is not None:
        assert len(body) <= pad_to
        body = text(("0" * (pad_to - len(body)) + value, fevals))
        assert len(body) == pad_to
    return body


def oracle_last(path):
    """The items of the log's last record, as the plain reader gives them."""
    return list(iter_records(path))[-1][1]


def facts_of(path, items=("gbestcf", "fevals")):
    job = types.SimpleNamespace(log_path=str(path), log_items=list(items), test=1,
                                budget=None, binary="osprey")
    return jobs.read_log(job), job


@pytest.mark.parametrize("size", [jobs.TAIL - 1, jobs.TAIL, jobs.TAIL + 1, jobs.CHUNK - 1,
                                  jobs.CHUNK, jobs.CHUNK + 1, 2 * jobs.CHUNK + 7])
def test_a_log_is_read_whole_across_its_tail_and_chunks(tmp_path, size):
    records = [(f"{1000 - i}.000000", 3 * (i + 1)) for i in range(size // 40)]
    path = tmp_path / "log.txt"
    data = log_text(records, pad_to=size).encode()
    path.write_bytes(data)
    facts, job = facts_of(path)
    assert (facts.size, facts.sha256, facts.complete) == \
        (size, hashlib.sha256(data).hexdigest(), True)
    assert facts.final == oracle_last(path) == [[records[-1][0]], [str(records[-1][1])]]
    assert jobs.outcome(job, 0, 0, 10**9)["fevals"] == records[-1][1]
    # Without its last newline, at the same boundary, the log is incomplete.
    path.write_bytes(data[:-1])
    assert facts_of(path)[0].complete is False


@pytest.mark.parametrize("rows, count", [
    (1, 1),  # a single short record: the whole log is its tail
    (4000, 1),  # a single record longer than the tail
    (2, 3), (4000, 3), (15000, 3),  # a last record within the tail, longer, over four tails
])
def test_the_last_record_is_found_however_long_it_is(tmp_path, rows, count):
    # Records of a matrix of `rows` rows and gbestcf; the last one differs from the others.
    def record(index):
        matrix = "{\n" + "\n,".join(f"{{{index}.{row:06d},-{row}.500000}}"
                                    for row in range(rows)) + "\n}"
        return "{" + matrix + f"\n,{{{900 + index}.000000}}\n}}"
    path = tmp_path / "log.txt"
    path.write_text("{" + ",\n".join(record(i) for i in range(count)) + "\n}\n")
    facts, _ = facts_of(path, ("pop", "gbestcf"))
    assert facts.complete
    assert facts.final == oracle_last(path)
    assert facts.final[1] == [f"{900 + count - 1}.000000"]


@pytest.mark.parametrize("chunk", [1, 7, 64, logs.CHUNK])
def test_scanning_gives_every_record_whatever_the_chunk_boundaries(tmp_path, monkeypatch, chunk):
    # Lines of every length straddle the chunk boundaries of the smaller chunks.
    records = [(f"{10 ** (i % 9) + i}.{i:06d}", i * 7 + 1) for i in range(300)]
    path = tmp_path / "log.txt"
    path.write_text(log_text(records))
    monkeypatch.setattr(logs, "CHUNK", chunk)
    digest = hashlib.sha256()
    found = [(run, record, [logs.number(line) for line in lines])
             for run, record, lines in logs.scan(str(path), [1, 0], digest)]
    assert found == [(0, i, [float(fevals), float(value)])
                     for i, (value, fevals) in enumerate(records)]
    assert digest.hexdigest() == hashlib.sha256(path.read_bytes()).hexdigest()

    def complete(data):  # as a job's log is judged, fed in chunks of the same size
        braces = logs.Braces()
        for at in range(0, len(data), chunk):
            braces.feed(data[at:at + chunk])
        return braces.complete

    assert complete(path.read_bytes())
    path.write_text(log_text(records)[:-2])
    assert not complete(path.read_bytes())
    with pytest.raises(logs.LogError, match="ends inside run 0"):
        list(logs.scan(str(path), [0]))


def synthetic_jobs(directory, records, runs=1):
    """A synthetic campaign of osprey on test 1 whose runs hold `records` records each."""
    finals = {("osprey", 1, 10, run): [(1e6 / (i + 1) + run, 20 * (i + 1))
                                       for i in range(records)] for run in range(runs)}
    synthetic.write_campaign(str(directory), programs=["osprey"], tests=[1], dimensions=[10],
                             runs=runs, finals=finals)
    done, _ = results.campaign_jobs(str(directory))
    return done


def edit_a_digit(job):
    """Changes one digit of the job's log, keeping its size: only the digest tells."""
    text = open(job.log_path).read()
    at = text.rindex(".") + 1
    with open(job.log_path, "w") as log:
        log.write(text[:at] + ("1" if text[at] != "1" else "2") + text[at + 1:])


@pytest.mark.parametrize("records, spills", [(1024, False), (1025, True)])
def test_rows_held_in_a_file_are_written_as_those_held_in_memory(
        tmp_path, monkeypatch, records, spills):
    done = synthetic_jobs(tmp_path / "c", records, runs=3)
    plain = io.StringIO()
    assert export.write_csv(done, plain) == []
    # Held in a file once past this size, looked at every 1024 records: at record 1024.
    monkeypatch.setattr(export, "SPOOL", 1000)
    opened = []
    real = export.tempfile.TemporaryFile

    def noted(*args, **kwargs):
        opened.append(real(*args, **kwargs))
        return opened[-1]
    monkeypatch.setattr(export.tempfile, "TemporaryFile", noted)
    held = io.StringIO()
    assert export.write_csv(done, held) == []
    assert len(opened) == (3 if spills else 0)
    assert held.getvalue() == plain.getvalue()
    assert len(plain.getvalue().splitlines()) == 1 + 3 * records
    # A job whose log turns out changed at its end writes no row, held in a file or not.
    edit_a_digit(done[1])
    target = io.StringIO()
    skipped = export.write_csv(done, target)
    assert [job.id for job, _ in skipped] == [done[1].id]
    rows = list(csv.DictReader(io.StringIO(target.getvalue())))
    assert {row["run"] for row in rows} == {"0", "2"} and len(rows) == 2 * records


@pytest.mark.parametrize("count, parallel", [(63, False), (64, True)])
def test_many_logs_read_in_parallel_give_what_one_process_gives(tmp_path, monkeypatch, count,
                                                                parallel):
    done = synthetic_jobs(tmp_path / "c", 5, runs=count)
    edit_a_digit(done[40])
    alone, skipped_alone = results.read_all(done, workers=1)
    import concurrent.futures
    pools = []

    class Noted(concurrent.futures.ProcessPoolExecutor):
        def __init__(self, *args, **kwargs):
            pools.append(self)
            super().__init__(*args, **kwargs)
    monkeypatch.setattr(concurrent.futures, "ProcessPoolExecutor", Noted)
    together, skipped = results.read_all(done, workers=3)
    assert len(pools) == (1 if parallel else 0)
    assert [s.job.id for s in together] == [job.id for i, job in enumerate(done) if i != 40]
    assert [(list(s.records), list(s.errors), list(s.fevals)) for s in together] == \
        [(list(s.records), list(s.errors), list(s.fevals)) for s in alone]
    assert [(job.id, reason) for job, reason in skipped] == \
        [(job.id, reason) for job, reason in skipped_alone] and len(skipped) == 1


class Clock:
    def __init__(self, now):
        self.now = now

    def __call__(self):
        return self.now


def test_the_progress_line_counts_and_estimates(monkeypatch):
    clock = Clock(100.0)
    monkeypatch.setattr(runner.time, "monotonic", clock)
    out = io.StringIO()
    progress = runner.Runner(2, 6, 1, {}, None, runner.Output(out))  # 1 of 6 done before

    def job(name, state, status=None):
        return types.SimpleNamespace(id=name, state=state, result={"exit_status": status})
    for now, finished in ((110, job("a", "done")), (130, job("b", "failed", 3)),
                          (145, job("c", "failed", -signal.SIGKILL)),
                          (145, job("d", "running")), (3700, job("e", "done"))):
        clock.now = now
        progress.progress(finished, None)
    assert out.getvalue().splitlines() == [
        # Elapsed over jobs finished here, times the jobs left (neither done nor failed).
        "a done; 2/6 done, 0 failed, elapsed 0m10s, left ~0m40s",
        "b failed (exit status 3); 2/6 done, 1 failed, elapsed 0m30s, left ~0m45s",
        "c failed (killed by SIGKILL); 2/6 done, 2 failed, elapsed 0m45s, left ~0m30s",
        "d running elsewhere; 2/6 done, 2 failed, elapsed 0m45s, left ~0m22s",
        "e done; 3/6 done, 2 failed, elapsed 1h00m00s, left ~12m00s",
    ]


def test_the_time_left_follows_the_plan_when_the_longest_jobs_run_first(monkeypatch):
    # Jobs started longest first, each taking twice its planned duration, on 2 workers: the
    # mean so far would say 3 × 16 s after the first; what is left is 8 s of plan, 16 s of
    # work over two workers. Jobs without a measured duration (running elsewhere) leave the
    # scale as it was.
    clock = Clock(0.0)
    monkeypatch.setattr(runner.time, "monotonic", clock)
    out = io.StringIO()
    jobs = [types.SimpleNamespace(id=name, state="done", result={}, cost=cost)
            for name, cost in (("a", 8), ("b", 4), ("c", 2), ("d", 2))]
    progress = runner.Runner(2, 4, 0, {}, None, runner.Output(out),
                             expected=lambda job: job.cost)
    progress.expect(jobs)
    for now, job, duration in ((16, jobs[0], 16.0), (16, jobs[1], 8.0),
                               (16, jobs[2], None), (20, jobs[3], 4.0)):
        clock.now = now
        progress.progress(job, duration)
    assert [line.split("left ~")[1] for line in out.getvalue().splitlines()] == [
        "0m08s",  # 2 × (4 + 2 + 2) / 2 workers
        "0m04s",  # 2 × (2 + 2) / 2
        "0m04s",  # 2 × 2 / 1 (one job left, one worker busy)
        "0m00s"]


def test_at_a_terminal_the_progress_line_is_rewritten_in_place(monkeypatch):
    class Terminal(io.StringIO):
        def isatty(self):
            return True
    monkeypatch.setattr(runner.time, "monotonic", Clock(0.0))
    out = Terminal()
    progress = runner.Runner(1, 2, 0, {}, None, runner.Output(out))
    progress.progress(types.SimpleNamespace(id="a", state="failed", result={}), None)
    progress.run([])
    assert out.getvalue() == \
        "\r0/2 done, 1 failed, elapsed 0m00s, left ~0m00s\033[K\n"


@pytest.mark.parametrize("status, text", [(0, "exit status 0"), (160, "exit status 160"),
                                          (-signal.SIGTERM, "killed by SIGTERM"),
                                          (-200, "killed by signal 200")])
def test_exit_statuses_are_named(status, text):
    assert runner.exit_text(status) == text


def slurm_export(aviary_command, path, *options):
    result = run_cli(aviary_command, "campaign", path, "--export", "slurm", *options)
    return result, os.path.dirname(path)


@pytest.mark.parametrize("count, per_task, tasks", [
    (999, 1, 999), (1000, 2, 500), (1998, 2, 999), (1999, 3, 667),
])
def test_an_array_stays_under_1000_tasks_with_the_fewest_jobs_per_task(
        tmp_path, identity_data, bin_dir, aviary_command, count, per_task, tasks):
    # A task time below any job's expected time puts every job alone, so the array's size
    # bound alone decides the packing: the target rises until fewer than 1000 tasks remain.
    path = write_campaign(tmp_path / "a.toml", small_settings(
        identity_data, bin_dir, programs=["osprey"], tests="1", runs=count, iterations=1,
        population=2))
    result, _ = slurm_export(aviary_command, path, "--task-time", "0.001")
    assert result.returncode == 0, result.stdout + result.stderr
    assert f"\n{count} jobs in {tasks} array tasks of up to {per_task}, " in result.stdout
    assert ("to keep the array under 1000 tasks" in result.stdout) == (count > 999)
    assert "; no time limit written" in result.stdout
    export_dir = tmp_path / "a" / "exports" / "001-slurm"
    script = (export_dir / "array.sh").read_text()
    assert f"#SBATCH --array=0-{tasks - 1}\n" in script
    assert f"\njobs={count}\n" in script
    bounds = [int(b) for b in script.split("\nbounds=(", 1)[1].split(")", 1)[0].split()]
    assert len(bounds) == tasks + 1 and bounds[0] == 0 and bounds[-1] == count
    assert max(b - a for a, b in zip(bounds, bounds[1:])) == per_task
    if count != 1999:
        return
    # The last task holds the one job left over; the next index is past the end.
    last = subprocess.run(["bash", str(export_dir / "array.sh")], capture_output=True,
                          text=True, timeout=120,
                          env={**os.environ, "SLURM_ARRAY_TASK_ID": str(tasks - 1)})
    assert last.returncode == 0, last.stderr
    ran = sorted(path.parent.name for path in tmp_path.glob("a/jobs/*/*/*/status"))
    assert ran == [f"r{count - 1}"]
    past = subprocess.run(["bash", str(export_dir / "array.sh")], capture_output=True,
                          text=True, timeout=120,
                          env={**os.environ, "SLURM_ARRAY_TASK_ID": str(tasks)})
    assert past.returncode == 2
    assert f"array task {tasks} is past the end of the {count} jobs" in past.stderr


@pytest.mark.parametrize("count, per_task, error", [
    (999, "1", None),
    (1000, "1", "--jobs-per-task 1 makes 1000 array tasks; at most 999 are written (give at "
                "least 2)"),
    (1000, "2", None),
])
def test_jobs_per_task_that_would_make_1000_tasks_are_refused(
        tmp_path, identity_data, bin_dir, aviary_command, count, per_task, error):
    path = write_campaign(tmp_path / "a.toml", small_settings(
        identity_data, bin_dir, programs=["osprey"], tests="1", runs=count))
    result, _ = slurm_export(aviary_command, path, "--jobs-per-task", per_task)
    if error is None:
        assert result.returncode == 0, result.stderr
        tasks = -(-count // int(per_task))
        assert f"{count} jobs in {tasks} array tasks of up to {per_task}, {per_task} jobs " \
            "per task, as --jobs-per-task gives;" in result.stdout
    else:
        assert result.returncode == 2 and f"aviary campaign: {error}\n" in result.stderr
        assert not (tmp_path / "a" / "exports" / "001-slurm").exists()


@pytest.mark.parametrize("job_time, limit", [
    ("86339", "23:59:59"),  # with the minute for starting and stopping: a day less a second
    ("86339.5", "1-00:00:00"),  # rounded up, never cut short
    ("86340", "1-00:00:00"),
    ("172800", "2-00:01:00"),
])
def test_a_time_limit_of_a_day_or_more_is_written_in_days(
        tmp_path, identity_data, bin_dir, aviary_command, job_time, limit):
    path = write_campaign(tmp_path / "a.toml", small_settings(
        identity_data, bin_dir, programs=["osprey"], tests="1", runs=2))
    result, _ = slurm_export(aviary_command, path, "--job-time", job_time,
                             "--jobs-per-task", "1")
    assert result.returncode == 0, result.stderr
    assert "2 jobs in 2 array tasks of up to 1, " in result.stdout
    assert f"; time limit {limit} per task" in result.stdout
    script = (tmp_path / "a" / "exports" / "001-slurm" / "array.sh").read_text()
    assert f"\n#SBATCH --time={limit}\n" in script


def export_cli(aviary_command, *args):
    return run_cli(aviary_command, "export", *args)


@pytest.fixture
def exported_campaign(tmp_path):
    """Osprey and heron on tests 1 and 4 at D = 10, two runs each: osprey's two runs of test 4
    changed since they were done (no usable run of that test), heron's f1 run 1 not done."""
    directory = tmp_path / "c"
    synthetic.write_campaign(str(directory), programs=["osprey", "heron"], tests=[1, 4],
                             dimensions=[10], runs=2, iterations=4)
    done = {job.id: job for job in results.campaign_jobs(str(directory))[0]}
    edit_a_digit(done["osprey-f4-D10-r0"])
    edit_a_digit(done["osprey-f4-D10-r1"])
    os.remove(directory / "jobs" / "heron" / "f1_D10" / "r1" / "done.json")
    return directory


def test_the_export_summaries_count_what_was_written(tmp_path, aviary_command,
                                                     exported_campaign):
    out = tmp_path / "ioh"
    result = export_cli(aviary_command, "--format", "iohprofiler", str(exported_campaign),
                        str(out))
    assert result.returncode == 0, result.stderr
    # 7 done jobs, 2 left out; osprey has no .info of test 4.
    assert result.stdout == (f"5 runs of 2 programs written to {out} (3 .info files, one "
                             "folder per program)\n")
    assert sorted(str(path.relative_to(out)) for path in out.glob("*/*.info")) == \
        ["heron/IOHprofiler_f1.info", "heron/IOHprofiler_f4.info", "osprey/IOHprofiler_f1.info"]
    assert "; runs 0\n" in (out / "heron" / "IOHprofiler_f1.info").read_text()
    assert result.stderr.splitlines()[0] == \
        "1 jobs are not done and are left out (e.g. heron-f1-D10-r1)"
    assert result.stderr.splitlines()[-1] == \
        "warning: 2 done jobs left out: their logs cannot be used"
    table = tmp_path / "rows.csv"
    result = export_cli(aviary_command, "--format", "csv", str(exported_campaign), str(table))
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"5 runs written to {table}\n"
    assert len(table.read_text().splitlines()) == 1 + 5 * 5


def test_an_export_without_a_usable_log_names_the_count(tmp_path, aviary_command,
                                                        exported_campaign):
    for job in results.campaign_jobs(str(exported_campaign))[0]:
        if not job.id.startswith("osprey-f4-"):  # changed already
            edit_a_digit(job)
    result = export_cli(aviary_command, "--format", "iohprofiler", str(exported_campaign),
                        str(tmp_path / "ioh"))
    assert result.returncode == 2
    assert result.stderr.splitlines()[-1] == \
        f"aviary export: none of the 7 done jobs of {exported_campaign} has a usable log"


def test_the_iohprofiler_export_counts_the_jobs_without_evaluations(
        tmp_path, aviary_command, exported_campaign):
    # One job's command without fevals: its log has no evaluation counts.
    rows = list(csv.DictReader(open(exported_campaign / "jobs.csv")))
    rows[2]["command"] = rows[2]["command"].replace(" fevals", "")
    with open(exported_campaign / "jobs.csv", "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=list(rows[0]))
        writer.writeheader()
        writer.writerows(rows)
    # and the items its done.json records, which the export reads
    done = exported_campaign / rows[2]["workdir"] / "done.json"
    record = json.loads(done.read_text())
    record["log_items"] = [item for item in record["log_items"] if item != "fevals"]
    done.write_text(json.dumps(record))
    result = export_cli(aviary_command, "--format", "iohprofiler", str(exported_campaign),
                        str(tmp_path / "ioh"))
    assert result.returncode == 2
    assert f"aviary export: 1 of 7 jobs (e.g. {rows[2]['id']}) do not log fevals" \
        in result.stderr


def c_strtod():
    """The C library's strtod, which the programs read option values with."""
    import ctypes
    libc = ctypes.CDLL(None)
    libc.strtod.restype = ctypes.c_double
    libc.strtod.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p)]
    return lambda token: libc.strtod(token.encode(), None)


def budget_tokens():
    """Values of maxfevals at the edges of what strtod reads, and a seeded sample of short
    tokens made of the characters that matter to it."""
    import random
    edges = ["100", "12.9", "-12.9", "1e3", "1e", "1e+", "1e400", "-1e400", "0x10", "0x1p4",
             "0X1P4", "0x1p", "0x", "0x.8p1", "0x.p1", "0x1p1023", "0x1p1024", "-0x1p1024",
             "0x1.fffffffffffffp1023", "0x1p-1080", ".5", "5.", ".e1", "+3", " 7", "inf",
             "-infinity", "nan", "nan(12)", "abc", "", "9223372036854775807",
             "9007199254740993", "1e19"]
    rng = random.Random(21)
    sample = ["".join(rng.choice("0123456789xXpPeE+-. infa") for _ in range(rng.randint(1, 9)))
              for _ in range(3000)]
    return edges + sample


def test_the_budget_on_a_command_line_is_read_as_the_programs_read_it():
    strtod = c_strtod()
    head = ["bin/osprey", "1", "10", "3", "2", "1"]
    for token in budget_tokens():
        value = strtod(token)
        want = int(value) if value == value and abs(value) != float("inf") else None
        assert results.budget_of(head + ["maxfevals", token, "gbestcf"]) == want, token
    # The last maxfevals with a value counts; one among the positionals or without a value
    # does not.
    assert results.budget_of(head + ["maxfevals", "50", "maxfevals", "70"]) == 70
    assert results.budget_of(head + ["maxfevals", "50", "maxfevals"]) == 50
    assert results.budget_of(["bin/osprey", "maxfevals", "9", "3", "2", "1", "fevals"]) is None


@pytest.mark.parametrize("args, message", [
    (["campaign", "c.toml", "-j", "0"], "-j takes a number of at least 1"),
    (["report", "dir", "-j", "0"], "-j takes a number of at least 1"),
    (["report", "dir", "--alpha", "0"], "--alpha takes a level between 0 and 1"),
    (["report", "dir", "--alpha", "1"], "--alpha takes a level between 0 and 1"),
    (["campaign", "c.toml", "--export", "slurm", "--throttle", "0"],
     "--throttle takes a positive number"),
    (["campaign", "c.toml", "--export", "slurm", "--jobs-per-task", "0"],
     "--jobs-per-task takes a positive number"),
    (["campaign", "c.toml", "--export", "gnu-parallel", "--throttle", "2"],
     "--throttle goes with --export slurm"),
    (["campaign", "c.toml", "--job-time-limit", "0"],
     "--job-time-limit takes a positive number of seconds"),
    (["campaign", "c.toml", "--job-time-limit", "inf"],
     "--job-time-limit takes a positive number of seconds"),
    # Options that do not go together.
    (["campaign", "c.toml", "--record", "--export", "slurm"],
     "--record records what ran elsewhere; it does not go with --export"),
    (["campaign", "c.toml", "--plan", "--record"],
     "--plan prints the plan and stops; it does not go with --record or --export"),
    (["campaign", "c.toml", "--plan", "--export", "gnu-parallel"],
     "--plan prints the plan and stops; it does not go with --record or --export"),
    (["campaign", "c.toml", "--export", "slurm", "--jobs-per-task", "2", "--task-time", "5"],
     "--jobs-per-task and --task-time are two ways to pack: give one"),
])
def test_command_line_numbers_past_their_bounds_and_clashing_options_are_refused(
        aviary_command, args, message):
    result = run_cli(aviary_command, *args)
    assert result.returncode == 2
    assert result.stderr.splitlines()[-1].endswith(f"error: {message}")


def test_command_line_numbers_at_their_bounds_are_taken(tmp_path, identity_data, bin_dir,
                                                        aviary_command):
    path = write_campaign(tmp_path / "a.toml", small_settings(
        identity_data, bin_dir, programs=["osprey"], tests="1", runs=3))
    result, _ = slurm_export(aviary_command, path, "--throttle", "1", "--jobs-per-task", "1")
    assert result.returncode == 0, result.stderr
    script = (tmp_path / "a" / "exports" / "001-slurm" / "array.sh").read_text()
    assert "#SBATCH --array=0-2%1\n" in script
    result = run_cli(aviary_command, "campaign", path, "-j", "1")
    assert result.returncode == 0, result.stderr
    assert "3 jobs, 0 done, 3 to run on 1 core" in result.stdout
    directory = str(tmp_path / "a")
    for alpha in ("1e-300", "0.999999"):
        report = run_cli(aviary_command, "report", directory, "--alpha", alpha, "-j", "1",
                         "--out", str(tmp_path / f"report-{alpha}"))
        assert report.returncode == 0, report.stderr


NUMBERS_10 = " ".join(str(i) for i in range(1, 11))


@pytest.mark.parametrize("test, name, content, line", [
    (6, "shuffle_data_6_D10.txt", "0 " + NUMBERS_10[2:], 1),
    (6, "shuffle_data_6_D10.txt", "11 " + NUMBERS_10[2:], 1),
    (6, "shuffle_data_6_D10.txt", NUMBERS_10[::-1].replace("01", "10"), None),
    (4, "M_4_D10.txt", " ".join(["0"] * 100), None),  # exactly the numbers read, no newline
    # A composition's shift lines: D numbers each, the last line without its newline.
    (10, "shift_data_10.txt", "\n".join(["2 " * 10] * 3), None),
    # A line one short takes its last number from the next line, whose rest is passed over.
    (10, "shift_data_10.txt", "2 " * 10 + "\n" + "2 " * 9 + "\n" + "2 " * 10 + "\n", 3),
])
@pytest.mark.usefixtures("described_suite")
def test_data_files_at_their_bounds_are_read_as_the_programs_read_them(
        tmp_path, bin_dir, test, name, content, line):
    from test_data_check import checked, identity_set, program_says
    folder = identity_set(str(tmp_path), test, 10, 3 if test == 10 else 1)
    path = os.path.join(folder, name)
    with open(path, "w") as out:
        out.write(content)
    status, hint = program_says(str(tmp_path), bin_dir, test)
    assert status == (0 if line is None else 1), hint
    if line is None:
        assert checked(str(tmp_path), bin_dir, test) is None
    else:
        assert hint.startswith(f"{path} ")
        assert checked(str(tmp_path), bin_dir, test) == f"data: {hint} (line {line})"


def exact_error(gbestcf, test):
    """gBestCF − 100·T from the decimal text in whole millionths, as text with six decimals."""
    from fractions import Fraction
    micro = (Fraction(gbestcf) - 100 * test) * 10**6
    assert micro.denominator == 1
    sign = "-" if micro < 0 or gbestcf.startswith("-") and micro == 0 else ""
    whole, rest = divmod(abs(micro.numerator), 10**6)
    return f"{sign}{whole}.{rest:06d}"


@pytest.mark.parametrize("gbestcf, test", [
    ("1500.000001", 15), ("1500.000000", 15), ("99.999999", 1), ("0.000001", 1),
    ("0.000001", 15), ("-0.000001", 15),  # more digits in the error than in the value
    ("-0.000000", 1), ("123456789.123456", 7),
    ("1" + "0" * 300 + ".000001", 15),  # every digit of a value near the double range
    ("-" + "9" * 309 + ".999999", 1),
])
def test_final_errors_are_exact_at_any_length(gbestcf, test):
    assert jobs.error_text(gbestcf, test) == exact_error(gbestcf, test)


@pytest.mark.parametrize("gbestcf", ["inf", "-inf", "nan", "-nan"])
def test_final_errors_that_are_not_finite_are_kept_as_written(gbestcf):
    assert jobs.error_text(gbestcf, 4) == gbestcf


@pytest.mark.parametrize("program, population, budget", [
    ("osprey", 4, 4), ("osprey", 4, 5), ("osprey", 4, 100), ("osprey", 4, 101),
    ("osprey", 4, 103), ("kestrel", 5, 99), ("kestrel", 5, 100), ("heron", 3, 54),
    ("heron", 3, 200),
])
def test_the_plans_evaluations_and_records_are_those_of_a_run(
        tmp_path, identity_data, bin_dir, program, population, budget):
    found = load(tmp_path, {"programs": [program], "population": population, "budget": budget,
                            "tests": "4"}, removed=("iterations",))
    use = plan.spend(found, program, 10)
    job = campaign.jobs.plan(found, {program: (os.path.join(bin_dir, program), "0" * 64)},
                             {(4, 10): "d"})[0]
    workdir = tmp_path / "run"
    workdir.mkdir()
    os.symlink(os.path.join(identity_data, "input_data"), workdir / "input_data")
    subprocess.run(job.command, cwd=workdir, check=True, capture_output=True, timeout=60)
    records = [record for _, record in iter_records(workdir / job.log_name)]
    fevals = int(records[-1][1][0])
    if program == "heron":  # a bound, and the records an estimate
        assert use.least <= fevals <= use.most == budget
    else:  # exact: the run ends at the record after which the budget is spent
        assert (use.least, use.most, use.records) == (fevals, fevals, len(records))
        assert fevals == budget


def test_the_survey_gives_its_counts():
    out = io.StringIO()
    found = campaign.survey.Survey(completed_records=4, accepted=2, recorded=3, discarded=1,
                                   elsewhere=[object(), object()],
                                   changed=changed_jobs(1))
    command.report_survey(found, True, out)
    assert out.getvalue().splitlines() == [
        "recorded the log size and SHA-256 of 4 jobs done by an earlier aviary, which kept "
        "neither (their logs are complete and give the recorded results)",
        "accepted 2 jobs made by another build as equivalent (--accept-binary; recorded in "
        "done.json and jobs.csv)",
        "recorded 3 jobs finished elsewhere",
        "removed the outputs of 1 exported runs made with another command, never to be taken "
        "for this campaign's",
        "CHANGED osprey-f1-D10-r0: reason 0",
        "1 done jobs no longer match their records: kept as they are (--keep); report and "
        "export skip them",
        "2 jobs are running elsewhere (their job.json is locked): left to them",
    ]
    quiet = io.StringIO()
    command.report_survey(campaign.survey.Survey(), False, quiet)
    assert quiet.getvalue() == ""


@pytest.mark.parametrize("states, text", [
    (["done", "done"], "2 of 2 jobs done, 0 failed; "),
    (["done", "failed", "pending", "running", "changed", "failed"],
     "1 of 6 jobs done, 2 failed, 1 running elsewhere, 1 with changed logs, 1 pending; "),
    (["pending"], "0 of 1 jobs done, 1 pending; "),
])
def test_the_closing_line_counts_the_jobs_by_state(states, text):
    jobs_of = [types.SimpleNamespace(state=state) for state in states]
    assert command.summary(None, jobs_of, "/c/jobs.csv") == f"{text}manifest /c/jobs.csv\n"


@pytest.mark.parametrize("test, dimension, refusal", [
    # (A dimension at the bound is left out: the suite allocates its D doubles before it
    # checks D, 16 GiB that cost seconds under the sanitizers.)
    (2**31 - 1, 10, "suite"), (-2**31, 10, "suite"),
    # Beyond the C int they would wrap around (2^32 + 1 to test 1, 2^32 + 10 to D = 10).
    (2**31, 10, ValueError), (-2**31 - 1, 10, ValueError), (2**32 + 1, 10, ValueError),
    (1, 2**32 + 10, ValueError),
])
def test_suite_arguments_beyond_32_bits_are_refused_before_the_library(
        bin_dir, identity_data, test, dimension, refusal):
    pytest.importorskip("numpy")
    from module_support import use_build
    module = use_build(bin_dir)
    data = os.path.join(identity_data, "input_data")
    if refusal == "suite":
        with pytest.raises(module.SuiteError) as refused:
            module.Suite(test, dimension, data=data)
        assert refused.value.code == 1  # test out of range
    else:
        with pytest.raises(ValueError, match="is not a test number or dimension"):
            module.Suite(test, dimension, data=data)


@pytest.mark.parametrize("change", [-1, 1])
def test_a_log_one_byte_off_its_record_is_named_with_both_sizes(tmp_path, identity_data,
                                                                bin_dir, aviary_command,
                                                                change):
    path = write_campaign(tmp_path / "c.toml", small_settings(
        identity_data, bin_dir, programs=["osprey"], tests="1", runs=1))
    assert run_cli(aviary_command, "campaign", path).returncode == 0
    log = tmp_path / "c" / "jobs" / "osprey" / "f1_D10" / "r0" / "output_ARPSO.txt"
    text = log.read_bytes()
    size = len(text)
    log.write_bytes(text[:-2] + b"\n" if change < 0 else text + b"\n")
    result = run_cli(aviary_command, "campaign", path, "--keep")
    assert result.returncode == 1
    assert (f"CHANGED osprey-f1-D10-r0: its log has {size + change} bytes, {size} were "
            "recorded\n") in result.stdout
    # The report's reader names both sizes too.
    [job] = results.campaign_jobs(str(tmp_path / "c"))[0]
    with pytest.raises(results.ResultsError) as refused:
        list(results.records(job))
    assert str(refused.value) == (f"{log} has changed since the job was done "
                                  f"({size + change} bytes; {size} when it was recorded)")


@pytest.mark.parametrize("text, positions, message", [
    # Line 7 opens the third record's first item, a matrix where a number is asked for.
    ("{{{1.0}\n,{2}\n},\n{{1.0}\n,{2}\n},\n{{{1,2}\n,{3,4}\n}\n,{2}\n}\n}\n", [0],
     "line 7: item 1 of the record is a list, not a number"),
    ("{{{1.0}\n,{2}\n}\n}\n}\n", [0], "line 5: unbalanced braces"),
])
def test_a_malformed_log_is_named_by_its_line(tmp_path, text, positions, message):
    path = tmp_path / "log.txt"
    path.write_text(text)
    with pytest.raises(logs.LogError) as refused:
        list(logs.scan(str(path), positions))
    assert str(refused.value) == f"{path}, {message}"


@pytest.mark.parametrize("name, log, message", [
    ("a", "out.txt", None), ("Z_9", "out.txt", None), ("mine", ".out", None),
    ("_a", "out.txt", "a program's name is a letter followed by letters, digits and _"),
    ("9a", "out.txt", "a program's name is a letter"),
    ("a\\n", "out.txt", "a program's name is a letter"),  # it names the jobs' directories
    ("mine", ".", "log: give the name of the log file"),
    ("mine", "..", "log: give the name of the log file"),
    ("mine", "input_data", "log: give the name of the log file"),
    ("mine", "status", "log: give the name of the log file"),
    ("mine", "", "log: give the name of the log file"),
])
def test_names_of_ones_own_programs_and_logs_at_their_bounds(tmp_path, name, log, message):
    (tmp_path / "c.toml").write_text(
        'seed = 1\ntests = "1"\ndimensions = [10]\nruns = 1\npopulation = 4\nbudget = 40\n'
        f'bin = "{BIN}"\n[programs."{name}"]\ncommand = ["{sys.executable}"]\nlog = "{log}"\n')
    if message is None:
        found = campaign.load(str(tmp_path / "c.toml"))
        assert found.programs == [name] and found.external[name].log_file == log
    else:
        with pytest.raises(campaign.CampaignError, match=re.escape(message)):
            campaign.load(str(tmp_path / "c.toml"))


def test_the_plan_gives_the_processor_time_its_costs_add_up_to(tmp_path, identity_data,
                                                               bin_dir, aviary_command):
    # 1000 osprey jobs of test 10 at D = 100 with 10000·D evaluations: each evaluation costs
    # 100 coordinates × (271 + 3) ns, 27.4 s a job, 27,400 s in all; the log's writing adds
    # about 2 s.
    path = write_campaign(tmp_path / "p.toml", small_settings(
        identity_data, bin_dir, programs=["osprey"], tests="10", dimensions=[100], runs=1000,
        population=40, iterations=None, budget="10000*D"))
    result = run_cli(aviary_command, "campaign", path, "--plan")
    assert result.returncode == 0, result.stderr
    assert "\n  processor time: about 7h36m" in result.stdout, result.stdout
    assert not (tmp_path / "p").exists()
