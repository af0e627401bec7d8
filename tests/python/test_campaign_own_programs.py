"""Programs of one's own in a campaign, on the two examples and small failing programs: the
contract (arguments, seeds, the budget, the log), identity and resume, exports, failures
reported like those of the built-in programs, and the report naming them."""

import os
import shutil
import subprocess
import sys

import pytest

from campaign_support import manifest, run_cli
from log_oracle import iter_records
from module_support import build_package, needs_numpy

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = {"random": ("random_search.py", "output_RANDOM.txt"),
            "de": ("differential_evolution.py", "output_DE.txt")}
BUDGET = 200  # "20*D" at D = 10


def campaign_file(path, data, bin_dir, programs, extra=""):
    """A campaign of the programs given as (name, command words, log) or built-in names."""
    tables = []
    for program in programs:
        if isinstance(program, str):
            tables.append(f"[programs.{program}]\n")
        else:
            name, command, log = program
            words = ", ".join(f'"{word}"' for word in command)
            tables.append(f"[programs.{name}]\ncommand = [{words}]\nlog = \"{log}\"\n")
    path.write_text(f'seed = 5\ntests = "1,4"\ndimensions = [10]\nruns = 2\npopulation = 6\n'
                    f'budget = "20*D"\ndata = "{data}"\nbin = "{bin_dir}"\n'
                    f'environment = ["PYTHONPATH"]\n{extra}\n' + "".join(tables))
    return str(path)


@pytest.fixture
def env(bin_dir):
    """The campaign's environment, whose PYTHONPATH (the build's Python package) the
    campaign files name for their jobs."""
    return {**os.environ, "PYTHONPATH": build_package(bin_dir)}


@pytest.fixture
def examples(tmp_path):
    """Copies of the examples, to change without touching the checkout's."""
    place = tmp_path / "mine"
    place.mkdir()
    programs = []
    for name, (script, log) in EXAMPLES.items():
        shutil.copy(os.path.join(REPO, "examples", script), place / script)
        programs.append((name, [sys.executable, f"mine/{script}"], log))
    return programs


def campaign(aviary_command, env, *args):
    return run_cli(aviary_command, "campaign", *args, env=env)


def records(path):
    return [record for _, record in iter_records(path)]


@needs_numpy
def test_the_examples_run_beside_a_swarm_within_the_budget_and_reproduce(
        tmp_path, identity_data, bin_dir, env, aviary_command, examples):
    path = campaign_file(tmp_path / "c.toml", identity_data, bin_dir, ["osprey"] + examples)
    result = campaign(aviary_command, env, path)
    assert result.returncode == 0, result.stdout + result.stderr
    rows = manifest(tmp_path / "c")
    assert len(rows) == 12 and {row["state"] for row in rows} == {"done"}
    for row in rows:
        if row["program"] == "osprey":
            continue
        script, log = EXAMPLES[row["program"]]
        workdir = tmp_path / "c" / row["workdir"]
        runs = [run for run, _ in iter_records(workdir / log)]
        assert set(runs) == {0}
        fevals = [int(record[1][0]) for record in records(workdir / log)]
        # The initial population first, one record per iteration, never past the budget.
        assert fevals[0] == 6 and fevals[-1] == BUDGET == int(row["fevals"])
        assert all(b > a for a, b in zip(fevals, fevals[1:])) and max(fevals) <= BUDGET
        errors = [float(record[0][0]) for record in records(workdir / log)]
        assert all(b <= a for a, b in zip(errors, errors[1:]))
        # The job's command run by hand in a fresh directory writes the same log.
        again = tmp_path / "again" / row["id"]
        again.mkdir(parents=True)
        os.symlink(os.path.join(identity_data, "input_data"), again / "input_data")
        subprocess.run(row["command"], shell=True, cwd=again, env=env, check=True,
                       capture_output=True, timeout=60)
        assert (again / log).read_bytes() == (workdir / log).read_bytes(), row["id"]
    seeds = {row["id"]: row["seed"] for row in rows}
    assert seeds["random-f1-D10-r0"] != seeds["osprey-f1-D10-r0"]
    assert f"seed {seeds['de-f4-D10-r1']} gbestcf fevals" in \
        next(row["command"] for row in rows if row["id"] == "de-f4-D10-r1")

    report = run_cli(aviary_command, "report", str(tmp_path / "c"))
    assert report.returncode == 0, report.stdout + report.stderr
    assert "report of 12 runs (osprey, random, de;" in report.stdout
    for name in ("random", "de"):
        assert any(line.split()[:1] == [name] for line in report.stdout.splitlines()), name
    exported = run_cli(aviary_command, "export", "--format", "csv", str(tmp_path / "c"), "-")
    assert exported.returncode == 0, exported.stderr
    assert {line.split(",")[0] for line in exported.stdout.splitlines()[1:]} == \
        {"osprey", "random", "de"}


@needs_numpy
def test_resume_and_a_changed_script_is_refused_like_another_build(
        tmp_path, identity_data, bin_dir, env, aviary_command, examples):
    path = campaign_file(tmp_path / "c.toml", identity_data, bin_dir, examples)
    assert campaign(aviary_command, env, path).returncode == 0
    logs = {row["id"]: (tmp_path / "c" / row["workdir"] / EXAMPLES[row["program"]][1])
            .read_bytes() for row in manifest(tmp_path / "c")}
    again = campaign(aviary_command, env, path)
    assert again.returncode == 0 and "8 jobs, 8 done, 0 to run" in again.stdout

    script = tmp_path / "mine" / "random_search.py"
    script.write_text(script.read_text() + "\n# changed\n")
    refused = campaign(aviary_command, env, path)
    assert refused.returncode == 2
    assert "of random, e.g. random-" in refused.stderr
    assert f"than {sys.executable} {script} (SHA-256" in refused.stderr
    accepted = campaign(aviary_command, env, path, "--accept-binary")
    assert accepted.returncode == 0, accepted.stdout + accepted.stderr
    assert "accepted 4 jobs made by another build" in accepted.stdout
    # Nothing ran again: the logs are those of the first run.
    for row in manifest(tmp_path / "c"):
        assert (tmp_path / "c" / row["workdir"] / EXAMPLES[row["program"]][1]).read_bytes() \
            == logs[row["id"]]

    # Another command for the same program is another job, which the campaign refuses to mix.
    moved = tmp_path / "mine" / "copy.py"
    shutil.copy(script, moved)
    other = [("random", [sys.executable, "mine/copy.py"], "output_RANDOM.txt"), examples[1]]
    campaign_file(tmp_path / "c.toml", identity_data, bin_dir, other)
    mixed = campaign(aviary_command, env, path)
    assert mixed.returncode == 2
    assert "Changed: the program's command." in mixed.stdout + mixed.stderr


FAILING = {
    "status": ("import sys; print('no luck with this one'); sys.exit(3)",
               "  | no luck with this one\n"),
    # What a terminal would act on is shown escaped.
    "escapes": ("import sys; print('\\x1b[2J\\x1b]0;owned\\x07red\\x1b[0m\\x9b\\x00!'); "
                "sys.exit(3)",
                "  | \\x1b[2J\\x1b]0;owned\\x07red\\x1b[0m\\x9b\\x00!\n"),
    "nolog": ("pass", "there is no log"),
    "over": ("import sys\n"
             "budget = int(sys.argv[sys.argv.index('maxfevals') + 1])\n"
             "with open('output_X.txt', 'w') as log:\n"
             "    log.write('{{{150.000000}\\n,{%d}\\n}\\n}\\n' % (budget + 1))\n",
             f"spent {BUDGET + 1} evaluations, more than its maxfevals {BUDGET}"),
    "partial": ("open('output_X.txt', 'w').write('{{{150.000000}\\n,{6}\\n},\\n')",
                "the log is incomplete"),
}


@needs_numpy  # the mended program is the random search
@pytest.mark.parametrize("kind", FAILING)
def test_a_failing_program_is_reported_like_a_failing_built_in_one(
        tmp_path, identity_data, bin_dir, env, aviary_command, kind):
    source, problem = FAILING[kind]
    (tmp_path / "bad.py").write_text(source)
    path = campaign_file(tmp_path / "c.toml", identity_data, bin_dir,
                         ["osprey", ("bad", [sys.executable, "bad.py"], "output_X.txt")])
    result = campaign(aviary_command, env, path)
    assert result.returncode == 1
    assert "4 of 8 jobs done, 4 failed" in result.stdout
    status = 3 if kind in ("status", "escapes") else 0
    assert f"FAILED bad-f1-D10-r0: exit status {status}" in result.stdout
    assert problem in result.stdout
    assert not any(c in result.stdout for c in "\x1b\x07\x9b\x00")
    assert {row["state"] for row in manifest(tmp_path / "c") if row["program"] == "bad"} \
        == {"failed"}
    assert run_cli(aviary_command, "report", str(tmp_path / "c")).returncode == 0
    # Once the program is mended, only its failed jobs run again.
    with open(os.path.join(REPO, "examples", "random_search.py"), encoding="utf-8") as good:
        (tmp_path / "bad.py").write_text(good.read().replace("output_RANDOM.txt",
                                                             "output_X.txt"))
    again = campaign(aviary_command, env, path)
    assert again.returncode == 0, again.stdout + again.stderr
    assert "4 done, 4 to run" in again.stdout
    assert {row["state"] for row in manifest(tmp_path / "c")} == {"done"}


@pytest.mark.skipif(shutil.which("parallel") is None, reason="GNU parallel is not installed")
@needs_numpy
def test_an_exported_job_checks_the_scripts_and_is_recorded(
        tmp_path, identity_data, bin_dir, env, aviary_command, examples):
    path = campaign_file(tmp_path / "c.toml", identity_data, bin_dir, examples)
    exported = campaign(aviary_command, env, path, "--export", "gnu-parallel")
    assert exported.returncode == 0, exported.stdout + exported.stderr
    listing = tmp_path / "c" / "exports" / "001-gnu-parallel" / "jobs"
    lines = listing.read_text().splitlines()
    # A changed script is refused by the wrapper, and nothing runs.
    script = tmp_path / "mine" / "differential_evolution.py"
    kept = script.read_text()
    script.write_text(kept + "\n")
    de_line = next(line for line in lines if "differential_evolution" in line)
    refused = subprocess.run(["sh", "-c", de_line], capture_output=True, text=True, env=env)
    assert refused.returncode == 1 and "not those this job was exported with" in refused.stderr
    script.write_text(kept)
    subprocess.run(["parallel", "--will-cite", "-j", "4"], stdin=open(listing), check=True,
                   capture_output=True, timeout=120, env=env)
    recorded = campaign(aviary_command, env, path, "--record")
    assert recorded.returncode == 0, recorded.stdout + recorded.stderr
    assert "recorded 8 jobs finished elsewhere" in recorded.stdout
    assert {row["state"] for row in manifest(tmp_path / "c")} == {"done"}


@pytest.mark.parametrize("tables, extra, message", [
    ('[programs.my-de]\ncommand = ["python3"]\nlog = "out.txt"\n', "",
     "a program's name is a letter"),
    ('[programs.mine]\ncommand = ["python3"]\nlog = "sub/out.txt"\n', "", "mine] log: give the"),
    ('[programs.mine]\ncommand = ["python3"]\nlog = "done.json"\n', "", "mine] log: give the"),
    ('[programs.mine]\ncommand = []\nlog = "out.txt"\n', "", "mine] command: give"),
    ('[programs.mine]\ncommand = ["no-such-program-here"]\nlog = "out.txt"\n', "",
     "'no-such-program-here' is not found on PATH"),
    ('[programs.mine]\ncommand = ["./x.py"]\nlog = "out.txt"\n', "", "is not an executable"),
    ('[programs.mine]\ncommand = ["python3"]\nlog = "out.txt"\nseed = 3\n', "",
     "unknown setting 'seed'"),
    ('[programs.mine]\ncommand = ["python3"]\nlog = "out.txt"\nitems = ["pop"]\n', "",
     "writes gbestcf, fevals, not 'pop'"),
    ('[programs.mine]\ncommand = ["python3"]\nlog = "out.txt"\n', 'log = ["gbestcf", "pop"]',
     "give items = [...] in [programs.mine]"),
    ('[programs.mine]\ncommand = ["python3"]\nlog = "out.txt"\nitems = ["fevals"]\n', "",
     "'gbestcf' is missing"),
    ('[programs.osprey]\ncommand = ["python3"]\n', "", "osprey is built in"),
    # Every file a command names must be there before any job starts.
    ('[programs.mine]\ncommand = ["python3", "mine.py"]\nlog = "out.txt"\n', "",
     "[programs.mine] command: 'mine.py' names a file, but "),
    ('[programs.mine]\ncommand = ["python3", "-u", "lib/x"]\nlog = "out.txt"\n', "",
     "lib/x is not a file (paths are taken relative to the campaign file's directory)"),
    ('[programs.mine]\ncommand = ["python3", "x.py\\n"]\nlog = "out.txt"\n', "",
     "[programs.mine] command: 'x.py\\n' holds the control character '\\n'"),
    ('[programs.mine]\ncommand = ["python3", "x.py"]\nlog = "out\\u001b.txt"\n', "",
     "[programs.mine] log: 'out\\x1b.txt' holds the control character"),
    ('[programs.kestrel]\n[osprey]\nc1 = 1.0\n', "",
     "[osprey] is given but osprey is not among the programs"),
    # A job's own log, there or not yet: its digest would change with every run.
    ('[programs.mine]\ncommand = ["python3", "c/jobs/mine/f1_D10/r0/out.txt"]\nlog = "out.txt"\n',
     "", "command: 'c/jobs/mine/f1_D10/r0/out.txt' names "),
    ('[programs.mine]\ncommand = ["python3", "x.py", "c/exports/001-slurm/jobs"]\n'
     'log = "out.txt"\n', "", "in the campaign's exports/, which the campaign writes"),
])
def test_campaign_files_with_programs_of_ones_own_are_checked(
        tmp_path, identity_data, bin_dir, aviary_command, tables, extra, message):
    (tmp_path / "x.py").write_text("")
    text = (f'seed = 5\ntests = "1"\ndimensions = [10]\nruns = 1\npopulation = 6\n'
            f'data = "{identity_data}"\nbin = "{bin_dir}"\n{extra}\n{tables}')
    text = 'budget = "20*D"\n' + text
    (tmp_path / "c.toml").write_text(text)
    result = run_cli(aviary_command, "campaign", str(tmp_path / "c.toml"))
    assert result.returncode == 2
    assert message in result.stdout + result.stderr
    assert not (tmp_path / "c").exists()


def test_a_program_of_ones_own_needs_a_budget(tmp_path, identity_data, bin_dir,
                                               aviary_command):
    (tmp_path / "c.toml").write_text(
        f'seed = 5\ntests = "1"\ndimensions = [10]\nruns = 1\npopulation = 6\niterations = 3\n'
        f'data = "{identity_data}"\nbin = "{bin_dir}"\n'
        '[programs.mine]\ncommand = ["python3"]\nlog = "out.txt"\n')
    result = run_cli(aviary_command, "campaign", str(tmp_path / "c.toml"))
    assert result.returncode == 2
    assert "budget: missing; with a program of your own (mine)" in result.stdout + result.stderr
