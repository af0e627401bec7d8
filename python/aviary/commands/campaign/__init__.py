"""Campaigns: a grid of seeded single-run jobs, run in parallel, resumable, exportable.

A campaign file (TOML) names programs, tests, dimensions and run settings (settings.py). Every
job is one process of one program for one (test, D) with one run, in a directory of its own
under CAMPAIGN_DIR/jobs/ (jobs.py), so no two processes ever share a file. A job counts as done
only when its process exited 0 and its log is complete; that is recorded atomically in its
done.json with the log's size and SHA-256, checked at every start (survey.py). Jobs run here
(runner.py) or elsewhere through an export (cluster.py); command.py puts it together.
"""

from .command import Options, run
from .jobs import job_seed
from .manifest import MANIFEST, MANIFEST_COLUMNS
from .runner import STOP_GRACE_S
from .settings import CampaignError, load, parse_tests

__all__ = ["run", "Options", "load", "parse_tests", "job_seed", "CampaignError", "MANIFEST",
           "MANIFEST_COLUMNS", "STOP_GRACE_S"]
