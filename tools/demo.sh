#!/usr/bin/env bash
# demo.sh - installs what is missing, builds everything, and runs the main job
# of the velmarin tool: which elements are in a measured spectrum (NIST's K412
# glass), a single-peak identification at 6.40 keV with a 20 kV beam, iron's
# lines, and a formula.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" >/dev/null
tool=build/default/bin/velmarin

show() {
  echo
  echo "\$ velmarin $*"
  "$tool" "$@"
}
show identify tests/fixtures/spectra/nist_k412_glass_20kv.msa
show peakid 6.40keV --beam 20kV --top 5
show lines Fe --beam 20kV
show formula Fe2O3
