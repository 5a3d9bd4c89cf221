#!/usr/bin/env bash
# Builds the product and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh default
./build/tests/host/tamhost --probe
