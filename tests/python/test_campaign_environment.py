"""The environment of a job: exactly the runner's variables and those the campaign file names,
with the values of where the campaign was started, whether it runs here or from an export
run in an empty environment; and a command that resolves differently under another PATH."""

import json
import os
import re
import subprocess
import sys

import pytest

from aviary.commands.campaign.settings import RESULT_VARIABLES
from campaign_support import manifest, run_cli

# A program of one's own that needs a module found only through PYTHONPATH, notes its
# environment and becomes osprey.
OWN = """import json, os, sys
import helper_of_mine
with open("environment.json", "w") as out:
    json.dump(dict(os.environ), out)
os.execv({osprey!r}, [{osprey!r}] + sys.argv[1:])
"""

# With those of the starting environment that every job takes when they are set (the sanitize
# build's tests run under LD_PRELOAD).
RUNNER_VARIABLES = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LC_ALL": "C",
                    **{name: os.environ[name] for name in RESULT_VARIABLES
                       if name in os.environ}}


def own_campaign(tmp_path, identity_data, bin_dir, interpreter, environment='["PYTHONPATH"]'):
    helper = tmp_path / "helper"
    helper.mkdir(exist_ok=True)
    (helper / "helper_of_mine.py").write_text("")
    (tmp_path / "own.py").write_text(OWN.format(osprey=os.path.join(bin_dir, "osprey")))
    path = tmp_path / "c.toml"
    path.write_text(f'seed = 3\ntests = "1"\ndimensions = [10]\nruns = 2\npopulation = 4\n'
                    f'budget = 100\ndata = "{identity_data}"\nbin = "{bin_dir}"\n'
                    f'environment = {environment}\n'
                    f'[programs.mine]\ncommand = ["{interpreter}", "own.py"]\n'
                    f'log = "output_ARPSO.txt"\n')
    return str(path), {"PYTHONPATH": str(helper)}


def job_environments(directory):
    return [json.loads((directory / row["workdir"] / "environment.json").read_text())
            for row in manifest(directory)]


def test_jobs_run_with_exactly_the_named_variables_here_and_exported(
        tmp_path, identity_data, bin_dir, aviary_command):
    path, named = own_campaign(tmp_path, identity_data, bin_dir, sys.executable)
    started_in = {**os.environ, **named, "NOT_FOR_THE_JOBS": "1"}
    result = run_cli(aviary_command, "campaign", path, env=started_in)
    assert result.returncode == 0, result.stdout + result.stderr
    assert job_environments(tmp_path / "c") == [{**RUNNER_VARIABLES, **named}] * 2

    # Exported, and run from an empty environment: the lines carry the variables.
    for row in manifest(tmp_path / "c"):
        os.remove(tmp_path / "c" / row["workdir"] / "done.json")
    result = run_cli(aviary_command, "campaign", path, "--export", "gnu-parallel",
                     env=started_in)
    assert result.returncode == 0, result.stdout + result.stderr
    listing = next((tmp_path / "c" / "exports").iterdir()) / "jobs"
    for line in listing.read_text().splitlines():
        ran = subprocess.run(["/bin/sh", "-c", line], env={}, capture_output=True, text=True,
                             timeout=60)
        assert ran.returncode == 0, ran.stderr
    result = run_cli(aviary_command, "campaign", path, "--record", env=started_in)
    assert "recorded 2 jobs finished elsewhere" in result.stdout, result.stdout + result.stderr
    assert job_environments(tmp_path / "c") == [{**RUNNER_VARIABLES, **named}] * 2

    # Another value is another job: refused, saying what changed.
    result = run_cli(aviary_command, "campaign", path,
                     env={**started_in, "PYTHONPATH": str(tmp_path)})
    assert result.returncode == 2
    assert "Changed: the variables it runs with." in result.stderr
    # The variables on one line, the named first (the carried ones follow where set).
    assert re.search(rf"\n  with PYTHONPATH={re.escape(str(tmp_path))}( |\n)", result.stderr)


def test_glibc_tunables_set_where_the_campaign_starts_reaches_every_job(
        tmp_path, identity_data, bin_dir, aviary_command):
    # It chooses the C library's math variants, and so can change a program's results: a job
    # without it would compute other numbers than the same command typed where it was set.
    path, named = own_campaign(tmp_path, identity_data, bin_dir, sys.executable)
    tunables = {"GLIBC_TUNABLES": "glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4"}
    started_in = {**os.environ, **named, **tunables}
    result = run_cli(aviary_command, "campaign", path, "--plan", env=started_in)
    assert "jobs take PYTHONPATH, GLIBC_TUNABLES" in result.stdout
    result = run_cli(aviary_command, "campaign", path, env=started_in)
    assert result.returncode == 0, result.stdout + result.stderr
    assert job_environments(tmp_path / "c") == [{**RUNNER_VARIABLES, **named, **tunables}] * 2
    # Started again without it, the jobs would compute with other variants: refused.
    without = {k: v for k, v in started_in.items() if k != "GLIBC_TUNABLES"}
    result = run_cli(aviary_command, "campaign", path, env=without)
    assert result.returncode == 2
    assert "Changed: the variables it runs with." in result.stderr


def test_without_the_variable_named_the_job_fails_and_says_why_once(
        tmp_path, identity_data, bin_dir, aviary_command):
    path, named = own_campaign(tmp_path, identity_data, bin_dir, sys.executable,
                               environment="[]")
    result = run_cli(aviary_command, "campaign", path, env={**os.environ, **named})
    assert result.returncode == 1
    assert result.stdout.count("FAILED ") == 1, result.stdout
    assert ("FAILED mine-f1-D10-r0: exit status 1: ModuleNotFoundError: No module named "
            "'helper_of_mine' (2 jobs with this cause; the others: mine-f1-D10-r1)") \
        in result.stdout


def test_a_command_that_resolves_elsewhere_under_another_path_is_named(
        tmp_path, identity_data, bin_dir, aviary_command):
    places = []
    for name in ("first", "second"):
        place = tmp_path / name
        place.mkdir()
        os.symlink(sys.executable, place / "python3")
        places.append(place)
    path, named = own_campaign(tmp_path, identity_data, bin_dir, "python3")
    environ = {**os.environ, **named}
    result = run_cli(aviary_command, "campaign", path,
                     env={**environ, "PATH": f"{places[0]}:{os.environ['PATH']}"})
    assert result.returncode == 0, result.stdout + result.stderr
    result = run_cli(aviary_command, "campaign", path,
                     env={**environ, "PATH": f"{places[1]}:{os.environ['PATH']}"})
    assert result.returncode == 2
    was, now = (line.strip() for line in result.stderr.splitlines()
                if line.startswith("  ") and "own.py" in line)
    assert was.startswith(f"{places[0]}/python3 ") and now.startswith(f"{places[1]}/python3 ")
    assert "Changed: the program's command." in result.stderr


@pytest.mark.parametrize("value, message", [
    ("PYTHONPATH", "environment: give a list of variable names"),
    (["1X"], "environment: '1X' is not a variable name"),
    (["A", "A"], "environment: 'A' is listed twice"),
])
def test_the_environment_setting_is_checked(tmp_path, identity_data, bin_dir, aviary_command,
                                            value, message):
    path, _ = own_campaign(tmp_path, identity_data, bin_dir, sys.executable,
                           environment=json.dumps(value))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2 and message in result.stderr, result.stderr
    assert not (tmp_path / "c").exists()


def test_a_named_variable_with_a_control_character_is_refused(tmp_path, identity_data,
                                                              bin_dir, aviary_command):
    path, _ = own_campaign(tmp_path, identity_data, bin_dir, sys.executable)
    result = run_cli(aviary_command, "campaign", path,
                     env={**os.environ, "PYTHONPATH": "/x\ntouch pwned"})
    assert result.returncode == 2
    assert "environment: the value of PYTHONPATH" in result.stderr
    assert not (tmp_path / "c").exists()
