"""The front end's own JSON files (a job's done.json and job.json), read with bounds: a file
larger than any the front end writes, or nested deeper than the parser goes, is damaged like
one that is not JSON, never a MemoryError or a RecursionError."""

import json

from . import plainfiles

# The largest such file read; the front end's are a few KB.
LARGEST = 1 << 24


def loads(text):
    """The JSON value of the text; ValueError where it is not JSON or nested too deeply."""
    if len(text) > LARGEST:
        raise ValueError(f"more than {LARGEST} bytes")
    try:
        return json.loads(text)
    except RecursionError:
        raise ValueError("nested too deeply") from None


def load(path):
    """The JSON value of the file at path; ValueError as loads() gives it, OSError where the
    file cannot be read."""
    with plainfiles.open_read(path, "rb", follow=False) as source:
        return loads(source.read(LARGEST + 1))
