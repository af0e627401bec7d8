"""What the campaign directory holds when a command starts: done jobs checked against their
records, and results of exported runs (GNU parallel, Slurm) recorded.

A done job whose command or data would change is refused, as is one made by another build of
its program unless `--accept-binary` is given. A done job whose log no longer has the size
(or, with `--verify`, the SHA-256) recorded for it is reported and returned to pending, unless
`--keep` is given.
"""

import functools
import os
import shlex
import stat
import time
from dataclasses import dataclass, field

from .. import plainfiles, results
from . import jobs as files
from .locks import Busy, lock_job
from .settings import CampaignError


@dataclass
class Survey:
    changed: list = field(default_factory=list)  # (job, reason): logs that no longer match
    completed_records: int = 0  # older records given their log's size and digest now
    accepted: int = 0  # done with another build, accepted as equivalent
    recorded: int = 0  # exported runs recorded
    discarded: int = 0  # exported runs of another command, removed
    elsewhere: list = field(default_factory=list)  # jobs locked by a run elsewhere


@functools.lru_cache(maxsize=None)
def _real(path):
    return os.path.realpath(path)


def _resolved(identity):
    """A recorded identity with its data's place resolved, as the campaign file's paths are
    now: a job recorded through a symlinked path to the campaign is the same job."""
    if isinstance(identity, dict) and isinstance(identity.get("data"), str):
        return {**identity, "data": _real(identity["data"])}
    return identity


def _without_binary(identity):
    return {k: v for k, v in identity.items() if k != "binary_sha256"}


def _binary_only(was, now):
    return isinstance(was, dict) and was != now and _without_binary(was) == _without_binary(now)


IDENTITY_PARTS = [("command", "the program's command"), ("log", "the program's log"),
                  ("args", "the command line"), ("data", "the data's place"),
                  ("data_sha256", "the content of the data files it reads"),
                  ("environment", "the variables it runs with")]


def _words(identity):
    """The command line an identity gives: a program of one's own's resolved command (what
    its first word resolved to, such as the python3 found on PATH) before the arguments."""
    words = identity.get("command", [])
    args = identity.get("args", [])
    return shlex.join([str(word) for word in (words if isinstance(words, list) else [])]
                      + [str(arg) for arg in (args if isinstance(args, list) else [])])


def _variables(identity):
    variables = identity.get("environment")
    if not isinstance(variables, dict) or not variables:
        return ""
    return "\n  with " + " ".join(f"{name}={'(unset)' if value is None else shlex.quote(value)}"
                                   if isinstance(value, (str, type(None))) else f"{name}=?"
                                   for name, value in variables.items())


def _mixing(campaign, job, was):
    changed = [what for key, what in IDENTITY_PARTS if was.get(key) != job.identity.get(key)]
    return CampaignError(
        f"job {job.id} is done with the command\n  {_words(was)}{_variables(was)}"
        f"\n  (data {was.get('data')}, content {str(was.get('data_sha256'))[:12]})"
        f"\nbut {campaign.file} now gives\n  {_words(job.identity)}{_variables(job.identity)}"
        f"\n  (data {job.data}, content {job.data_sha256[:12]})\nChanged: "
        f"{', '.join(changed) or 'the record'}.\nRefusing to mix results: use "
        f"another campaign directory, or remove {job.workdir} to redo that job.")


def _other_binary(changed):
    job, was = changed[0]
    programs = ", ".join(dict.fromkeys(other.program for other, _ in changed))
    ran = was.get("binary_sha256")
    ran_text = (f"SHA-256 {ran[:16]}…" if ran else
                "a build an earlier aviary did not record")
    return CampaignError(
        f"{len(changed)} done job(s) of {programs}, e.g. {job.id}, were made by another build "
        f"of {job.program} ({ran_text}) than {job.binary} (SHA-256 "
        f"{job.binary_sha256[:16]}…).\n"
        "Refusing to mix results: point bin at the build that made them, or use another "
        "campaign directory; if the new build is known to give the same results, pass "
        "--accept-binary (recorded in done.json and jobs.csv).")


def _acceptance(job, record, ran_with):
    history = list(record.get("binary_accepted", []))
    history.append({"ran_with": ran_with, "accepted_as": job.binary_sha256,
                    "at": time.strftime("%Y-%m-%d %H:%M:%S %z")})
    return {"binary_accepted": history}


def _log_mismatch(job, record, verify):
    """Why the job's log is not the one recorded, or None when it is."""
    try:
        status = os.lstat(job.log_path)
    except FileNotFoundError:
        return "its log is missing"
    if not stat.S_ISREG(status.st_mode):
        return f"its log is {plainfiles.kind(status.st_mode)}, not a regular file"
    size = status.st_size
    if size != record["log_size"]:
        return f"its log has {size} bytes, {record['log_size']} were recorded"
    if verify:
        try:
            facts = files.read_log(job)
        except ValueError as problem:
            return str(problem)
        if facts is None or facts.sha256 != record["log_sha256"]:
            return "its log's content differs from the recorded SHA-256"
    return None


OLDER_CHANGED = ("its log no longer gives the final error recorded by an earlier aviary, which "
                 "kept no size or digest")


def _complete_older_record(job, record):
    """A record from before sizes and digests were kept: the log is taken when it is still
    complete, its last record still gives the recorded final error and evaluations (earlier
    records hold the error as the float gBestCF − 100·T), and it is one a run can write.
    Returns the completed record, or None and the reason it is not taken."""
    try:
        facts = files.read_log(job)
        error, fevals, gbestcf = files.final_values(job, facts)
    except ValueError:
        return None, OLDER_CHANGED
    recorded = record.get("final_error")
    same = (recorded == float(gbestcf) - 100 * job.test if isinstance(recorded, float)
            else recorded == error)
    if not same or record.get("fevals") != fevals:
        return None, OLDER_CHANGED
    problem = results.impossible(job.log_path, job.log_items, job.test, job.budget)
    if problem is not None:
        return None, f"no run writes its log: {problem}"
    return {**record, "final_error": error, "log_size": facts.size,
            "log_sha256": facts.sha256}, None


def _damaged(record):
    """Why a done record cannot stand for its job (emptied or cut down), or None."""
    if not isinstance(record.get("identity"), dict):
        return "its done.json is damaged: it records no identity"
    size, digest = record.get("log_size"), record.get("log_sha256")
    if size is None and digest is None:
        # An earlier aviary kept the final error instead; without it nothing says which log.
        return None if "final_error" in record else \
            "its done.json is damaged: it records neither the log's size and SHA-256 nor a " \
            "final error"
    if not isinstance(size, int) or isinstance(size, bool) or not isinstance(digest, str):
        return "its done.json is damaged: it records no log size and SHA-256"
    if not files.done_shaped(record):
        return "its done.json is damaged: it holds a value of another kind than a record's"
    return None


def check(campaign, jobs, verify=False, keep=False, accept_binary=False):
    """Sorts the jobs into done and not done, recording what exported runs left."""
    survey = Survey()
    records, exported, other_builds, damaged = {}, {}, [], {}
    # First only read, so that a refusal changes nothing.
    for job in jobs:
        done_path = job.path(files.DONE_FILE)
        record = files.read_json(done_path, shape=False)
        if record is None and os.path.lexists(done_path):
            record = {}  # there but not a record (not JSON, too large or deep): damaged
        if record is not None and _damaged(record) is not None:
            damaged[job.id] = record
            records[job.id] = record
            continue
        if record is not None:
            was = _resolved(record.get("identity"))
            if _binary_only(was, job.identity):
                other_builds.append((job, was))
            elif was != job.identity:
                raise _mixing(campaign, job, was if isinstance(was, dict) else {})
            records[job.id] = record
            continue
        status = files.read_status(job)
        if status is None:
            continue
        if status[3] != job.identity_sha256:
            ran = files.read_json(job.path(files.JOB_FILE)) or {}
            was = ran.get("identity")
            if isinstance(was, dict) and files.identity_sha256(was) == status[3] \
                    and _binary_only(was, job.identity):
                other_builds.append((job, was))
        exported[job.id] = status
    if other_builds and not accept_binary:
        raise _other_binary(other_builds)
    accepted = {job.id: was for job, was in other_builds}

    for job in jobs:
        record = records.get(job.id)
        if record is not None:
            extra = {}
            if job.id in accepted:
                extra = _acceptance(job, record, accepted[job.id].get("binary_sha256"))
                survey.accepted += 1
            if job.id in damaged:
                reason = _damaged(record)
            elif "log_size" not in record or "log_sha256" not in record:
                completed, reason = _complete_older_record(job, record)
                if completed is not None:
                    files.write_done(job, completed, extra)
                    survey.completed_records += 1
                    continue
            else:
                reason = _log_mismatch(job, record, verify)
                if reason is None:
                    if extra:
                        files.write_done(job, record, extra)
                    else:
                        job.state = "done"
                        job.result = {k: v for k, v in record.items() if k != "identity"}
                    continue
            survey.changed.append((job, reason))
            job.note = reason
            if keep:
                job.state = "changed"
                job.result = {k: v for k, v in record.items() if k != "identity"}
            else:
                files.clear_outputs(job)
            continue
        if job.id in exported:
            _take_exported(job, exported[job.id], accepted.get(job.id), survey)
    return survey


def _take_exported(job, status, ran_identity, survey):
    """Records the run an exported job's wrapper made, if it made this job's command."""
    try:
        lock = lock_job(job.path(files.JOB_FILE))
    except Busy:
        job.state = "running"
        job.note = "running elsewhere"
        survey.elsewhere.append(job)
        return
    try:
        exit_status, start, end, identity = status
        if identity != job.identity_sha256 and ran_identity is None:
            files.clear_outputs(job)
            survey.discarded += 1
            return
        result = files.outcome(job, exit_status, start, end)
        if files.is_done(result):
            extra = {}
            if ran_identity is not None:
                extra = _acceptance(job, {}, ran_identity.get("binary_sha256"))
                survey.accepted += 1
            files.write_done(job, result, extra)
            survey.recorded += 1
        else:
            job.state = "failed"
            job.result = result
    finally:
        os.close(lock)
