#!/usr/bin/env bash
# 20-windows.sh - the Windows DLL: cross-builds velmarin.dll and its tests with
# MinGW-w64, checks the DLL's exports, resource and imports, runs the whole test
# suite under Wine through CTest, and compares the parity dump of the DLL with
# that of the Linux library byte for byte. Fails, saying why, if any of it
# cannot run.
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$(date +%s)
jobs=$(nproc)

fail() {
  echo "20-windows: FAILED: $*" >&2
  exit 1
}
step() { echo "--- 20-windows: $*"; }

# The tools. tools/setup.sh installs them; without root it says which are missing.
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || fail "$tool not found: install g++-mingw-w64-x86-64-posix (tools/setup.sh as root)"
done
command -v wine64 >/dev/null || [[ -x /usr/lib/wine/wine64 ]] || command -v wine >/dev/null ||
  fail "Wine not found: install wine64 (tools/setup.sh as root)"

# The host build provides the image tool that the cross build imports, and the
# native half of the parity check. Both builds make their image from the same tables.
step "host build (default preset): image tool and native parity dump"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target velmarin_mkimage velmarin velmarin_parity_dump
[[ -f build/default/VelmarinHostTools.cmake ]] || fail "the host build wrote no build/default/VelmarinHostTools.cmake"
tables=$(sed -n 's/^VELMARIN_TABLES_DIR:[A-Z]*=//p' build/default/CMakeCache.txt)
[[ -n "$tables" ]] || fail "the host build's cache names no VELMARIN_TABLES_DIR"

step "cross build (mingw preset)"
cmake --preset mingw -DVELMARIN_TABLES_DIR="$tables" >/dev/null
cmake --build --preset mingw -j "$jobs"
dll=build/mingw/bin/velmarin.dll
[[ -f "$dll" ]] || fail "the cross build made no $dll"

step "velmarin.dll: exports, resource, imports"
dump=$(x86_64-w64-mingw32-objdump -p "$dll")
# Every member of CVelmarin that the Linux library exports, the DLL exports too.
exported() { grep -oE '_ZN?K?9CVelmarin[A-Za-z0-9_]*|_ZT[VI]9CVelmarin' | sort -u; }
linux_members=$(nm -D --defined-only build/default/bin/libvelmarin.so | exported)
dll_members=$(exported <<<"$dump")
[[ -n "$dll_members" ]] || fail "velmarin.dll exports no member of CVelmarin"
for member in _ZN9CVelmarin8InstanceEv _ZN9CVelmarin15ReleaseInstanceEv _ZNK9CVelmarin8getLinesEiiiibP12ELEMENT_LINE; do
  grep -qx "$member" <<<"$dll_members" || fail "velmarin.dll does not export $member"
done
if [[ "$linux_members" != "$dll_members" ]]; then
  diff <(echo "$linux_members") <(echo "$dll_members") >&2 || true
  fail "the DLL's exported CVelmarin members differ from the Linux library's (< Linux, > DLL)"
fi
# The image: type VELMARIN, identifier 101 (0x65), language 1033 (0x409), its full size.
image_size=$(stat -c %s build/mingw/data/velmarin.img)
resource=$(awk '/Entry: name: .*: VELMARIN,/ {t=1; next}
                t==1 && /Entry: ID: 0x000065,/ {t=2; next}
                t==2 && /Entry: ID: 0x000409,/ {t=3; next}
                t==3 && /Leaf:/ {sub(/.*Size: /, ""); sub(/,.*/, ""); print; exit}' <<<"$dump")
[[ -n "$resource" ]] || fail "velmarin.dll holds no resource VELMARIN/101/1033"
((resource == image_size)) || fail "the VELMARIN resource has $((resource)) bytes, the image $image_size"
# The C++ runtime is linked in: the DLL needs nothing but Windows' own DLLs.
imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr '[:upper:]' '[:lower:]' | sort -u | tr '\n' ' ')
[[ "$imports" == "kernel32.dll msvcrt.dll " ]] || fail "velmarin.dll imports more than kernel32 and msvcrt: $imports"
echo "exports: $(wc -l <<<"$dll_members") CVelmarin members; resource VELMARIN/101/1033, $image_size bytes; imports: $imports"

step "Wine runs the host example"
cmake/wine-run.sh build/mingw/bin/velmarin_example_host.exe >/dev/null ||
  fail "Wine could not run build/mingw/bin/velmarin_example_host.exe (see the messages above)"

step "test suite under Wine (ctest --preset mingw)"
ctest --preset mingw -j "$jobs" || fail "tests failed under Wine"

step "parity: the DLL under Wine against the Linux library"
out=build/mingw/parity
mkdir -p "$out"
fixtures=$PWD/tests/parity/fixtures
build/default/bin/velmarin_parity_dump "$fixtures" "$out/linux.txt" || fail "the native parity dump failed"
cmake/wine-run.sh build/mingw/bin/velmarin_parity_dump.exe "$fixtures" "$out/windows.txt" ||
  fail "the parity dump failed under Wine"
if ! cmp -s "$out/linux.txt" "$out/windows.txt"; then
  diff "$out/linux.txt" "$out/windows.txt" | head -40 >&2 || true
  fail "the DLL and the Linux library answer differently (< Linux, > Windows; full dumps in $out)"
fi
echo "parity: $(wc -l <"$out/linux.txt") lines, $(stat -c %s "$out/linux.txt") bytes, identical"

echo "20-windows: passed in $(($(date +%s) - started)) s"
