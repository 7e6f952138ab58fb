#!/usr/bin/env bash
# 30-clang-sanitizers.sh - two clang builds the gcc presets cannot give:
# ThreadSanitizer, under which sixteen threads make the first call of
# Instance() together (the library's suites only: the build stays small for
# a two-core CI); and clang's
# UndefinedBehaviorSanitizer with float-cast-overflow (a double converted to
# an integer type it does not fit, which gcc's UBSan does not check), under
# which the analysis's suites and the tool's hostile-input table run. Any
# report fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=${VELMARIN_JOBS:-$(nproc)}
command -v clang++-14 >/dev/null || { echo "clang++-14 not found: install clang-14 (tools/setup.sh as root)" >&2; exit 1; }
configure() {  # configure DIR FLAGS
  cmake -S . -B "$1" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMARIN_WERROR=ON -DVELMARIN_PYTHON=OFF -DVELMARIN_BUILD_BENCH=OFF -DVELMARIN_INSTALL=OFF \
    -DCMAKE_C_FLAGS="$2" -DCMAKE_CXX_FLAGS="$2" -DCMAKE_EXE_LINKER_FLAGS="$2" -DCMAKE_SHARED_LINKER_FLAGS="$2" >/dev/null
}

echo "--- ThreadSanitizer (build/tsan)"
configure build/tsan "-fsanitize=thread -fno-omit-frame-pointer"
cmake --build build/tsan --target velmarin_tests -j "$jobs"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
(cd build/tsan/bin && ./velmarin_tests --gtest_filter='Lifecycle.*' --gtest_brief=1)

echo "--- UndefinedBehaviorSanitizer with float-cast-overflow (build/ubsan-clang)"
configure build/ubsan-clang "-fsanitize=undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake --build build/ubsan-clang --target velmarin_analysis_tests velmarin_cli -j "$jobs"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build/ubsan-clang/bin && ./velmarin_analysis_tests --gtest_brief=1)
# The tool on every hostile file of its table (the reproducers of float-cast overflows among them).
/usr/bin/python3 tests/cli/cli_test.py HostileInput "$PWD/build/ubsan-clang/bin/velmarin" "$PWD/tests/cli/fixtures" \
  "$PWD/tests/fixtures/spectra" none
echo "clang sanitizers: no reports"
