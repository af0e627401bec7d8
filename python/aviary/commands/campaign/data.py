"""The benchmark data a campaign reads: every file its jobs need checked before any job starts,
digests of their content for the jobs' identity, and the campaign's own default data written
so that an interruption never leaves a partial set behind.
"""

import hashlib
import math
import os
import re
import shutil

from ..programs import components, data_files
from .. import plainfiles
from .interrupts import shielded
from .settings import CampaignError

TEMPORARY_PREFIX = "data.tmp"


def missing_files(input_data, tests, dimensions):
    """The data files some (test, D) of the campaign reads that are not in input_data/."""
    return [name for test in tests for dimension in dimensions
            for name, _ in data_files(test, dimension)
            if not os.path.isfile(os.path.join(input_data, name))]


# The programs' reading of a data file: white space, then the longest text that fits the
# number grammar (a "0x" prefix makes it hexadecimal with a "p" exponent); the next number
# starts right after it. What the grammar takes but no instance holds is refused below.
_SPACE = re.compile(rb"[ \t\n\v\f\r]*")
_REAL = re.compile(rb"([+-]?)(?:(0[xX])([0-9a-fA-F]*(?:\.[0-9a-fA-F]*)?)([pP][+-]?([0-9]*))?"
                   rb"|([0-9]*(?:\.[0-9]*)?)([eE][+-]?([0-9]*))?)")
_INTEGER = re.compile(rb"[+-]?[0-9]+")


CHUNK = 1 << 20
# The longest text of one number the check holds in memory; the instances' numbers take
# about 25 bytes.
LONGEST_NUMBER = 1 << 16


CHANGED = "changed while it was read ({} bytes when opened, then {})"


class _Refused(Exception):
    """A reason why the programs refuse a file, as their hint gives it."""


class _Reader:
    """A data file read chunk by chunk, every chunk also fed to the digest. Only the text
    from the current number on is held, so that a file of any size takes bounded memory, and
    no more than one byte past the size it had when opened is read, so that a file that grows
    (or a device that never ends) is not read for ever."""

    def __init__(self, source, digest, size):
        self.source = source
        self.digest = digest
        self.limit = size + 1
        self.content = b""
        self.position = 0
        self.size = 0
        self.ended = False

    def more(self):
        """Reads the next chunk, dropping what was read before the position."""
        chunk = self.source.read(min(CHUNK, self.limit - self.size))
        if not chunk:
            self.ended = True
            return
        self.digest.update(chunk)
        self.size += len(chunk)
        if self.size == self.limit:
            raise _Refused(CHANGED.format(self.limit - 1, "more"))
        self.content = self.content[self.position:] + chunk
        self.position = 0

    def drain(self):
        while not self.ended:
            self.position = len(self.content)
            self.more()

    def at_end(self):
        """Skips white space; True when the file ends there."""
        while True:
            self.position = _SPACE.match(self.content, self.position).end()
            if self.position < len(self.content) or self.ended:
                return self.position == len(self.content)
            self.more()

    def match(self, pattern):
        """The pattern's match at the position (or None), with what follows it held too: the
        patterns look at most one byte past their match, the check three."""
        while True:
            match = pattern.match(self.content, self.position)
            end = match.end() if match else self.position + 1
            if end - self.position > LONGEST_NUMBER:
                raise _Refused(f"holds a number of more than {LONGEST_NUMBER} characters")
            if end + 3 < len(self.content) or self.ended:
                return match
            self.more()

    def next_line(self):
        while True:
            end = self.content.find(b"\n", self.position)
            if end >= 0:
                self.position = end + 1
                return
            self.position = len(self.content)
            if self.ended:
                return
            self.more()


def _real(reader):
    """Passes over the number at the reader's position."""
    match = reader.match(_REAL)
    content = reader.content
    sign, hex_prefix, hex_mantissa, hex_exponent, hex_digits, mantissa, exponent, digits = \
        match.groups()
    if hex_prefix:
        mantissa, exponent, digits = hex_mantissa, hex_exponent, hex_digits
    if not mantissa.strip(b"."):
        word = content[match.end():match.end() + 3].lower()
        raise _Refused("holds a value that is not a finite number" if word in (b"inf", b"nan")
                       else "holds text that is not a number")
    if exponent is not None and not digits:
        raise _Refused("holds a number whose exponent has no digits")
    text = (sign + (hex_prefix or b"") + mantissa + (exponent or b"")).decode()
    try:
        value = float.fromhex(text) if hex_prefix else float(text)
    except OverflowError:
        value = math.inf
    if not math.isfinite(value):
        raise _Refused("holds a value that is not a finite number")
    reader.position = match.end()


def _check_numbers(reader, name, count, test, dimension):
    """Reads the file as the programs do; raises _Refused where they refuse it."""
    shuffle = name.startswith("shuffle_data_")
    skip_lines = name.startswith("shift_data_") and components(test) > 1
    seen = set()
    for index in range(count):
        if reader.at_end():
            raise _Refused(f"holds {index} numbers, fewer than the {count} test {test} reads "
                           f"at D = {dimension} (cut short?)")
        if shuffle:
            match = reader.match(_INTEGER)
            if match is None:
                raise _Refused("holds text that is not a number")
            value = int(match.group())
            if not 1 <= value <= dimension:
                raise _Refused("holds a shuffle index outside 1..D")
            if index % dimension == 0:
                seen.clear()
            if value in seen:
                raise _Refused("holds a shuffle block that is not a permutation of 1..D")
            seen.add(value)
            reader.position = match.end()
        else:
            _real(reader)
        if skip_lines and (index + 1) % dimension == 0:
            reader.next_line()


def digest(input_data, test, dimension):
    """SHA-256 over the names and contents of the data files test T reads at dimension D.
    A file that the programs would refuse (cut short, text that is not a number, NaN or an
    infinity, an exponent without digits, a shuffle block that is no permutation of 1..D)
    is an error naming it. Each file is read once, in chunks."""
    value = hashlib.sha256()
    for name, count in data_files(test, dimension):
        path = os.path.join(input_data, name)
        with plainfiles.open_read(path) as source:
            size = os.fstat(source.fileno()).st_size
            value.update(f"{name}\0{size}\0".encode())
            reader = _Reader(source, value, size)
            try:
                _check_numbers(reader, name, count, test, dimension)
                reader.drain()
                if reader.size != size:
                    raise _Refused(CHANGED.format(size, reader.size))
            except _Refused as reason:
                raise CampaignError(f"data: {path} {reason}") from None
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
