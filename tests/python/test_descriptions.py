"""The front end takes the programs' facts from the binaries it runs: it follows a binary whose
description differs from the built one (another log file, another option range, another
default set), asks each binary once however many jobs it has, and refuses a description it
cannot use with a message naming the binary (status 2), never a traceback."""

import os
import re
import sys

import pytest

from aviary.commands import programs

from campaign_support import manifest, run_cli, small_settings, write_campaign

# osprey under another description: on --describe it prints the real one changed by CHANGE
# (Python over the parsed description `d`, or a replacement text), and otherwise runs the
# real osprey, renaming its log to the one the description names. Every --describe is noted.
STAND_IN = """#!/bin/sh
case " $* " in
  *" --describe "*)
    echo described >> {notes}
    exec {python} {script} {real};;
esac
{real} "$@"
status=$?
[ -e output_ARPSO.txt ] && [ "{log}" != output_ARPSO.txt ] && mv output_ARPSO.txt {log}
exit $status
"""

CHANGER = """import json, subprocess, sys
d = json.loads(subprocess.run([sys.argv[1], "--describe"], capture_output=True).stdout)
{change}
"""


def stand_in_bin(directory, bin_dir, change, log="output_ARPSO.txt"):
    os.makedirs(directory)
    script = os.path.join(directory, "changer.py")
    with open(script, "w") as out:
        out.write(CHANGER.format(change=change))
    path = os.path.join(directory, "osprey")
    with open(path, "w") as out:
        out.write(STAND_IN.format(notes=os.path.join(directory, "notes"), python=sys.executable,
                                  script=script, real=os.path.join(bin_dir, "osprey"),
                                  log=log))
    os.chmod(path, 0o755)
    for name in ("kestrel", "heron", "aviary-data"):
        os.symlink(os.path.join(bin_dir, name), os.path.join(directory, name))
    return directory


def describes(directory):
    try:
        with open(os.path.join(directory, "notes")) as notes:
            return len(notes.read().splitlines())
    except FileNotFoundError:
        return 0


def test_the_campaign_follows_the_log_file_the_binary_names_and_asks_it_once(
        tmp_path, bin_dir, identity_data, aviary_command):
    fake = stand_in_bin(str(tmp_path / "bin"), bin_dir,
                        "d['log_file'] = 'output_X.txt'; print(json.dumps(d))", "output_X.txt")
    path = write_campaign(tmp_path / "c.toml", small_settings(identity_data, fake,
                                                              programs=["osprey"], runs=3))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 0, result.stdout + result.stderr
    rows = manifest(tmp_path / "c")
    assert len(rows) == 6 and all(row["state"] == "done" for row in rows)
    assert all(os.path.exists(tmp_path / "c" / row["workdir"] / "output_X.txt") for row in rows)
    assert describes(fake) == 1  # six jobs, one description
    report = run_cli(aviary_command, "report", str(tmp_path / "c"))
    assert report.returncode == 0, report.stderr
    assert describes(fake) == 1  # the report reads the log names the jobs recorded


@pytest.mark.parametrize("change, setting, message", [
    # c1 described as an integer option of 0..3: the campaign checks it so.
    ("o = next(o for o in d['options'] if o['keyword'] == 'c1'); "
     "o.update(type='integer', min=0, max=3, default=2); print(json.dumps(d))",
     {"c1": 5}, r"\[osprey\] c1: 5 is outside 0..3, which osprey refuses"),
    ("d['options'] = [o for o in d['options'] if o['keyword'] != 'vm']; print(json.dumps(d))",
     {"vm": 5.0}, r"osprey has no option 'vm'"),
    ("d['dimensions'] = [30]; print(json.dumps(d))", {}, r"dimensions: 10 is not 30"),
    # Twice the initialisation's evaluations: the least budget follows.
    ("d['evaluations']['initialisation'] = [[2, 'N']]; print(json.dumps(d))",
     {"budget": 5}, r"below osprey's initialisation of 2·N = 4 = 8 evaluations"),
])
def test_the_campaign_checks_settings_as_the_binary_describes_itself(
        tmp_path, bin_dir, identity_data, aviary_command, change, setting, message):
    fake = stand_in_bin(str(tmp_path / "bin"), bin_dir, change)
    options = {k: v for k, v in setting.items() if k != "budget"}
    settings = small_settings(identity_data, fake, programs=["osprey"],
                              budget=setting.get("budget"), population=4,
                              **({"osprey": options} if options else {}))
    result = run_cli(aviary_command, "campaign", "--plan", write_campaign(tmp_path / "c.toml",
                                                                          settings))
    assert result.returncode == 2, result.stdout
    assert "Traceback" not in result.stderr
    assert re.search(message, result.stderr), result.stderr


def test_the_plan_sizes_the_logs_from_the_described_items(tmp_path, bin_dir, identity_data):
    """A description whose gbestcf is a matrix of N rows of D: the plan's log estimate grows
    with it."""
    from aviary.commands import campaign
    from aviary.commands.campaign import plan
    sizes = {}
    for name, change in [("real", "print(json.dumps(d))"),
                         ("wider", "i = next(i for i in d['log_items'] if i['name'] == "
                                   "'gBestCF'); i.update(rows=[[1, 'N']], columns=[[1, 'D']]); "
                                   "print(json.dumps(d))")]:
        fake = stand_in_bin(str(tmp_path / name), bin_dir, change)
        path = write_campaign(tmp_path / f"{name}.toml", small_settings(
            identity_data, fake, programs=["osprey"], population=40, log=["gbestcf"]))
        sizes[name] = plan.record_bytes(campaign.load(path), "osprey", 10)
    assert sizes["real"] == 4 + 13 + 4
    assert sizes["wider"] == 4 + 40 * (10 * 13 + 3) + 4


BROKEN = [
    ("print('usage: osprey ...')", "printed no JSON"),
    ("d['format'] = 2; print(json.dumps(d))", "is of format 2, not 1"),
    ("d['program'] = 'kestrel'; print(json.dumps(d))", "is of 'kestrel', not 'osprey'"),
    ("del d['options']; print(json.dumps(d))", "has no options"),
    ("d['log_file'] = '../elsewhere.txt'; print(json.dumps(d))",
     "names a log file '../elsewhere.txt' outside the working directory"),
    ("d['log_items'] = [i for i in d['log_items'] if i['keyword'] != 'gbestcf']; "
     "d['default_items'].remove('gBestCF'); print(json.dumps(d))",
     "has no log item 'gbestcf', which the report reads"),
    ("d['evaluations']['initialisation'] = [[1, 'Q']]; print(json.dumps(d))",
     "has a initialisation over 'Q', which it does not define"),
    ("d['derived'] = [{'name': 'M', 'rule': 'cube_root', 'of': 'D'}]; print(json.dumps(d))",
     "derives a quantity by a rule 'cube_root'"),
    ("d['default_items'].append('nothing'); print(json.dumps(d))",
     "has a default item 'nothing' among none of its items"),
    ("sys.exit(3)", "--describe ended with status 3"),
    ("import os; os.abort()", "--describe was killed by SIGABRT"),
    ("sys.stdout.write('[' * 2000000)", "printed more than 1048576 bytes"),
]


@pytest.mark.parametrize("change, message", BROKEN, ids=[m for _, m in BROKEN])
def test_a_description_the_front_end_cannot_use_is_refused_naming_the_binary(
        tmp_path, bin_dir, identity_data, aviary_command, change, message):
    fake = stand_in_bin(str(tmp_path / "bin"), bin_dir, change)
    path = write_campaign(tmp_path / "c.toml", small_settings(identity_data, fake,
                                                              programs=["osprey"]))
    result = run_cli(aviary_command, "campaign", path)
    assert result.returncode == 2, result.stdout
    assert f"aviary campaign: {os.path.join(fake, 'osprey')}: " in result.stderr
    assert message in result.stderr, result.stderr
    assert "Traceback" not in result.stderr
    assert not os.path.exists(tmp_path / "c" / "jobs")  # nothing ran


def test_a_binary_that_never_describes_itself_is_given_up_on(tmp_path, monkeypatch):
    hanging = tmp_path / "osprey"
    hanging.write_text("#!/bin/sh\nexec sleep 30\n")
    hanging.chmod(0o755)
    monkeypatch.setattr(programs, "DESCRIBE_SECONDS", 0.5)
    with pytest.raises(programs.DescriptionError, match="gave no description within"):
        programs.describe(str(hanging))


def test_a_build_from_before_describe_leaves_no_log_behind(tmp_path, monkeypatch):
    """Such a build creates its log and then rejects --describe as a command line without
    five numbers: it is asked in a directory of its own, which goes with that log."""
    old = tmp_path / "osprey"
    old.write_text("#!/bin/sh\n: > output_ARPSO.txt\n"
                   "printf 'BAD ARGUMENTS (number of arguments < 6)'\nexit 160\n")
    old.chmod(0o755)
    monkeypatch.chdir(tmp_path)
    with pytest.raises(programs.DescriptionError, match="ended with status 160"):
        programs.describe(str(old))
    assert sorted(os.listdir(tmp_path)) == ["osprey"]


def test_a_binary_named_by_a_relative_path_describes_itself(bin_dir, monkeypatch):
    # It is asked in a scratch directory of its own, where the path given would name nothing.
    monkeypatch.setattr(programs, "_described", {})  # asked afresh, not from the cache
    monkeypatch.chdir(os.path.dirname(bin_dir))
    relative = os.path.join(os.path.basename(bin_dir), "osprey")
    assert programs.describe(relative).log_file == programs.describe(
        os.path.join(bin_dir, "osprey")).log_file
