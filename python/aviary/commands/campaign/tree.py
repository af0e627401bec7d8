"""The campaign directory as a place of its own: what must be there before anything is written.

A directory is taken as a campaign's only when it is new or empty, or when its jobs.csv is a
campaign manifest (written at once when a campaign takes a new directory, so that even a start
cut short leaves it marked); any other folder is someone else's work, and nothing in it is
removed or overwritten. Inside, the directories and the records the campaign reads and writes
(job.json, done.json, status) must be real directories and regular files: a symbolic link or
a FIFO planted at one of those names is refused and named, before anything is written, so that
nothing outside the campaign is changed or read in its place.
"""

import csv
import os
import stat

from .. import plainfiles
from . import jobs as files
from .locks import CAMPAIGN_LOCK
from .manifest import MANIFEST, MANIFEST_COLUMNS
from .settings import CampaignError

# The campaign's own entries at its top: files, and directories (data only when the campaign
# writes its own).
TOP_FILES = (MANIFEST, CAMPAIGN_LOCK)
TOP_DIRECTORIES = ("jobs", "exports", "data", "report")
# The columns a manifest begins with, those of every aviary's (later ones added columns).
MANIFEST_START = MANIFEST_COLUMNS[:MANIFEST_COLUMNS.index("command") + 1]
FILE, DIRECTORY = "a file of its own", "a directory of its own"
# The records of a job's directory that are read and written in place.
JOB_RECORDS = (files.JOB_FILE, files.DONE_FILE, files.STATUS_FILE)


def _planted(path, mode, should):
    return CampaignError(f"{path} is {plainfiles.kind(mode)}, where the campaign keeps {should}: "
                         "nothing is read or written through it; remove it")


def is_manifest(path):
    """Whether the regular file at path begins with the header of a campaign manifest, this
    aviary's or an earlier one's."""
    try:
        with plainfiles.open_read(path, "r", follow=False, encoding="utf-8",
                                  newline="") as source:
            header = next(csv.reader([source.readline(1 << 12)]), [])
    except (OSError, UnicodeDecodeError):
        return False
    return header[:len(MANIFEST_START)] == MANIFEST_START


def check_directory(campaign):
    """Refuses a directory that is neither new, nor empty, nor a campaign's; and a link or
    another wrong kind of file at one of the campaign's own names in it."""
    directory = campaign.directory
    try:
        names = set(os.listdir(directory))
    except FileNotFoundError:
        return
    except NotADirectoryError:
        raise CampaignError(f"directory: {directory} is not a directory") from None
    except OSError as error:
        raise CampaignError(f"cannot read the campaign directory {directory}: "
                            f"{error.strerror}") from None
    manifest = os.path.join(directory, MANIFEST)
    if MANIFEST in names and not stat.S_ISREG(mode := os.lstat(manifest).st_mode):
        raise _planted(manifest, mode, FILE)
    ours = is_manifest(manifest)
    allowed = {CAMPAIGN_LOCK}
    inside = os.path.relpath(campaign.data, directory)
    if campaign.data_given and inside != os.curdir and not inside.startswith(os.pardir):
        allowed.add(inside.split(os.sep)[0])  # the given data, kept in the directory
    if names - allowed and not ours:
        raise CampaignError(
            f"directory: {directory} holds other files ({', '.join(sorted(names)[:3])}"
            f"{', ...' if len(names) > 3 else ''}) and is not a campaign's (it has no campaign "
            f"manifest {MANIFEST}): nothing is written there; give an empty or new directory")
    kept = set(TOP_FILES + TOP_DIRECTORIES) - ({"data"} if campaign.data_given else set())
    for name in names & kept:
        path = os.path.join(directory, name)
        mode = os.lstat(path).st_mode
        if name in TOP_FILES and not stat.S_ISREG(mode):
            raise _planted(path, mode, FILE)
        if name in TOP_DIRECTORIES and not stat.S_ISDIR(mode):
            raise _planted(path, mode, DIRECTORY)


def check_jobs(campaign, jobs):
    """Refuses a link or another file of the wrong kind where a job's directory, one above it,
    or one of its records should be."""
    kinds = {}  # path -> True for a directory, False when absent
    for job in jobs:
        path = campaign.directory
        there = True
        for part in os.path.relpath(job.workdir, campaign.directory).split(os.sep):
            path = os.path.join(path, part)
            there = kinds.get(path)
            if there is None:
                try:
                    mode = os.lstat(path).st_mode
                except FileNotFoundError:
                    there = False
                else:
                    if not stat.S_ISDIR(mode):
                        raise _planted(path, mode, DIRECTORY)
                    there = True
                kinds[path] = there
            if not there:
                break
        if not there:
            continue
        with os.scandir(job.workdir) as entries:
            for entry in entries:
                if (entry.name in JOB_RECORDS and not entry.is_file(follow_symlinks=False)) \
                        or (entry.name == files.DATA_LINK and not entry.is_symlink()):
                    mode = entry.stat(follow_symlinks=False).st_mode
                    raise _planted(entry.path, mode, "the link to its data"
                                   if entry.name == files.DATA_LINK else FILE)


def job_directory(job):
    """Makes the job's directory, refusing one reached through a link (planted since the
    campaign started), which would put its files outside the campaign."""
    os.makedirs(job.workdir, exist_ok=True)
    if os.path.realpath(job.workdir) != job.workdir:
        raise CampaignError(f"{job.workdir} leads outside its campaign through a symbolic link: "
                            "nothing is written there; remove the link")
