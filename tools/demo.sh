#!/usr/bin/env bash
# Builds osprey and the default benchmark data, runs a real optimisation and prints each run's
# final best error. Usage: tools/demo.sh [TEST [D [N [ITERATIONS [RUNS [SEED]]]]]]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
test="${1:-4}" dimension="${2:-30}" population="${3:-40}" iterations="${4:-1000}"
runs="${5:-5}" seed="${6:-2026}"

cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default --target osprey aviary-data >/dev/null
bin="$root/build/bin"
work="$root/demo"
if [ ! -d "$work/input_data" ]; then
  "$bin/aviary-data" "$work"
fi

cd "$work"
"$bin/osprey" "$test" "$dimension" "$population" "$iterations" "$runs" gbestcf seed "$seed"
echo "log: $work/output_ARPSO.txt"
# With gbestcf alone every record is one line holding gBestCF; the last record of a run is the
# one followed by a line "}".
awk -v bias="$((100 * test))" '
  /[0-9]\.[0-9]+/ { gsub(/[{},]/, ""); last = $0; fresh = 1; next }
  /^}$/ && fresh { runs++; printf "run %d: final best error %.6f\n", runs, last - bias }
  { fresh = 0 }' output_ARPSO.txt
