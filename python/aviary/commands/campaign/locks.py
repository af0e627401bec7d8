"""Exclusive locks (flock) on the campaign directory and on each job.

The campaign lock is held by the one `aviary campaign` process that may change the campaign
directory; the file names the holder (pid, host, start) for whoever finds it taken. A job's
lock is its job.json, held while the job runs, by this runner or by an exported job's
wrapper (`flock` on the same file), so a job never runs twice at once. Children inherit the
lock's descriptor, so it stays held until the program itself has ended, even if the runner
was killed. Neither lock is ever taken through a symbolic link, nor on anything but a regular
file: such a thing in their place is refused (plainfiles.Unsafe), naming it.
"""

import errno
import fcntl
import os
import socket
import stat
import time

from .. import plainfiles
from ..errors import AviaryError
from ..printable import escaped

CAMPAIGN_LOCK = "campaign.lock"
HOLDER_SHOWN = 1024  # characters of the lock file's note shown


class Busy(AviaryError):
    """The lock is held by another process."""


def _take(path, flags=os.O_RDWR | os.O_CREAT):
    """The locked descriptor of the regular file at path, never opened through a link."""
    try:
        descriptor = os.open(path, flags | os.O_NOFOLLOW | os.O_NONBLOCK, 0o644)
    except OSError as error:
        if error.errno in (errno.ELOOP, errno.ENXIO):
            raise plainfiles.refused(path, plainfiles.kind(os.lstat(path).st_mode)) from None
        raise
    try:
        mode = os.fstat(descriptor).st_mode
        if not stat.S_ISREG(mode):
            raise plainfiles.refused(path, plainfiles.kind(mode))
        os.set_blocking(descriptor, True)
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(descriptor)
        raise Busy(path) from None
    except BaseException:
        os.close(descriptor)
        raise
    return descriptor


class CampaignLock:
    """Held for the whole command; `holder` tells who has it when `acquire` raises Busy."""

    def __init__(self, directory):
        self.path = os.path.join(directory, CAMPAIGN_LOCK)
        self.descriptor = None

    def acquire(self):
        self.descriptor = _take(self.path)
        started = time.strftime("%Y-%m-%d %H:%M:%S %z")
        os.ftruncate(self.descriptor, 0)
        os.pwrite(self.descriptor,
                  f"pid {os.getpid()} on {socket.gethostname()}, started {started}\n".encode(), 0)

    def holder(self):
        try:
            with plainfiles.open_read(self.path, "r", follow=False, encoding="utf-8",
                                      errors="replace") as source:
                # What the holder wrote: pid, host and start, a line; no more is shown.
                note = escaped(source.read(HOLDER_SHOWN).strip())
            return note or "a process that has not yet said who it is"
        except OSError:
            return "unknown"

    def release(self):
        if self.descriptor is not None:
            os.close(self.descriptor)
            self.descriptor = None


def lock_job(path):
    """Takes the lock of the job whose job.json is at path, creating the file if need be.
    Returns the descriptor (the caller closes it to release), or raises Busy."""
    return _take(path)
