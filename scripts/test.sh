#!/usr/bin/env bash
# Installs what the build needs, builds, and runs every test (unit, driver, window).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
cd build
ctest --output-on-failure --timeout 600 -j"$(nproc)"
