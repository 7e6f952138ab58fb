#!/usr/bin/env bash
# 50-memcheck.sh - the native (Release) test suites once under valgrind
# memcheck: any invalid read or write, use of uninitialised memory or leak
# fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The host build, under the lock every stage that uses build/default takes:
# tools/test.sh has built it already, so this changes nothing.
(
  flock 9
  cmake --preset default >/dev/null
  cmake --build --preset default -j "${VELMARIN_JOBS:-$(nproc)}"
) 9>build/default.lock

bin=build/default/bin
log_dir=build/default/memcheck
rm -rf "$log_dir" && mkdir -p "$log_dir"
failed=()
for exe in velmarin_tests velmarin_seam_tests velmarin_injection_tests velmarin_dlopen_tests velmarin_cli_tests velmarin_tool_tests; do
  [[ -x "$bin/$exe" ]] || continue
  echo "--- memcheck $exe"
  # The suites expect to run beside the library, as under ctest. Children
  # (the shell and the image tool that the tool tests run) are checked as
  # well; the Python generators are not ours to check. The suites' own
  # operator new (the allocation-failure test) stays in place: valgrind
  # intercepts only the C library's allocator beneath it.
  if ! (cd "$bin" && valgrind --tool=memcheck --error-exitcode=1 --soname-synonyms=somalloc=nouserintercepts --leak-check=full \
      --errors-for-leak-kinds=definite,indirect --trace-children=yes \
      --trace-children-skip='*python*' --track-origins=yes \
      --log-file="../memcheck/$exe.%p.log" "./$exe" --gtest_brief=1); then
    failed+=("$exe")
  fi
done
# A shell that handed over to an unchecked program leaves a log without a summary.
for log in "$log_dir"/*.log; do
  if grep -q 'ERROR SUMMARY: [1-9]' "$log"; then
    echo "=== $log"
    tail -n 60 "$log"
  fi
done

if ((${#failed[@]})); then
  echo "memcheck: errors in ${failed[*]}; logs in $log_dir" >&2
  exit 1
fi
echo "memcheck: no errors"
