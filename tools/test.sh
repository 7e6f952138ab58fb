#!/usr/bin/env bash
# test.sh - installs what is missing, builds, and runs the test stages: the
# native suites ("native"), the same suites under AddressSanitizer and UBSan
# ("asan"), and each stage in tests/stages/ (the Windows builds under Wine,
# fuzzing, memcheck, ...).
#
#   tools/test.sh                 every stage
#   tools/test.sh windows fuzz    the stages whose names contain "windows" or "fuzz"
#   tools/test.sh --list          the stage names
#
# Every selected stage runs, whatever the others do. The host build
# (build/default), which several stages use, is built first and its suites
# run ("native"); then the other stages run in parallel, each with its own
# build directory, its output kept in build/test-logs/<stage>.log (the tail
# of a failed stage's log is printed).
# The last line counts the stages: "stages: N passed, M failed"; the exit
# status is non-zero when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
export VELMARIN_JOBS=${VELMARIN_JOBS:-$jobs}
logs=build/test-logs

# The stages, in the order they are listed and reported.
stage_names=(native asan)
declare -A stage_command=(
  [native]="ctest --preset default -j $VELMARIN_JOBS"
  [asan]="cmake --preset asan >/dev/null && cmake --build --preset asan -j $VELMARIN_JOBS && ctest --preset asan -j $VELMARIN_JOBS"
)
shopt -s nullglob
for file in tests/stages/*.sh; do
  name=$(basename "$file" .sh)
  stage_names+=("$name")
  stage_command[$name]="bash $file"
done

if [[ ${1:-} == --list ]]; then
  printf '%s\n' "${stage_names[@]}"
  exit 0
fi

# The selection: every stage, or those whose names contain one of the arguments.
selected=()
for name in "${stage_names[@]}"; do
  if (($# == 0)); then
    selected+=("$name")
    continue
  fi
  for want in "$@"; do
    if [[ $name == *"$want"* ]]; then
      selected+=("$name")
      break
    fi
  done
done
for want in "$@"; do
  matched=0
  for name in "${stage_names[@]}"; do
    [[ $name == *"$want"* ]] && matched=1
  done
  if ((!matched)); then
    echo "test.sh: no stage matches '$want'; the stages are: ${stage_names[*]}" >&2
    exit 2
  fi
done

tools/setup.sh || exit 1
mkdir -p "$logs"
rm -f "$logs"/*.log

declare -A result seconds
report() {  # report NAME STATUS
  local name=$1 status=$2 log=$logs/$1.log
  if ((status == 0)); then
    result[$name]=passed
  else
    result[$name]=failed
  fi
  echo "=== $name: ${result[$name]} in ${seconds[$name]} s (log: $log)"
  if ((status != 0)); then
    echo "--- last lines of $log"
    tail -n 60 "$log"
    echo "---"
  fi
}

run_one() {  # run_one NAME: runs the stage in the foreground, its output to its log
  local name=$1 started=$SECONDS
  bash -c "${stage_command[$name]}" >"$logs/$name.log" 2>&1
  local status=$?
  seconds[$name]=$((SECONDS - started))
  report "$name" "$status"
}

started=$SECONDS

# The host build first, under the lock the stages take to reuse it: once it
# is complete, their own "cmake --build --preset default" calls change nothing,
# so the stages can run side by side.
echo "=== host build (build/default)"
host_ok=1
if ! (
  flock 9 &&
    cmake --preset default >/dev/null &&
    cmake --build --preset default -j "$VELMARIN_JOBS"
) >"$logs/host-build.log" 2>&1 9>build/default.lock; then
  host_ok=0
  echo "=== host build failed (log: $logs/host-build.log); the stages run one after the other"
  tail -n 60 "$logs/host-build.log"
fi

if ((host_ok)); then
  # The native suites before the others: a stage that configures build/default
  # again (a no-op) must not do so while CTest reads that directory's tests.
  parallel=()
  for name in "${selected[@]}"; do
    if [[ $name == native ]]; then
      run_one native
    else
      parallel+=("$name")
    fi
  done
  declare -A pid_of started_at
  for name in "${parallel[@]}"; do
    started_at[$name]=$SECONDS
    bash -c "${stage_command[$name]}" >"$logs/$name.log" 2>&1 &
    pid_of[$name]=$!
    echo "--- started $name"
  done
  # Reports each stage as it ends, in the order they end.
  remaining=${#parallel[@]}
  while ((remaining > 0)); do
    finished_pid=
    wait -n -p finished_pid
    status=$?
    [[ -n $finished_pid ]] || break
    for name in "${parallel[@]}"; do
      if [[ ${pid_of[$name]} == "$finished_pid" ]]; then
        seconds[$name]=$((SECONDS - started_at[$name]))
        report "$name" "$status"
        remaining=$((remaining - 1))
      fi
    done
  done
else
  for name in "${selected[@]}"; do
    if [[ $name == native ]]; then  # its build is the one that failed
      seconds[native]=0
      cp "$logs/host-build.log" "$logs/native.log"
      report native 1
      continue
    fi
    run_one "$name"
  done
fi

passed=0 failed=0
echo "=== summary ($((SECONDS - started)) s)"
for name in "${selected[@]}"; do
  echo "  ${result[$name]:-failed}  $name"
  if [[ ${result[$name]:-failed} == passed ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
echo "stages: $passed passed, $failed failed"
((failed == 0))
