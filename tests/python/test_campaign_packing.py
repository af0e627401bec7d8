"""Array tasks packed by expected time, and the cores a campaign may use."""

import os
import re
import shutil
import subprocess

import pytest

from aviary.commands.campaign import cluster, cores
from campaign_support import run_cli, small_settings, write_campaign


@pytest.mark.parametrize("durations, target, bounds, alone", [
    ([1, 1, 1], 10, [0, 3], 0),
    ([4, 4, 4, 4], 10, [0, 2, 4], 0),
    ([6, 4, 1], 10, [0, 2, 3], 0),  # a task may reach the target exactly
    ([20, 1, 1], 10, [0, 1, 3], 1),  # a longer job alone...
    ([4, 20, 4], 10, [0, 1, 2, 3], 1),  # ...wherever it stands
    ([10, 5, 5, 30], 10, [0, 1, 3, 4], 2),  # as long as the target: alone too
])
def test_jobs_are_packed_up_to_the_target_and_long_ones_run_alone(durations, target, bounds,
                                                                  alone):
    assert cluster.pack(durations, target) == (bounds, alone)


@pytest.mark.parametrize("work, target", [
    (0.0, 30), (2999, 30), (3000, 30), (3001, 30.01),  # the least length, up to 100 × 30 s
    (15000, 150),  # the work over 100 tasks
    (29999, 299.99), (30000, 300), (30001, 300), (1e9, 300),  # the default length above
])
def test_without_a_task_time_the_tasks_spread_a_small_campaign_over_100(work, target):
    assert cluster.default_task_time(work) == pytest.approx(target)


def array_bounds(export):
    script = (export / "array.sh").read_text()
    return [int(n) for n in re.search(r"^bounds=\(([0-9 ]*)\)$", script, re.M).group(1).split()]


def test_an_export_packs_by_measured_durations_and_says_how(tmp_path, identity_data, bin_dir,
                                                             aviary_command):
    file = tmp_path / "p.toml"
    path = write_campaign(file, small_settings(identity_data, bin_dir, runs=1))
    assert run_cli(aviary_command, "campaign", path).returncode == 0
    write_campaign(file, small_settings(identity_data, bin_dir, runs=4))
    result = run_cli(aviary_command, "campaign", path, "--export", "slurm")
    assert result.returncode == 0, result.stderr
    # Far less work than 100 tasks of 5 minutes: tasks of the least length, 30 s.
    assert re.search(r"12 jobs in 1 array task of up to 12, packed by expected time: about "
                     r"0m30s of jobs per task \(the default 5m00s shortened to 0m30s, so that "
                     r"the 0m0\ds of work spreads over up to 100 tasks\), durations measured "
                     r"here", result.stdout), result.stdout
    export = sorted((tmp_path / "p" / "exports").iterdir())[-1]
    assert array_bounds(export) == [0, 12]
    result = run_cli(aviary_command, "campaign", path, "--export", "slurm", "--task-time",
                     "0.000001")
    assert "12 jobs expected to take that long or longer run alone" in result.stdout
    export = sorted((tmp_path / "p" / "exports").iterdir())[-1]
    assert array_bounds(export) == list(range(13))
    assert "#SBATCH --array=0-11\n" in (export / "array.sh").read_text()
    for task in (11, 12):
        ran = subprocess.run(["bash", str(export / "array.sh")], capture_output=True,
                             text=True, timeout=60,
                             env={**os.environ, "SLURM_ARRAY_TASK_ID": str(task)})
        assert ran.returncode == (0 if task == 11 else 2), ran.stderr
    assert "array task 12 is past the end of the 12 jobs" in ran.stderr
    result = run_cli(aviary_command, "campaign", path, "--export", "slurm", "--task-time",
                     "5", "--jobs-per-task", "2")
    assert result.returncode == 2 and "give one" in result.stderr


def cgroup_tree(tmp_path, v2=None, v1=None):
    """A fake /sys/fs/cgroup and /proc/self/cgroup: v2 and v1 map a group path (from the
    root) to the content of its cpu.max, or its (cfs_quota_us, cfs_period_us)."""
    root, lines = tmp_path / "cgroup", []
    if v2 is not None:
        for group, text in v2.items():
            place = root / group.strip("/")
            place.mkdir(parents=True, exist_ok=True)
            (place / "cpu.max").write_text(text)
        lines.append(f"0::{max(v2, key=len)}")
    if v1 is not None:
        for group, (quota, period) in v1.items():
            place = root / "cpu,cpuacct" / group.strip("/")
            place.mkdir(parents=True, exist_ok=True)
            (place / "cpu.cfs_quota_us").write_text(f"{quota}\n")
            (place / "cpu.cfs_period_us").write_text(f"{period}\n")
        lines.append(f"4:cpu,cpuacct:{max(v1, key=len)}")
    (tmp_path / "proc_cgroup").write_text("\n".join(lines) + "\n")
    return str(root), str(tmp_path / "proc_cgroup")


AFFINITY = len(os.sched_getaffinity(0))


@pytest.mark.parametrize("v2, v1, environ, expected, why", [
    (None, None, {}, AFFINITY, "CPU affinity" if AFFINITY < (os.cpu_count() or 1)
     else "all"),
    ({"/": "max 100000\n", "/box": "150000 100000\n"}, None, {}, min(AFFINITY, 2),
     "CPU quota is 1.5 CPUs"),
    ({"/box": "max 100000\n", "/box/inner": "max 100000\n"}, None, {}, AFFINITY, None),
    # The group above is the tighter one.
    ({"/box": "100000 100000\n", "/box/inner": "400000 100000\n"}, None, {},
     1, "CPU quota is 1 CPUs"),
    (None, {"/job": (50000, 100000)}, {}, 1, "CPU quota is 0.5 CPUs"),
    (None, {"/job": (-1, 100000)}, {}, AFFINITY, None),
    (None, None, {"SLURM_CPUS_ON_NODE": "1"}, 1, "Slurm allocated 1 CPUs on this node "
                                                  "(SLURM_CPUS_ON_NODE)"),
    (None, None, {"SLURM_JOB_CPUS_PER_NODE": "1(x2),4"}, 1, "SLURM_JOB_CPUS_PER_NODE"),
    (None, None, {"SLURM_JOB_CPUS_PER_NODE": "garbage"}, AFFINITY, None),
])
def test_the_cores_a_process_may_use(tmp_path, v2, v1, environ, expected, why):
    root, proc = cgroup_tree(tmp_path, v2, v1)
    count, reason = cores.usable(environ, root, proc)
    assert count == expected
    if why is not None and expected < AFFINITY:
        assert why in reason, reason


@pytest.mark.skipif(shutil.which("taskset") is None, reason="taskset is not installed")
def test_a_campaign_inside_a_cpuset_runs_as_many_jobs_as_it_has_cores(
        tmp_path, identity_data, bin_dir, aviary_command):
    path = write_campaign(tmp_path / "c.toml", small_settings(identity_data, bin_dir))
    environ = {k: v for k, v in os.environ.items() if not k.startswith("SLURM_")}
    planned = run_cli(["taskset", "-c", "0"] + aviary_command, "campaign", path, "--plan",
                      env=environ)
    assert planned.returncode == 0, planned.stderr
    assert "runs 1 jobs at once here (this process may use 1 cores: the CPU affinity of " \
        "this process allows 1 of the machine's" in planned.stdout
    assert "plan only (--plan): nothing was started or written" in planned.stdout
    assert not (tmp_path / "c").exists()
    result = run_cli(["taskset", "-c", "0"] + aviary_command, "campaign", path, env=environ)
    assert result.returncode == 0, result.stderr
    assert "8 to run on 1 cores (the CPU affinity of this process allows 1 of" in result.stdout
