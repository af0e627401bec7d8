"""aviary.arguments(): the command line a campaign gives every program, built in or not.

    PROGRAM T D N ITERATIONS RUNS [seed S] [maxfevals B] [LOG KEYWORD ...]

T is the test 1..15, D the dimension, N the population, ITERATIONS the iterations of a run
(after its initialisation), RUNS the runs to make (a campaign gives 1); seed S seeds the run,
maxfevals B is the most evaluations a run may spend, and the log keywords (gbestcf, fevals)
choose the log's items.
"""

import sys
from dataclasses import dataclass

from .logwriter import ITEMS


@dataclass
class Arguments:
    test: int
    dimension: int
    population: int
    iterations: int
    runs: int
    seed: object = None  # int, or None when not given
    maxfevals: object = None  # int, or None: no budget
    items: tuple = ("gbestcf", "fevals")  # the log's items; these when none is given


def parse(tokens):
    """The Arguments of the tokens after the program's name; ValueError names what is
    wrong."""
    names = ["T", "D", "N", "ITERATIONS", "RUNS"]
    if len(tokens) < len(names):
        raise ValueError(f"usage: PROGRAM {' '.join(names)} [seed S] [maxfevals B] "
                         f"[{' '.join(ITEMS)}]")
    numbers = []
    for name, token in zip(names, tokens):
        try:
            numbers.append(int(token))
        except ValueError:
            raise ValueError(f"{name}: {token!r} is not a whole number") from None
    arguments = Arguments(*numbers)
    items = []
    rest = list(tokens[len(names):])
    while rest:
        token = rest.pop(0)
        if token in ("seed", "maxfevals"):
            if not rest:
                raise ValueError(f"{token}: the value is missing")
            value = rest.pop(0)
            try:
                number = int(value)
            except ValueError:
                raise ValueError(f"{token}: {value!r} is not a whole number") from None
            setattr(arguments, token, number)
        elif token in ITEMS:
            items.append(token)
        else:
            raise ValueError(f"unknown argument {token!r}")
    if items:
        arguments.items = tuple(dict.fromkeys(items))
    return arguments


def arguments(argv=None):
    """The Arguments of this program's command line (sys.argv); on an error, the message on
    standard error and exit status 2."""
    argv = sys.argv if argv is None else argv
    try:
        return parse(argv[1:])
    except ValueError as error:
        sys.stderr.write(f"{argv[0] if argv else 'program'}: {error}\n")
        raise SystemExit(2) from None
