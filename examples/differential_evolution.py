#!/usr/bin/env python3
"""Plain differential evolution (DE/rand/1/bin, F = 0.5, CR = 0.9) on [-100, 100]^D, with
trial points beyond the bounds put back on them. A program for aviary campaigns (see
"Compare your optimiser" in the README):

    differential_evolution.py T D N ITERATIONS RUNS [seed S] [maxfevals B] [gbestcf] [fevals]
"""

import numpy as np

import aviary

F, CR, LOW, HIGH = 0.5, 0.9, -100.0, 100.0

args = aviary.arguments()
n, d = args.population, args.dimension
if n < 4:
    raise SystemExit("differential_evolution.py: DE/rand/1 needs a population of at least 4")
suite = aviary.Suite(args.test, d)  # the job's input_data/
random = np.random.default_rng(args.seed)
budget = args.maxfevals if args.maxfevals is not None else np.inf

with aviary.Log("output_DE.txt", items=args.items) as log:
    for run in range(args.runs):
        suite.evaluations = 0
        with log.run():
            population = random.uniform(LOW, HIGH, (n, d))
            values = suite(population)
            log.record(gbest_cf=values.min(), fevals=suite.evaluations)
            for generation in range(args.iterations):
                # Three distinct others for each target: a, b, c in x_a + F (x_b - x_c).
                others = np.array([random.choice(np.delete(np.arange(n), i), 3, replace=False)
                                   for i in range(n)])
                mutant = population[others[:, 0]] + F * (population[others[:, 1]]
                                                         - population[others[:, 2]])
                cross = random.random((n, d)) < CR
                cross[np.arange(n), random.integers(0, d, n)] = True  # one coordinate at least
                trial = np.clip(np.where(cross, mutant, population), LOW, HIGH)
                # Only as many trials as the budget has left are evaluated.
                count = int(min(n, budget - suite.evaluations))
                if count <= 0:
                    break
                trial_values = suite(trial[:count])
                better = trial_values <= values[:count]
                population[:count][better] = trial[:count][better]
                values[:count][better] = trial_values[better]
                log.record(gbest_cf=values.min(), fevals=suite.evaluations)
