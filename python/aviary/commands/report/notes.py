"""What the report says beside its numbers: the notes under the tables, the warnings at the
top of the page and the console (unequal evaluation counts, too few runs for a mark), and the
sentences on where and how the runs are compared."""

from . import stats
from .cells import Cell
from .counts import median_count
from .tables import SHORT

MARKS_NOTE = ("+ : significantly smaller errors than the reference (better); \u2212 : "
              "significantly larger (worse); \u2248 : no significant difference. Two-sided "
              "Wilcoxon rank-sum tests, Holm-corrected over all program pairs of each test "
              "and dimension, at level {alpha}.")
EFFECT_NOTE = ("A: Vargha\u2013Delaney effect size against the reference, the share of pairs "
               "of runs (one of each program) in which the program's error is the smaller, "
               "ties counted half: 0.5 no difference, 1 always smaller, 0 always larger.")
SHORT_NOTE = (f"{SHORT} : some runs had stopped before the budget (out of iterations), or, "
              "without a budget, stopped at the point of comparison while the other programs "
              "went on; their error there is that of their last record.")


def unequal_warning(cells: list[Cell]) -> str:
    """Where the programs spent unequal evaluations without a budget, or ""."""
    unequal = [c for c in cells if c.unequal]
    if not unequal:
        return ""
    named = ", ".join(f"f{c.test} D={c.dimension}" for c in unequal[:8])
    more = f" and {len(unequal) - 8} more" if len(unequal) > 8 else ""
    return (f"without a budget the programs spent evaluation counts differing by more "
            f"than 1 % in {len(unequal)} of {len(cells)} (test, D): {named}{more}. "
            "There they are compared at the largest count every run reached (column "
            f"'compared at'); {SHORT} marks the programs that stopped earlier.")


def power_warning(cells: list[Cell], alpha: float) -> str:
    """Where the run counts cannot give a mark: the cells whose smallest p after Holm's
    correction (see stats.smallest_holm_p) is not below alpha, and the runs per program
    that would be needed; or ""."""
    blocked = [c for c in cells if c.attainable is not None and not c.attainable < alpha]
    if not blocked:
        return ""
    # Programs compared: their run counts, the smallest p without and with ties.
    designs: dict[int, tuple[list[int], list[float], list[float]]] = {}
    for cell in blocked:
        sizes = [len(cell.compared_errors(p)) for p in cell.compared]
        # Both are None for the same cells: those that compare fewer than two programs.
        smallest, smallest_tied = cell.attainable, cell.attainable_tied
        assert smallest is not None and smallest_tied is not None
        design = designs.setdefault(len(sizes), ([], [], []))
        design[0].extend(sizes)
        design[1].append(smallest)
        design[2].append(smallest_tied)
    parts = []
    for programs, (sizes, attainable, tied) in designs.items():
        runs = str(min(sizes)) if min(sizes) == max(sizes) else \
            f"{min(sizes)} to {max(sizes)}"
        pairs = programs * (programs - 1) // 2
        needed = stats.runs_needed(programs, alpha)
        ties = "" if not min(tied) < alpha else (
            f" for runs of distinct errors (where the runs of each program tie, e.g. at "
            f"errors counted as 0, the normal approximation reaches {min(tied):.3g})")
        parts.append(f"with {runs} runs per program and Holm's correction over the {pairs} "
                     f"program pairs, the smallest corrected p a rank-sum test can reach is "
                     f"{min(attainable):.3g}{ties}" + (f" ({needed} runs per program would "
                                                       "be needed)" if needed else ""))
    where = "any (test, D)" if len(blocked) == len(cells) else \
        f"{len(blocked)} of {len(cells)} (test, D) (" + ", ".join(
            f"f{c.test} D={c.dimension}" for c in blocked[:8]) + \
        (f" and {len(blocked) - 8} more" if len(blocked) > 8 else "") + ")"
    return (f"no difference can be marked significant in {where}: " + "; ".join(parts)
            + f", not below \u03b1 = {alpha}. Every \u2248 there says only that the "
            "runs are too few; see the effect size A beside it.")


def method_notes(cells: list[Cell], alpha: float) -> list[str]:
    """Sentences on how the marks are made, for the page and the console."""
    sizes = sorted({len(c.compared) for c in cells if len(c.compared) > 1})
    if not sizes:
        return []
    pairs = " or ".join(str(k * (k - 1) // 2) for k in sizes)
    return [f"Marks: two-sided Wilcoxon rank-sum tests at level {alpha}, Holm's "
            f"correction over the family of the {pairs} program pairs of each (test, D), not "
            "across tests or dimensions. " + EFFECT_NOTE]


def schedule_notes(cells: list[Cell], dimensions: list[int], programs: list[str]) -> list[str]:
    """Programs whose runs ended before the iterations they were given (a budget reached
    first): their inertia-weight schedule, planned over the given iterations, was cut."""
    notes = []
    for dimension in dimensions:
        for program in programs:
            runs = [s for c in cells if c.dimension == dimension
                    for s in c.groups.get(program, [])]
            given = [s.job.iterations for s in runs]
            if not runs or None in given:
                continue
            planned = median_count([g for g in given if g is not None])
            reached = median_count([s.count - 1 for s in runs])
            if reached < planned:
                notes.append(
                    f"{program} at D = {dimension} reached a median {reached} of the "
                    f"{planned} iterations it was given (its budget ran out first), so its "
                    f"inertia weight, scheduled over {planned} iterations, went only "
                    f"{reached / planned:.0%} of the way to its end value; the campaign's "
                    f"[{program}] iterations set the iterations it is scheduled over.")
    return notes


def basis_notes(cells: list[Cell], dimensions: list[int], programs: list[str]) -> list[str]:
    """Sentences on where the runs are compared, for the page."""
    notes = []
    budgets = sorted({(c.dimension, c.budget) for c in cells
                      if c.budget is not None and c.basis == "fevals"})
    if budgets:
        by_d: dict[int, list[str]] = {}
        for dimension, budget in budgets:
            by_d.setdefault(dimension, []).append(str(budget))
        notes.append("Compared at the budget (maxfevals): " + "; ".join(
            f"D = {d}: {', '.join(b)}" for d, b in by_d.items()) + " evaluations.")
        short = sum(sum(c.short.values()) for c in cells if c.budget is not None)
        if short:
            notes.append(f"{short} runs ran out of iterations before their budget: their "
                         f"error at the budget is their last one ({SHORT} in the tables).")
    if any(c.mixed_budgets for c in cells):
        notes.append("Some (test, D) mix jobs of different budgets or with none: there no "
                     "budget is taken.")
    if any(c.basis == "iterations" for c in cells):
        notes.append("Some logs hold no fevals: those runs are compared at their last "
                     "records, whatever evaluations they spent, and tabled by iterations.")
    return notes + schedule_notes(cells, dimensions, programs)
