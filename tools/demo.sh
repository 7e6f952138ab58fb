#!/usr/bin/env bash
# demo.sh - installs what is missing, builds, and runs the main job: the
# example host program on the embedded reference data.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
build/default/bin/velmarin_example_host
