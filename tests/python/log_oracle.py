"""A plain reader of whole records, for checking the commands' faster readers against."""

from aviary.commands.logs import parse_lists


def iter_records(path):
    """Yields (run, record) with each record's items as nested lists, streaming the file."""
    run = -1
    depth = 0
    buffer = []
    with open(path, "r", encoding="ascii") as log:
        for line in log:
            opened = line.count("{")
            closed = line.count("}")
            if depth == 0:
                run += 1
                line = line[1:]  # the run's own "{"
                depth = 1
                opened -= 1
                if not line:
                    continue
            buffer.append(line)
            depth += opened - closed
            if depth == 1:
                yield run, parse_lists("".join(buffer))[0]
                buffer = []
            elif depth == 0:
                buffer = []  # the run's closing brace, on a line of its own
