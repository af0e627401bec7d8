"""The examples are the algorithms their docstrings name: each is run on a stand-in suite that
notes every point it evaluates, and the points, the log and the population are checked
against the rules (random search: uniform, independent draws and the least value so far;
DE/rand/1/bin: mutation, binomial crossover, bounds and greedy selection). Last, the example
campaign file runs as the README says."""

import os
import re
import runpy
import shutil
import statistics
import sys

import pytest

import aviary
from aviary.logwriter import fixed6
from campaign_support import manifest, run_cli
from log_oracle import iter_records
from module_support import build_package, needs_numpy

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(REPO, "examples")
LOW, HIGH = -100.0, 100.0
F, CR = 0.5, 0.9  # the DE example's constants, as its docstring gives them

pytestmark = needs_numpy


def sphere(points):
    return (points * points).sum(axis=1)


def noted_suite(function):
    """A class standing in for aviary.Suite: values from function(points), every batch of
    points kept (a copy) in `batches` of the instance, which `made` holds."""
    import numpy

    class Noted:
        made = []

        def __init__(self, test, D, data="input_data"):
            self.D, self.batches, self._evaluations = D, [], 0
            Noted.made.append(self)

        def __call__(self, x):
            points = numpy.array(x, dtype=numpy.float64)
            single = points.ndim == 1
            points = points.reshape(-1, self.D)
            self.batches.append(points.copy())
            self._evaluations += len(points)
            values = numpy.asarray(function(points), dtype=numpy.float64)
            return float(values[0]) if single else values

        @property
        def evaluations(self):
            return self._evaluations

        @evaluations.setter
        def evaluations(self, value):
            assert value == 0
            self._evaluations = 0

    return Noted


def run_example(script, arguments, function, tmp_path, monkeypatch):
    """Runs the example as its own program on the stand-in suite, in tmp_path; returns the
    suite it made and its log's records as (run, [gbestcf text, fevals text])."""
    suite = noted_suite(function)
    monkeypatch.setattr(aviary, "Suite", suite, raising=False)
    os.makedirs(tmp_path, exist_ok=True)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(sys, "argv", [script] + [str(a) for a in arguments])
    runpy.run_path(os.path.join(EXAMPLES, script), run_name="__main__")
    assert len(suite.made) == 1
    log = "output_RANDOM.txt" if script == "random_search.py" else "output_DE.txt"
    records = [(run, [item[0] for item in record])
               for run, record in iter_records(tmp_path / log)]
    return suite.made[0], records


def random_search(tmp_path, monkeypatch, arguments, function=sphere):
    return run_example("random_search.py", arguments, function, tmp_path, monkeypatch)


def test_random_search_draws_uniform_independent_points_and_logs_the_least_value(
        tmp_path, monkeypatch):
    import numpy
    arguments = [1, 5, 50, 99, 1, "seed", 11, "gbestcf", "fevals"]
    suite, records = random_search(tmp_path / "a", monkeypatch, arguments)
    batches = suite.batches
    assert [len(batch) for batch in batches] == [50] * 100  # the initial draw, 99 iterations
    points = numpy.concatenate(batches)
    coordinates = points.ravel()
    assert coordinates.min() >= LOW and coordinates.max() < HIGH
    # Uniform over the whole range: 25,000 coordinates in ten equal bins of about 2,500 each
    # (a standard deviation of 47), reaching both ends.
    counts, _ = numpy.histogram(coordinates, bins=10, range=(LOW, HIGH))
    assert all(abs(count - 2500) < 250 for count in counts), counts
    assert coordinates.min() < LOW + 0.1 and coordinates.max() > HIGH - 0.1
    # Independent draws: no correlation between consecutive coordinates or points.
    for lag in (1, 5):
        assert abs(numpy.corrcoef(coordinates[:-lag], coordinates[lag:])[0, 1]) < 0.03
    # Independent of the values found: other values, the same points.
    others, _ = random_search(tmp_path / "b", monkeypatch, arguments,
                              lambda p: -sphere(p) + p[:, 0] ** 3)
    assert all((a == b).all() for a, b in zip(others.batches, batches))
    # Each record: the least value of every point so far, and the evaluations so far.
    seen = numpy.minimum.accumulate([sphere(batch).min() for batch in batches])
    assert [record for _, record in records] == \
        [[fixed6(best), str(50 * (i + 1))] for i, best in enumerate(seen)]
    # Another seed draws other points; the same seed the same log.
    again, _ = random_search(tmp_path / "c", monkeypatch, arguments)
    assert all((a == b).all() for a, b in zip(again.batches, batches))
    assert (tmp_path / "c" / "output_RANDOM.txt").read_bytes() == \
        (tmp_path / "a" / "output_RANDOM.txt").read_bytes()
    arguments[6] = 12
    other_seed, _ = random_search(tmp_path / "d", monkeypatch, arguments)
    assert not (other_seed.batches[0] == batches[0]).any()


@pytest.mark.parametrize("population, iterations, runs, budget, sizes", [
    (7, 30, 1, 200, [7] * 28 + [4]),  # the last draw cut to the 4 evaluations left
    (7, 30, 1, 196, [7] * 28),  # the budget reached by a whole draw
    (7, 30, 1, 197, [7] * 28 + [1]),
    (7, 3, 1, 1000, [7] * 4),  # iterations end the run first
    (7, 3, 1, 7, [7]),  # the initial draw spends all
    (7, 3, 1, 5, [5]),  # less than a population: only that many points
    (4, 2, 2, None, [4] * 3 * 2),  # no budget; every run starts counting from 0
])
def test_random_search_spends_the_budget_and_no_more(tmp_path, monkeypatch, population,
                                                     iterations, runs, budget, sizes):
    arguments = [1, 3, population, iterations, runs, "seed", 3]
    if budget is not None:
        arguments += ["maxfevals", budget]
    suite, records = random_search(tmp_path, monkeypatch, arguments)
    assert [len(batch) for batch in suite.batches] == sizes
    per_run = len(sizes) // runs
    assert [run for run, _ in records] == [run for run in range(runs) for _ in range(per_run)]
    spent = [sum(sizes[:i + 1]) for i in range(per_run)]
    assert [int(record[1]) for _, record in records] == spent * runs


def de(tmp_path, monkeypatch, arguments, function=sphere):
    return run_example("differential_evolution.py", arguments, function, tmp_path,
                       monkeypatch)


def replay(batches, values_of):
    """Checks every generation's trials against DE/rand/1/bin on the population the rules
    give, and applies the greedy selection (a trial replaces its target when not worse).
    Returns per trial (coordinates where its mutant differs from the target, those of them
    taken from the mutant, whether the mutant's base was the best of the population), and
    the least value after each generation."""
    import numpy
    population = batches[0].copy()
    values = values_of(population)
    n, d = population.shape
    triples = numpy.array([(a, b, c) for a in range(n) for b in range(n) for c in range(n)
                           if len({a, b, c}) == 3])
    trials, least = [], [values.min()]
    for batch in batches[1:]:
        assert len(batch) == n or batch is batches[-1]
        for i, trial in enumerate(batch):
            assert ((LOW <= trial) & (trial <= HIGH)).all(), trial
            others = triples[(triples != i).all(axis=1)]
            a, b, c = others.T
            mutants = numpy.clip(population[a] + F * (population[b] - population[c]),
                                 LOW, HIGH)
            # Each coordinate the target's own or the mutant's, the mutant's once at least.
            own = trial == population[i]
            fits = ((trial == mutants) | own).all(axis=1) & (trial == mutants).any(axis=1)
            assert fits.any(), (i, trial, population)
            base = int(a[fits][0])
            offered = mutants[fits][0] != population[i]
            taken = int((offered & (trial == mutants[fits][0])).sum())
            trials.append((int(offered.sum()), taken,
                           fits.sum() == 1 and base == int(values.argmin())))
        batch_values = values_of(batch)
        better = batch_values <= values[:len(batch)]
        population[:len(batch)][better] = batch[better]
        values[:len(batch)][better] = batch_values[better]
        least.append(values.min())
    return trials, least


def test_de_mutates_crosses_and_selects_as_de_rand_1_bin(tmp_path, monkeypatch):
    import numpy
    suite, records = de(tmp_path, monkeypatch, [1, 4, 6, 150, 1, "seed", 5])
    batches = suite.batches
    assert [len(batch) for batch in batches] == [6] * 151
    first = batches[0]
    assert ((LOW <= first) & (first < HIGH)).all() and len(numpy.unique(first)) == first.size
    trials, least = replay(batches, sphere)
    # Each record: the least value of the population, which selection never makes worse.
    assert [record for _, record in records] == \
        [[fixed6(value), str(6 * (i + 1))] for i, value in enumerate(least)]
    assert all(b <= a for a, b in zip(least, least[1:]))
    # Binomial crossover: a coordinate comes from the mutant with probability CR, or as the
    # one coordinate drawn for it: CR + (1 - CR) / D = 0.925 here.
    share = sum(taken for _, taken, _ in trials) / sum(offered for offered, _, _ in trials)
    assert abs(share - (CR + (1 - CR) / 4)) < 0.02, share
    # The base vector is drawn at random, not the best one (DE/best/1): about 1 in 6.
    assert sum(best for _, _, best in trials) / len(trials) < 0.35


def test_de_takes_one_coordinate_of_the_mutant_at_least(tmp_path, monkeypatch):
    # At D = 1 a crossover without the drawn coordinate would keep the target in 1 of 10.
    suite, _ = de(tmp_path, monkeypatch, [1, 1, 5, 60, 1, "seed", 9])
    trials, _ = replay(suite.batches, sphere)
    assert all(taken == offered for offered, taken, _ in trials)
    # Not vacuous: of the 300 mutants, 100 or more differ from their targets (equal ones come
    # from duplicates the population takes on as it converges), of which a crossover without
    # the drawn coordinate would have kept about 10 as they were.
    assert sum(offered for offered, _, _ in trials) >= 100


def test_de_puts_trials_beyond_the_bounds_back_on_them(tmp_path, monkeypatch):
    import numpy

    def towards_the_corner(points):
        return -points.sum(axis=1)
    suite, _ = de(tmp_path, monkeypatch, [1, 3, 8, 40, 1, "seed", 2], towards_the_corner)
    replay(suite.batches, towards_the_corner)  # mutants are clipped there
    trials = numpy.concatenate(suite.batches[1:])
    assert trials.max() == HIGH and (trials == HIGH).sum() > 20  # not vacuous: many clipped


def test_de_takes_a_trial_as_good_as_its_target(tmp_path, monkeypatch):
    # With every value equal every trial replaces its target: the next generation's trials
    # are built on them (replay's check would fail on targets kept).
    import numpy

    def flat(points):
        return numpy.zeros(len(points))
    suite, records = de(tmp_path, monkeypatch, [2, 3, 5, 30, 1, "seed", 4], flat)
    replay(suite.batches, flat)
    assert {record[0] for _, record in records} == {"0.000000"}


@pytest.mark.parametrize("budget, sizes", [
    (22, [5, 5, 5, 5, 2]),  # only the first two trials of the last generation
    (20, [5, 5, 5, 5]),
    (5, [5]),
])
def test_de_evaluates_only_the_trials_the_budget_has_left(tmp_path, monkeypatch, budget,
                                                          sizes):
    suite, records = de(tmp_path, monkeypatch,
                        [1, 3, 5, 9, 1, "maxfevals", budget, "seed", 8, "gbestcf", "fevals"])
    assert [len(batch) for batch in suite.batches] == sizes
    replay(suite.batches, sphere)  # the targets left untried are kept
    assert [int(record[1]) for _, record in records] == \
        [sum(sizes[:i + 1]) for i in range(len(sizes))]


@pytest.mark.parametrize("population, refused", [(3, True), (4, False)])
def test_de_needs_three_others_for_each_target(tmp_path, monkeypatch, population, refused):
    arguments = [1, 2, population, 5, 1, "seed", 1]
    if refused:
        with pytest.raises(SystemExit, match="DE/rand/1 needs a population of at least 4"):
            de(tmp_path, monkeypatch, arguments)
        return
    suite, _ = de(tmp_path, monkeypatch, arguments)
    trials, _ = replay(suite.batches, sphere)
    assert len(trials) == 4 * 5


def readme_table():
    """The README's table of the example campaign: function number -> the cells by program."""
    with open(os.path.join(REPO, "README.md"), encoding="utf-8") as source:
        text = source.read()
    start = text.index("| function | osprey | kestrel | heron | random | de |")
    lines = text[start:].splitlines()
    header = [cell.strip() for cell in lines[0].strip("|").split("|")]
    table = {}
    for line in lines[2:]:
        if not line.startswith("| f"):
            break
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        table[int(re.match(r"f(\d+)", cells[0]).group(1))] = dict(zip(header[1:], cells[1:]))
    return table


def test_the_example_campaign_runs_as_the_readme_says(tmp_path, bin_dir):
    # The file as it is, from a copy of examples/ beside a build/bin, as from the checkout.
    shutil.copytree(EXAMPLES, tmp_path / "examples")
    (tmp_path / "build").mkdir()
    os.symlink(bin_dir, tmp_path / "build" / "bin")
    python = os.path.dirname(sys.executable)  # its python3 has numpy
    env = {**os.environ, "PYTHONPATH": build_package(bin_dir),
           "PATH": python + os.pathsep + os.environ.get("PATH", "")}
    result = run_cli([sys.executable, os.path.join(REPO, "aviary")], "campaign",
                     str(tmp_path / "examples" / "compare.toml"), "-j", "3", env=env,
                     timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "plan: 45 jobs (5 programs × 3 tests × 1 dimension × 3 runs)" in result.stdout
    rows = manifest(tmp_path / "run" / "compare")
    assert len(rows) == 45 and {row["state"] for row in rows} == {"done"}
    assert {row["fevals"] for row in rows} == {"100000"}
    # The README's means of the random search are those of this campaign. (Its points do not
    # depend on the values, so a value one unit in the last place apart, as another processor's
    # C library may give, cannot change them; the others' runs branch on comparisons.)
    table = readme_table()
    assert sorted(table) == [1, 7, 15]
    for program in ("random",):
        for test, cells in table.items():
            errors = [float(row["final_error"]) for row in rows
                      if row["program"] == program and row["test"] == str(test)]
            assert cells[program].split()[0].strip("*") == f"{statistics.mean(errors):.2e}", \
                (program, test)


@pytest.mark.parametrize("script", ["random_search.py", "differential_evolution.py"])
@pytest.mark.parametrize("items", [["gbestcf"], ["fevals", "gbestcf"], ["gbestcf", "fevals"]])
def test_the_examples_log_the_items_asked_for_in_their_order(tmp_path, monkeypatch, script,
                                                             items):
    suite, records = run_example(script, [1, 2, 4, 3, 1, "seed", 6] + items, sphere, tmp_path,
                                 monkeypatch)
    spent = [sum(len(batch) for batch in suite.batches[:i + 1])
             for i in range(len(suite.batches))]
    least = [min(sphere(batch).min() for batch in suite.batches[:i + 1])
             for i in range(len(suite.batches))]
    values = {"gbestcf": [fixed6(value) for value in least], "fevals": [str(n) for n in spent]}
    assert [record for _, record in records] == \
        [[values[item][i] for item in items] for i in range(len(spent))]
