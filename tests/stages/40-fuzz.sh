#!/usr/bin/env bash
# 40-fuzz.sh - builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time from its seed
# corpus. Any crash, sanitizer report, leak, timeout or broken expectation
# fails the stage; the input that caused it is left in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${VELMARIN_FUZZ_SECONDS:-25}
build=build/fuzz
targets=(formula line_names queries pulse_pair image edits spectrum rpl_header identify)

# Warnings are errors here too, with clang's own set.
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARIN_FUZZ=ON -DVELMARIN_WERROR=ON -DVELMARIN_BUILD_APPS=OFF >/dev/null
cmake --build "$build" --target velmarin_fuzz_all -j "${VELMARIN_JOBS:-$(nproc)}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
findings=$build/findings
mkdir -p "$findings"
# The targets share nothing: they run side by side, each for the same time.
fuzz_one() {  # fuzz_one TARGET
  local t=$1 corpus=$build/corpus/$1
  # The repository's seeds stay as they are; new inputs go to a scratch corpus.
  mkdir -p "$corpus"
  "$build/bin/velmarin_fuzz_$t" "$corpus" "fuzz/corpus/$t" -max_total_time="$seconds" \
    -max_len=16384 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$t-" >"$build/$t.log" 2>&1
}
declare -A pid_of
for t in "${targets[@]}"; do
  echo "--- fuzzing $t for ${seconds}s"
  fuzz_one "$t" &
  pid_of[$t]=$!
done
failed=()
for t in "${targets[@]}"; do
  if ! wait "${pid_of[$t]}"; then
    failed+=("$t")
    echo "--- $t: last lines of $build/$t.log"
    tail -n 40 "$build/$t.log"
  fi
  echo "--- $t: $(grep -E '^stat::number_of_executed_units' "$build/$t.log" || echo 'no statistics')"
done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}; inputs in $findings" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, no findings"
