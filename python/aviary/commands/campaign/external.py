"""Programs of one's own in a campaign: `[programs.NAME]` tables with a command and a log.

    [programs.mine]
    command = ["python3", "my_optimiser.py"]
    log = "output_MINE.txt"

Such a program is run like the built-in ones, with the same arguments after its command
(T D N ITERATIONS 1 maxfevals B seed S and the log keywords), in the job's directory, where
input_data/ leads to the campaign's data; it writes its log there under the name given.

The command's words are resolved when the campaign file is read: the first through PATH
unless it holds a slash; that one and every other word that names an existing file (relative
to the campaign file's directory, or absolute) become absolute paths, so that the job runs
from its own directory. The content of those files is to such a program what the binary is to
a built-in one: their digest is the job's binary_sha256, and a changed script is refused
like another build (--accept-binary takes it). The digest is the SHA-256 of the lines
`sha256sum FILE...` prints for them, so an exported job's wrapper checks it with sha256sum.
"""

import hashlib
import os
import re
import shutil
from dataclasses import dataclass

from .. import plainfiles
from .settings import CampaignError, plain_text

NAME = re.compile(r"[A-Za-z][A-Za-z0-9_]*\Z")
KEYS = {"command", "log", "population", "iterations", "items"}
# The items such a program writes (aviary.Log writes both).
LOG_ITEMS = ["gbestcf", "fevals"]
# Names of the job directory's own files, which a log must not take.
JOB_FILES = {"job.json", "done.json", "status", "console.txt", "input_data"}


@dataclass(frozen=True)
class External:
    command: tuple  # resolved words
    files: tuple  # the words that name files, whose content is the program's identity
    log_file: str


def _is_file(path):
    return os.path.isfile(path)


# Suffixes of the scripts interpreters are given: a word ending in one names a file.
SCRIPT_SUFFIXES = (".py", ".sh", ".R", ".r", ".jl", ".pl", ".rb", ".js", ".m", ".lua", ".jar")


def _names_a_file(word):
    """Whether a command word that is not an existing file was meant as one: a path (a slash)
    or a script's name; options (-m, --x=y) and module names are not."""
    if word.startswith("-") or "=" in word:
        return False
    return "/" in word or word.endswith(SCRIPT_SUFFIXES)


def resolve(name, table, base):
    """The External of `[programs.NAME]` in a file whose directory is `base`."""
    where = f"[programs.{name}]"
    if not NAME.match(name):
        raise CampaignError(f"{where}: a program's name is a letter followed by letters, digits "
                            "and _ (it names the jobs' directories)")
    unknown = set(table) - KEYS
    if unknown:
        raise CampaignError(f"{where}: unknown setting {sorted(unknown)[0]!r} (a program of "
                            f"your own takes {', '.join(sorted(KEYS))})")
    command = table.get("command")
    if not isinstance(command, list) or not command or \
            not all(isinstance(word, str) and word for word in command):
        raise CampaignError(f"{where} command: give the command as a list of words, e.g. "
                            "[\"python3\", \"my_optimiser.py\"]")
    for word in command:
        plain_text(word, f"{where} command")
    log_file = table.get("log")
    if not isinstance(log_file, str) or not log_file or "/" in log_file or "\0" in log_file \
            or log_file in (".", "..") or log_file in JOB_FILES:
        raise CampaignError(f"{where} log: give the name of the log file the program writes in "
                            f"its working directory, e.g. \"output_{name.upper()}.txt\" (not a "
                            f"path, nor one of {', '.join(sorted(JOB_FILES))})")
    plain_text(log_file, f"{where} log")
    first = command[0]
    if "/" in first:
        program = os.path.abspath(os.path.join(base, first))
    else:
        program = shutil.which(first)
        if program is None:
            raise CampaignError(f"{where} command: {first!r} is not found on PATH")
        program = os.path.abspath(program)
    if not _is_file(program) or not os.access(program, os.X_OK):
        raise CampaignError(f"{where} command: {program} is not an executable file")
    words, files = [program], [program]
    for word in command[1:]:
        path = os.path.abspath(os.path.join(base, word))
        if _is_file(path):
            if not os.access(path, os.R_OK):
                raise CampaignError(f"{where} command: {path} is not readable")
            words.append(path)
            files.append(path)
        elif _names_a_file(word):
            raise CampaignError(f"{where} command: {word!r} names a file, but {path} is not "
                                "a file (paths are taken relative to the campaign file's "
                                "directory)")
        else:
            words.append(word)
    for path in files:
        plain_text(path, f"{where} command (resolved)")
        if "\\" in path:
            # sha256sum escapes it in what it prints, which the exported check compares.
            raise CampaignError(f"{where} command: {path!r}: a file of the command may not "
                                "have a backslash in its path")
    return External(tuple(words), tuple(files), log_file)


def digest(external):
    """The program's content digest: SHA-256 of "SHA256  PATH\\n" for each of its files, what
    `sha256sum FILE...` prints; and the stat keys that tell when a file is replaced."""
    lines = []
    for path in external.files:
        value = hashlib.sha256()
        try:
            with plainfiles.open_read(path) as source:
                while chunk := source.read(1 << 20):
                    value.update(chunk)
        except OSError as error:
            raise CampaignError(f"cannot read {path}: {error.strerror}") from None
        lines.append(f"{value.hexdigest()}  {path}\n")
    return hashlib.sha256("".join(lines).encode()).hexdigest()


def log_items(name, table, common):
    """The log keywords given to the program: its `items`, else the campaign's `log`."""
    where = f"[programs.{name}] items" if "items" in table else "log"
    items = table.get("items", common)
    if not isinstance(items, list) or not all(isinstance(k, str) for k in items) or not items:
        raise CampaignError(f"{where}: give a list of log keywords ({', '.join(LOG_ITEMS)})")
    for keyword in items:
        if keyword not in LOG_ITEMS:
            raise CampaignError(f"{where}: {name} is a program of your own, which writes "
                                f"{', '.join(LOG_ITEMS)}, not {keyword!r}"
                                + ("" if "items" in table else
                                   f"; give items = [...] in [programs.{name}]"))
    return items
