#!/usr/bin/env bash
# install_test.sh - installs the build into a temporary prefix, moves the
# installed tree (nothing may point back into the build), builds one consumer
# with find_package and one with pkg-config, and runs them and the tool.
# Arguments: build dir, cmake, C++ compiler, compiler flags, pkg-config, the
# pulse-pair file of the source tree, 1 when the tool is built, and the program
# that reads a manual page (man, or nroff).
set -euo pipefail
build=$1 cmake=$2 cxx=$3 flags=$4 pkgconfig=$5 pulse_pairs=$6 tool_built=$7 man_reader=$8
here=$(cd "$(dirname "$0")" && pwd)
# Its work directory is in the build tree, emptied when it starts.
work=$build/install_test
rm -rf "$work"
mkdir -p "$work"

fail() { echo "install test: $*" >&2; exit 1; }
expect() {  # expect WHAT OUTPUT FRAGMENT
  [[ "$2" == *"$3"* ]] || fail "$1: expected '$3' in: $2"
}

"$cmake" --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/prefix"
prefix=$work/prefix
libdir=$(find "$prefix" -name 'libvelmarin.so' -printf '%h\n' | head -n 1)
[[ -n "$libdir" ]] || fail "no libvelmarin.so installed"

for f in include/Velmarin.h include/VelmarinFacts.h; do
  [[ -e "$prefix/$f" ]] || fail "missing $f"
done
for f in cmake/Velmarin/VelmarinConfig.cmake cmake/Velmarin/VelmarinConfigVersion.cmake pkgconfig/velmarin.pc; do
  [[ -e "$libdir/$f" ]] || fail "missing $f beside the library"
done
if [[ -e "$pulse_pairs" ]]; then
  cmp -s "$pulse_pairs" "$libdir/PulsePairTables.csv" || fail "PulsePairTables.csv is not installed beside the library"
fi

if [[ "$tool_built" == 1 ]]; then
  for f in bin/velmarin share/man/man1/velmarin.1; do
    [[ -e "$prefix/$f" ]] || fail "missing $f"
  done
  # The tool finds the installed library through its run path.
  out=$(env -u LD_LIBRARY_PATH "$prefix/bin/velmarin" info fe)
  expect "installed tool" "$out" "atomic weight   55.847"
  out=$(env -u LD_LIBRARY_PATH "$prefix/bin/velmarin" --version)
  expect "installed tool's version" "$out" "velmarin "
  # The manual page reads, with the version and every subcommand's help.
  page=$prefix/share/man/man1/velmarin.1
  if [[ "$(basename "$man_reader")" == man ]]; then
    out=$(MANWIDTH=120 "$man_reader" -l "$page" 2>&1) || fail "man -l $page failed: $out"
  else
    out=$("$man_reader" -man "$page" 2>&1) || fail "nroff -man $page failed: $out"
  fi
  for fragment in "VELMARIN(1)" "$(env -u LD_LIBRARY_PATH "$prefix/bin/velmarin" --version)" \
                  "velmarin peakid [OPTIONS] ENERGY" "velmarin markers [OPTIONS] ELEMENT..."; do
    expect "manual page" "$out" "$fragment"
  done
fi

# A consumer prints iron's data and where the library looks for its pulse-pair
# file: beside the installed library (the path as the loader found it).
check_consumer() {  # check_consumer NAME EXECUTABLE
  local out first path
  out=$("$2")
  first=$(sed -n 1p <<<"$out")
  path=$(sed -n 2p <<<"$out")
  [[ "$first" == "Fe 55.847 6.400" ]] || fail "$1 consumer printed: $out"
  [[ -n "$path" && "$(realpath -m "$path")" == "$(realpath -m "$libdir/PulsePairTables.csv")" ]] ||
    fail "$1 consumer's library looks for its pulse-pair file at '$path', not beside $libdir"
}

"$cmake" -S "$here/find_package" -B "$work/fp" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
"$cmake" --build "$work/fp" >/dev/null
check_consumer find_package "$work/fp/consumer"

export PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH=
# shellcheck disable=SC2046,SC2086
"$cxx" $flags -o "$work/pc_consumer" "$here/consumer.cpp" $("$pkgconfig" --cflags --libs velmarin) \
  -Wl,-rpath,"$("$pkgconfig" --variable=libdir velmarin)"
check_consumer pkg-config "$work/pc_consumer"
echo "install test: the installed tool, its manual page and both consumers work"
