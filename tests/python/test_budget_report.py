"""Reports at equal budgets: the error at evaluation counts, the comparison at the budget or at
the count every run reached, the paper tables and the console summary, checked against values
worked out by hand and recomputed from the logs with a reader of their own."""

import csv
import math
import os
import statistics
import subprocess
from decimal import Decimal

import pytest

from aviary.commands import report, results, synthetic

import log_oracle

LOG_FILES = {"osprey": "output_ARPSO.txt", "kestrel": "output_HPSO.txt",
             "heron": "output_OLPSO.txt"}


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as source:
        return list(csv.DictReader(source))


def run_report(aviary_command, directory, *args):
    result = subprocess.run(aviary_command + ["report", str(directory), "-j", "2"] + list(args),
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result


def write(directory, records, budget=None, tests=(1,)):
    """A campaign of osprey and heron whose runs hold the given (error, fevals) records."""
    finals = {(program, test, 10, run): runs[run] for program, runs in records.items()
              for test in tests for run in range(len(runs))}
    synthetic.write_campaign(str(directory), programs=list(records), tests=list(tests),
                             dimensions=[10], runs=3, population=10, finals=finals,
                             budget=None if budget is None else (lambda dimension: budget))
    return directory


# Budget 100. osprey's run 2 runs out of iterations at 80 evaluations; heron's initialisation
# takes 30.
AT_BUDGET = {
    "osprey": [[(9, 10), (8, 20), (5, 50), (2, 100)],
               [(7, 10), (6, 40), (3, 70), (1, 100)],
               [(8, 10), (4, 60), (4, 80)]],
    "heron": [[(20, 30), (12, 60), (11, 100)],
              [(19, 30), (10, 90), (9, 100)],
              [(18, 30), (17, 95), (16, 100)]],
}


def test_fixed_budget_tables_by_hand(tmp_path, aviary_command):
    directory = write(tmp_path / "c", AT_BUDGET, budget=100)
    result = run_report(aviary_command, directory, "--checkpoints", "0.1,0.25,0.5,1,45",
                        "--alpha", "0.2")
    out = directory / "report"

    # Checkpoints 10, 25, 50, 100 and 45 evaluations; at each, every run's last record whose
    # fevals does not exceed it. heron has no record before 30.
    rows = {r["program"]: r for r in read_csv(out / "checkpoints.csv")}
    assert [rows["osprey"][c] for c in ("10%", "25%", "50%", "100%", "45")] == \
        ["8.0", "8.0", "6.0", "2.0", "8.0"]
    assert [rows["heron"][c] for c in ("10%", "25%", "50%", "100%", "45")] == \
        ["", "", "19.0", "11.0", "19.0"]
    assert (rows["osprey"]["100% ="], rows["osprey"]["shortest run"]) == ("100", "80")
    markdown = (out / "checkpoints.md").read_text(encoding="utf-8")
    osprey_line = next(line for line in markdown.splitlines() if line.startswith("| osprey"))
    assert osprey_line.endswith("| 2.000e+00\u2020 | 8.000e+00 |")  # run 2 ended at 80

    # At the budget: osprey 2, 1 and 4 (run 2's last record), heron 11, 9, 16.
    final = {r["program"]: r for r in read_csv(out / "final.csv")}
    assert (final["osprey"]["compared at"], final["osprey"]["evaluations"],
            final["osprey"]["stopped earlier"]) == ("100", "100", "1")
    assert final["heron"]["stopped earlier"] == "0"
    for program, values in (("osprey", [2, 1, 4]), ("heron", [11, 9, 16])):
        row = final[program]
        assert [float(row[k]) for k in ("best", "worst", "median", "mean")] == \
            pytest.approx([min(values), max(values), statistics.median(values),
                           statistics.mean(values)])
        assert float(row["std"]) == pytest.approx(statistics.stdev(values))

    # The samples do not overlap: U = 0 and p = 2/C(6,3) = 0.1, below --alpha 0.2.
    pair = read_csv(out / "ranksum.csv")[0]
    assert (pair["program"], pair["versus"], float(pair["U"])) == ("osprey", "heron", 0.0)
    assert float(pair["p"]) == pytest.approx(0.1)
    comparison = read_csv(out / "comparison.csv")[0]
    assert comparison["heron vs osprey"] == "\u2212"
    assert (comparison["osprey evaluations"], comparison["heron evaluations"]) == ("100", "100")

    # The paper's table: osprey's mean 7/3 in bold, with the dagger of its short run; heron's
    # mean 12 marked worse, every heron run above every osprey run (A = 0); W/T/L 0/0/1.
    paper = (out / "paper_D10.md").read_text(encoding="utf-8")
    assert "| f1 High Conditioned Elliptic | **2.33e+00** (1.53e+00)\u2020 | " \
           "1.20e+01 (3.61e+00) \u2212 A=0.00 |" in paper
    assert "| W/T/L |  | 0/0/1 |" in paper
    assert "| evaluations (median) | 100 | 100 |" in paper
    tex = (out / "paper_D10.tex").read_text(encoding="utf-8")
    assert "\\toprule" in tex and "\\midrule" in tex and "\\bottomrule" in tex
    assert "\\textbf{2.33e+00} (1.53e+00)$^\\dagger$ & 1.20e+01 (3.61e+00) $-$ A=0.00 \\\\" in tex
    paper_csv = read_csv(out / "paper_D10.csv")
    assert (paper_csv[0]["osprey mean"], paper_csv[0]["osprey best"],
            paper_csv[0]["heron mark"]) == (repr(7 / 3), "bold", "\u2212")

    # The console: where the runs are compared, the marks and the page.
    assert "Compared at the budget (maxfevals): D = 10: 100 evaluations." in result.stdout
    assert "1 runs ran out of iterations before their budget" in result.stdout
    assert [line.split() for line in result.stdout.splitlines()
            if line.split()[:1] == ["heron"] and len(line.split()) == 2] == [["heron", "0/0/1"]]
    assert result.stdout.endswith(f"page: {out / 'index.html'}\n")


def oracle_at(path, test, count):
    """The error at `count` evaluations, read from the log's whole records: that of the last
    record whose fevals does not exceed it; also the run's last fevals."""
    error = last = None
    for _, record in log_oracle.iter_records(path):
        fevals = int(record[1][0])
        value = float(Decimal(record[0][0]) - 100 * test)  # exact, then the nearest double
        if fevals <= count:
            error = value if value >= 1e-8 else 0.0
        last = fevals
    return error, last


def test_fixed_budget_tables_recomputed_from_the_logs(tmp_path, aviary_command):
    # D = 10: the budget 1500 is reached before the 100 iterations end; D = 30: the runs end
    # first, at about 2020 of 4500 evaluations.
    directory = tmp_path / "c"
    synthetic.write_campaign(str(directory), tests=[1, 6], dimensions=[10, 30], runs=5,
                             population=20, budget=lambda dimension: 150 * dimension)
    run_report(aviary_command, directory)
    out = directory / "report"
    final = {(r["program"], r["test"], r["D"]): r for r in read_csv(out / "final.csv")}
    checkpoints = read_csv(out / "checkpoints.csv")
    assert len(checkpoints) == 3 * 2 * 2
    for row in checkpoints:
        program, test, dimension = row["program"], int(row["test"]), int(row["D"])
        budget = 150 * dimension
        logs = [os.path.join(directory, "jobs", program, f"f{test}_D{dimension}", f"r{run}",
                             LOG_FILES[program]) for run in range(5)]
        ends = [oracle_at(log, test, budget)[1] for log in logs]
        assert max(ends) <= budget
        assert int(row["100% ="]) == budget
        assert int(row["shortest run"]) == min(ends)
        for fraction in report.FRACTIONS:
            count = math.floor(fraction * budget)
            values = [oracle_at(log, test, count)[0] for log in logs]
            cell = row[f"{float(fraction) * 100:g}%"]
            if None in values:
                assert cell == ""
            else:
                assert float(cell) == pytest.approx(statistics.median(values), rel=1e-12,
                                                    abs=1e-12)
        at_budget = [oracle_at(log, test, budget)[0] for log in logs]
        summary = final[(program, str(test), str(dimension))]
        assert float(summary["mean"]) == pytest.approx(statistics.mean(at_budget), rel=1e-12)
        assert int(summary["stopped earlier"]) == sum(end < budget for end in ends)
        assert (int(summary["stopped earlier"]) == 5) == (dimension == 30)


# Without a budget: osprey ends at 100 evaluations, heron at about 400.
UNEQUAL = {
    "osprey": [[(9, 10), (5, 50), (3, 100)], [(8, 10), (4, 100)],
               [(7, 10), (6, 60), (2, 100)]],
    "heron": [[(30, 30), (20, 80), (1, 400)], [(25, 30), (15, 110), (0.5, 400)],
              [(28, 30), (18, 90), (0.1, 390)]],
}


def test_without_a_budget_unequal_evaluations_are_compared_at_the_common_count(
        tmp_path, aviary_command):
    directory = write(tmp_path / "c", UNEQUAL)
    result = run_report(aviary_command, directory, "--alpha", "0.2")
    out = directory / "report"
    # At 100 evaluations, the largest count every run reached: heron 20, 25, 18 (not its
    # final 1, 0.5, 0.1), osprey its final errors 3, 4, 2.
    final = {r["program"]: r for r in read_csv(out / "final.csv")}
    assert final["heron"]["compared at"] == "100"
    assert float(final["heron"]["median"]) == 20.0
    assert float(final["osprey"]["median"]) == 3.0
    assert (final["osprey"]["stopped earlier"], final["heron"]["stopped earlier"]) == ("3", "0")
    assert (final["osprey"]["evaluations"], final["heron"]["evaluations"]) == ("100", "400")
    assert read_csv(out / "comparison.csv")[0]["heron vs osprey"] == "\u2212"

    warning = "without a budget the programs spent evaluation counts differing by more than 1 %"
    page = (out / "index.html").read_text(encoding="utf-8")
    assert page.index(warning) < page.index("<nav")  # at the top of the page
    for name in ("final", "comparison", "marks", "friedman", "ranksum", "paper_D10"):
        lines = (out / f"{name}.md").read_text(encoding="utf-8").splitlines()
        assert lines[2].startswith("**Warning:** " + warning), name
    paper = (out / "paper_D10.md").read_text(encoding="utf-8")
    assert "| **3.00e+00** (1.00e+00)\u2020 | 2.10e+01 (3.61e+00) \u2212 A=0.00 |" in paper
    assert warning in result.stdout


@pytest.mark.parametrize("heron_end, unequal", [(1010, False), (1011, True)])
def test_evaluations_within_one_percent_count_as_equal(tmp_path, aviary_command, heron_end,
                                                       unequal):
    records = {"osprey": [[(9, 10), (5, 500), (3, 1000)]] * 3,
               "heron": [[(8, 10), (4, 1000), (1, heron_end)]] * 3}
    directory = write(tmp_path / "c", records)
    result = run_report(aviary_command, directory)
    final = {r["program"]: r for r in read_csv(directory / "report" / "final.csv")}
    assert final["heron"]["compared at"] == ("1000" if unequal else "end")
    assert float(final["heron"]["median"]) == (4.0 if unequal else 1.0)
    assert ("differing by more than 1 %" in result.stdout) == unequal


@pytest.mark.parametrize("text, expected", [
    ("0.01,0.5,1", [report.Fraction(1, 100), report.Fraction(1, 2), report.Fraction(1)]),
    ("1000, 1e4,0.25,1000", [1000, 10000, report.Fraction(1, 4)]),
    ("1.0", [report.Fraction(1)]),
])
def test_checkpoints_option(text, expected):
    assert report.parse_checkpoints(text) == expected


@pytest.mark.parametrize("text", ["0", "-0.5", "1.5", "abc", "0.1,,1", "1/0"])
def test_checkpoints_option_refuses(text):
    with pytest.raises(report.ReportError, match="neither a fraction of the budget"):
        report.parse_checkpoints(text)


@pytest.mark.parametrize("arguments, budget", [
    ("1 10 20 30 1 maxfevals 3e5", 300000),
    ("1 10 20 30 1 maxfevals 1000.9 gbestcf", 1000),   # truncated toward zero
    ("1 10 20 30 1 maxfevals 500 maxfevals 700", 700),  # the last one wins
    ("1 10 20 30 1 c1 maxfevals 500", 500),  # c1 takes "maxfevals", which is scanned next
    ("1 10 20 30 1 maxfevals 0x1p10", 1024),
    ("1 10 20 30 1 maxfevals 2500x", 2500),  # what strtod reads of it
    ("1 10 20 30 1 maxfevals 500 maxfevals", 500),  # a keyword without a value is passed over
    ("1 10 20 30 1 seed 7 gbestcf", None),
    ("maxfevals 10 20 30 1 gbestcf", None),  # a positional, not the keyword
])
def test_budget_of_a_command_line(arguments, budget):
    assert results.budget_of(["bin/osprey"] + arguments.split()) == budget
