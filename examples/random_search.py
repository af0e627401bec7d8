#!/usr/bin/env python3
"""Random search: every iteration draws N points uniformly in [-100, 100]^D and keeps the best.
A program for aviary campaigns (see "Compare your optimiser" in the README):

    random_search.py T D N ITERATIONS RUNS [seed S] [maxfevals B] [gbestcf] [fevals]
"""

import numpy as np

import aviary

args = aviary.arguments()
suite = aviary.Suite(args.test, args.dimension)  # the job's input_data/
random = np.random.default_rng(args.seed)
budget = args.maxfevals if args.maxfevals is not None else np.inf

with aviary.Log("output_RANDOM.txt", items=args.items) as log:
    for run in range(args.runs):
        suite.evaluations = 0
        best = np.inf
        with log.run():
            # The initial population, then one population per iteration, the last one cut
            # to what is left of the budget.
            for iteration in range(args.iterations + 1):
                count = int(min(args.population, budget - suite.evaluations))
                if count <= 0:
                    break
                values = suite(random.uniform(-100.0, 100.0, (count, args.dimension)))
                best = min(best, values.min())
                log.record(gbest_cf=best, fevals=suite.evaluations)
