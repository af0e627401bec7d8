"""The cores a campaign may use: not the machine's, but what this process may run on.

The least of: the CPUs of its affinity mask (taskset, a cpuset, Slurm's task binding), its
control group's CPU quota (a container's --cpus; cgroup v2 cpu.max, v1 cpu.cfs_quota_us over
cpu.cfs_period_us, rounded up, of its own group and every group above it), and the CPUs Slurm
allocated to the job on this node (SLURM_CPUS_ON_NODE, else the first count of
SLURM_JOB_CPUS_PER_NODE, e.g. "4(x2),2").
"""

import math
import os
import re

CGROUP_ROOT = "/sys/fs/cgroup"
PROC_CGROUP = "/proc/self/cgroup"


def _read(path):
    try:
        with open(path, encoding="ascii", errors="replace") as source:
            return source.read(4096)
    except OSError:
        return None


def _groups(proc_cgroup):
    """(v2 path or None, v1 cpu path or None) of this process's control groups."""
    v2 = v1 = None
    for line in (_read(proc_cgroup) or "").splitlines():
        parts = line.split(":", 2)
        if len(parts) != 3:
            continue
        _, controllers, path = parts
        if controllers == "":
            v2 = path
        elif "cpu" in controllers.split(","):
            v1 = (controllers, path)
    return v2, v1


def _ancestors(root, path):
    """The group's directory and those above it, up to the root."""
    parts = [part for part in path.split("/") if part and part not in (".", "..")]
    return [os.path.join(root, *parts[:i]) for i in range(len(parts), -1, -1)]


def _quota_v2(directory):
    text = _read(os.path.join(directory, "cpu.max"))
    fields = text.split() if text else []
    if len(fields) == 2 and fields[0] != "max":
        try:
            quota, period = int(fields[0]), int(fields[1])
        except ValueError:
            return None
        if quota > 0 and period > 0:
            return quota / period
    return None


def _quota_v1(directory):
    quota, period = (_read(os.path.join(directory, name))
                     for name in ("cpu.cfs_quota_us", "cpu.cfs_period_us"))
    try:
        quota, period = int(quota), int(period)
    except (TypeError, ValueError):
        return None
    return quota / period if quota > 0 and period > 0 else None


def cgroup_quota(root=CGROUP_ROOT, proc_cgroup=PROC_CGROUP):
    """The smallest CPU quota of this process's control groups, in CPUs, or None."""
    v2, v1 = _groups(proc_cgroup)
    quotas = []
    if v2 is not None:
        quotas += [_quota_v2(d) for d in _ancestors(root, v2)]
    if v1 is not None:
        controllers, path = v1
        for name in dict.fromkeys([controllers, "cpu,cpuacct", "cpu"]):
            base = os.path.join(root, name)
            if os.path.isdir(base):
                quotas += [_quota_v1(d) for d in _ancestors(base, path)]
                break
    quotas = [quota for quota in quotas if quota is not None]
    return min(quotas) if quotas else None


def slurm_cpus(environ):
    """The CPUs Slurm allocated on this node, or None outside a Slurm job."""
    for name in ("SLURM_CPUS_ON_NODE", "SLURM_JOB_CPUS_PER_NODE"):
        found = re.match(r"\s*(\d+)", environ.get(name, ""))
        if found and int(found.group(1)) > 0:
            return int(found.group(1)), name
    return None


def usable(environ=None, root=CGROUP_ROOT, proc_cgroup=PROC_CGROUP):
    """(cores, why): how many jobs may run at once here, and what says so."""
    environ = os.environ if environ is None else environ
    machine = os.cpu_count() or 1
    try:
        affinity = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        affinity = machine
    limits = [(affinity, f"the CPU affinity of this process allows {affinity} of the "
                         f"machine's {machine}")]
    quota = cgroup_quota(root, proc_cgroup)
    if quota is not None:
        cores = max(1, math.ceil(quota))
        limits.append((cores, f"its control group's CPU quota is {quota:g} CPUs"))
    allocated = slurm_cpus(environ)
    if allocated is not None:
        limits.append((allocated[0], f"Slurm allocated {allocated[0]} CPUs on this node "
                                     f"({allocated[1]})"))
    cores, why = min(limits, key=lambda limit: limit[0])
    if cores == machine and len(limits) == 1:
        why = f"all {machine} cores of the machine"
    return cores, why
