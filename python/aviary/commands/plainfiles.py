"""Opening the files aviary reads and writes without trusting what stands at their names.

What a campaign directory holds may have been planted there, or made by a program of one's
own: a symbolic link leading outside, a FIFO that never ends, a device. A file is read only
when it is a regular file: it is opened without blocking (a FIFO cannot hang the open) and
checked on the descriptor. A file is written only through a name that is no link
(O_NOFOLLOW) and only when it is a regular file, so that nothing outside is ever changed
through one. Standard library only: the exports use it too.
"""

import errno
import os
import stat

from .errors import AviaryError

LINK = "a symbolic link"
NOT_REGULAR = "not a regular file"


class Unsafe(AviaryError):
    """A symbolic link, or something that is not a regular file, where aviary writes one."""


def kind(mode):
    """What a file of this st_mode is, for a message."""
    for test, what in ((stat.S_ISLNK, LINK), (stat.S_ISDIR, "a directory"),
                       (stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a device"),
                       (stat.S_ISBLK, "a device"), (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return what
    return "a regular file" if stat.S_ISREG(mode) else "a special file"


def _not_regular(mode, path):
    return OSError(errno.EINVAL, f"{NOT_REGULAR} ({kind(mode)})", path)


def open_read(path, mode="rb", follow=True, **text):
    """The regular file at path, opened for reading (text options as for open()). OSError
    when it cannot be opened, is not a regular file, or (follow false) is a symbolic link."""
    flags = os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | (0 if follow else os.O_NOFOLLOW)
    try:
        descriptor = os.open(path, flags)
    except OSError as error:
        if error.errno == errno.ELOOP and not follow:
            raise OSError(errno.ELOOP, LINK, path) from None
        raise
    try:
        status = os.fstat(descriptor)
        if not stat.S_ISREG(status.st_mode):
            raise _not_regular(status.st_mode, path)
        os.set_blocking(descriptor, True)
        return os.fdopen(descriptor, mode, **text)
    except BaseException:
        os.close(descriptor)
        raise


def refused(path, what):
    return Unsafe(f"{path} is {what}, where aviary writes a file of its own: nothing is written "
                  "through it; remove it")


def open_write(path, mode="w", exclusive=False, **text):
    """The file at path, created or truncated for writing (exclusive: only created), never
    through a symbolic link and only as a regular file; Unsafe names the path otherwise."""
    flags = (os.O_WRONLY | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
             | (os.O_EXCL if exclusive else 0))
    try:
        descriptor = os.open(path, flags, 0o666)
    except OSError as error:
        if error.errno == errno.ELOOP:
            raise refused(path, LINK) from None
        if error.errno == errno.ENXIO:  # a FIFO without a reader
            raise refused(path, "a FIFO") from None
        raise
    try:
        status = os.fstat(descriptor)
        if not stat.S_ISREG(status.st_mode):
            raise refused(path, kind(status.st_mode))
        if not exclusive:
            os.ftruncate(descriptor, 0)
        os.set_blocking(descriptor, True)
        return os.fdopen(descriptor, mode, **text)
    except BaseException:
        os.close(descriptor)
        raise


def check_writable(path):
    """Raises Unsafe when something other than a regular file stands at path (a link, even
    one leading to a regular file, a FIFO, a device, a directory); nothing there is fine."""
    try:
        status = os.lstat(path)
    except FileNotFoundError:
        return
    if not stat.S_ISREG(status.st_mode):
        raise refused(path, kind(status.st_mode))
