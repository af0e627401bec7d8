"""What a campaign will spend: evaluations, log size on disk, a rough duration per job (to start
the longest first), and the plan printed before anything runs.

Each built-in program's costs are those its binary describes: an initialisation, the
evaluations of each iteration, and for a program whose particle steps may spend more (heron's
rebuild of a guidance vector, M + 1 evaluations) that cost, which depends on the run. A
program without such a cost spends exactly what the description says; one with it is counted
as at least that, and estimated with the share of particle steps that spend it.
"""

import math
from dataclasses import dataclass
from collections.abc import Callable
from typing import TYPE_CHECKING, Optional

from ..programs import Item, Program, formula_text
from .durations import duration_text
from .settings import Campaign

if TYPE_CHECKING:
    from .jobs import Job

# What a job of each program spends at each dimension, by (program, D).
Uses = dict[tuple[str, int], "Spend"]

# Share of particle steps that spend a program's extra cost (heron rebuilds a guidance vector
# in 8-15 % of them at the default g = 5 in measured runs), used for estimates only.
REBUILD_SHARE = 0.1

# Rough cost in ns of one evaluation of each test per coordinate, from the suite benchmark
# (build/bin/suite_bench) at D = 30; only the order of jobs depends on it.
EVALUATION_NS = {1: 4.5, 2: 4.4, 3: 20, 4: 20, 5: 33, 6: 22, 7: 197, 8: 16, 9: 67, 10: 271,
                 11: 815, 12: 141, 13: 172, 14: 180, 15: 850}
MOVE_NS = 3  # moving one coordinate of one particle
WRITE_NS = 3  # writing one byte of the log

BLOCK = 4096  # a file's size on disk is a whole number of blocks

# Characters of a value with its separator, by what the values are: a real printed as "%f"
# (a coordinate in [-100, 100], a fitness value, which is larger, a scalar of the swarm), a
# small integer (a count or a level), a behaviour's name, an evaluation count.
VALUE_CHARACTERS = {"position": 10.5, "velocity": 10.5, "fitness": 13, "real": 8,
                    "integer": 2, "name": 6, "count": 8}
ROW = 3  # a row's braces and line end
LIST = 4  # an item's braces, line end and separator


def _item_bytes(program: Program, item: Item, population: int, dimension: int,
                options: dict[str, float]) -> float:
    """About how many bytes a log item takes in one record, from its shape as the program
    describes it."""
    columns = program.count(item.columns, population, dimension, options)
    row = columns * VALUE_CHARACTERS.get(item.values, 13)
    if item.rows is None:
        return row + LIST
    return program.count(item.rows, population, dimension, options) * (row + ROW) + LIST


def _given_options(options: list[tuple[str, str]]) -> dict[str, float]:
    """The integer options given, by keyword, as the sizes of items that follow them."""
    values: dict[str, float] = {}
    for keyword, text in options:
        try:
            values[keyword] = float(text)
        except ValueError:
            pass
    return values


def record_bytes(campaign: Campaign, program: str, dimension: int) -> float:
    settings = campaign.settings[program]
    described = campaign.described.get(program)
    if described is None:  # a program of one's own writes gbestcf and fevals, a value each
        kinds = {"gbestcf": "fitness", "fevals": "count"}
        return 4 + sum(VALUE_CHARACTERS[kinds.get(item, "fitness")] + LIST
                       for item in settings.log)
    given = _given_options(settings.options)
    return 4 + sum(_item_bytes(described, described.item(key), settings.population, dimension,
                               given)
                   for key in described.record_items(settings.log))


@dataclass
class Spend:
    """What one job of a program at D spends: `least` evaluations for sure (exact for osprey
    and kestrel), `most` at most (None: no bound known), `expected` and `records` estimated."""
    least: int
    most: int | None
    expected: float
    records: int


def _rebuild(campaign: Campaign, program: str, dimension: int) -> Optional[int]:
    described = campaign.described.get(program)
    return None if described is None else described.rebuild_evaluations(dimension)


def spend(campaign: Campaign, program: str, dimension: int) -> Spend:
    population = campaign.settings[program].population
    iterations = campaign.iterations(program, dimension)
    initial = campaign.initial_evaluations(program, dimension)
    described = campaign.described.get(program)
    per_iteration = (described.count(described.iteration, population, dimension)
                     if described else population)
    least = initial + per_iteration * iterations
    rebuild = _rebuild(campaign, program, dimension)
    expected_per_iteration: float = per_iteration
    if rebuild is not None:
        expected_per_iteration *= 1 + REBUILD_SHARE * rebuild
    # A described program without an extra cost is known exactly; a program of one's own is
    # bounded by the budget, which it must be given.
    most = least if described is not None and rebuild is None else None
    expected = initial + expected_per_iteration * iterations
    records = iterations + 1
    budget = campaign.maxfevals(dimension)
    if budget is not None:
        least, expected = min(least, budget), min(expected, budget)
        most = budget if most is None else min(most, budget)
        records = 1 + min(iterations,
                          max(0, math.ceil((budget - initial) / expected_per_iteration)))
    return Spend(least, most, expected, records)


def evaluations_ns(evaluations: float, test: int, dimension: int) -> float:
    """A rough duration of so many evaluations of a test at D, with the particles' moves."""
    return evaluations * dimension * (EVALUATION_NS[test] + MOVE_NS)


def cost_ns(campaign: Campaign, program: str, test: int, dimension: int) -> float:
    """A rough duration of one job, to start the longest first."""
    use = spend(campaign, program, dimension)
    return (evaluations_ns(use.expected, test, dimension)
            + use.records * record_bytes(campaign, program, dimension) * WRITE_NS)


def job_costs(campaign: Campaign) -> Callable[["Job"], float]:
    """cost_ns of a job, computed once per (program, test, D) however many jobs share it."""
    costs: dict[tuple[str, int, int], float] = {}

    def cost(job: "Job") -> float:
        key = job.program, job.test, job.dimension
        if key not in costs:
            costs[key] = cost_ns(campaign, *key)
        return costs[key]
    return cost


def processor_seconds(campaign: Campaign) -> float:
    """The estimated processor time of every job of the campaign, from cost_ns."""
    return campaign.runs * sum(cost_ns(campaign, p, t, d) for p in campaign.programs
                               for t in campaign.tests for d in campaign.dimensions) / 1e9


def log_bytes_on_disk(campaign: Campaign, program: str, dimension: int) -> int:
    size = spend(campaign, program, dimension).records * record_bytes(campaign, program,
                                                                      dimension) + 3
    return math.ceil(size / BLOCK) * BLOCK


def size_text(size: float) -> str:
    """The size in the largest unit whose figure, as printed, stays below 1024 (1048575 bytes
    are 1.0 MiB, not 1024.0 KiB)."""
    for unit in ("bytes", "KiB", "MiB", "GiB"):
        shown = f"{size:.0f}" if unit == "bytes" else f"{size:.1f}"
        if float(shown) < 1024:
            return f"{shown} {unit}"
        size /= 1024
    return f"{size:.1f} TiB"


def _count(number: int, word: str) -> str:
    return f"{number} {word}{'' if number == 1 else 's'}"


def describe(campaign: Campaign, jobs_count: int) -> str:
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
        most = 0
        for use in uses.values():
            assert use.most is not None, "a budget bounds what every job spends"
            most += use.most * cells
        per_job = ", ".join(f"{campaign.maxfevals(d):,} at D = {d}" for d in campaign.dimensions)
        lines.append(f"  evaluations: at most {most:,} (budget {campaign.budget.text}: "
                     f"{per_job} per job)")
    else:
        exact = [p for p in campaign.programs if not _extra(campaign, p)]
        parts = []
        if exact:
            total = sum(uses[p, d].least for p in exact for d in campaign.dimensions) * cells
            parts.append(f"{total:,} for {', '.join(exact)}")
        for program in campaign.programs:
            if _extra(campaign, program):
                total = sum(uses[program, d].least for d in campaign.dimensions) * cells
                parts.append(f"at least {total:,} for {program} (plus "
                             f"{_extra(campaign, program)} for every "
                             f"{_rebuild_name(campaign, program)})")
        lines.append(f"  evaluations: {'; '.join(parts)}")
    lines.append(f"  logs: about {size_text(disk)} on disk")
    lines.append(f"  processor time: about {duration_text(processor_seconds(campaign))} (a rough "
                 "estimate from each function's cost per evaluation; divide by the jobs run "
                 "at once)")
    lines += [f"note: {line}" for line in _short_of_budget(campaign, uses)]
    lines += [f"note: {line}" for line in _cut_schedules(campaign, uses)]
    warning = _unequal_budgets(campaign, uses)
    if warning:
        lines.append(f"warning: {warning}")
    return "\n".join(lines) + "\n"


def _extra(campaign: Campaign, program: str) -> str:
    """The formula of what a particle step of the program may spend besides ("M + 1"), or
    ""."""
    described = campaign.described.get(program)
    return "" if described is None or described.rebuild is None else \
        formula_text(described.rebuild)


def _rebuild_name(campaign: Campaign, program: str) -> str:
    """What the program's rebuild makes, as its description names it."""
    return campaign.described[program].rebuild_name


def _short_of_budget(campaign: Campaign, uses: Uses) -> list[str]:
    if campaign.budget is None:
        return []
    notes = []
    for (program, dimension), use in uses.items():
        budget = campaign.budget.at(dimension)
        if use.most is not None and use.most < budget:
            settings = campaign.settings[program]
            notes.append(f"{program} at D = {dimension} spends {use.most:,} evaluations in its "
                         f"{campaign.iterations(program, dimension)} iterations of "
                         f"{settings.population} particles, below the budget of {budget:,}: "
                         "its runs end at their last iteration")
    return notes


def _cut_schedules(campaign: Campaign, uses: Uses) -> list[str]:
    """A program with rebuilds (heron) under a budget: its inertia weight is scheduled over
    the iterations it is given (by default those the budget would last at one evaluation per
    particle), but its rebuilds spend the budget in fewer, so the schedule is cut short."""
    if campaign.budget is None:
        return []
    notes = []
    for program in campaign.programs:
        extra = _extra(campaign, program)
        if not extra:
            continue
        for dimension in campaign.dimensions:
            given = campaign.iterations(program, dimension)
            reached = uses[program, dimension].records - 1
            if reached < given:
                chosen = ("it is given" if campaign.settings[program].iterations is not None
                          else "the budget gives at one evaluation per particle per iteration")
                notes.append(
                    f"{program} at D = {dimension} has its inertia weight scheduled over "
                    f"{given} iterations ({chosen}), but its {_rebuild_name(campaign, program)}s "
                    f"({extra} evaluations each) spend the budget in an estimated "
                    f"{reached:.0f}, about {reached / given:.0%} of the schedule, so its weight "
                    f"ends far from its end value; [{program}] iterations sets the iterations "
                    "the schedule is planned for")
    return notes


def _unequal_budgets(campaign: Campaign, uses: Uses) -> str | None:
    if campaign.budget is not None or len(campaign.programs) < 2:
        return None
    rebuilding = [p for p in campaign.programs if _extra(campaign, p)]
    unequal = rebuilding or any(len({uses[p, d].least for p in campaign.programs}) > 1
                                for d in campaign.dimensions)
    if not unequal:
        return None
    counts = "; ".join(
        f"{p} {'at least ' if p in rebuilding else ''}{uses[p, d].least:,}"
        + (f" at D = {d}" if len(campaign.dimensions) > 1 else "")
        for d in campaign.dimensions for p in campaign.programs)
    heron = "".join(f" {p} spends {_extra(campaign, p)} more evaluations for every "
                    f"{_rebuild_name(campaign, p)}, so at equal iterations it spends more than "
                    "the others (heron 2 to 6 times as many in measured runs)."
                    for p in rebuilding)
    return (f"without a budget the programs spend different numbers of evaluations per job "
            f"({counts}), and the report will compare unequal budgets.{heron} Give e.g. "
            "budget = \"10000*D\" to compare them at equal evaluations.")
