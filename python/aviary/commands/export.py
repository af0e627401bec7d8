"""Exports of a campaign's results: the IOHprofiler format and one CSV row per record.

Standard library only; logs are streamed record by record. A job whose log cannot be used (it
changed since the job was done, or cannot be read or parsed) is left out with a warning; its
rows are held back (in memory, or a temporary file for a long run) until its log has been
read to the end and checked, so no row of a left-out job is written.
"""

import csv
import io
import os
import re
import shutil
import sys
import tempfile

from . import plainfiles, results
from .errors import AviaryError

CSV_COLUMNS = ["program", "test", "D", "run", "seed", "iteration", "fevals", "error"]
DAT_HEADER = '"function evaluation" "current f(x)" "best-so-far f(x)"\n'
PROGRAM_NAME = re.compile(r"[A-Za-z][A-Za-z0-9_]*\Z")  # as a campaign names its programs
SPOOL = 8 << 20  # rows of one job held in memory up to about this size, then in a file


class ExportError(AviaryError):
    """An export that cannot be made: the message says why."""


def done_jobs(directory, warn):
    done, missing = results.campaign_jobs(directory)
    if not done:
        raise ExportError(f"no job of {directory} is done yet: nothing to export")
    if missing:
        warn.write(f"{len(missing)} jobs are not done and are left out "
                   f"(e.g. {missing[0].id})\n")
    return done


def write_csv(jobs, target):
    """Writes the rows of every usable job; returns the jobs left out, as (job, reason)."""
    writer = csv.writer(target, lineterminator="\n")
    writer.writerow(CSV_COLUMNS)
    skipped = []
    for job in jobs:
        held = io.StringIO()
        spill = None
        rows = csv.writer(held, lineterminator="\n")
        try:
            for _, record, error, fevals in results.records(job):
                rows.writerow([job.program, job.test, job.dimension, job.run, job.seed,
                               record, "" if fevals is None else fevals, repr(error)])
                if not record & 1023 and spill is None and held.tell() > SPOOL:
                    spill = tempfile.TemporaryFile("w+", encoding="utf-8", newline="")
                    spill.write(held.getvalue())
                    held = None
                    rows = csv.writer(spill, lineterminator="\n")
        except results.ResultsError as error:
            skipped.append((job, str(error)))
        else:
            if spill is None:
                target.write(held.getvalue())
            else:
                spill.seek(0)
                shutil.copyfileobj(spill, target)
        finally:
            if spill is not None:
                spill.close()
    return skipped


def improvements(job):
    """The rows of a run's .dat block: evaluations and best-so-far error at the first record
    and at each record that improved it, then at the run's last evaluation; and the best."""
    rows = []
    best = None
    fevals = None
    for run, _, error, fevals in results.records(job):
        if run > 0:
            raise results.ResultsError(f"{job.log_path} holds more than one run; a campaign "
                                       "job holds one")
        if best is None or error < best:
            best = error
            rows.append((fevals, best))
    if best is None:
        raise results.ResultsError(f"{job.log_path} holds no complete record")
    if rows[-1][0] != fevals:
        rows.append((fevals, best))  # a block ends at the run's last evaluation
    return rows, fevals, best


def write_iohprofiler(jobs, out, campaign_name):
    """Writes the .info and .dat files; returns their paths and the jobs left out."""
    lacking = [job for job in jobs if not job.has_fevals and job.damaged is None]
    if lacking:
        raise ExportError(
            f"{len(lacking)} of {len(jobs)} jobs (e.g. {lacking[0].id}) do not log fevals: the "
            "IOHprofiler format counts function evaluations, which those logs do not hold. Run "
            "the campaign with log = [\"gbestcf\", \"fevals\"] (the default) to export it.")
    groups, skipped = {}, []
    for job in jobs:
        if not PROGRAM_NAME.match(job.program):
            # Read from jobs.csv: it names a folder of OUT and goes into the .info text.
            skipped.append((job, f"its program {job.program!r} is not a name a campaign gives "
                                 "(a letter, then letters, digits and _)"))
            continue
        groups.setdefault(job.program, {}).setdefault(job.test, {}).setdefault(
            job.dimension, []).append(job)
    written = []
    for program, by_test in groups.items():
        folder = os.path.join(out, program)
        for test in sorted(by_test):
            info = []
            for dimension in sorted(by_test[test]):
                name = f"data_f{test}/IOHprofiler_f{test}_DIM{dimension}.dat"
                blocks, summaries, runs = [], [], []
                for job in sorted(by_test[test][dimension], key=lambda job: job.run):
                    try:
                        rows, last, best = improvements(job)
                    except results.ResultsError as error:
                        skipped.append((job, str(error)))
                        continue
                    # At an improving record the evaluated point is the new best, so the
                    # current and best-so-far values agree.
                    blocks.append(DAT_HEADER + "".join(f"{fevals} {error!r} {error!r}\n"
                                                       for fevals, error in rows))
                    budget = job.budget if job.budget is not None else last
                    summaries.append(f"1:{budget}|{best!r}")
                    runs.append(str(job.run))
                if not blocks:
                    continue
                os.makedirs(os.path.join(folder, f"data_f{test}"), exist_ok=True)
                with plainfiles.open_write(os.path.join(folder, name), "w",
                                           encoding="ascii") as dat:
                    dat.writelines(blocks)
                info += [f'suite = "aviary", funcId = {test}, funcName = "f{test}", '
                         f'DIM = {dimension}, maximization = "F", algId = "{program}", '
                         f'algInfo = "{campaign_name}"',
                         f"% error gBestCF - 100*T (below 1e-8 as 0) at each logged iteration; "
                         f"runs {' '.join(runs)}",
                         ", ".join([name] + summaries)]
            if not info:
                continue
            path = os.path.join(folder, f"IOHprofiler_f{test}.info")
            with plainfiles.open_write(path, "w", encoding="ascii") as target:
                target.write("\n".join(info) + "\n")
            written.append(path)
    return written, skipped


def csv_to_stdout(jobs):
    """Writes the CSV to standard output; a reader that stops early (`| head`) ends the
    export quietly, as Unix tools end."""
    try:
        skipped = write_csv(jobs, sys.stdout)
        sys.stdout.flush()
    except BrokenPipeError:
        # Python would report the pipe again when it flushes at exit: point stdout elsewhere.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
        return None
    return skipped


def run(kind, directory, out, stream=None, warn=None):
    """The export command, writing to stream and its warnings to warn (sys.stdout and
    sys.stderr as they are at the call when None). Returns the exit status."""
    stream = sys.stdout if stream is None else stream
    warn = sys.stderr if warn is None else warn
    jobs = done_jobs(directory, warn)
    if kind == "csv":
        if out == "-":
            skipped = csv_to_stdout(jobs)
            if skipped is None:
                return 141  # as a shell reports a tool ended by SIGPIPE
            warn.write(results.skip_warnings(skipped))
            return 0
        temporary = f"{out}.tmp{os.getpid()}"
        plainfiles.check_writable(out)
        if os.path.lexists(temporary):
            os.remove(temporary)  # a link there is removed, not followed
        try:
            with plainfiles.open_write(temporary, "w", exclusive=True, encoding="utf-8",
                                       newline="") as target:
                skipped = write_csv(jobs, target)
            os.replace(temporary, out)
        finally:
            if os.path.lexists(temporary):
                os.remove(temporary)
        warn.write(results.skip_warnings(skipped))
        stream.write(f"{len(jobs) - len(skipped)} runs written to {out}\n")
        return 0
    if os.path.exists(out) and not os.path.isdir(out):
        raise ExportError(f"{out} exists and is not a directory")
    # A quoted value of an .info line: no quote, comma, backslash or control character.
    name = re.sub(r'["\\,\x00-\x1f\x7f-\x9f]', " ",
                  os.path.basename(os.path.abspath(directory)))
    written, skipped = write_iohprofiler(jobs, out, name)
    warn.write(results.skip_warnings(skipped))
    if not written:
        raise ExportError(f"none of the {len(jobs)} done jobs of {directory} has a usable log")
    exported = len(jobs) - len(skipped)
    stream.write(f"{exported} runs of {len({job.program for job in jobs})} programs written "
                 f"to {out} ({len(written)} .info files, one folder per program)\n")
    return 0
