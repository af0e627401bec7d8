#!/usr/bin/env bash
# Throughput of the campaign runner, measured as whole processes.
#
#   bench/campaign_throughput.sh OUT [LAUNCHER ...]
#
# Each LAUNCHER is an aviary front door to measure (default: this checkout's ./aviary), so that
# versions are measured in one run, taking turns. Writes default data and two campaigns into OUT:
#  - eff: 3 programs × tests 1–14 × D 10 × 5 runs = 210 jobs of about 0.5 s on average
#    (N 20, 10000 iterations), run with -j 14. Parallel efficiency = the sum of the jobs'
#    durations (jobs.csv, each from start to end of its process) / (14 × the wall time of
#    the whole command). Data is written beforehand, so it is not part of the wall time.
#  - short: 300 osprey jobs of a few ms (N 1, 1 iteration; tests 1–15 × 20 runs), run with
#    -j 1 by the runner, by `parallel -j 1` on its GNU parallel export, and as a plain shell
#    loop of `cd DIR && PROGRAM ... > console.txt` in directories made beforehand (the floor:
#    what the jobs cost alone); and with -j 14 by the runner and by parallel.
# Wall times of the short set from hyperfine (5 runs each, mean ± standard deviation).
set -euo pipefail
out=$(realpath -m "${1:?usage: bench/campaign_throughput.sh OUT [LAUNCHER ...]}")
shift
repo=$(cd "$(dirname "$0")/.." && pwd)
launchers=()
for launcher in "${@:-$repo/aviary}"; do launchers+=("$(realpath "$launcher")"); done
python=/usr/bin/python3
bin=$repo/build/bin
mkdir -p "$out"
[ -d "$out/data/input_data" ] || "$bin/aviary-data" "$out/data" --dims 10 > /dev/null

campaign_file() {  # NAME PROGRAMS TESTS N ITERATIONS RUNS
  cat > "$out/$1.toml" <<EOF
seed = 1
programs = $2
tests = "$3"
dimensions = [10]
population = $4
iterations = $5
runs = $6
data = "$out/data"
bin = "$bin"
EOF
}
campaign_file eff '["osprey", "kestrel", "heron"]' 1-14 20 10000 5
campaign_file short '["osprey"]' 1-15 1 1 20

efficiency() {  # JOBS.CSV START END LABEL
  "$python" -c '
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
busy = sum(float(row["duration_s"]) for row in rows)
wall = float(sys.argv[3]) - float(sys.argv[2])
print(f"eff {sys.argv[4]}: {len(rows)} jobs, {busy:.1f} s of jobs in {wall:.2f} s wall at "
      f"-j 14: efficiency {busy / (14 * wall):.3f}")' "$@"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in 1 2 3; do
  for launcher in "${launchers[@]}"; do
    rm -rf "$out/eff"
    start=$(date +%s.%N)
    "$python" "$launcher" campaign "$out/eff.toml" -j 14 > /dev/null
    end=$(date +%s.%N)
    efficiency "$out/eff/jobs.csv" "$start" "$end" "$launcher"
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

# The short jobs' command lines as a plain loop, in directories made beforehand.
"$python" -c '
import shlex, sys
sys.path.insert(0, sys.argv[3])
from aviary.commands import campaign
from aviary.commands.campaign import jobs
found = campaign.load(sys.argv[1])
binaries = {p: (f"{found.bin}/{p}", "") for p in found.programs}
planned = jobs.plan(found, binaries, {(t, d): "" for t in found.tests for d in found.dimensions})
with open(sys.argv[2] + ".dirs", "w") as out:
    for job in planned:
        out.write(f"mkdir -p {job.workdir} && ln -sfn {job.data} {job.workdir}/input_data\n")
with open(sys.argv[2] + ".loop", "w") as out:
    for job in planned:
        out.write(f"cd {job.workdir} && {shlex.join(job.command)} > console.txt 2>&1\n")
' "$out/short.toml" "$out/short" "$repo/tools"

commands=(--prepare "bash -c 'rm -rf $out/short; bash $out/short.dirs'" "bash $out/short.loop")
for launcher in "${launchers[@]}"; do
  # The export's job list (exports/NNN-gnu-parallel/jobs, or jobs.parallel of older versions).
  exported="bash -c 'rm -rf $out/short && $python $launcher campaign $out/short.toml --export gnu-parallel > /dev/null && cat \$(ls $out/short/exports/*/jobs 2>/dev/null || echo $out/short/jobs.parallel) > $out/short.parallel'"
  commands+=(--prepare "rm -rf $out/short" "$python $launcher campaign $out/short.toml -j 1"
             --prepare "$exported" "bash -c 'parallel --will-cite -j 1 < $out/short.parallel'"
             --prepare "rm -rf $out/short" "$python $launcher campaign $out/short.toml -j 14"
             --prepare "$exported" "bash -c 'parallel --will-cite -j 14 < $out/short.parallel'")
done
hyperfine -N -r 5 --style basic "${commands[@]}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
