#!/usr/bin/env python3
"""Per-point cost of aviary.Suite on a batch of 1000 points against the C++ suite's own
benchmark (suite_bench, BM_testFunc: one testFunc call per point), in one sitting:

    python3 bench/suite_module_bench.py [BUILD_DIR]   (default build/)

BUILD_DIR's python/ package is imported and its bin/suite_bench run; the module evaluates
its points with the random data suite_bench wrote (AVIARY_BENCH_DATA), so both sides use the
same instance. Points are uniform in [-100, 100]^D on both sides; suite_bench cycles through
256 of them, the module's batch holds 1000 different ones, which costs tests 4 and 7 at small D
up to half as much again per point (the processor learns the branches of 256 points).
"""

import json
import os
import subprocess
import sys
import tempfile
import time

CASES = [(test, dimension) for test in (1, 4, 7, 11, 15) for dimension in (10, 30, 100)]
BATCH = 1000
REPEATS = 30  # batches per case; the best is kept, as the least disturbed


def module_ns(build, directory):
    sys.path.insert(0, os.path.join(build, "python"))
    import numpy
    import aviary
    results = {}
    random = numpy.random.default_rng(1)
    for test, dimension in CASES:
        suite = aviary.Suite(test, dimension, data=os.path.join(directory, "input_data"))
        points = random.uniform(-100, 100, (BATCH, dimension))
        suite(points)
        best = float("inf")
        for _ in range(REPEATS):
            start = time.perf_counter_ns()
            suite(points)
            best = min(best, time.perf_counter_ns() - start)
        results[test, dimension] = best / BATCH
    return results


def cpp_ns(build, directory):
    names = "|".join(f"BM_testFunc/{test}/{dimension}$" for test, dimension in CASES)
    done = subprocess.run([os.path.join(build, "bin", "suite_bench"),
                           f"--benchmark_filter={names}", "--benchmark_format=json",
                           "--benchmark_repetitions=3"], check=True, capture_output=True,
                          text=True, env={**os.environ, "AVIARY_BENCH_DATA": directory})
    results = {}
    for entry in json.loads(done.stdout)["benchmarks"]:
        if entry.get("run_type") != "iteration":
            continue
        _, test, dimension = entry["name"].split("/")[:3]
        key = int(test), int(dimension)
        results[key] = min(results.get(key, float("inf")), entry["real_time"])
    return results


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    with tempfile.TemporaryDirectory() as directory:
        theirs = cpp_ns(build, directory)
        ours = module_ns(build, directory)
    print(f"{'test':>4} {'D':>4} {'module ns/point':>16} {'suite_bench ns':>15} {'ratio':>6}")
    for key in CASES:
        print(f"{key[0]:>4} {key[1]:>4} {ours[key]:>16.1f} {theirs[key]:>15.1f} "
              f"{ours[key] / theirs[key]:>6.2f}")


if __name__ == "__main__":
    main()
