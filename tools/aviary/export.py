"""Exports of a campaign's results: the IOHprofiler format and one CSV row per record.

Standard library only; logs are streamed record by record and nothing is held per run but
the rows being written.
"""

import csv
import os
import sys

from . import results

CSV_COLUMNS = ["program", "test", "D", "run", "seed", "iteration", "fevals", "error"]
DAT_HEADER = '"function evaluation" "current f(x)" "best-so-far f(x)"\n'


class ExportError(Exception):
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
    writer = csv.writer(target, lineterminator="\n")
    writer.writerow(CSV_COLUMNS)
    for job in jobs:
        for _, record, error, fevals in results.records(job):
            writer.writerow([job.program, job.test, job.dimension, job.run, job.seed, record,
                             "" if fevals is None else fevals, repr(error)])


def improvements(job):
    """The rows of a run's .dat block: evaluations and best-so-far error at the first record
    and at each record that improved it; then the run's evaluations and final best."""
    rows = []
    best = None
    fevals = None
    for run, _, error, fevals in results.records(job):
        if run > 0:
            raise ExportError(f"{job.log_path} holds more than one run; a campaign job holds one")
        if best is None or error < best:
            best = error
            rows.append((fevals, best))
    if best is None:
        raise ExportError(f"{job.log_path} holds no complete record")
    return rows, fevals, best


def write_iohprofiler(jobs, out, campaign_name):
    lacking = [job for job in jobs if not job.has_fevals]
    if lacking:
        raise ExportError(
            f"{len(lacking)} of {len(jobs)} jobs (e.g. {lacking[0].id}) do not log fevals: the "
            "IOHprofiler format counts function evaluations, which those logs do not hold. Run "
            "the campaign with log = [\"gbestcf\", \"fevals\"] (the default) to export it.")
    groups = {}
    for job in jobs:
        groups.setdefault(job.program, {}).setdefault(job.test, {}).setdefault(
            job.dimension, []).append(job)
    written = []
    for program, by_test in groups.items():
        folder = os.path.join(out, program)
        for test in sorted(by_test):
            os.makedirs(os.path.join(folder, f"data_f{test}"), exist_ok=True)
            info = []
            for dimension in sorted(by_test[test]):
                runs = sorted(by_test[test][dimension], key=lambda job: job.run)
                name = f"data_f{test}/IOHprofiler_f{test}_DIM{dimension}.dat"
                summaries = []
                with open(os.path.join(folder, name), "w", encoding="ascii") as dat:
                    for job in runs:
                        rows, budget, best = improvements(job)
                        dat.write(DAT_HEADER)
                        # At an improving record the evaluated point is the new best, so the
                        # current and best-so-far values agree.
                        dat.writelines(f"{fevals} {error!r} {error!r}\n" for fevals, error in rows)
                        summaries.append(f"1:{budget}|{best!r}")
                info += [f'suite = "aviary", funcId = {test}, funcName = "f{test}", '
                         f'DIM = {dimension}, maximization = "F", algId = "{program}", '
                         f'algInfo = "{campaign_name}"',
                         f"% error gBestCF - 100*T (below 1e-8 as 0) at each logged iteration; "
                         f"runs {' '.join(str(job.run) for job in runs)}",
                         ", ".join([name] + summaries)]
            path = os.path.join(folder, f"IOHprofiler_f{test}.info")
            with open(path, "w", encoding="ascii") as target:
                target.write("\n".join(info) + "\n")
            written.append(path)
    return written


def run(kind, directory, out, stream=sys.stdout):
    """The export command. Returns the exit status."""
    jobs = done_jobs(directory, sys.stderr)
    if kind == "csv":
        if out == "-":
            write_csv(jobs, sys.stdout)
            return 0
        temporary = f"{out}.tmp{os.getpid()}"
        try:
            with open(temporary, "w", encoding="utf-8", newline="") as target:
                write_csv(jobs, target)
            os.replace(temporary, out)
        finally:
            if os.path.exists(temporary):
                os.remove(temporary)
        stream.write(f"{len(jobs)} runs written to {out}\n")
        return 0
    if os.path.exists(out) and not os.path.isdir(out):
        raise ExportError(f"{out} exists and is not a directory")
    name = os.path.basename(os.path.abspath(directory)).replace('"', "").replace(",", " ")
    written = write_iohprofiler(jobs, out, name)
    stream.write(f"{len(jobs)} runs of {len({job.program for job in jobs})} programs written to "
                 f"{out} ({len(written)} .info files, one folder per program)\n")
    return 0
