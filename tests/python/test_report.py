"""Reports: the log reader, the statistics against hand-worked values, the tables, figures and
page of a campaign, and finding an interpreter that has the packages."""

import csv
import hashlib
import itertools
import json
import math
import os
import statistics
import subprocess
import sys
from decimal import Decimal
from html.parser import HTMLParser

import numpy as np
import pytest

from aviary.commands import interpreter, logs, report, results, synthetic
from aviary.commands.report import stats
from aviary.commands.report.figures import curve

import log_oracle

LOG_FILES = {"osprey": "output_ARPSO.txt", "kestrel": "output_HPSO.txt",
             "heron": "output_OLPSO.txt"}
# The items every program's default set starts with, gbestcf among them.
DEFAULT_SET = ("pop", "velocity", "pbest", "gbest", "popcf", "pbestcf", "gbestcf")


def job_for(program, test, workdir, keywords=()):
    """The job whose log is in workdir, recorded as done."""
    write_done(workdir, os.path.join(workdir, LOG_FILES[program]))
    return results.Job(f"{program}-f{test}", program, test, 10, 0, 1, str(workdir),
                       logs.record_items(list(keywords), DEFAULT_SET),
                       log_file=LOG_FILES[program])


def write_done(workdir, log):
    """A done.json recording the log's size and SHA-256, as the campaign writes it."""
    digest = hashlib.sha256()
    with open(log, "rb") as source:
        for chunk in iter(lambda: source.read(1 << 20), b""):
            digest.update(chunk)
    with open(os.path.join(workdir, "done.json"), "w") as out:
        json.dump({"exit_status": 0, "log_size": os.path.getsize(log),
                   "log_sha256": digest.hexdigest()}, out)


def run_program(bin_dir, data, workdir, program, args):
    os.makedirs(workdir, exist_ok=True)
    os.symlink(os.path.join(data, "input_data"), os.path.join(workdir, "input_data"))
    subprocess.run([os.path.join(bin_dir, program)] + args, cwd=workdir, check=True,
                   capture_output=True)
    return os.path.join(workdir, LOG_FILES[program])


# The reader

@pytest.mark.parametrize("program", ["osprey", "kestrel", "heron"])
def test_reader_finds_gbestcf_in_every_record_of_a_default_log(tmp_path, bin_dir, identity_data,
                                                               program):
    # Default items: matrices, vectors and the program's own items (behaviour names, tables).
    log = run_program(bin_dir, identity_data, tmp_path / "w", program,
                      ["4", "10", "6", "7", "2", "seed", "11"])
    expected = [(run, float(Decimal(record[6][0]) - 400))  # exact, then the nearest double
                for run, record in log_oracle.iter_records(log)]
    assert len(expected) == 2 * 8
    job = job_for(program, 4, tmp_path / "w")
    got = []
    # A campaign job holds one run: the reader refuses the second, after the first's records.
    with pytest.raises(results.ResultsError, match="record 0 starts run 1"):
        for run, _, error, _ in results.records(job):
            got.append((run, error))
    assert got == [(run, e if e >= 1e-8 else 0.0) for run, e in expected[:8]]


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs Linux's /proc")
def test_reader_streams_a_large_default_log(tmp_path, bin_dir):
    from conftest import write_identity_data
    data = write_identity_data(str(tmp_path / "data"), [1], 100)
    log = run_program(bin_dir, data, tmp_path / "w", "osprey",
                      ["1", "100", "100", "300", "1", "seed", "5"])
    size = os.path.getsize(log)
    assert size > 80e6
    write_done(tmp_path / "w", log)  # so the digest is checked while streaming
    # Read in a process of its own, so that its peak memory shows whether it loaded the log.
    # (VmHWM: the peak of this process image; ru_maxrss would carry the forking parent's.)
    script = ("import sys; sys.path.insert(0, sys.argv[1]); "
              "from aviary.commands import results, logs; "
              "job = results.Job('j', 'osprey', 1, 100, 0, 5, sys.argv[2], "
              f"logs.record_items([], {DEFAULT_SET!r}), log_file='output_ARPSO.txt'); "
              "s = results.read_series(job); "
              "peak = [l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM')];"
              "print(s.count, repr(s.final_error), peak[0])")
    tools = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(__file__))), "python")
    # Without the sanitizer runtimes a sanitized build preloads: their allocator's peak is not
    # the reader's.
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    out = subprocess.run([sys.executable, "-c", script, tools, str(tmp_path / "w")],
                         check=True, capture_output=True, text=True, env=env).stdout.split()
    count, final, peak_kib = int(out[0]), float(out[1]), int(out[2])
    assert count == 301
    assert final == float(logs.last_record(log)[6][0]) - 100
    assert peak_kib * 1024 < size / 3


@pytest.mark.parametrize("text, message", [
    ("{{{101.0}\n,{{1.0,2.0}\n,{3.0,4.0}\n}\n}\n}\n", "is a list, not a number"),
    ("{{{101.0}\n}\n}\n", "holds fewer items"),
    ("{{{101.0}\n,{x7}\n}\n}\n", "not a number"),
    ("{{{101.0}\n,{7}\n}\n}\n}\n", "unbalanced braces"),
    ("{{{101.0}\n,{7}\n},\n{{100.5}\n,{14}\n", "ends inside run 0: the log is incomplete"),
    ("", "holds no complete record"),
])
def test_reader_refuses_logs_that_do_not_hold_the_items(tmp_path, text, message):
    (tmp_path / "output_ARPSO.txt").write_text(text)
    with pytest.raises(results.ResultsError, match=message):
        results.read_series(job_for("osprey", 1, tmp_path, ["gbestcf", "fevals"]))


def test_series_keeps_the_changes_and_counts_tiny_errors_as_zero(tmp_path):
    # gBestCF − 300 per record: 5, 5, 1e-6, 1e-6 printed as 300.000001, then 0 (and below 0,
    # by the one unit of the sixth decimal that rounding may give).
    values = ["305.000000", "305.000000", "300.000001", "300.000001", "300.000000",
              "299.999999"]
    fevals = [10, 20, 31, 40, 52, 60]
    text = "{" + "".join("{{" + v + "}\n,{" + str(f) + "}\n" + ("}\n" if i == 5 else "},\n")
                         for i, (v, f) in enumerate(zip(values, fevals))) + "}\n"
    (tmp_path / "output_ARPSO.txt").write_text(text)
    series = results.read_series(job_for("osprey", 3, tmp_path, ["gbestcf", "fevals"]))
    assert list(series.records) == [0, 2, 4, 5]
    assert list(series.fevals) == [10, 31, 52, 60]
    assert list(series.errors) == [5.0, 1e-6, 0.0, 0.0]
    assert series.count == 6 and series.final_error == 0.0
    # At a count, the last record whose fevals (or record number) does not exceed it: 9
    # comes before the first record; 30 is record 1's; 31 is record 2's own count.
    cases = [("fevals", 9, None), ("fevals", 10, 5.0), ("fevals", 30, 5.0),
             ("fevals", 31, 1e-6), ("fevals", 51, 1e-6), ("fevals", 52, 0.0),
             ("fevals", 10 ** 9, 0.0), ("iterations", 0, 5.0), ("iterations", 1, 5.0),
             ("iterations", 2, 1e-6), ("iterations", 4, 0.0)]
    for basis, count, expected in cases:
        got = report.at_count(series, count, basis)
        if expected is None:
            assert got is None, (basis, count)
        else:
            assert got == pytest.approx(expected, abs=1e-12), (basis, count)


# Statistics, against values worked out by hand

def test_rank_sum_exact_on_a_textbook_example():
    # Ranks of x in the pooled sample: 0.8 -> 1, 1.5 -> 2, 2.1 -> 4, so W = 7 and U = 7 − 6 = 1.
    # Of the C(7,3) = 35 equally likely rank sets, {1,2,3} and {1,2,4} have W <= 7: one-sided
    # p = 2/35, two-sided 4/35.
    u, p = stats.ranksum([0.8, 1.5, 2.1], [1.9, 2.8, 3.3, 4.0])
    assert u == 1.0
    assert p == pytest.approx(4 / 35)
    u, p = stats.ranksum([1.9, 2.8, 3.3, 4.0], [0.8, 1.5, 2.1])
    assert u == 11.0 and p == pytest.approx(4 / 35)


def test_rank_sum_normal_approximation_with_ties():
    x = [0, 0, 0, 0, 1e-6, 2e-6, 3e-6, 5e-6, 8e-6, 1e-5]
    y = [0, 0, 1e-6, 4e-6, 6e-6, 7e-6, 9e-6, 2e-5, 3e-5, 4e-5, 5e-5]
    n, m = len(x), len(y)
    pooled = sorted(x + y)
    ranks = {v: (pooled.index(v) + 1 + pooled.index(v) + pooled.count(v)) / 2 for v in pooled}
    u = sum(ranks[v] for v in x) - n * (n + 1) / 2
    ties = sum(pooled.count(v) ** 3 - pooled.count(v) for v in set(pooled))
    sd = math.sqrt(n * m / 12 * ((n + m + 1) - ties / ((n + m) * (n + m - 1))))
    z = (abs(u - n * m / 2) - 0.5) / sd
    got_u, got_p = stats.ranksum(x, y)
    assert got_u == u
    assert got_p == pytest.approx(math.erfc(z / math.sqrt(2)), rel=1e-9)
    # One value everywhere: no difference at all.
    assert stats.ranksum([0.0] * 5, [0.0] * 4) == (10.0, 1.0)


@pytest.mark.parametrize("pvalues, adjusted", [
    # Sorted 0.005, 0.01, 0.03, 0.04 times 4, 3, 2, 1: 0.02, 0.03, 0.06, 0.04 -> 0.06 (monotone).
    ([0.01, 0.04, 0.03, 0.005], [0.03, 0.06, 0.06, 0.02]),
    ([0.5, 0.6], [1.0, 1.0]),
    ([0.02], [0.02]),
    ([], []),
])
def test_holm_adjusted_p_values(pvalues, adjusted):
    assert stats.holm(pvalues) == pytest.approx(adjusted)


@pytest.mark.parametrize("u, p, expected", [
    (3.0, 0.01, "+"),        # x below the reference more often than not, significant
    (30.0, 0.01, "\u2212"),
    (3.0, 0.06, "\u2248"),   # not significant, however lopsided
    (3.0, 0.05, "\u2248"),   # p at the level itself is not below it
    (12.5, 0.01, "\u2212"),  # U exactly in the middle counts against
])
def test_marks(u, p, expected):
    assert stats.mark(u, 5, 5, p, 0.05) == expected


def test_friedman_ranks_and_statistic():
    # Rank sums 5, 8, 11 over n = 4 tests: chi² = 12/(4·3·4)·(25+64+121) − 3·4·4 = 4.5, and
    # with 2 degrees of freedom p = exp(−4.5/2).
    table = [[1, 2, 3], [1, 3, 2], [2, 1, 3], [1, 2, 3]]
    assert list(stats.average_ranks(table)) == [1.25, 2.0, 2.75]
    chi2, p = stats.friedman(table)
    assert chi2 == pytest.approx(4.5) and p == pytest.approx(math.exp(-2.25))
    # Ranks 1.5, 1.5, 3 (a tie) and 3, 1, 2.
    assert list(stats.average_ranks([[0, 0, 5], [3, 1, 2]])) == [2.25, 1.25, 2.5]
    assert stats.friedman([[1, 2], [2, 1]]) is None
    assert stats.friedman([[0, 0, 0], [0, 0, 0]]) is None


def test_convergence_curve_is_the_median_of_step_functions():
    runs = [(np.array([10.0, 30.0]), np.array([8.0, 2.0])),
            (np.array([10.0, 20.0, 40.0]), np.array([6.0, 4.0, 1.0])),
            (np.array([10.0, 40.0]), np.array([4.0, 3.0]))]
    grid, median, q1, q3 = curve(runs)
    assert list(grid) == [10, 20, 30]  # up to where the shortest run ends
    assert list(median) == [6, 4, 4]
    assert list(q1) == [5, 4, 3] and list(q3) == [7, 6, 4]


# The report of a campaign

OSPREY = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
KESTREL = [11.0, 12.0, 13.0, 14.0, 15.0, 16.0]
HERON = [1.5, 2.5, 3.5, 4.5, 5.5, 6.5]
ZEROS = {"osprey": [0.0, -0.001, 0.25, 0.0, 0.5, 0.0],  # -0.001: gBestCF below 100·T
         "kestrel": [0.0, 0.25, 0.0, 0.5, 0.75, 0.0],
         "heron": [0.0, 0.0, 0.0, 0.0, 0.0, 0.0]}


def exact_p(x, y):
    """Two-sided exact rank-sum p for samples without ties, by enumerating every rank set."""
    pooled = sorted(x + y)
    w = sum(pooled.index(v) + 1 for v in x)
    sums = [sum(c) for c in itertools.combinations(range(1, len(pooled) + 1), len(x))]
    mean = len(x) * (len(pooled) + 1) / 2
    return min(1.0, sum(abs(s - mean) >= abs(w - mean) for s in sums) / len(sums))


@pytest.fixture
def small_campaign(tmp_path):
    finals = {}
    for program, values in (("osprey", OSPREY), ("kestrel", KESTREL), ("heron", HERON)):
        for run, value in enumerate(values):
            finals[(program, 1, 10, run)] = value
            finals[(program, 2, 10, run)] = ZEROS[program][run]
    directory = tmp_path / "camp"
    synthetic.write_campaign(str(directory), tests=[1, 2], dimensions=[10], runs=6,
                             population=10, finals=finals)
    return directory


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as source:
        return list(csv.DictReader(source))


class Links(HTMLParser):
    def __init__(self):
        super().__init__()
        self.links = []

    def handle_starttag(self, tag, attrs):
        self.links += [value for name, value in attrs if name in ("src", "href")]


def test_report_of_a_small_campaign(small_campaign, aviary_command):
    result = subprocess.run(aviary_command + ["report", str(small_campaign), "-j", "2"],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    out = small_campaign / "report"

    final = {(r["program"], r["test"]): r for r in read_csv(out / "final.csv")}
    for program, values in (("osprey", OSPREY), ("kestrel", KESTREL), ("heron", HERON)):
        row = final[(program, "1")]
        assert row["runs"] == "6"
        assert float(row["best"]) == pytest.approx(min(values), abs=1e-9)
        assert float(row["worst"]) == pytest.approx(max(values), abs=1e-9)
        assert float(row["median"]) == pytest.approx(statistics.median(values), abs=1e-9)
        assert float(row["mean"]) == pytest.approx(statistics.mean(values), abs=1e-9)
        assert float(row["std"]) == pytest.approx(statistics.stdev(values), abs=1e-9)
    assert float(final[("osprey", "2")]["best"]) == 0.0  # not -0.001
    assert float(final[("heron", "2")]["worst"]) == 0.0

    # Test 1: pairs without ties, exact p-values; Holm over the three pairs of the test.
    pairs = {(r["test"], r["program"], r["versus"]): r for r in read_csv(out / "ranksum.csv")}
    raw = [exact_p(OSPREY, KESTREL), exact_p(OSPREY, HERON), exact_p(KESTREL, HERON)]
    order = [("1", "osprey", "kestrel"), ("1", "osprey", "heron"), ("1", "kestrel", "heron")]
    for key, p in zip(order, raw):
        assert float(pairs[key]["p"]) == pytest.approx(p)
    assert raw[0] == pytest.approx(2 / 924)  # the samples do not overlap: 2 of C(12,6)
    # Holm by hand: 2/924 and 2/924 times 3 and 2 -> the larger of the two, 6/924; the third
    # times 1, but not below the earlier ones.
    holm = [float(pairs[key]["p (Holm)"]) for key in order]
    assert holm == pytest.approx([6 / 924, max(6 / 924, raw[1]), 6 / 924])
    assert [pairs[key]["mark"] for key in order] == ["+", "\u2248", "\u2212"]

    comparison = {r["test"]: r for r in read_csv(out / "comparison.csv")}
    assert comparison["1"]["kestrel vs osprey"] == "\u2212"  # kestrel worse than osprey
    assert comparison["1"]["heron vs osprey"] == "\u2248"    # medians differ, not significant
    assert float(comparison["1"]["heron median"]) == pytest.approx(4.0)
    assert comparison["2"]["kestrel vs osprey"] == "\u2248"

    # Friedman: test 1 means 3.5, 13.5, 4.0 -> ranks 1, 3, 2; test 2 means 0.125, 0.25, 0 ->
    # ranks 2, 3, 1. Rank sums 3, 6, 3: chi² = 12/(2·3·4)·54 − 3·2·4 = 3.
    friedman = read_csv(out / "friedman.csv")[0]
    assert (float(friedman["osprey"]), float(friedman["kestrel"]),
            float(friedman["heron"])) == (1.5, 3.0, 1.5)
    assert friedman["tests"] == "2"
    assert float(friedman["chi-square"]) == pytest.approx(3.0)
    assert float(friedman["p"]) == pytest.approx(math.exp(-1.5))

    # Two records per run: after 10 and 20 evaluations. At 1% no record exists yet; at 50% the
    # first record's error 1e6; at 100% the final one.
    checkpoints = {(r["program"], r["test"]): r for r in read_csv(out / "checkpoints.csv")}
    row = checkpoints[("heron", "1")]
    assert row["by"] == "evaluations"
    assert row["1%"] == "" and float(row["50%"]) == 1e6
    assert float(row["100%"]) == pytest.approx(4.0)

    for name in ("final", "comparison", "marks", "friedman", "ranksum", "checkpoints"):
        md = (out / f"{name}.md").read_text(encoding="utf-8")
        tex = (out / f"{name}.tex").read_text(encoding="utf-8")
        assert md.count("\n| ") == len(read_csv(out / f"{name}.csv")) + 2  # head, rule
        assert "\\begin{tabular}" in tex and "\\end{tabular}" in tex
    assert "$-$" in (out / "comparison.tex").read_text(encoding="utf-8")

    # The page: every link a file of the report, nothing from elsewhere.
    page = (out / "index.html").read_text(encoding="utf-8")
    parser = Links()
    parser.feed(page)
    files = [link for link in parser.links if not link.startswith("#")]
    # Two tests' convergence and box plots, and the three summary figures of D = 10.
    assert len({f for f in files if f.endswith(".png")}) == 7
    for link in files:
        assert "://" not in link and not link.startswith("/")
        assert (out / link).is_file(), link
    for name in ("convergence_f1_D10", "box_f2_D10"):
        assert (out / "figures" / f"{name}.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
        assert (out / "figures" / f"{name}.pdf").read_bytes().startswith(b"%PDF-")


def test_reference_and_unfinished_jobs(small_campaign, aviary_command):
    os.remove(small_campaign / "jobs" / "heron" / "f1_D10" / "r5" / "done.json")
    result = subprocess.run(aviary_command + ["report", str(small_campaign), "--reference",
                                              "kestrel", "--out", str(small_campaign / "k")],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert "1 jobs are not done and are left out (e.g. heron-f1-D10-r5)" in result.stdout
    final = {(r["program"], r["test"]): r for r in read_csv(small_campaign / "k" / "final.csv")}
    assert final[("heron", "1")]["runs"] == "5"
    comparison = {r["test"]: r for r in read_csv(small_campaign / "k" / "comparison.csv")}
    assert comparison["1"]["osprey vs kestrel"] == "+"  # the mirror of the mark above
    marks = {(r["program"]): r for r in read_csv(small_campaign / "k" / "marks.csv")}
    assert (marks["osprey"]["+"], marks["osprey"]["\u2212"], marks["osprey"]["\u2248"]) == \
        ("1", "0", "1")


@pytest.mark.parametrize("args, message", [
    (["--reference", "eagle"], "programs with results are osprey, kestrel, heron"),
    (["--alpha", "1.5"], "--alpha takes a level between 0 and 1"),
])
def test_report_refuses_bad_options(small_campaign, aviary_command, args, message):
    result = subprocess.run(aviary_command + ["report", str(small_campaign)] + args,
                            capture_output=True, text=True)
    assert result.returncode == 2
    assert message in result.stderr


def test_report_of_a_directory_that_is_no_campaign(tmp_path, aviary_command):
    result = subprocess.run(aviary_command + ["report", str(tmp_path)], capture_output=True,
                            text=True)
    assert result.returncode == 2
    assert "jobs.csv" in result.stderr and "campaign directory" in result.stderr


def test_report_by_iterations_when_no_fevals_were_logged(tmp_path, aviary_command):
    synthetic.write_campaign(str(tmp_path / "c"), programs=["osprey", "heron"], tests=[3],
                             dimensions=[30], runs=4, iterations=40, fevals=False)
    result = subprocess.run(aviary_command + ["report", str(tmp_path / "c")],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    rows = read_csv(tmp_path / "c" / "report" / "checkpoints.csv")
    assert {row["by"] for row in rows} == {"iterations"}
    assert all(row["1%"] != "" for row in rows)  # record 0 is at iteration 0
    friedman = read_csv(tmp_path / "c" / "report" / "friedman.csv")[0]
    assert friedman["chi-square"] == ""  # two programs: ranks only
    figure = tmp_path / "c" / "report" / "figures" / "convergence_f3_D30.pdf"
    assert figure.read_bytes().startswith(b"%PDF-")


# The interpreter

@pytest.mark.skipif(not os.path.exists("/usr/bin/python3"), reason="no /usr/bin/python3")
def test_report_runs_again_with_a_python_that_has_the_packages(small_campaign, aviary_command):
    # -S hides Debian's dist-packages from this interpreter: no numpy here, but in a re-run.
    launcher = aviary_command[-1]
    result = subprocess.run(["/usr/bin/python3", "-S", launcher, "report", str(small_campaign)],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert (small_campaign / "report" / "index.html").is_file()


def fake_python(directory, name):
    path = os.path.join(directory, name)
    with open(path, "w") as out:
        out.write("#!/bin/sh\nexit 1\n")
    os.chmod(path, 0o755)
    return path


def test_interpreter_choice(tmp_path, monkeypatch, capsys):
    bad = fake_python(str(tmp_path), "bad-python3")
    os.makedirs(tmp_path / "bin")
    on_path = fake_python(str(tmp_path / "bin"), "python3")
    monkeypatch.setattr(interpreter, "missing", lambda: ["numpy"])
    monkeypatch.setattr(interpreter, "PREFERRED", [bad, "/usr/bin/python3"])
    monkeypatch.setenv("PATH", str(tmp_path / "bin"))
    monkeypatch.delenv(interpreter.TRIED, raising=False)
    assert interpreter.candidates() == [bad, "/usr/bin/python3", on_path]
    runs = []

    def execve(path, args, env):
        runs.append((path, args, env[interpreter.TRIED]))
        raise SystemExit(0)
    monkeypatch.setattr(os, "execve", execve)
    with pytest.raises(SystemExit):
        interpreter.ensure("report", ["report", "X"])
    assert runs[0][:2] == ("/usr/bin/python3", ["/usr/bin/python3", "-m", "aviary.commands",
                                                "report", "X"])
    assert bad in runs[0][2]

    # None has them: say what to install; a re-run that still lacks them does not loop.
    monkeypatch.setattr(interpreter, "PREFERRED", [bad])
    for tried in ("", f"/usr/bin/python3{os.pathsep}{bad}"):
        monkeypatch.setenv(interpreter.TRIED, tried)
        assert interpreter.ensure("report", [], out=sys.stderr) == 3
        message = capsys.readouterr().err
        assert "python3-numpy python3-scipy python3-matplotlib" in message
        assert bad in message
    assert len(runs) == 1
