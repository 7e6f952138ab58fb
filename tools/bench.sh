#!/usr/bin/env bash
# bench.sh - builds the default preset and runs the benchmark program: every
# operation against its data-movement floor and against xraylib, in one run,
# with the ratio table at the end. Arguments go to the benchmark program
# (e.g. --benchmark_filter=getLines). Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target velmarin_bench velmarin_pulse_pair_file 2>/dev/null ||
  cmake --build --preset default -j "$(nproc)" --target velmarin_bench

bench=build/default/bin/velmarin_bench
if [[ ! -x $bench ]]; then
  echo "bench: $bench was not built (see the cmake messages: Google Benchmark or xraylib missing?)" >&2
  exit 1
fi

# Repetitions in random order, so that a burst of load on a shared machine
# falls on operations and baselines alike; each ratio uses the medians.
# One core, so that no run migrates between cores.
exec taskset -c "$(($(nproc) - 1))" "$bench" \
  --benchmark_repetitions=9 \
  --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.05 \
  --benchmark_report_aggregates_only=true \
  "$@"
