"""Running jobs here: one process per job, several at once, with progress.

One thread does everything: it starts programs up to the number of workers and waits for any
of them to end (os.waitid), so that signals are handled at once and a job costs little more
than its own process. Every program is started in the process group of a watcher, a small
shell that waits for the end of a pipe from the runner: when the runner ends, even killed
with SIGKILL, the pipe closes and the watcher kills its group, so no program outlives the
runner for more than a moment. A program is not in the terminal's foreground group, so a
Ctrl-C reaches only the runner, which stops the programs itself.

A process a job leaves behind in a group or session of its own (setsid) is out of the
watcher's reach; on Linux the runner is a child subreaper, so such a process becomes the
runner's child once its parent has ended, and the runner kills every child it did not start
as a job before it ends (which a SIGKILL of the runner itself prevents).
"""

import ctypes
import math
import os
import select
import shutil
import signal
import subprocess
import time
from collections import deque

from .. import plainfiles
from ..errors import AviaryError
from . import jobs as files
from .durations import duration_text
from .failures import exit_text
from .interrupts import Interrupted, shielded
from . import tree
from .locks import Busy, lock_job

STOP_GRACE_S = 5.0  # after SIGTERM, how long stopped programs have before SIGKILL
SLEEP = shutil.which("sleep") or "/bin/sleep"  # the timer of a put-off write of jobs.csv
PR_SET_CHILD_SUBREAPER = 36  # prctl(2), Linux
KILLED = "killed"  # a late job sent SIGKILL


def subreaper(on):
    """Makes this process a child subreaper (on) or not; False where the system has none."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl(PR_SET_CHILD_SUBREAPER, int(on), 0, 0, 0) == 0
    except (OSError, AttributeError):
        return False


def children():
    """The pids of this process's children, from /proc (Linux; empty elsewhere)."""
    me = os.getpid()
    found = set()
    try:
        for task in os.listdir(f"/proc/{me}/task"):
            with open(f"/proc/{me}/task/{task}/children", encoding="ascii") as listing:
                found.update(int(pid) for pid in listing.read().split())
        return found
    except OSError:
        pass
    try:  # a kernel without the children files: the parent field of every process
        entries = [entry for entry in os.listdir("/proc") if entry.isdigit()]
    except OSError:
        return found
    for entry in entries:
        try:
            with open(f"/proc/{entry}/stat", encoding="ascii", errors="replace") as stat:
                if int(stat.read().rsplit(")", 1)[1].split()[1]) == me:
                    found.add(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    return found


class Watcher:
    SCRIPT = "trap '' INT HUP TERM; while read -r _; do :; done; kill -9 0"

    def __init__(self):
        self.process = subprocess.Popen(["/bin/sh", "-c", self.SCRIPT], stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        process_group=0)

    @property
    def pid(self):
        return self.process.pid

    def spawn(self, command, **options):
        """Starts a process in the watcher's group."""
        return subprocess.Popen(command, process_group=self.pid, **options)

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait()


class Output:
    """The console, which may be gone (a closed terminal after SIGHUP): writing to it never
    fails the campaign."""

    def __init__(self, stream):
        self.stream = stream
        try:
            self.tty = stream.isatty()
        except (AttributeError, ValueError, OSError):
            self.tty = False

    def write(self, text):
        try:
            self.stream.write(text)
            self.stream.flush()
        except (OSError, ValueError):
            self.discard()

    def discard(self):
        """The console is gone: its descriptor now leads to /dev/null, so that what is left in
        the stream's buffer does not fail again when the interpreter flushes it at exit (which
        would end the command with status 120 instead of its own)."""
        try:
            descriptor = self.stream.fileno()
        except (AttributeError, ValueError, OSError):
            return
        devnull = os.open(os.devnull, os.O_WRONLY)
        try:
            os.dup2(devnull, descriptor)
        finally:
            os.close(devnull)


class BinaryChanged(AviaryError):
    """A program's binary changed while the campaign ran: jobs started later would not be
    the ones its digest names."""


def timed_out(limit):
    """The problem of a job stopped at its time limit."""
    return f"timed out: stopped after {limit:g} s (job_time_limit)"


class Runner:
    def __init__(self, workers, total, done, binaries, watcher, out, on_change=None,
                 time_limit=None, expected=None):
        self.workers = workers
        # The plan's rough duration of a job (any unit), to estimate the time left: the jobs
        # run longest first, so the mean duration so far would overstate it many times over.
        self.expected = expected
        self.expected_left = 0.0  # of the jobs given to run() not finished yet
        self.expected_done = 0.0  # of those finished here, against their measured seconds
        self.measured_done = 0.0
        # Called as jobs end, to keep jobs.csv current: returns None when it wrote it, else
        # the seconds after which it is due again (a timer process ends then).
        self.on_change = on_change
        self.timer = None
        self.time_limit = time_limit  # seconds a job may run, or None
        # pid -> when it was sent SIGTERM for running past its time limit, or KILLED
        self.late = {}
        self.total = total
        self.done = done
        self.failed = 0
        self.binaries = binaries  # program -> (path, sha256, stat key, files), as binaries() gives
        self.watcher = watcher
        self.out = out
        # pid -> (job, process, lock descriptor, start ns, start on the monotonic clock)
        self.running = {}
        self.started = time.monotonic()
        self.finished_here = 0
        self.changed_binary = None

    def run(self, todo):
        """Runs the jobs in the order given; raises Interrupted after stopping the programs
        when a stopping signal arrives."""
        queue = deque(todo)
        self.expect(queue)
        others = children()  # not the jobs': a caller's, left alone
        reaping = subreaper(True)
        try:
            while queue or self.running:
                while queue and len(self.running) < self.workers and not self.changed_binary:
                    self.start(queue.popleft())
                if self.changed_binary:
                    queue.clear()
                if self.running:
                    pid = self.wait_any(self.next_deadline())
                    if pid is None:
                        self.stop_late()
                    else:
                        self.reap(pid)
        except BaseException:
            self.stop()
            raise
        finally:
            if reaping:
                with shielded():
                    self.stop_strays(others)
                    subreaper(False)
            if self.out.tty:
                self.out.write("\n")
        if self.changed_binary:
            raise BinaryChanged(self.changed_binary)

    def start(self, job):
        tree.job_directory(job)
        try:
            lock = lock_job(job.path(files.JOB_FILE))
        except Busy:
            job.state, job.note = "running", "running elsewhere"
            self.progress(job, None)
            return
        try:
            status = files.read_status(job) if job.state == "pending" else None
            if status is not None and status[3] == job.identity_sha256:
                # It ran elsewhere (an exported job) since the campaign started.
                self.record(job, files.outcome(job, *status[:3]))
                return
            files.prepare(job, lock)
            files.clear_outputs(job)
            _, _, key, paths = self.binaries[job.program]
            if tuple(stat_key(path) for path in paths) != key:
                self.changed_binary = " or ".join(paths)
                return
            with shielded():
                # Created afresh (what was there is gone with the outputs): never through a
                # link planted at its name.
                with plainfiles.open_write(job.path(files.CONSOLE_FILE), "wb",
                                           exclusive=True) as console:
                    start = time.time_ns()
                    try:
                        process = self.watcher.spawn(
                            job.command, cwd=job.workdir, env=job.environment,
                            stdin=subprocess.DEVNULL,
                            stdout=console, stderr=subprocess.STDOUT, pass_fds=(lock,))
                    except OSError as error:
                        console.write(f"cannot start {job.command[0]}: {error.strerror}\n"
                                      .encode())
                        process = None
                if process is None:
                    self.record(job, {"exit_status": 127, "duration_s": 0.0})
                    return
                self.running[process.pid] = (job, process, lock, start,
                                             time.monotonic())
                job.state, job.note = "running", "running here"
                lock = None
        finally:
            if lock is not None:
                os.close(lock)

    def next_deadline(self):
        """Seconds until the next time limit or SIGKILL is due, or None without a limit."""
        if self.time_limit is None:
            return None
        now = time.monotonic()
        due = [(self.late[pid] + STOP_GRACE_S) if pid in self.late else
               (entry[4] + self.time_limit) for pid, entry in self.running.items()
               if self.late.get(pid) is not KILLED]
        return max(0.0, min(due) - now) if due else None

    def stop_late(self):
        """SIGTERM to every job past its time limit, SIGKILL to those still running a grace
        period after it."""
        now = time.monotonic()
        for pid, entry in self.running.items():
            if pid in self.late:
                if self.late[pid] is not KILLED and now >= self.late[pid] + STOP_GRACE_S:
                    kill(pid, signal.SIGKILL)
                    self.late[pid] = KILLED  # it ends at once: no more deadline
            elif now >= entry[4] + self.time_limit:
                self.late[pid] = now
                kill(pid, signal.SIGTERM)

    def wait_any(self, timeout=None):
        """The pid of a child that has ended, left unreaped for its Popen to collect; None
        when `timeout` seconds (None: no limit) passed first."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            if deadline is None:
                info = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOWAIT)
            else:
                info = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOWAIT | os.WNOHANG)
                if info is None:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return None
                    self.sleep_until_an_end(left)
                    continue
            if info.si_pid in self.running:
                return info.si_pid
            if self.timer is not None and info.si_pid == self.timer.pid:
                with shielded():  # its Popen is released here, as a program's in reap
                    self.timer.wait()
                    self.timer = None
                self.changed()
                continue
            if info.si_pid == self.watcher.pid:
                # Someone killed the watcher: programs already started keep their group;
                # new ones go into a new watcher's. The old one is released in the shield.
                with shielded():
                    self.watcher.process.wait()
                    self.watcher = Watcher()
                continue
            os.waitpid(info.si_pid, 0)  # not ours to record

    def sleep_until_an_end(self, seconds):
        """Waits at most `seconds` for a child (a job, the watcher or the timer of a put-off
        jobs.csv write) to end: on their pidfds, which become readable when the process ends."""
        descriptors = []
        timer = [self.timer.pid] if self.timer is not None else []
        try:
            for pid in [*self.running, self.watcher.pid, *timer]:
                try:
                    descriptors.append(os.pidfd_open(pid))
                except ProcessLookupError:
                    return  # already ended
                except (AttributeError, OSError):  # a system without pidfds: look again soon
                    time.sleep(min(seconds, 0.05))
                    return
            select.select(descriptors, [], [], seconds)
        finally:
            for descriptor in descriptors:
                os.close(descriptor)

    def reap(self, pid, stopping=False):
        job, process, lock, start, _ = self.running[pid]
        exit_status = process.wait()
        end = time.time_ns()
        late = self.late.pop(pid, None) is not None
        interrupted = stopping and exit_status < 0 and not late
        try:
            # Read before the shield, so that a stopping signal interrupts reading a long log.
            result = None if interrupted or late else \
                files.outcome(job, exit_status, start, end)
        except Interrupted:
            # The job is to run again, and stop() does not read its log a second time.
            with shielded():
                del self.running[pid]
                process = None  # the last reference, released in the shield
                job.state, job.result = "pending", {}
                os.close(lock)
            raise
        with shielded():
            # The last references to the Popen go here, in the shield: its finaliser is Python
            # code, and an Interrupted raised in a finaliser is printed and lost.
            del self.running[pid], process
            try:
                if late:
                    self.record(job, {"exit_status": exit_status,
                                      "duration_s": round((end - start) / 1e9, 3),
                                      "problem": timed_out(self.time_limit)})
                elif interrupted:
                    job.state, job.note = "pending", ""  # interrupted: run again next time
                    job.result = {}
                else:
                    self.record(job, result)
            finally:
                os.close(lock)

    def record(self, job, result):
        job.note = ""
        if files.is_done(result):
            files.write_done(job, result)
        else:
            job.state = "failed"
            job.result = result
        self.progress(job, result.get("duration_s"))
        self.changed()

    def changed(self):
        """Tells on_change that jobs ended; starts a timer for a write it put off."""
        due = self.on_change() if self.on_change is not None else None
        if due is not None and self.timer is None:
            with shielded():
                self.timer = self.watcher.spawn(
                    [SLEEP, f"{max(due, 0.001):.3f}"], stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        """Stops every running program (SIGTERM, then SIGKILL after a grace period) and
        collects them; one that had already ended well is still recorded as done."""
        with shielded():
            for pid in list(self.running):
                kill(pid, signal.SIGTERM)
            deadline = time.monotonic() + STOP_GRACE_S
            killed = False
            while self.running:
                ended = [pid for pid, entry in self.running.items()
                         if entry[1].poll() is not None]
                for pid in ended:
                    self.reap(pid, stopping=True)
                if not ended:
                    if not killed and time.monotonic() > deadline:
                        for pid in self.running:
                            kill(pid, signal.SIGKILL)
                        killed = True
                    time.sleep(0.01)

    def stop_strays(self, others):
        """Kills and collects every child that is not a running job, the watcher or one of
        `others`: what the jobs left behind, handed to this subreaper, and in turn what
        those left."""
        kept = set(self.running) | others
        if self.watcher is not None:
            kept.add(self.watcher.pid)
        while True:
            strays = children() - kept
            if not strays:
                return
            for pid in strays:
                kill(pid, signal.SIGKILL)
            for pid in strays:
                try:
                    os.waitpid(pid, 0)
                except ChildProcessError:
                    pass

    def expect(self, jobs):
        """Counts the expected durations of the jobs about to run, for time_left."""
        if self.expected is not None:
            self.expected_left = float(sum(self.expected(job) for job in jobs))

    def time_left(self, elapsed, left):
        """Seconds until the jobs left end: from the plan's expected durations scaled by
        what those finished here took, spread over the workers; else the mean so far."""
        if self.expected is None or self.expected_done <= 0:
            return elapsed / self.finished_here * left if self.finished_here else 0.0
        scale = self.measured_done / self.expected_done
        return scale * max(self.expected_left, 0.0) / max(1, min(self.workers, left))

    def progress(self, job, duration_s):
        if job.state == "done":
            self.done += 1
        elif job.state == "failed":
            self.failed += 1
        self.finished_here += 1
        if self.expected is not None:
            expected = float(self.expected(job))
            self.expected_left -= expected
            if isinstance(duration_s, (int, float)) and math.isfinite(duration_s):
                self.expected_done += expected
                self.measured_done += max(float(duration_s), 0.0)
        elapsed = time.monotonic() - self.started
        left = self.total - self.done - self.failed
        eta = self.time_left(elapsed, left)
        line = (f"{self.done}/{self.total} done, {self.failed} failed, "
                f"elapsed {duration_text(elapsed)}, left ~{duration_text(eta)}")
        if self.out.tty:
            self.out.write(f"\r{line}\033[K")
        else:
            detail = f"{job.id} {job.state}"
            if job.state == "failed":
                detail += f" ({exit_text(job.result.get('exit_status'))})"
            elif job.state == "running":
                detail += " elsewhere"
            self.out.write(f"{detail}; {line}\n")


def kill(pid, signum):
    """Sends the signal to a child not yet reaped (one that has ended takes it as a zombie)."""
    try:
        os.kill(pid, signum)
    except ProcessLookupError:
        pass


def stat_key(path):
    """What changes when a file is rebuilt or replaced."""
    try:
        status = os.stat(path)
    except OSError:
        return None
    return status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns
