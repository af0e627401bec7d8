#!/usr/bin/env bash
# Installs what the tests need (Debian packages), then configures, builds and runs every test,
# C++ and Python, in build-dev/ with warnings as errors (the dev preset, which stops at
# configure if any test would be left out), and checks the style of the sources
# (tools/check-style.sh; a part whose tool is not installed is skipped). Usage: tools/test.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/tools/install-packages.sh" cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev \
  python3 python3-pytest python3-numpy python3-scipy python3-matplotlib parallel \
  python3-venv python3-setuptools python3-wheel python3-pip flake8

cd "$root"
cmake --workflow --preset dev
tools/check-style.sh build-dev
