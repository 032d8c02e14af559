#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds every artefact, runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset host
cmake --build --preset host
ctest --preset host -j2
