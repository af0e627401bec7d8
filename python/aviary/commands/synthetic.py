"""A synthetic campaign directory: the layout, manifest and logs of a campaign, with made-up
but plausible error curves, for trying out and timing reports without running the programs.

    cd python && python3 -m aviary.commands.synthetic DIR [--runs 51] [--iterations 100] ...
"""

import argparse
import csv
import hashlib
import json
import os
import random
from collections.abc import Callable, Iterable, Mapping

from .campaign import MANIFEST_COLUMNS

# A run's records as (error, evaluations so far).
Records = list[tuple[float, int]]

# How fast each program's error falls per iteration (a made-up difference to find).
RATE = {"osprey": 0.93, "kestrel": 0.90, "heron": 0.95}
# The made-up jobs' logs, named as the programs name theirs; each done.json records its name
# and items, as the campaign's do, so that a report reads them without asking a program.
LOG_FILES = {"osprey": "output_ARPSO.txt", "kestrel": "output_HPSO.txt",
             "heron": "output_OLPSO.txt"}


def log_text(program: str, test: int, population: int, iterations: int, rng: random.Random,
             fevals: bool = True, budget: int | None = None) -> str:
    """One run's log with the items gbestcf (and fevals), errors falling in random steps. With
    a budget the run ends as the programs end it: at the record after which its evaluations
    reach the budget, the last iteration cut short."""
    error = 10 ** rng.uniform(2, 8)
    solved = test in (1, 2)  # these reach errors below 1e-8, which count as 0
    count = population
    records = [(error, count)]
    for record in range(1, iterations + 1):
        if budget is not None and count >= budget:
            break
        if rng.random() < 0.6:
            error *= RATE[program] * rng.uniform(0.3, 1.0) if solved else \
                1 - (1 - RATE[program]) * rng.uniform(0, 1) / (1 + record / 20)
        count += population
        if program == "heron" and rng.random() < 0.2:
            count += 5  # a guidance rebuild's extra evaluations
        if budget is not None:
            count = min(count, budget)
        records.append((error, count))
    return run_text(test, records, fevals)


def run_text(test: int, records: Records, fevals: bool = True) -> str:
    """The log of one run whose records hold (error, evaluations so far)."""
    lines = ["{"]
    for i, (error, count) in enumerate(records):
        item = f"{{{100 * test + error:f}}}\n"
        if fevals:
            item += f",{{{count}}}\n"
        lines.append("{" + item + ("}\n" if i == len(records) - 1 else "},\n"))
    lines.append("}\n")
    return "".join(lines)


def write_campaign(directory: str, programs: Iterable[str] = ("osprey", "kestrel", "heron"),
                   tests: Iterable[int] = range(1, 16),
                   dimensions: Iterable[int] = (10, 30, 50, 100), runs: int = 51,
                   iterations: int = 100, population: int = 20, seed: int = 1,
                   fevals: bool = True,
                   finals: Mapping[tuple[str, int, int, int], float | Records] | None = None,
                   budget: Callable[[int], int] | None = None) -> list[dict[str, object]]:
    """Writes the campaign; `finals` maps (program, test, D, run) to a fixed final error
    instead of a random curve (a run of two records: 1e6, then that error), or to the list
    of (error, evaluations) of its records. `budget` maps D to the jobs' maxfevals."""
    rows = []
    log = ["gbestcf", "fevals"] if fevals else ["gbestcf"]
    for program in programs:
        for test in tests:
            for dimension in dimensions:
                for run in range(runs):
                    job_id = f"{program}-f{test}-D{dimension}-r{run}"
                    workdir = os.path.join("jobs", program, f"f{test}_D{dimension}", f"r{run}")
                    path = os.path.join(directory, workdir)
                    os.makedirs(path, exist_ok=True)
                    rng = random.Random(f"{seed}:{job_id}")
                    job_seed = rng.getrandbits(32)
                    maxfevals = None if budget is None else budget(dimension)
                    args = [str(test), str(dimension), str(population), str(iterations), "1"]
                    if maxfevals is not None:
                        args += ["maxfevals", str(maxfevals)]
                    args += ["seed", str(job_seed)] + log
                    key = (program, test, dimension, run)
                    if finals is not None and key in finals:
                        given = finals[key]
                        records: Records = given if isinstance(given, list) else \
                            [(1e6, population), (given, 2 * population)]
                        text = run_text(test, records, fevals)
                    else:
                        text = log_text(program, test, population, iterations, rng, fevals,
                                        maxfevals)
                    data = text.encode("ascii")
                    with open(os.path.join(path, LOG_FILES[program]), "wb") as out:
                        out.write(data)
                    with open(os.path.join(path, "done.json"), "w") as out:
                        json.dump({"identity": {"program": program, "args": args},
                                   "exit_status": 0, "log_size": len(data),
                                   "log_sha256": hashlib.sha256(data).hexdigest(),
                                   "log_file": LOG_FILES[program], "log_items": log}, out)
                    rows.append({"id": job_id, "program": program, "test": test,
                                 "dimension": dimension, "run": run, "seed": job_seed,
                                 "state": "done", "exit_status": 0, "duration_s": 0.0,
                                 "final_error": "", "fevals": "", "workdir": workdir,
                                 "command": " ".join([f"bin/{program}"] + args)})
    with open(os.path.join(directory, "jobs.csv"), "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=MANIFEST_COLUMNS)
        writer.writeheader()
        writer.writerows(rows)
    return rows


def main() -> None:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("directory")
    parser.add_argument("--programs", default="osprey,kestrel,heron")
    parser.add_argument("--tests", type=int, default=15, help="tests 1..T")
    parser.add_argument("--dimensions", default="10,30,50,100")
    parser.add_argument("--runs", type=int, default=51)
    parser.add_argument("--iterations", type=int, default=100)
    parser.add_argument("--population", type=int, default=20)
    parser.add_argument("--no-fevals", action="store_true")
    parser.add_argument("--budget", type=int, metavar="B",
                        help="maxfevals B·D on every job (evaluations per dimension)")
    args = parser.parse_args()
    budget = None if args.budget is None else (lambda dimension: args.budget * dimension)
    rows = write_campaign(args.directory, args.programs.split(","), range(1, args.tests + 1),
                          [int(d) for d in args.dimensions.split(",")], args.runs,
                          args.iterations, args.population, fevals=not args.no_fevals,
                          budget=budget)
    print(f"{len(rows)} jobs written to {args.directory}")


if __name__ == "__main__":
    main()
