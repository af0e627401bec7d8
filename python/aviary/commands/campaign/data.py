"""The benchmark data a campaign reads: every file its jobs need checked before any job starts
(by the programs' own reader, which the aviary-data of the campaign's bin runs), digests of
their content for the jobs' identity, and the campaign's own default data written so that an
interruption never leaves a partial set behind.
"""

import hashlib
import json
import os
import selectors
import shutil
import subprocess
import time
from typing import Any, Callable, Protocol, Sequence

from ..programs import data_files
from .. import plainfiles, printable
from .interrupts import shielded
from .settings import CampaignError

TEMPORARY_PREFIX = "data.tmp"


def missing_files(input_data, tests, dimensions):
    """The data files some (test, D) of the campaign reads that are not in input_data/."""
    return [name for test in tests for dimension in dimensions
            for name, _ in data_files(test, dimension)
            if not os.path.isfile(os.path.join(input_data, name))]


# The check runs the aviary-data of the campaign's bin, which reads the data with the
# programs' own reader. It reads a data set of every test and D in well under a second; the
# limit is for a file system that stalls.
CHECK_TIMEOUT = 300.0
# The most of its output that is read: one JSON line of a few hundred bytes is expected.
CHECK_OUTPUT_LIMIT = 1 << 16
CHUNK = 1 << 20

CHANGED = "changed while it was read ({} bytes when opened, then {})"


class DataSettings(Protocol):
    """What the check reads of a campaign."""

    @property
    def data(self) -> str:
        """The directory that holds input_data/."""

    @property
    def bin(self) -> str:
        """The directory of the programs and aviary-data."""

    @property
    def tests(self) -> Sequence[int]:
        """The campaign's tests."""

    @property
    def dimensions(self) -> Sequence[int]:
        """The campaign's dimensions."""


def _tool(campaign: DataSettings) -> str:
    tool = os.path.join(campaign.bin, "aviary-data")
    if not os.access(tool, os.X_OK):
        raise CampaignError(f"{tool} not found: build aviary first "
                            "(cmake --workflow --preset default)")
    return tool


def _finding(answer: dict[str, Any], input_data: str, tests: Sequence[int],
             dimensions: Sequence[int]) -> str:
    """The campaign's message for what aviary-data --check found; ValueError when the answer
    does not name a file of the campaign's data with a line and a reason."""
    names = {name for t in tests for d in dimensions for name, _ in data_files(t, d)}
    file, line, reason = answer.get("file"), answer.get("line"), answer.get("reason")
    if (answer.get("kind") not in ("invalid-data", "cannot-open")
            or not isinstance(file, str) or file not in names or not isinstance(reason, str)
            or not isinstance(line, int) or isinstance(line, bool) or line < 0):
        raise ValueError("an answer without a file, line and reason")
    path = os.path.join(input_data, file)
    reason = printable.escaped(reason)
    if answer["kind"] == "cannot-open":
        return f"data: cannot open {path} ({reason})"
    return f"data: {path} {reason} (line {line})"


def _output(process: "subprocess.Popen[bytes]", tool: str) -> bytes:
    """What the process writes until it ends, read with the bounds of the check."""
    deadline = time.monotonic() + CHECK_TIMEOUT
    late = CampaignError(f"{tool} --check did not end within {CHECK_TIMEOUT:g} s")
    assert process.stdout is not None
    chunks: list[bytes] = []
    size = 0
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                raise late
            chunk = os.read(process.stdout.fileno(), CHUNK)
            if not chunk:
                break
            size += len(chunk)
            if size > CHECK_OUTPUT_LIMIT:
                raise CampaignError(f"{tool} --check wrote more than {CHECK_OUTPUT_LIMIT} "
                                    "bytes, not its answer")
            chunks.append(chunk)
    try:
        process.wait(timeout=max(0.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        raise late from None
    return b"".join(chunks)


def check(campaign: DataSettings, spawn: Callable[[list[str]], "subprocess.Popen[bytes]"]) -> None:
    """Checks every data file that the campaign's jobs read with the programs' own reader,
    through the aviary-data of the campaign's bin; a file they would refuse is an error that
    names it with the line and the reason they give. `spawn` starts the tool with its output
    on a pipe (the runner's, so that it is stopped with it)."""
    tool = _tool(campaign)
    input_data = os.path.join(campaign.data, "input_data")
    tests, dimensions = sorted(set(campaign.tests)), sorted(set(campaign.dimensions))
    command = [tool, "--check", campaign.data, "--tests", ",".join(map(str, tests)),
               "--dims", ",".join(map(str, dimensions))]
    process = None
    try:
        process = spawn(command)
        text = _output(process, tool).decode(errors="replace")
        status = process.returncode
    finally:
        with shielded():
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
            if process is not None and process.stdout is not None:
                process.stdout.close()
            process = None  # its finaliser runs in the shield, where a signal cannot be lost
    lines = text.splitlines()
    answer: Any = None
    try:
        answer = json.loads(lines[-1]) if lines else None
    except ValueError:
        pass
    if isinstance(answer, dict):
        if status == 0 and answer.get("valid") is True:
            return
        if status == 1 and answer.get("valid") is False:
            try:
                message = _finding(answer, input_data, tests, dimensions)
            except ValueError:
                pass
            else:
                raise CampaignError(message)
    said = printable.escaped(text.strip()[-2000:]) or "nothing"
    raise CampaignError(f"{tool} --check failed (exit status {status}): {said}")


def digest(input_data: str, test: int, dimension: int) -> str:
    """SHA-256 over the names, sizes and contents of the data files test T reads at
    dimension D, each read once in chunks, no further than the size it had when opened."""
    value = hashlib.sha256()
    for name, _ in data_files(test, dimension):
        path = os.path.join(input_data, name)
        with plainfiles.open_read(path) as source:
            size = os.fstat(source.fileno()).st_size
            value.update(f"{name}\0{size}\0".encode())
            read = 0
            while read <= size:
                chunk = source.read(min(CHUNK, size + 1 - read))
                if not chunk:
                    break
                value.update(chunk)
                read += len(chunk)
            if read != size:
                raise CampaignError(f"data: {path} "
                                    + CHANGED.format(size, "more" if read > size else read))
    return value.hexdigest()


def remove_leftovers(campaign):
    """Temporary data sets that an earlier, killed campaign process was writing. Only the
    campaign's own data is ever written; beside given data nothing is ours to remove."""
    if campaign.data_given:
        return
    parent = os.path.dirname(campaign.data)
    try:
        names = os.listdir(parent)
    except OSError:
        return
    for name in names:
        if name.startswith(TEMPORARY_PREFIX):
            path = os.path.join(parent, name)
            if os.path.islink(path):
                os.remove(path)  # the link itself, never what it leads to
            else:
                shutil.rmtree(path, ignore_errors=True)


def ensure(campaign, spawn, out, write=True):
    """Makes sure every data file the campaign's jobs read is there, naming a missing one.

    The campaign's own data (no `data` in the file) is written by aviary-data into a
    temporary directory first and moved into place file by file, only files that are not
    there yet, so an interrupted start leaves no partial file; aviary-data writes each file
    from its own random stream, so files already there are the same whichever dimensions
    are asked for. `spawn` starts the tool (the runner's, so that it is stopped with it);
    `write` false (recording only) makes a missing file an error like in given data.
    """
    input_data = os.path.join(campaign.data, "input_data")
    missing = missing_files(input_data, campaign.tests, campaign.dimensions)
    if not missing:
        return
    if campaign.data_given or not write:
        first = os.path.join(input_data, missing[0])
        there = os.stat(first).st_mode if os.path.exists(first) else None
        raise CampaignError(f"data: {first} is "
                            + (f"{plainfiles.kind(there)}, not a regular file" if there
                               else "missing")
                            + (f" (and {len(missing) - 1} more files)" if len(missing) > 1
                               else ""))
    tool = os.path.join(campaign.bin, "aviary-data")
    if not os.access(tool, os.X_OK):
        raise CampaignError(f"{tool} not found: build aviary first "
                            "(cmake --workflow --preset default)")
    out.write(f"writing the default benchmark data to {campaign.data}\n")
    parent = os.path.dirname(campaign.data)
    os.makedirs(parent, exist_ok=True)
    temporary = os.path.join(parent, f"{TEMPORARY_PREFIX}{os.getpid()}")
    process = None
    try:
        dims = sorted({int(name.rpartition("_D")[2].split(".")[0])
                       for name in missing if "_D" in name} or set(campaign.dimensions))
        process = spawn([tool, temporary, "--dims", ",".join(map(str, dims))])
        output = process.communicate()[0]
        if process.returncode != 0:
            raise CampaignError(f"aviary-data failed (exit status {process.returncode}): "
                                f"{output.decode(errors='replace')}")
        written = os.path.join(temporary, "input_data")
        # Nothing is moved into place unless every missing file was written.
        absent = [name for name in missing if not os.path.isfile(os.path.join(written, name))]
        if absent:
            raise CampaignError(f"aviary-data did not write {os.path.join(input_data, absent[0])}")
        with shielded():
            if not os.path.isdir(input_data):
                os.makedirs(campaign.data, exist_ok=True)
                os.rename(written, input_data)
            else:
                for name in missing:
                    os.replace(os.path.join(written, name), os.path.join(input_data, name))
    finally:
        with shielded():
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
            process = None  # its finaliser runs in the shield, where a signal cannot be lost
            shutil.rmtree(temporary, ignore_errors=True)
    still = missing_files(input_data, campaign.tests, campaign.dimensions)
    if still:
        raise CampaignError(f"aviary-data did not write {os.path.join(input_data, still[0])}")
