"""Logs no run can write: a program of one's own that writes one is FAILED with the reason and
nothing is tabled from it; a done job whose log was made so afterwards is left out of the
report and the exports, named, and the report still tables the rest."""

import csv
import io
import sys

import pytest

from aviary.commands import results, synthetic
from campaign_support import manifest, run_cli

# Test 1 (optimum 100), population 6, budget "20*D" = 200 at D = 10.
BUDGET = 200


def run_log(*records):
    """One run's log of (gBestCF text, fevals text) records."""
    return "{" + "".join(
        f"{{{{{gbestcf}}}\n,{{{fevals}}}\n}}" + ("\n" if i == len(records) - 1 else ",\n")
        for i, (gbestcf, fevals) in enumerate(records)) + "}\n"


# name: (log the program writes, the reason it is refused with)
IMPOSSIBLE = {
    "below the optimum": (run_log(("150.000000", 6), ("0.000000", 12)),
                          "record 1: gBestCF 0.000000 is below the optimum 100.000000"),
    "nan": (run_log(("nan", 6)), "record 0: gBestCF nan is not a finite number"),
    "inf": (run_log(("150.000000", 6), ("inf", 12)), "gBestCF inf is not a finite number"),
    "-inf": (run_log(("-inf", 6)), "gBestCF -inf is not a finite number"),
    "beyond the doubles": (run_log(("1" + "0" * 400 + ".000000", 6)),
                           "gBestCF inf is not a finite number"),
    "negative fevals": (run_log(("150.000000", -6)), "record 0: fevals -6; a record follows an"),
    "decreasing fevals": (run_log(("150.000000", 12), ("140.000000", 6)),
                          "record 1: fevals 6 after 12; every iteration evaluates"),
    "fevals not whole": (run_log(("150.000000", "6.5"), ("140.000000", 12)),
                         "record 0: not a number where gbestcf, fevals should be (fevals '6.5' "
                         "is not a whole number)"),
    "a growing best": (run_log(("150.000000", 6), ("160.000000", 12)),
                       "record 1: gBestCF 160.000000 is worse than 150.000000 before it"),
    "two runs": (run_log(("150.000000", 6)) * 2, "record 0 starts run 1: a campaign job holds "
                                                  "one run"),
    "no record": ("{}\n", "the log's last record does not hold gbestcf, fevals"),
}


@pytest.mark.parametrize("name", IMPOSSIBLE)
def test_a_program_writing_an_impossible_log_is_failed_and_nothing_is_tabled(
        tmp_path, identity_data, bin_dir, aviary_command, name):
    text, reason = IMPOSSIBLE[name]
    (tmp_path / "bad.py").write_text(f"open('output_X.txt', 'w').write({text!r})\n")
    path = tmp_path / "c.toml"
    path.write_text(f'seed = 5\ntests = "1"\ndimensions = [10]\nruns = 1\npopulation = 6\n'
                    f'budget = "20*D"\ndata = "{identity_data}"\nbin = "{bin_dir}"\n'
                    '[programs.osprey]\n'
                    f'[programs.bad]\ncommand = ["{sys.executable}", "bad.py"]\n'
                    'log = "output_X.txt"\n')
    result = run_cli(aviary_command, "campaign", str(path))
    assert result.returncode == 1, result.stdout + result.stderr
    failed = [line for line in result.stdout.splitlines() if line.startswith("FAILED ")]
    assert len(failed) == 1 and failed[0].startswith("FAILED bad-f1-D10-r0: exit status 0, ")
    assert reason in failed[0]
    assert "Traceback" not in result.stdout + result.stderr
    states = {row["program"]: row["state"] for row in manifest(tmp_path / "c")}
    assert states == {"osprey": "done", "bad": "failed"}
    # A start that only records takes it no more than the run did.
    again = run_cli(aviary_command, "campaign", str(path), "--record")
    assert "1 of 2 jobs done, 1 pending" in again.stdout
    exported = run_cli(aviary_command, "export", "--format", "csv", str(tmp_path / "c"), "-")
    assert exported.returncode == 0, exported.stderr
    rows = list(csv.DictReader(io.StringIO(exported.stdout)))
    assert rows and {row["program"] for row in rows} == {"osprey"}
    assert "Traceback" not in exported.stderr


# (log, test, budget, None for a log a run can write, else part of the reason)
EDGES = [
    # gBestCF is printed with six decimals: one unit below the optimum is rounding, two are not.
    (run_log(("99.999999", 6)), 1, None, None),
    (run_log(("99.999998", 6)), 1, None, "below the optimum 100.000000"),
    (run_log(("1500.000000", 6)), 15, None, None),
    (run_log(("1499.999000", 6)), 15, None, "below the optimum 1500.000000"),
    # The best may stay; the budget may be spent exactly.
    (run_log(("150.000000", 6), ("150.000000", 12), ("120.5", BUDGET)), 1, BUDGET, None),
    (run_log(("150.000000", 6), ("150.000000", BUDGET + 1)), 1, BUDGET,
     f"record 1: the run spent {BUDGET + 1} evaluations, more than its maxfevals {BUDGET}"),
    (run_log(("150.000000", 6), ("150.000000", 6)), 1, None, "fevals 6 after 6"),
    (run_log(("150.000000", 0)), 1, None, "fevals 0; a record follows an evaluation"),
    (run_log(("-0.000000", 6)), 1, None, "below the optimum"),
    (run_log(("abc", 6)), 1, None, "record 0: not a number where gbestcf, fevals should be"),
    (run_log(("150.000000", "1e400")), 1, None, "fevals '1e400' is not a whole number"),
    (run_log(("150.000000", 2**63 - 1)), 1, None, None),
    (run_log(("150.000000", 2**63)), 1, None, f"fevals {2**63}, more than the {2**63 - 1} "
     "evaluations any run can count"),
]


@pytest.mark.parametrize("text, test, budget, reason", EDGES)
def test_the_check_of_a_log_at_its_edges(tmp_path, text, test, budget, reason):
    log = tmp_path / "log.txt"
    log.write_text(text)
    found = results.impossible(str(log), ["gbestcf", "fevals"], test, budget)
    if reason is None:
        assert found is None
    else:
        assert found is not None and reason in found


def test_a_log_without_fevals_is_checked_on_its_best(tmp_path):
    log = tmp_path / "log.txt"
    log.write_text("{{{150.000000}\n},\n{{170.000000}\n}\n}\n")
    assert "worse than 150.000000" in results.impossible(str(log), ["gbestcf"], 1, None)
    log.write_text("{{{150.000000}\n},\n{{130.000000}\n}\n}\n")
    assert results.impossible(str(log), ["gbestcf"], 1, None) is None


def impossible_finals():
    """Done jobs of kestrel, the logs edited into what no run writes, recorded as done: every
    run of test 4, and two of test 1's four."""
    finals = {("kestrel", 4, 10, run): [(1e6, 10), (float("nan"), 20)] for run in range(4)}
    finals[("kestrel", 1, 10, 0)] = [(1e6, 10), (-5.0, 20)]
    finals[("kestrel", 1, 10, 1)] = [(1e6, 10), (2e6, 20)]
    return finals


def test_the_report_leaves_out_impossible_logs_and_says_where(tmp_path, aviary_command):
    directory = tmp_path / "camp"
    synthetic.write_campaign(str(directory), programs=["osprey", "kestrel"], tests=[1, 4],
                             dimensions=[10], runs=4, iterations=10, population=10,
                             finals=impossible_finals())
    result = run_cli(aviary_command, "report", str(directory), "-j", "1")
    assert result.returncode == 0, result.stderr
    assert "Traceback" not in result.stderr
    warned = {line.split()[2]: line for line in result.stderr.splitlines()
              if line.startswith("warning: job ")}
    assert set(warned) == {f"kestrel-f4-D10-r{run}" for run in range(4)} | \
        {"kestrel-f1-D10-r0", "kestrel-f1-D10-r1"}
    assert "record 1: gBestCF nan is not a finite number" in warned["kestrel-f4-D10-r0"]
    assert "gBestCF 95.000000 is below the optimum 100.000000" in warned["kestrel-f1-D10-r0"]
    assert "the best found so far never grows" in warned["kestrel-f1-D10-r1"]
    paper = (directory / "report" / "paper_D10.md").read_text()
    assert "nan" not in paper
    # Test 4 has only osprey's runs; test 1 tables kestrel from its two usable runs.
    row4 = next(line for line in paper.splitlines() if line.startswith("| f4 "))
    assert row4.split("|")[3].strip() == "–"
    page = (directory / "report" / "index.html").read_text()
    assert "kestrel-f1-D10-r1" in page and "never grows" in page
    friedman = (directory / "report" / "friedman.csv").read_text()
    assert "nan" not in friedman


@pytest.mark.parametrize("final, fevals", [(0.0, 20), (1.7e308, 20), (5.0, 2**63 - 1)])
def test_the_report_tables_every_value_a_run_can_log(tmp_path, aviary_command, final, fevals):
    # Every run at the optimum, at the largest error a %f log holds, or after the most
    # evaluations a run counts: tabled, not refused.
    directory = tmp_path / "camp"
    finals = {(program, 1, 10, run): [(final if final else 1e6, 10), (final, fevals)]
              for program in ("osprey", "kestrel") for run in range(4)}
    synthetic.write_campaign(str(directory), programs=["osprey", "kestrel"], tests=[1],
                             dimensions=[10], runs=4, iterations=10, population=10,
                             finals=finals)
    result = run_cli(aviary_command, "report", str(directory), "-j", "1")
    assert result.returncode == 0, result.stderr
    assert "Traceback" not in result.stderr and "left out" not in result.stderr
    final_table = list(csv.DictReader(open(directory / "report" / "final.csv")))
    for key, value in (("median", final), ("mean", final), ("std", 0.0)):
        assert {float(row[key]) for row in final_table} == {value}, key


def test_warnings_act_on_no_terminal(tmp_path, aviary_command):
    # A manifest edited to hold escape codes in a job's id, and a log that cannot be used.
    directory = tmp_path / "camp"
    synthetic.write_campaign(str(directory), programs=["osprey"], tests=[1], dimensions=[10],
                             runs=3, iterations=5, population=10,
                             finals={("osprey", 1, 10, 0): [(1e6, 10), (float("nan"), 20)]})
    text = (directory / "jobs.csv").read_text()
    (directory / "jobs.csv").write_text(text.replace("osprey-f1-D10-r0,", "\x1b[2Jr0,", 1))
    for command in (["report", str(directory), "-j", "1"],
                    ["export", "--format", "csv", str(directory), str(tmp_path / "out.csv")]):
        result = run_cli(aviary_command, *command)
        assert result.returncode == 0, result.stderr
        assert "warning: job \\x1b[2Jr0 is left out: " in result.stderr
        assert "\x1b" not in result.stderr


def test_the_figures_of_errors_near_the_largest_double_are_drawn(tmp_path, aviary_command):
    # Compared at 2^40 evaluations, where osprey's median is 1.7e308 and its quartiles far
    # apart: a linear axis, even for a moment, cannot be scaled to that.
    big, point = 1.7e308, 2**40
    runs = {"osprey": [[(5.0, point), (0.0, 2 * point)], [(big, point)],
                       [(big, point), (0.0, 2 * point)]],
            "kestrel": [[(5.0, point), (0.0, point + 10), (0.0, point + 12)],
                        [(big, 10), (0.0, point + 10), (0.0, point + 20)],
                        [(5.0, 10), (1.666667, 20), (0.555556, point + 30)]]}
    directory = tmp_path / "camp"
    synthetic.write_campaign(str(directory), programs=list(runs), tests=[1], dimensions=[10],
                             runs=3, iterations=5, population=10,
                             finals={(program, 1, 10, run): records
                                     for program, of in runs.items()
                                     for run, records in enumerate(of)})
    result = run_cli(aviary_command, "report", str(directory), "-j", "1")
    assert result.returncode == 0 and "Traceback" not in result.stderr, result.stderr[-3000:]
    assert (directory / "report" / "figures" / "convergence_f1_D10.pdf").exists()
