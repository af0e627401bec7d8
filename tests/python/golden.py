"""What the golden tests pin: fitness values of the default data instance at fixed points, and
the SHA-256 of the logs of a few seeded commands. Regenerate both tables (after a change of
behaviour that is meant and explained in its commit) with

    python3 tests/python/golden.py build-dev/bin

which prints the two tables in the form of golden_tables.py; paste them there."""

import hashlib
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))

from aviary.commands import programs  # noqa: E402

# The pinned pairs: every test at every dimension but tests 6, 7, 8, 10 and 13 at D = 2, where
# they are not defined; and each test's components (shift vectors).
SUITE_CASES = [(t, d) for t in range(1, 16) for d in (2, 10, 30, 50, 100)
               if d != 2 or t not in (6, 7, 8, 10, 13)]
COMPONENTS = (1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 5, 5, 5, 7, 10)

# Short seeded commands per program, tests 1, 7 and 15 at D = 10, with their default log
# items. The option variants drive what the defaults leave idle in short runs: osprey's
# repulsion (on at the end of run 1) and unequal c1 and c2, kestrel's behaviour changes on
# stagnation, heron's rebuilt guidance vectors. A negative velocity bound is accepted and
# defined (a velocity above it becomes the bound, else one below its negation becomes that), and
# sets every velocity to one of two values, which a bound applied as a minimum and a maximum
# gets wrong.
LOG_COMMANDS = [
    [program, str(test), "10", "6", "25", "2", "seed", str(seed)] + extra
    for program, extra in [
        ("osprey", []), ("osprey", ["dl", "0.3", "dh", "0.45", "c1", "1.5", "c2", "2.5"]),
        ("osprey", ["vm", "-2.5"]),
        ("kestrel", []), ("kestrel", ["st", "2", "k", "3"]), ("kestrel", ["vm", "-2.5"]),
        ("heron", []), ("heron", ["g", "2"]), ("heron", ["vm", "-2.5"]),
    ]
    for test, seed in [(1, 11), (7, 12), (15, 13)]
]


def offsets(dimension, scale):
    """A fixed offset per coordinate, exact in binary: multiples of scale from -5 to 5."""
    return [((7 * i) % 11 - 5) * scale for i in range(dimension)]


def shift_vectors(data_dir, test, dimension):
    with open(os.path.join(data_dir, "input_data", f"shift_data_{test}.txt")) as source:
        lines = source.read().split("\n")
    return [[float(v) for v in lines[c].split()[:dimension]]
            for c in range(COMPONENTS[test - 1])]


def fixed_points(data_dir, test, dimension):
    """Two points near no shift vector: the centroid of the components' shift vectors, where
    every component's weight counts, and a point between the first and the last, each moved
    by an offset, so that every coordinate (and so every hybrid group) is off its optimum."""
    shifts = shift_vectors(data_dir, test, dimension)
    first, last = shifts[0], shifts[-1]
    centroid = [sum(column) / len(shifts) for column in zip(*shifts)]
    a = [c + o for c, o in zip(centroid, offsets(dimension, 0.625))]
    b = [0.5 * f + 0.25 * z + o for f, z, o in zip(first, last, offsets(dimension, 1.25))]
    return a, b


def write_default_data(bin_dir, directory):
    subprocess.run([os.path.join(bin_dir, "aviary-data"), directory], check=True,
                   capture_output=True)


def suite_values(bin_dir, data_dir, test, dimension):
    """aviary-eval's %.17g lines at the two fixed points of (test, D)."""
    points = fixed_points(data_dir, test, dimension)
    text = "".join(" ".join(repr(v) for v in p) + "\n" for p in points)
    done = subprocess.run([os.path.join(bin_dir, "aviary-eval"), str(test), str(dimension)],
                          input=text, capture_output=True, text=True, cwd=data_dir, check=True)
    return tuple(done.stdout.split())


def log_digest(bin_dir, data_dir, command):
    """The SHA-256 of the log that command leaves, run in a copy-free directory that links
    the data."""
    with tempfile.TemporaryDirectory() as work:
        os.symlink(os.path.join(data_dir, "input_data"), os.path.join(work, "input_data"))
        program = command[0]
        done = subprocess.run([os.path.join(bin_dir, program)] + command[1:], cwd=work,
                              capture_output=True)
        assert done.returncode == 0, (command, done.stdout[-300:])
        log_file = programs.describe(os.path.join(bin_dir, program)).log_file
        with open(os.path.join(work, log_file), "rb") as log:
            return hashlib.sha256(log.read()).hexdigest()


def main(bin_dir):
    with tempfile.TemporaryDirectory() as data_dir:
        write_default_data(bin_dir, data_dir)
        print("SUITE = {")
        for test, dimension in SUITE_CASES:
            a, b = suite_values(bin_dir, data_dir, test, dimension)
            print(f"    ({test}, {dimension}): ({a!r}, {b!r}),")
        print("}\n\nLOGS = {")
        for command in LOG_COMMANDS:
            digest = log_digest(bin_dir, data_dir, command)
            print(f"    {' '.join(command)!r}:\n        {digest!r},")
        print("}")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
