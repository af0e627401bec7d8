"""Stopping signals: SIGINT (Ctrl-C), SIGTERM (a cluster's cancel, `kill`) and SIGHUP (a closed
terminal or ssh session) all interrupt a campaign the same way.

The handler raises `Interrupted` where the program is, except inside `shielded()` sections
(an atomic write, a rename into place, starting a child and registering it): those finish
first and the exception is raised as they end, so an interrupt never leaves a half-done step.
After the first interrupt, further signals are noted and ignored, so the clean-up that
follows (stopping children, writing the manifest) is not cut short by a second Ctrl-C.
Once a command's outcome is decided, `settle()` ignores every later one, so the clean-up and
the exit that follow keep the status chosen.
"""

import signal
from contextlib import contextmanager

from ..errors import AviaryError

STOPPING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Interrupted(AviaryError):
    """A stopping signal arrived; the command ends with status 128 + the signal's number."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum

    @property
    def name(self):
        return signal.Signals(self.signum).name

    @property
    def status(self):
        return 128 + self.signum


class Guard:
    def __init__(self):
        self.depth = 0
        self.pending = None
        self.raised = False
        self.settled = False
        self.previous = {}

    def install(self):
        """Handles the stopping signals, except those ignored when the command started
        (`nohup` ignores SIGHUP, a shell's background job SIGINT): they stay ignored."""
        self.depth, self.pending, self.raised, self.settled = 0, None, False, False
        for signum in STOPPING:
            if signal.getsignal(signum) != signal.SIG_IGN:
                self.previous[signum] = signal.signal(signum, self._handle)

    def settle(self):
        """From now on a stopping signal is ignored. Ignored, not handled: the interpreter
        puts its default action back for signals with a Python handler as it exits, and one
        arriving then would end the process by the signal."""
        self.settled = True
        for signum in self.previous:
            signal.signal(signum, signal.SIG_IGN)

    def restore(self):
        for signum, handler in self.previous.items():
            signal.signal(signum, handler)
        self.previous = {}

    def _handle(self, signum, frame):
        if self.pending is None:
            self.pending = signum
        if self.depth == 0:
            self._raise()

    def _raise(self):
        if self.pending is not None and not self.raised and not self.settled:
            self.raised = True
            raise Interrupted(self.pending)

    @contextmanager
    def shielded(self):
        self.depth += 1
        try:
            yield
        finally:
            self.depth -= 1
        if self.depth == 0:
            self._raise()


GUARD = Guard()
shielded = GUARD.shielded
