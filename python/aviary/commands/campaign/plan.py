"""What a campaign will spend: evaluations, log size on disk, a rough duration per job (to start
the longest first), and the plan printed before anything runs.

`osprey` and `kestrel` spend N evaluations per iteration after an initialisation of N, so
their counts are exact. `heron` spends N(M + 2) on its initialisation, N per iteration, and
M + 1 more for each guidance-vector rebuild, which depend on the run; its counts are given as
at least that, and estimated with the share of particle steps that rebuild.
"""

import math
from dataclasses import dataclass

from ..programs import initial_evaluations, matrix_rows
from .runner import clock

# Share of heron's particle steps that rebuild a guidance vector (at the default g = 5 it
# was 8-15 % in measured runs), used for estimates only.
REBUILD_SHARE = 0.1

# Rough cost in ns of one evaluation of each test per coordinate, from the suite benchmark
# (build/bin/suite_bench) at D = 30; only the order of jobs depends on it.
EVALUATION_NS = {1: 4.5, 2: 4.4, 3: 20, 4: 20, 5: 33, 6: 22, 7: 197, 8: 16, 9: 67, 10: 271,
                 11: 815, 12: 141, 13: 172, 14: 180, 15: 850}
MOVE_NS = 3  # moving one coordinate of one particle
WRITE_NS = 3  # writing one byte of the log

BLOCK = 4096  # a file's size on disk is a whole number of blocks

# Characters of a real printed as "%f" with its separator: a coordinate in [-100, 100], and
# a fitness value, which is larger.
COORDINATE = 10.5
FITNESS = 13


def _item_bytes(item, population, dimension, options):
    """About how many bytes a log item takes in one record."""
    matrix = population * (dimension * COORDINATE + 3) + 4
    sizes = {
        "pop": matrix, "pbest": matrix, "gvector": matrix,
        "popcf": population * FITNESS + 4, "pbestcf": population * FITNESS + 4,
        "gbest": dimension * COORDINATE + 4, "gbestcf": FITNESS + 4, "fevals": 12,
        "dir": 12, "diversity": 12, "stagnation": population * 2 + 4,
        "poptresholds": population * 2 + 4, "popbehaviors": population * 6 + 4,
        "succescounter": int(dict(options).get("k", 10)) * 15 + 4,
        "matrixl": matrix_rows(dimension) * (2 * dimension + 3) + 4,
    }
    return sizes[item]


def record_bytes(campaign, program, dimension):
    settings = campaign.settings[program]
    return 4 + sum(_item_bytes(item, settings.population, dimension, settings.options)
                   for item in settings.log)


@dataclass
class Spend:
    """What one job of a program at D spends: `least` evaluations for sure (exact for osprey
    and kestrel), `most` at most (None: no bound known), `expected` and `records` estimated."""
    least: int
    most: object
    expected: float
    records: float


def spend(campaign, program, dimension):
    population = campaign.settings[program].population
    iterations = campaign.iterations(program, dimension)
    initial = initial_evaluations(program, population, dimension)
    per_iteration = population
    if program == "heron":
        per_iteration *= 1 + REBUILD_SHARE * (matrix_rows(dimension) + 1)
    least = initial + population * iterations
    # Only osprey's and kestrel's counts are known exactly; a program of one's own is bounded
    # by the budget, which it must be given.
    most = least if program in ("osprey", "kestrel") else None
    expected = initial + per_iteration * iterations
    records = iterations + 1
    budget = campaign.maxfevals(dimension)
    if budget is not None:
        least, expected = min(least, budget), min(expected, budget)
        most = budget if most is None else min(most, budget)
        records = 1 + min(iterations, max(0, math.ceil((budget - initial) / per_iteration)))
    return Spend(least, most, expected, records)


def cost_ns(campaign, program, test, dimension):
    """A rough duration of one job, to start the longest first."""
    use = spend(campaign, program, dimension)
    return (use.expected * dimension * (EVALUATION_NS[test] + MOVE_NS)
            + use.records * record_bytes(campaign, program, dimension) * WRITE_NS)


def processor_seconds(campaign):
    """The estimated processor time of every job of the campaign, from cost_ns."""
    return campaign.runs * sum(cost_ns(campaign, p, t, d) for p in campaign.programs
                               for t in campaign.tests for d in campaign.dimensions) / 1e9


def log_bytes_on_disk(campaign, program, dimension):
    size = spend(campaign, program, dimension).records * record_bytes(campaign, program,
                                                                      dimension) + 3
    return math.ceil(size / BLOCK) * BLOCK


def size_text(size):
    """The size in the largest unit whose figure, as printed, stays below 1024 (1048575 bytes
    are 1.0 MiB, not 1024.0 KiB)."""
    for unit in ("bytes", "KiB", "MiB", "GiB", "TiB"):
        shown = f"{size:.0f}" if unit == "bytes" else f"{size:.1f}"
        if float(shown) < 1024 or unit == "TiB":
            return f"{shown} {unit}"
        size /= 1024


def _count(number, word):
    return f"{number} {word}{'' if number == 1 else 's'}"


def describe(campaign, jobs_count):
    """The plan, printed before anything runs, with a warning where the report would
    compare programs that spent unequal evaluations."""
    cells = len(campaign.tests) * campaign.runs
    lines = [f"plan: {_count(jobs_count, 'job')} "
             f"({_count(len(campaign.programs), 'program')} × "
             f"{_count(len(campaign.tests), 'test')} × "
             f"{_count(len(campaign.dimensions), 'dimension')} × "
             f"{_count(campaign.runs, 'run')})"]
    uses = {(p, d): spend(campaign, p, d) for p in campaign.programs
            for d in campaign.dimensions}
    disk = sum(log_bytes_on_disk(campaign, p, d) * cells for p, d in uses)
    if campaign.budget is not None:
        most = sum(use.most for use in uses.values()) * cells
        per_job = ", ".join(f"{campaign.maxfevals(d):,} at D = {d}" for d in campaign.dimensions)
        lines.append(f"  evaluations: at most {most:,} (budget {campaign.budget.text}: "
                     f"{per_job} per job)")
    else:
        exact = [p for p in campaign.programs if p != "heron"]
        parts = []
        if exact:
            total = sum(uses[p, d].least for p in exact for d in campaign.dimensions) * cells
            parts.append(f"{total:,} for {', '.join(exact)}")
        if "heron" in campaign.programs:
            total = sum(uses["heron", d].least for d in campaign.dimensions) * cells
            parts.append(f"at least {total:,} for heron (plus M + 1 for every guidance-vector "
                         "rebuild)")
        lines.append(f"  evaluations: {'; '.join(parts)}")
    lines.append(f"  logs: about {size_text(disk)} on disk")
    lines.append(f"  processor time: about {clock(processor_seconds(campaign))} (a rough "
                 "estimate from each function's cost per evaluation; divide by the jobs run "
                 "at once)")
    lines += [f"note: {line}" for line in _short_of_budget(campaign, uses)]
    lines += [f"note: {line}" for line in _cut_schedules(campaign, uses)]
    warning = _unequal_budgets(campaign, uses)
    if warning:
        lines.append(f"warning: {warning}")
    return "\n".join(lines) + "\n"


def _short_of_budget(campaign, uses):
    if campaign.budget is None:
        return []
    notes = []
    for (program, dimension), use in uses.items():
        budget = campaign.maxfevals(dimension)
        if use.most is not None and use.most < budget:
            settings = campaign.settings[program]
            notes.append(f"{program} at D = {dimension} spends {use.most:,} evaluations in its "
                         f"{campaign.iterations(program, dimension)} iterations of "
                         f"{settings.population} particles, below the budget of {budget:,}: "
                         "its runs end at their last iteration")
    return notes


def _cut_schedules(campaign, uses):
    """heron with a budget: its inertia weight is scheduled over the iterations it is given
    (by default those the budget would last at one evaluation per particle), but its
    guidance-vector rebuilds spend the budget in fewer, so the schedule is cut short."""
    if campaign.budget is None or "heron" not in campaign.programs:
        return []
    notes = []
    for dimension in campaign.dimensions:
        given = campaign.iterations("heron", dimension)
        reached = uses["heron", dimension].records - 1
        if reached < given:
            chosen = "it is given" if campaign.settings["heron"].iterations is not None else \
                "the budget gives at one evaluation per particle per iteration"
            notes.append(
                f"heron at D = {dimension} has its inertia weight scheduled over {given} "
                f"iterations ({chosen}), but its guidance-vector rebuilds (M + 1 evaluations "
                f"each) spend the budget in an estimated {reached:.0f}, about "
                f"{reached / given:.0%} of the schedule, so its weight ends far from its end "
                "value; [heron] iterations sets the iterations the schedule is planned for")
    return notes


def _unequal_budgets(campaign, uses):
    if campaign.budget is not None or len(campaign.programs) < 2:
        return None
    unequal = any(len({uses[p, d].least for p in campaign.programs}) > 1
                  or "heron" in campaign.programs for d in campaign.dimensions)
    if not unequal:
        return None
    counts = "; ".join(
        f"{p} {'at least ' if p == 'heron' else ''}{uses[p, d].least:,}"
        + (f" at D = {d}" if len(campaign.dimensions) > 1 else "")
        for d in campaign.dimensions for p in campaign.programs)
    heron = (" heron spends M + 1 more evaluations for every guidance-vector rebuild, so at "
             "equal iterations it spends more than the others (2 to 6 times as many in "
             "measured runs)." if "heron" in campaign.programs else "")
    return (f"without a budget the programs spend different numbers of evaluations per job "
            f"({counts}), and the report will compare unequal budgets.{heron} Give e.g. "
            "budget = \"10000*D\" to compare them at equal evaluations.")
