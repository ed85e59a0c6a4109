#!/usr/bin/env bash
# Runs the helper's main job. Until `record` lands this builds the helper and
# prints its usage text.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh >/dev/null
./build/vorn-recorder-helper help
