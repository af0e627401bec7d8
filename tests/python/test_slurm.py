"""The Slurm export on a real one-node Slurm: munged, slurmctld and slurmd started here on
localhost with a configuration in a temporary directory, and stopped again by their PIDs.
Skipped, saying why, where Slurm or munge is not installed or the daemons cannot start."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import pytest

from aviary.commands.campaign.settings import RESULT_VARIABLES
from campaign_support import (logs_by_job, manifest, noted_runs, noting_bin, run_cli,
                              small_settings, write_campaign)

DAEMONS = ("munged", "slurmctld", "slurmd", "sbatch", "squeue", "sinfo", "scontrol", "scancel")
START_TIMEOUT_S = 30
JOB_TIMEOUT_S = 120

CONFIG = """\
ClusterName=aviarytest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={slurmd_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket={socket}
CredType=cred/munge
StateSaveLocation={root}/state
SlurmdSpoolDir={root}/spool
SlurmctldPidFile={root}/slurmctld.pid
SlurmdPidFile={root}/slurmd.pid
ProctrackType=proctrack/pgid
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MpiDefault=none
NodeName=aviary0 NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=4 RealMemory=1000 State=UNKNOWN
PartitionName=main Nodes=aviary0 Default=YES MaxTime=INFINITE State=UP
"""


def free_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    for s in sockets:
        s.bind(("127.0.0.1", 0))
    ports = [s.getsockname()[1] for s in sockets]
    for s in sockets:
        s.close()
    return ports


class Cluster:
    def __init__(self, root):
        self.root = root
        self.daemons = []
        self.env = {**os.environ, "SLURM_CONF": os.path.join(root, "slurm.conf")}

    def start(self, name, command):
        log = open(os.path.join(self.root, f"{name}.log"), "w")
        self.daemons.append((name, subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                                    stdout=log, stderr=subprocess.STDOUT,
                                                    env=self.env)))
        log.close()

    def command(self, *args, timeout=30):
        return subprocess.run(list(args), capture_output=True, text=True, env=self.env,
                              timeout=timeout)

    def logs(self):
        text = []
        for name, _ in self.daemons:
            with open(os.path.join(self.root, f"{name}.log"), errors="replace") as source:
                text.append(f"--- {name}\n" + "".join(source.readlines()[-8:]))
        return "\n".join(text)

    def stop(self):
        try:
            self.command("scancel", "--user", str(os.getuid()), timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            pass
        for _, process in reversed(self.daemons):
            if process.poll() is None:
                process.terminate()
        for _, process in reversed(self.daemons):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(timeout=10)


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return False


@pytest.fixture(scope="module")
def cluster():
    missing = [name for name in DAEMONS if shutil.which(name) is None and
               not os.access(f"/usr/sbin/{name}", os.X_OK)]
    if missing:
        pytest.skip(f"no Slurm here ({', '.join(missing)} not installed; Debian: slurm-wlm "
                    "munge)")
    if os.geteuid() != 0:
        pytest.skip("a one-node Slurm needs root here (slurmd runs jobs as their user)")
    # A short path: munge's socket must fit a UNIX socket name.
    root = tempfile.mkdtemp(prefix="aviary-slurm-", dir="/tmp")
    os.chmod(root, 0o755)
    for name in ("state", "spool", "munge"):
        os.makedirs(os.path.join(root, name))
    os.chmod(os.path.join(root, "munge"), 0o700)
    key = os.path.join(root, "munge", "munge.key")
    with open(key, "wb") as out:
        out.write(os.urandom(1024))
    os.chmod(key, 0o600)
    sock = os.path.join(root, "munge", "sock")
    ctld_port, slurmd_port = free_ports(2)
    with open(os.path.join(root, "slurm.conf"), "w") as out:
        out.write(CONFIG.format(root=root, socket=sock, ctld_port=ctld_port,
                                slurmd_port=slurmd_port))
    found = Cluster(root)
    sbin = lambda name: shutil.which(name) or f"/usr/sbin/{name}"  # noqa: E731
    try:
        found.start("munged", [sbin("munged"), "-F", "-f", f"--socket={sock}",
                               f"--key-file={key}", f"--pid-file={root}/munge/pid",
                               f"--seed-file={root}/munge/seed",
                               f"--log-file={root}/munge/log"])
        if not wait_until(lambda: os.path.exists(sock), START_TIMEOUT_S):
            pytest.skip(f"munged did not start here:\n{found.logs()}")
        found.start("slurmctld", [sbin("slurmctld"), "-D", "-i"])
        found.start("slurmd", [sbin("slurmd"), "-D", "-N", "aviary0"])

        def idle():
            result = found.command("sinfo", "-h", "-o", "%T", timeout=10)
            return result.returncode == 0 and result.stdout.strip() == "idle"

        if not wait_until(idle, START_TIMEOUT_S):
            pytest.skip(f"a one-node Slurm did not start here:\n{found.logs()}")
        yield found
    finally:
        found.stop()
        shutil.rmtree(root, ignore_errors=True)


def submit(cluster, script, *options):
    result = cluster.command("sbatch", "--parsable", *options, str(script))
    assert result.returncode == 0, result.stderr
    return result.stdout.strip().split(";")[0]


def finished(cluster, job_id):
    result = cluster.command("squeue", "-h", "-j", job_id, "-o", "%i")
    return result.returncode == 0 and result.stdout.strip() == ""


def test_an_exported_array_runs_on_slurm_once_per_job_across_a_re_export(
        cluster, tmp_path, identity_data, bin_dir, aviary_command):
    local = write_campaign(tmp_path / "local.toml", small_settings(identity_data, bin_dir))
    assert run_cli(aviary_command, "campaign", local).returncode == 0
    programs = noting_bin(str(tmp_path / "bin"), bin_dir)
    path = write_campaign(tmp_path / "c.toml", small_settings(identity_data, programs))
    directory = tmp_path / "c"
    assert run_cli(aviary_command, "campaign", path, "--export", "slurm",
                   "--jobs-per-task", "3").returncode == 0
    held = submit(cluster, directory / "exports" / "001-slurm" / "array.sh", "--hold")
    # Re-exported while the first array is queued: the same eight jobs, other tasks.
    assert run_cli(aviary_command, "campaign", path, "--export", "slurm",
                   "--jobs-per-task", "2").returncode == 0
    second = submit(cluster, directory / "exports" / "002-slurm" / "array.sh")
    assert wait_until(lambda: finished(cluster, second), JOB_TIMEOUT_S), cluster.logs()
    assert cluster.command("scontrol", "release", held).returncode == 0
    assert wait_until(lambda: finished(cluster, held), JOB_TIMEOUT_S), cluster.logs()
    outputs = sorted(os.listdir(directory / "exports" / "002-slurm"))
    assert [name for name in outputs if name.startswith("task-")] == \
        [f"task-{second}_{task}.out" for task in range(4)]

    result = run_cli(aviary_command, "campaign", path, "--record")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "recorded 8 jobs finished elsewhere" in result.stdout
    runs = sorted(os.path.relpath(workdir, directory) for _, workdir in noted_runs(programs))
    assert runs == sorted(row["workdir"] for row in manifest(directory))
    ours, theirs = logs_by_job(directory), logs_by_job(tmp_path / "local")
    assert ours.keys() == theirs.keys()
    for job, log in ours.items():
        assert open(log, "rb").read() == open(theirs[job], "rb").read(), job


# A program of one's own that runs only with PYTHONPATH set, notes its environment and
# becomes osprey.
OWN = """import json, os, sys
import helper_of_mine
with open("environment.json", "w") as out:
    json.dump(dict(os.environ), out)
os.execv({osprey!r}, [{osprey!r}] + sys.argv[1:])
"""


def test_an_array_submitted_from_an_empty_environment_at_an_odd_path_runs_its_jobs_as_here(
        cluster, tmp_path, identity_data, bin_dir, aviary_command):
    # Spaces, a quote, $(), ; and % in the campaign's path; sbatch started with no variable
    # but the cluster's configuration; jobs of a program that needs PYTHONPATH.
    root = tmp_path / "a b'c $(touch pwned); 100%"
    root.mkdir()
    helper = tmp_path / "helper"
    helper.mkdir()
    (helper / "helper_of_mine.py").write_text("")
    (root / "own.py").write_text(OWN.format(osprey=os.path.join(bin_dir, "osprey")))
    text = (f'seed = 3\ntests = "1,4"\ndimensions = [10]\nruns = 3\npopulation = 4\n'
            f'budget = 100\ndata = "{identity_data}"\nbin = "{bin_dir}"\n'
            f'environment = ["PYTHONPATH"]\n[programs.osprey]\n[programs.mine]\n'
            f'command = ["{sys.executable}", "own.py"]\nlog = "output_ARPSO.txt"\n')
    (root / "c.toml").write_text(text)
    path = str(root / "c.toml")
    environ = {**os.environ, "PYTHONPATH": str(helper)}
    result = run_cli(aviary_command, "campaign", path, "--export", "slurm", env=environ)
    assert result.returncode == 0, result.stdout + result.stderr
    # Tiny jobs, estimated by the plan: all twelve in one task.
    assert "12 jobs in 1 array task of up to 12, packed by expected time" in result.stdout
    export = root / "c" / "exports" / "001-slurm"
    submitted = subprocess.run(
        ["sbatch", "--parsable", str(export / "array.sh")], capture_output=True, text=True,
        timeout=30, env={"SLURM_CONF": cluster.env["SLURM_CONF"], "PATH": "/usr/bin:/bin"})
    assert submitted.returncode == 0, submitted.stderr
    job_id = submitted.stdout.strip().split(";")[0]
    assert wait_until(lambda: finished(cluster, job_id), JOB_TIMEOUT_S), cluster.logs()
    assert (export / f"task-{job_id}_0.out").read_text() == ""
    result = run_cli(aviary_command, "campaign", path, "--record", env=environ)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "recorded 12 jobs finished elsewhere" in result.stdout
    for row in manifest(root / "c"):
        if row["program"] == "mine":
            seen = json.loads((root / "c" / row["workdir"] / "environment.json").read_text())
            # With the variables every job takes where they are set (the sanitize build's
            # tests run under LD_PRELOAD).
            carried = {name: environ[name] for name in RESULT_VARIABLES if name in environ}
            assert seen == {"PATH": "/usr/local/bin:/usr/bin:/bin", "LC_ALL": "C",
                            "PYTHONPATH": str(helper), **carried}
    assert not [name for _, _, names in os.walk(tmp_path) for name in names if name == "pwned"]
    # The same jobs run here write the same logs.
    logs = {}
    for row in manifest(root / "c"):
        workdir = root / "c" / row["workdir"]
        logs[row["id"]] = (workdir / "output_ARPSO.txt").read_bytes()
        for name in ("output_ARPSO.txt", "done.json", "status"):
            (workdir / name).unlink()
    rerun = run_cli(aviary_command, "campaign", path, env=environ)
    assert rerun.returncode == 0 and "0 done, 12 to run" in rerun.stdout, rerun.stdout
    assert {row["id"]: (root / "c" / row["workdir"] / "output_ARPSO.txt").read_bytes()
            for row in manifest(root / "c")} == logs
