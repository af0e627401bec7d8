"""A synthetic campaign directory: the layout, manifest and logs of a campaign, with made-up
but plausible error curves, for trying out and timing reports without running the programs.

    PYTHONPATH=tools python3 -m aviary.synthetic DIR [--runs 51] [--iterations 100] ...
"""

import argparse
import csv
import json
import os
import random

from .campaign import MANIFEST_COLUMNS
from .programs import PROGRAMS

# How fast each program's error falls per iteration (a made-up difference to find).
RATE = {"osprey": 0.93, "kestrel": 0.90, "heron": 0.95}


def log_text(program, test, population, iterations, rng, fevals=True):
    """One run's log with the items gbestcf (and fevals), errors falling in random steps."""
    error = 10 ** rng.uniform(2, 8)
    solved = test in (1, 2)  # these reach errors below 1e-8, which count as 0
    count = population
    lines = ["{"]
    for record in range(iterations + 1):
        if record:
            if rng.random() < 0.6:
                error *= RATE[program] * rng.uniform(0.3, 1.0) if solved else \
                    1 - (1 - RATE[program]) * rng.uniform(0, 1) / (1 + record / 20)
            count += population
            if program == "heron" and rng.random() < 0.2:
                count += 5  # a guidance rebuild's extra evaluations
        item = f"{{{100 * test + error:f}}}\n"
        if fevals:
            item += f",{{{count}}}\n"
        lines.append("{" + item + ("}\n" if record == iterations else "},\n"))
    lines.append("}\n")
    return "".join(lines)


def write_campaign(directory, programs=("osprey", "kestrel", "heron"), tests=range(1, 16),
                   dimensions=(10, 30, 50, 100), runs=51, iterations=100, population=20,
                   seed=1, fevals=True, finals=None):
    """Writes the campaign; `finals` maps (program, test, D, run) to a fixed final error
    instead of a random curve (a run of two records: 1e6, then that error)."""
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
                    args = [str(test), str(dimension), str(population), str(iterations), "1",
                            "seed", str(job_seed)] + log
                    key = (program, test, dimension, run)
                    if finals is not None and key in finals:
                        values = [1e6, finals[key]]
                        text = "{" + "".join(
                            "{" + f"{{{100 * test + v:f}}}\n"
                            + (f",{{{population * (i + 1)}}}\n" if fevals else "")
                            + ("}\n" if i == len(values) - 1 else "},\n")
                            for i, v in enumerate(values)) + "}\n"
                    else:
                        text = log_text(program, test, population, iterations, rng, fevals)
                    with open(os.path.join(path, PROGRAMS[program]["log_file"]), "w") as out:
                        out.write(text)
                    with open(os.path.join(path, "done.json"), "w") as out:
                        json.dump({"identity": {"program": program, "args": args},
                                   "exit_status": 0}, out)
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory")
    parser.add_argument("--programs", default="osprey,kestrel,heron")
    parser.add_argument("--tests", type=int, default=15, help="tests 1..T")
    parser.add_argument("--dimensions", default="10,30,50,100")
    parser.add_argument("--runs", type=int, default=51)
    parser.add_argument("--iterations", type=int, default=100)
    parser.add_argument("--population", type=int, default=20)
    parser.add_argument("--no-fevals", action="store_true")
    args = parser.parse_args()
    rows = write_campaign(args.directory, args.programs.split(","), range(1, args.tests + 1),
                          [int(d) for d in args.dimensions.split(",")], args.runs,
                          args.iterations, args.population, fevals=not args.no_fevals)
    print(f"{len(rows)} jobs written to {args.directory}")


if __name__ == "__main__":
    main()
