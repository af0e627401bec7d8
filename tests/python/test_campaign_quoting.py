"""Text from a campaign file that ends up in a job list or a script: the campaign directory,
bin and the words of a program of one's own. Each either works, every export's lines running
the job with the text as it was written, or is refused before anything is written; no
injected command ever runs."""

import os
import subprocess

import pytest

from campaign_support import campaign_text, manifest, run_cli, small_settings, toml_value

INJECTED = "touch pwned"  # what each hostile text tries to run: a file named pwned

# The program of one's own: a shell script that notes its first argument and becomes osprey.
OWN = """#!/bin/sh
printf '%s' "$1" > "$PWD/argument"
shift
exec {osprey} "$@"
"""

HOSTILE = {
    "space": "camp aign",
    "quotes": "camp'ai\"gn",
    "substitution": f"camp$({INJECTED})",
    "backticks": f"camp`{INJECTED}`",
    "semicolon": f"camp;{INJECTED};",
    "percent": "camp%A%%",
    "newline": f"camp\n{INJECTED}\n#",
    "tab": "camp\tx",
}


def pwned(root):
    return [os.path.join(base, name) for base, _, names in os.walk(root) for name in names
            if name == "pwned"]


def campaign_in(root, identity_data, bin_dir, where, text):
    """A campaign file in `root` of one osprey job and one job of a program of one's own,
    with `text` in `where`; returns its path and its directory."""
    root.mkdir()
    changes = {"programs": None, "directory": "grid", "runs": 1, "tests": "1", "budget": 200,
               "iterations": None}
    words = ["sh", "own.sh", text if where == "argument" else "plain"]
    bin_path = bin_dir
    if where == "directory":
        changes["directory"] = text
    elif where == "bin":
        bin_path = str(root / text)
        os.makedirs(bin_path)
        for name in ("osprey", "aviary-data"):
            os.symlink(os.path.join(bin_dir, name), os.path.join(bin_path, name))
    (root / "own.sh").write_text(OWN.format(osprey=os.path.join(bin_dir, "osprey")))
    config = small_settings(identity_data, bin_path, **changes)
    text = (campaign_text(config) + "[programs.osprey]\n[programs.mine]\n"
            f"command = {toml_value(words)}\nlog = \"output_ARPSO.txt\"\n"
            "items = [\"gbestcf\", \"fevals\"]\n")
    (root / "c.toml").write_text(text)
    return str(root / "c.toml"), root / changes["directory"]


def run_lines(listing, cwd):
    for line in listing.read_text().splitlines():
        result = subprocess.run(["sh", "-c", line], capture_output=True, text=True,
                                timeout=120, cwd=cwd)
        assert result.returncode == 0, result.stderr


def run_array(script, cwd):
    result = subprocess.run(["bash", str(script)], capture_output=True, text=True, timeout=120,
                            cwd=cwd, env={**os.environ, "SLURM_ARRAY_TASK_ID": "0"})
    assert result.returncode == 0, result.stderr


# (where, hostile text, refused for both exports, refused for Slurm only)
CASES = [(where, name, name in ("newline", "tab"), where == "directory" and name == "quotes")
         for where in ("directory", "bin", "argument") for name in HOSTILE]


@pytest.mark.parametrize("where, name, refused, refused_by_slurm", CASES,
                         ids=[f"{where}-{name}" for where, name, _, _ in CASES])
@pytest.mark.parametrize("kind", ["gnu-parallel", "slurm"])
def test_hostile_text_works_as_written_or_is_refused_before_anything_is_written(
        tmp_path, identity_data, bin_dir, aviary_command, where, name, refused,
        refused_by_slurm, kind):
    text = HOSTILE[name]
    root = tmp_path / "place"
    path, directory = campaign_in(root, identity_data, bin_dir, where, text)
    before = sorted(os.listdir(root))
    result = run_cli(aviary_command, "campaign", path, "--export", kind, cwd=root)
    if refused or (kind == "slurm" and refused_by_slurm):
        assert result.returncode == 2, result.stdout + result.stderr
        assert "Traceback" not in result.stderr
        assert ("control character" if refused else "#SBATCH line") in result.stderr
        assert sorted(os.listdir(root)) == before  # nothing written
    else:
        assert result.returncode == 0, result.stdout + result.stderr
        export = sorted((directory / "exports").iterdir())[-1]
        if kind == "gnu-parallel":
            run_lines(export / "jobs", root)
        else:
            script = (export / "array.sh").read_text()
            output = str(export).replace("%", "%%")
            assert f'#SBATCH --output="{output}/task-%A_%a.out"\n' in script
            run_array(export / "array.sh", root)
        result = run_cli(aviary_command, "campaign", path, "--record", cwd=root)
        assert result.returncode == 0, result.stdout + result.stderr
        assert [row["state"] for row in manifest(directory)] == ["done", "done"]
        argument = directory / "jobs" / "mine" / "f1_D10" / "r0" / "argument"
        assert argument.read_text() == (text if where == "argument" else "plain")
    assert not pwned(tmp_path)
