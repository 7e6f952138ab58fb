#!/usr/bin/env bash
# test.sh - installs what is missing, builds, and runs every test: the native
# suites, the same suites under AddressSanitizer and UBSan, then each stage in
# tests/stages/ in order (the Windows DLL under Wine, fuzzing, memcheck, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

jobs=$(nproc)
passed=0

run_stage() {
  local name=$1
  shift
  echo "=== $name"
  "$@"
  passed=$((passed + 1))
}

native() {
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$jobs"
  ctest --preset default -j "$jobs"
}
sanitized() {
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$jobs"
  ctest --preset asan -j "$jobs"
}

run_stage "native tests" native
run_stage "sanitized tests (asan preset)" sanitized
shopt -s nullglob
for stage in tests/stages/*.sh; do
  run_stage "$(basename "$stage" .sh)" bash "$stage"
done

echo "stages: $passed passed, 0 failed"
