"""aviary.Log: the result log of the programs, written from Python, byte for byte.

A log holds one brace list per run and one record per iteration, each record the chosen
items in the order of their first choice, reals as "%f" and counts as "%d":

    {{{1046390536.528903}
    ,{5}
    },
    {{292581977.626895}
    ,{10}
    }
    }
"""

import math
import operator

# Item keyword: the keyword argument of record() that gives it, and how it is written.
ITEMS = {"gbestcf": "gbest_cf", "fevals": "fevals"}


def fixed6(value):
    """value as printf("%f") prints it: Python's "%f" is exact as well, and only the sign of
    a NaN, which printf keeps, needs saying."""
    if math.isnan(value):
        return "-nan" if math.copysign(1.0, value) < 0 else "nan"
    return "%f" % value


class Log:
    """Log("output_MINE.txt", items=("gbestcf", "fevals")) creates (or empties) the file.
    Each run is start_run(), then record(gbest_cf=..., fevals=...) once per iteration, then
    end_run(); `with log.run():` does the framing. close() (or leaving a `with Log(...)`
    block) ends an open run and writes everything out. A run left open by an exception is
    not closed, so that the log is incomplete and the run is not taken as finished."""

    def __init__(self, path, items=("gbestcf", "fevals")):
        chosen = []
        for item in items:
            if item not in ITEMS:
                raise ValueError(f"aviary.Log writes the items {', '.join(ITEMS)}, not "
                                 f"{item!r}")
            if item not in chosen:  # a repeated keyword chooses nothing more, as in the programs
                chosen.append(item)
        if not chosen:
            raise ValueError("aviary.Log needs at least one item")
        self.items = tuple(chosen)
        self._file = open(path, "w", encoding="ascii", newline="\n")
        self._in_run = False
        self._records = 0

    def start_run(self):
        if self._in_run:
            raise ValueError("a run is open already: end_run() it first")
        self._in_run, self._records = True, 0
        self._file.write("{")

    def record(self, **values):
        """One record: a value for every item of the log, by its argument name (gbest_cf
        for gbestcf, fevals for fevals). A value of an item the log does not hold is passed
        over, so that one call serves whichever items a campaign chose."""
        if not self._in_run:
            raise ValueError("record() outside a run: start_run() first")
        unknown = set(values) - set(ITEMS.values())
        missing = [ITEMS[item] for item in self.items if ITEMS[item] not in values]
        if unknown or missing:
            raise TypeError(f"record() takes {', '.join(ITEMS.values())}: "
                            + (f"{', '.join(sorted(unknown))} unknown" if unknown else
                               f"{', '.join(missing)} missing"))
        parts = []
        for item in self.items:
            value = values[ITEMS[item]]
            if item == "fevals":
                parts.append("{%d}" % operator.index(value))
            else:
                parts.append("{" + fixed6(float(value)) + "}")
        self._file.write(("{" if self._records == 0 else ",\n{") + "\n,".join(parts) + "\n}")
        self._records += 1

    def end_run(self):
        if not self._in_run:
            raise ValueError("end_run() without a run")
        if self._records == 0:
            raise ValueError("a run holds at least one record")
        self._file.write("\n}\n")
        self._in_run = False

    def run(self):
        return _Run(self)

    def close(self):
        if self._file.closed:
            return
        try:
            if self._in_run:
                self.end_run()
        finally:
            self._file.close()

    def __enter__(self):
        return self

    def __exit__(self, kind, *_):
        if kind is None:
            self.close()
        else:
            self._file.close()


class _Run:
    def __init__(self, log):
        self.log = log

    def __enter__(self):
        self.log.start_run()
        return self.log

    def __exit__(self, kind, *_):
        if kind is None:
            self.log.end_run()
