"""Honest statistics and summary views of a report: the smallest p the run counts allow, effect
sizes, run counts of partial campaigns, the runtime distribution, expected running times, the
critical-difference diagram and the convergence page, checked against values worked out by
hand on a small campaign of made-up logs."""

import csv
import html
import math
import os
import subprocess
import sys

import pytest

from aviary.commands import stats, summary, synthetic

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Budget 100 at D = 10; records are (error, fevals). Test 1: osprey's run 2 runs out of
# iterations at 80; kestrel's run 2 is not done (two runs); heron never gets below 1e4.
# Test 2: osprey and heron tie at 1e6 on every run.
RECORDS = {
    ("osprey", 1): [[(1000, 10), (10, 40), (0, 100)],
                    [(1000, 10), (100, 50), (5, 100)],
                    [(1000, 10), (50, 60), (50, 80)]],
    ("kestrel", 1): [[(1e5, 10), (1000, 100)], [(1e5, 10), (1000, 100)],
                     [(1e5, 10), (1000, 100)]],
    ("heron", 1): [[(1e4, 30), (1e4, 100)]] * 3,
    ("osprey", 2): [[(1e6, 10), (1e6, 100)]] * 3,
    ("kestrel", 2): [[(1e6, 10), (10, 100)]] * 3,
    ("heron", 2): [[(1e6, 30), (1e6, 100)]] * 3,
}


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as source:
        return list(csv.DictReader(source))


@pytest.fixture(scope="module")
def reported(tmp_path_factory):
    directory = tmp_path_factory.mktemp("summary") / "c"
    finals = {(program, test, 10, run): records
              for (program, test), runs in RECORDS.items() for run, records in enumerate(runs)}
    synthetic.write_campaign(str(directory), tests=[1, 2], dimensions=[10], runs=3,
                             population=10, finals=finals, budget=lambda dimension: 100)
    os.remove(directory / "jobs" / "kestrel" / "f1_D10" / "r2" / "done.json")
    result = subprocess.run([sys.executable, os.path.join(REPO, "aviary"), "report",
                             str(directory), "-j", "2"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return directory / "report", result.stdout


@pytest.mark.parametrize("sizes, smallest", [
    ([5] * 5, 10 * 2 / 252),  # 10 pairs of 5 runs: 0.079, above 0.05
    ([3, 4], 2 / 35),  # one pair: 2 / C(7, 3)
    ([5, 5, 3], 3 * 2 / 252),  # the pair of most runs sets the bound, times 3 pairs
    ([1, 1], 1.0),  # 2 / C(2, 1) = 1
    ([8, 8, 3], 3 * 2 / 12870),  # 8 runs are still tested exactly
    ([7], None),  # no pair
])
def test_smallest_p_after_holm(sizes, smallest):
    if smallest is None:
        assert stats.smallest_holm_p(sizes) is None
    else:
        assert stats.smallest_holm_p(sizes) == pytest.approx(smallest)


@pytest.mark.parametrize("x, y, p", [
    ([1, 2, 3, 4, 5], [6, 7, 8, 9, 10], 2 / 252),  # separated, no ties: 2 / C(10, 5)
    ([0] * 5, [1, 2, 3, 4, 5], 2 / 252),  # ties inside x: still no lower
    ([0] * 5, [1] * 5, 2 / 252),
    ([0] * 3, [1, 2, 3], 2 / 20),
    # Midranks 1 | 3 3 3 | 5; x = 1, 2, 2 sums to 7. Of the C(5, 3) = 10 draws, 3 sum to 7,
    # 4 to 9 and 3 to 11: p = 2 · 3/10.
    ([1, 2, 2], [2, 3], 0.6),
    ([2, 3], [1, 2, 2], 0.6),  # counted over the smaller sample's draws: the same p
    # 8 runs against 20 is still exact: 2 / C(28, 8) where x ties at 0.
    ([0] * 8, list(range(1, 21)), 2 / 3108105),
])
def test_small_samples_with_ties_get_the_exact_p(x, y, p):
    # The normal approximation gives 0.0075, 0.0040 and 0.064 for the second to fourth.
    assert stats.ranksum(x, y)[1] == pytest.approx(p)
    assert stats.ranksum(x, y)[1] >= stats.smallest_ranksum_p(len(x), len(y)) * (1 - 1e-12)


@pytest.mark.parametrize("programs, alpha, needed", [
    (5, 0.05, 6),  # 10 · 2/C(12, 6) = 0.0216; 10 · 2/C(10, 5) = 0.079
    (3, 0.05, 5),  # 3 · 2/C(10, 5) = 0.024; 3 · 2/C(8, 4) = 0.086
    (2, 0.05, 4),  # 2/C(8, 4) = 0.029; 2/C(6, 3) = 0.1
    (2, 0.1, 4),   # 2/C(6, 3) = 0.1 is not below 0.1
])
def test_runs_needed(programs, alpha, needed):
    assert stats.runs_needed(programs, alpha) == needed


@pytest.mark.parametrize("x, y, a", [
    ([1, 2, 3], [4, 5, 6], 1.0),
    ([4, 5, 6], [1, 2, 3], 0.0),
    ([1, 1], [1, 1, 1], 0.5),  # all ties
    ([1, 3], [2, 3], 0.625),  # pairs: 1<2, 1<3, 3>2, 3=3 -> (2 + 0.5) / 4
])
def test_vargha_delaney_a_for_minimisation(x, y, a):
    assert stats.vargha_delaney(x, y) == a


@pytest.mark.parametrize("k, alpha, q", [
    (3, 0.05, 2.343), (4, 0.05, 2.569), (5, 0.05, 2.728), (6, 0.05, 2.850),
    (3, 0.10, 2.052), (5, 0.10, 2.459),
])
def test_nemenyi_critical_values(k, alpha, q):
    got, cd = stats.nemenyi_critical_difference(k, 10, alpha)
    assert got == pytest.approx(q, abs=1e-3)  # the published values have three decimals
    assert cd == pytest.approx(got * math.sqrt(k * (k + 1) / 60))


@pytest.mark.parametrize("ranks, cd, cliques", [
    ([1.0, 2.0, 2.0, 3.5], 1.5, [[0, 1, 2]]),  # ties; 3.5 - 2.0 is not below 1.5
    ([1, 2, 3, 4], 1.5, [[0, 1], [1, 2], [2, 3]]),
    ([4, 3, 2, 1], 2.5, [[3, 2, 1], [2, 1, 0]]),  # indices in rank order
    ([1, 2.5], 1.5, []),  # a difference of exactly CD is significant
    ([2, 2, 2], 0.1, [[0, 1, 2]]),
    ([1, 5, 9], 1.0, []),
])
def test_cliques(ranks, cd, cliques):
    assert stats.cliques(ranks, cd) == cliques


def test_runs_that_cannot_be_marked_are_said_so_with_their_effect_size(reported):
    out, stdout = reported
    # 2 or 3 runs, 3 pairs: at best 3 · 2/C(6, 3) = 0.3; 5 runs per program would be needed.
    warning = ("no difference can be marked significant in any (test, D): with 2 to 3 runs "
               "per program and Holm's correction over the 3 program pairs, the smallest "
               "corrected p a rank-sum test can reach is 0.3 (5 runs per program would be "
               "needed), not below \u03b1 = 0.05")
    assert "  warning: " + warning in stdout
    page = (out / "index.html").read_text(encoding="utf-8")
    assert html.escape(warning) in page
    assert page.index(html.escape(warning)) < page.index("<nav")
    assert html.escape("Holm's correction over the family of the 3 program pairs of each "
                       "(test, D)") in page
    for name in ("paper_D10", "comparison", "marks", "ranksum"):
        for ext in ("md", "tex"):
            assert warning in (out / f"{name}.{ext}").read_text(encoding="utf-8"), name
    for name in ("final", "checkpoints", "ert_D10"):
        assert warning not in (out / f"{name}.md").read_text(encoding="utf-8"), name

    # At level 0.5 the smallest corrected p, 0.3, is below it: no warning.
    again = subprocess.run([sys.executable, os.path.join(REPO, "aviary"), "report",
                            str(out.parent), "-j", "1", "--alpha", "0.5", "--out",
                            str(out.parent / "at-half")], capture_output=True, text=True)
    assert again.returncode == 0, again.stderr
    assert "no difference can be marked" not in again.stdout
    assert "no difference can be marked" not in (out.parent / "at-half" / "paper_D10.md") \
        .read_text(encoding="utf-8")

    # A against osprey: kestrel's 1000s never below osprey's 0, 5, 50 on test 1, always
    # below its 1e6 on test 2; heron ties osprey on test 2.
    comparison = {r["test"]: r for r in read_csv(out / "comparison.csv")}
    assert [float(comparison[t]["kestrel A"]) for t in "12"] == [0.0, 1.0]
    assert float(comparison["2"]["heron A"]) == 0.5
    pairs = {(r["test"], r["program"], r["versus"]): r for r in read_csv(out / "ranksum.csv")}
    assert float(pairs[("1", "osprey", "kestrel")]["A"]) == 1.0
    assert float(pairs[("1", "kestrel", "heron")]["A"]) == 1.0


def test_a_partial_campaign_says_so_and_shows_the_run_counts_that_differ(reported):
    out, _ = reported
    caption = "partial campaign: 17 of 18 runs"
    md = (out / "paper_D10.md").read_text(encoding="utf-8")
    assert md.startswith(f"## Mean (std) of the error at 100 evaluations, D = 10 ({caption}")
    assert caption in (out / "paper_D10.tex").read_text(encoding="utf-8").splitlines()[0]
    rows = list(csv.reader((out / "paper_D10.csv").open(encoding="utf-8")))
    assert caption in rows[-1][1]
    # Only kestrel's cell of test 1 holds fewer runs than the campaign asks for.
    line = next(line for line in md.splitlines() if line.startswith("| f1 "))
    assert line.count("n=") == 1 and "\u2248 A=0.00 n=2 |" in line
    table = {r["test"]: r for r in read_csv(out / "paper_D10.csv") if r["test"]}
    assert (table["1"]["kestrel runs"], table["1"]["osprey runs"]) == ("2", "3")


def test_runtime_distribution_by_hand(reported):
    out, _ = reported
    rows = read_csv(out / "ecdf_D10.csv")
    steps = {}
    for row in rows:
        steps.setdefault(row["program"], []).append((int(row["evaluations"]),
                                                      float(row["fraction"])))
    counts = {program: [count for count, _ in found] for program, found in steps.items()}
    steps = {program: [fraction for _, fraction in found] for program, found in steps.items()}
    # 2 tests x 17 targets = 34 pairs. osprey (3 runs, 1/3 each): test 1 reaches 1e8..1e3 at
    # 10 on every run (18 / 3 = 6), 1e2 and 1e1 at 40 on run 0, 1e2 at 50 and 60 on runs 1
    # and 2, and at 100 run 0 the other nine targets with its 0, run 1 1e1 with its 5; run 2
    # stopped at 80. Test 2: 1e8..1e6 at 10 on every run (3).
    assert counts["osprey"] == [0, 10, 40, 50, 60, 100]
    assert steps["osprey"] == pytest.approx([0, 9 / 34, 29 / 102, 30 / 102, 31 / 102, 41 / 102])
    # kestrel holds two runs of test 1 (1/2 each): 1e8..1e5 at 10 (4), 1e4 and 1e3 at 100
    # (2); three of test 2 (1/3 each): 1e8..1e6 at 10 (3), 1e5..1e1 at 100 (5).
    assert (counts["kestrel"], steps["kestrel"]) == ([0, 10, 100],
                                                     pytest.approx([0, 7 / 34, 14 / 34]))
    # heron: 1e8..1e4 on test 1 and 1e8..1e6 on test 2, all at its first record, 30.
    assert (counts["heron"], steps["heron"]) == ([0, 30], pytest.approx([0, 8 / 34]))


def test_expected_running_times_by_hand(reported):
    out, _ = reported
    ert = {(r["test"], float(r["target"])): r for r in read_csv(out / "ert_D10.csv")}

    def row(test, target, program):
        found = ert[(test, target)]
        value = found[f"{program} ERT"]
        return (None if value == "" else float(value), int(found[f"{program} successes"]),
                int(found[f"{program} runs"]), float(found[f"{program} success rate"]))
    assert row("1", 1e4, "osprey") == (10.0, 3, 3, 1.0)
    assert row("1", 1e2, "osprey") == (50.0, 3, 3, 1.0)  # (40 + 50 + 60) / 3
    # Only run 0 reaches 1 (at 100): it, run 1's 100 and the 80 of run 2, which stopped early.
    assert row("1", 1e0, "osprey") == (280.0, 1, 3, pytest.approx(1 / 3))
    assert row("1", 1e-8, "osprey") == row("1", 1e0, "osprey")  # the 0 counts for 1e-8
    assert row("1", 1e4, "kestrel") == (100.0, 2, 2, 1.0)
    assert row("1", 1e2, "kestrel") == (None, 0, 2, 0.0)  # never reached
    assert row("2", 1e4, "heron") == (None, 0, 3, 0.0)
    assert sorted({key[1] for key in ert}, reverse=True) == list(summary.TABLE_TARGETS)
    assert "| 1 | 1 | 280.0 | 1 | 3 | 0.33 |" in (out / "ert_D10.md").read_text(
        encoding="utf-8")


def test_critical_difference_diagram_by_hand(reported):
    out, _ = reported
    rows = {r["program"]: r for r in read_csv(out / "cd_D10.csv")}
    # Mean errors: test 1 osprey 55/3, kestrel 1000, heron 1e4 -> ranks 1, 2, 3; test 2
    # kestrel 10, osprey and heron 1e6 -> 1, 2.5, 2.5. CD = 2.343 · sqrt(3 · 4 / (6 · 2)).
    assert [float(rows[p]["average rank"]) for p in ("osprey", "kestrel", "heron")] == \
        [1.75, 1.5, 2.75]
    assert float(rows["osprey"]["CD"]) == pytest.approx(2.343, abs=1e-3)
    assert {r["cliques"] for r in rows.values()} == {"1"}  # no two differ: one clique
    assert (out / "figures" / "cd_D10.pdf").read_bytes()[:5] == b"%PDF-"
    assert (out / "figures" / "cd_D10.png").read_bytes()[:4] == b"\x89PNG"


def test_convergence_page_and_the_page_links(reported):
    out, _ = reported
    rows = read_csv(out / "panels_D10.csv")
    kestrel = [(float(r["evaluations"]), float(r["median error"])) for r in rows
               if r["test"] == "2" and r["program"] == "kestrel"]
    assert kestrel == [(10.0, 1e6), (100.0, 10.0)]
    page = (out / "index.html").read_text(encoding="utf-8")
    for name in ("ecdf_D10", "cd_D10", "panels_D10"):
        assert f"figures/{name}.png" in page and f"href=\"{name}.csv\"" in page
        assert (out / "figures" / f"{name}.png").is_file()
        assert (out / "figures" / f"{name}.pdf").read_bytes()[:5] == b"%PDF-"
    assert "Nemenyi" in page and "CD = 2.344" in page  # q = 2.3437


def test_iterations_given_and_reached(reported):
    out, stdout = reported
    final = {(r["program"], r["test"]): r for r in read_csv(out / "final.csv")}
    # Every job was given 100 iterations; osprey's test 1 runs hold 3 records: 2 iterations.
    assert (final[("osprey", "1")]["iterations given"],
            final[("osprey", "1")]["iterations reached"]) == ("100", "2")
    assert final[("heron", "2")]["iterations reached"] == "1"
    assert "heron at D = 10 reached a median 1 of the 100 iterations it was given" in stdout


def test_runtimes_end_at_the_point_of_comparison(tmp_path):
    # No budget; heron spends 400 evaluations, osprey 100, so the runs are compared at 100:
    # heron's errors of 1 at 400 count for nothing.
    heron = [[(1000, 10), (80, 100), (1, 400)]] + [[(1000, 10), (500, 100), (1, 400)]] * 2
    finals = {(program, 1, 10, run): records for program, runs in
              (("osprey", [[(1000, 10), (50, 100)]] * 3), ("heron", heron))
              for run, records in enumerate(runs)}
    directory = tmp_path / "c"
    synthetic.write_campaign(str(directory), programs=["osprey", "heron"], tests=[1],
                             dimensions=[10], runs=3, population=10, finals=finals)
    result = subprocess.run([sys.executable, os.path.join(REPO, "aviary"), "report",
                             str(directory), "-j", "1"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    out = directory / "report"
    # 17 pairs: 1e8..1e3 at 10 on every run (6), 1e2 at 100 on run 0 only (1/3).
    steps = [(int(r["evaluations"]), float(r["fraction"]))
             for r in read_csv(out / "ecdf_D10.csv") if r["program"] == "heron"]
    assert [count for count, _ in steps] == [0, 10, 100]
    assert [fraction for _, fraction in steps] == pytest.approx([0, 6 / 17, 19 / 51])
    ert = {float(r["target"]): r for r in read_csv(out / "ert_D10.csv")}
    assert (ert[1e2]["heron ERT"], ert[1e2]["heron successes"]) == ("300.0", "1")
    assert (ert[1e0]["heron ERT"], ert[1e0]["heron successes"]) == ("", "0")
    # Two programs: no Friedman test, so no diagram, and the page says why.
    assert not (out / "cd_D10.csv").exists()
    assert "No critical-difference diagram at D = 10" in (out / "index.html").read_text(
        encoding="utf-8")


def test_warning_where_only_tied_runs_can_be_marked(tmp_path):
    # 9 runs each: the normal approximation. Distinct errors reach at best 4.1e-4, above
    # alpha = 1e-4; two samples of one value each reach less: osprey solves every run, kestrel
    # ends every run at 5, and that difference is marked.
    finals = {(program, 1, 10, run): value for program, value in (("osprey", 0.0),
                                                                  ("kestrel", 5.0))
              for run in range(9)}
    directory = tmp_path / "c"
    synthetic.write_campaign(str(directory), programs=["osprey", "kestrel"], tests=[1],
                             dimensions=[10], runs=9, population=10, finals=finals)
    result = subprocess.run([sys.executable, os.path.join(REPO, "aviary"), "report",
                             str(directory), "-j", "1", "--alpha", "0.0001"],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    # U = 0 against its mean 40.5; distinct values: sd = sqrt(81 · 19 / 12), p = 4.12e-4; two
    # tie groups of 9 in 18 values:
    sd = math.sqrt(81 / 12 * (19 - 2 * (9 ** 3 - 9) / (18 * 17)))
    tied = math.erfc((40.5 - 0.5) / sd / math.sqrt(2))
    assert f"the normal approximation reaches {tied:.3g})" in result.stdout
    assert "the smallest corrected p a rank-sum test can reach is 0.000412 for runs of " \
           "distinct errors" in result.stdout
    out = directory / "report"
    assert read_csv(out / "comparison.csv")[0]["kestrel vs osprey"] == "\u2212"
    assert float(read_csv(out / "ranksum.csv")[0]["p"]) == pytest.approx(tied)
