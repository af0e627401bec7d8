#!/usr/bin/env bash
# Checks the sources against the house style: the C++ layout of .clang-format (clang-format 14,
# whose layout it is), the checks of .clang-tidy over every file that BUILD compiles (its
# compile_commands.json), and no line over 100 characters in the C++, CMake and Python sources.
# A part whose tool is not installed is skipped with one line saying so; the rest still runs.
# With --fix it lays the C++ sources out as .clang-format says instead, and checks nothing.
# Usage: tools/check-style.sh [--fix] [BUILD]   (BUILD: a configured build folder, build-dev)
# AVIARY_STYLE_JOBS sets how many clang-tidy processes run at once (8).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

fix=0
if [ "${1:-}" = "--fix" ]; then
  fix=1
  shift
fi
build="$(cd "${1:-build-dev}" 2>/dev/null && pwd || echo "${1:-build-dev}")"

# Files of the clone (tracked or new, not ignored), or of the unpacked tree without git.
files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard "$@"
  else
    local pattern names=()
    for pattern in "$@"; do
      names+=(-o -name "${pattern##*/}")
    done
    find . -path './build*' -prune -o \( -false "${names[@]}" \) -type f -print | sed 's|^\./||' |
      sort
  fi
}
mapfile -t cpp < <(files '*.cpp' '*.hpp')
mapfile -t other < <(files '*CMakeLists.txt' '*.cmake' '*.py' 'aviary')

# clang-format 14 under either name; another version lays the same code out differently.
formatter=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null 2>&1 &&
     "$candidate" --version | grep -qE 'version 14\.'; then
    formatter="$candidate"
    break
  fi
done

if [ "$fix" -eq 1 ]; then
  if [ -z "$formatter" ]; then
    echo "style: cannot fix: clang-format 14 not found (Debian 12: clang-format)" >&2
    exit 1
  fi
  "$formatter" --style=file -i "${cpp[@]}"
  exit 0
fi

status=0
if [ -z "$formatter" ]; then
  echo "style: layout not checked: clang-format 14 not found (Debian 12: clang-format)"
elif ! "$formatter" --style=file --dry-run --Werror "${cpp[@]}"; then
  echo "style: the layout differs from .clang-format (above); tools/check-style.sh --fix mends it"
  status=1
fi

# Characters, not bytes: a comment may hold a few non-ASCII letters.
if LC_ALL=C.UTF-8 grep -nE '^.{101,}' "${cpp[@]}" "${other[@]}"; then
  echo "style: lines over 100 characters (above)"
  status=1
fi

tidy=""
for candidate in clang-tidy-14 clang-tidy; do
  if command -v "$candidate" >/dev/null 2>&1; then
    tidy="$candidate"
    break
  fi
done
if [ -z "$tidy" ]; then
  echo "style: checks not run: clang-tidy not found (Debian 12: clang-tidy)"
elif [ ! -f "$build/compile_commands.json" ]; then
  echo "style: checks not run: no $build/compile_commands.json (configure that build first)"
  status=1
else
  # Every source of this tree that the build compiles, each once.
  mapfile -t units < <(grep -oE '"file": "[^"]*"' "$build/compile_commands.json" |
                         sed -e 's/^"file": "//' -e 's/"$//' | grep "^$root/" | sort -u)
  # The build's flags are the compiler's; clang is told to pass over those it does not know.
  lenient=(--extra-arg=-Wno-unknown-warning-option --extra-arg=-Wno-unused-command-line-argument)
  # clang-tidy counts on standard error the warnings it suppressed; only its findings are shown.
  if [ "${#units[@]}" -eq 0 ]; then
    echo "style: checks not run: $build/compile_commands.json names no source of $root"
    status=1
  elif ! printf '%s\n' "${units[@]}" |
       xargs -P "${AVIARY_STYLE_JOBS:-8}" -n 4 "$tidy" -p "$build" --quiet "${lenient[@]}" 2>&1 |
       { grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true; }; then
    echo "style: clang-tidy found the faults above (.clang-tidy lists its checks)"
    status=1
  fi
fi

if [ "$status" -eq 0 ]; then
  echo "style: no finding (layout, line lengths, clang-tidy; skipped parts named above)"
fi
exit "$status"
