"""CAMPAIGN/jobs.csv: one row per job, with its state, outcome and command line.

A done job's row shows the command and binary that made its log, as its done.json recorded
them; the others show what would run now, and `note` why a job is not done (a changed log, a
run elsewhere, a log without what was asked for). Lines end in LF, so a command copied from the file
carries no carriage return.
"""

import csv
import io
import os
import shlex

from .jobs import write_atomically

MANIFEST = "jobs.csv"
MANIFEST_COLUMNS = ["id", "program", "test", "dimension", "run", "seed", "state", "exit_status",
                    "duration_s", "final_error", "fevals", "workdir", "command",
                    "binary_sha256", "binary_accepted", "note"]


def row(campaign, job):
    result = job.result
    command, binary = job.command, job.binary_sha256
    accepted = ""
    if job.state in ("done", "changed"):
        command = result.get("command", command)
        history = result.get("binary_accepted")
        if history:
            binary = history[0].get("ran_with") or "unknown"
            accepted = history[-1]["accepted_as"]
    return {"id": job.id, "program": job.program, "test": job.test, "dimension": job.dimension,
            "run": job.run, "seed": job.seed, "state": job.state,
            "exit_status": result.get("exit_status", ""),
            "duration_s": result.get("duration_s", ""),
            "final_error": result.get("final_error", ""), "fevals": result.get("fevals", ""),
            "workdir": os.path.relpath(job.workdir, campaign.directory),
            "command": shlex.join(command), "binary_sha256": binary,
            "binary_accepted": accepted, "note": job.note or result.get("problem", "")}


def write(campaign, jobs):
    text = io.StringIO()
    writer = csv.DictWriter(text, fieldnames=MANIFEST_COLUMNS, lineterminator="\n")
    writer.writeheader()
    writer.writerows(row(campaign, job) for job in jobs)
    path = os.path.join(campaign.directory, MANIFEST)
    write_atomically(path, text.getvalue())
    return path
