# windows.bash - what the Windows stages (tests/stages/2x-windows-*.sh) share:
# messages, the host build they all need, the checks of a built DLL, the parity
# comparison and the check of the installed folder and its zip. Each stage has
# its own build directory and Wine prefix, so the stages can run side by side.
# Sourced, not run: the stage sets STAGE first.

started=$(date +%s)
# Build jobs: VELMARIN_JOBS (tools/test.sh sets it) or the processors, at most
# 8, since the stages build side by side.
jobs=${VELMARIN_JOBS:-$(nproc)}
((jobs > 8)) && jobs=8

fail() {
  echo "$STAGE: FAILED: $*" >&2
  exit 1
}
step() { echo "--- $STAGE: $*"; }
passed() { echo "$STAGE: passed in $(($(date +%s) - started)) s"; }

need_tool() {  # TOOL PACKAGE
  command -v "$1" >/dev/null || fail "$1 not found: install $2 (tools/setup.sh as root)"
}
need_wine64() {
  command -v wine64 >/dev/null || [[ -x /usr/lib/wine/wine64 ]] ||
    fail "64-bit Wine not found: install wine64 (tools/setup.sh as root)"
}
need_wine32() {
  [[ -x /usr/lib/wine/wine ]] ||
    fail "32-bit Wine (/usr/lib/wine/wine) not found: install wine32:i386 after dpkg --add-architecture i386 (tools/setup.sh as root)"
}

# The host build provides the image tool that the cross builds import, and the
# native half of the parity check. Stages running side by side take turns on it.
host_build() {
  step "host build (default preset): image tool, Linux library with its pulse-pair file, native parity dump"
  mkdir -p build
  (
    flock 9
    cmake --preset default >/dev/null &&
      cmake --build --preset default -j "$jobs" --target velmarin_mkimage velmarin velmarin_parity_dump velmarin_pulse_pair_file >/dev/null
  ) 9>build/default.lock || fail "the host build (cmake --preset default) failed"
  [[ -f build/default/VelmarinHostTools.cmake ]] || fail "the host build wrote no build/default/VelmarinHostTools.cmake"
  tables=$(sed -n 's/^VELMARIN_TABLES_DIR:[A-Z]*=//p' build/default/CMakeCache.txt)
  [[ -n "$tables" ]] || fail "the host build's cache names no VELMARIN_TABLES_DIR"
}

cross_build() {  # PRESET
  step "cross build ($1 preset)"
  cmake --preset "$1" -DVELMARIN_TABLES_DIR="$tables" >/dev/null || fail "configuring the $1 preset failed"
  cmake --build --preset "$1" -j "$jobs" || fail "building the $1 preset failed"
}

# The image resource: type VELMARIN, identifier 101 (0x65), language 1033
# (0x409), as long as the image. DUMP is objdump -p output.
check_resource() {  # DUMP IMAGE
  local image_size resource
  image_size=$(stat -c %s "$2")
  resource=$(awk '/Entry: name: .*: VELMARIN,/ {t=1; next}
                  t==1 && /Entry: ID: 0x000065,/ {t=2; next}
                  t==2 && /Entry: ID: 0x000409,/ {t=3; next}
                  t==3 && /Leaf:/ {sub(/.*Size: /, ""); sub(/,.*/, ""); print; exit}' <<<"$1")
  [[ -n "$resource" ]] || fail "velmarin.dll holds no resource VELMARIN/101/1033"
  ((resource == image_size)) || fail "the VELMARIN resource has $((resource)) bytes, the image $image_size"
  echo "resource VELMARIN/101/1033, $image_size bytes"
}

# The DLLs the DLL imports, lower case, sorted, one line.
imports_of() { sed -n 's/^\s*DLL Name: //p' <<<"$1" | tr '[:upper:]' '[:lower:]' | sort -u | tr '\n' ' '; }

# Runs the parity dump natively and under Wine over the same fixtures; the two
# outputs must be equal byte for byte.
check_parity() {  # BUILD_DIR
  local out=$1/parity fixtures=$PWD/tests/parity/fixtures
  step "parity: the DLL under Wine against the Linux library"
  mkdir -p "$out"
  build/default/bin/velmarin_parity_dump "$fixtures" "$out/linux.txt" || fail "the native parity dump failed"
  cmake/wine-run.sh "$1/bin/velmarin_parity_dump.exe" "$fixtures" "$out/windows.txt" ||
    fail "the parity dump failed under Wine"
  if ! cmp -s "$out/linux.txt" "$out/windows.txt"; then
    diff "$out/linux.txt" "$out/windows.txt" | head -40 >&2 || true
    fail "the DLL and the Linux library answer differently in $(diff "$out/linux.txt" "$out/windows.txt" | grep -c '^<') lines (< Linux, > Windows; full dumps in $out)"
  fi
  echo "parity: $(wc -l <"$out/linux.txt") lines, $(stat -c %s "$out/linux.txt") bytes, identical"
}

# cmake --install into BUILD_DIR/install and CPack's zip: exactly the files
# FOLDER/FILE... plus the headers and the package, the same in both.
check_install() {  # BUILD_DIR FOLDER FILE...
  local build=$1 folder=$2
  shift 2
  step "install layout ($folder/) and its zip"
  rm -rf "$build/install" "$build/package"
  cmake --install "$build" --prefix "$build/install" >/dev/null || fail "cmake --install $build failed"
  local expected actual zipped
  expected=$(printf '%s\n' "$@" include/Velmarin.h include/VelmarinFacts.h cmake/VelmarinConfig.cmake cmake/VelmarinConfigVersion.cmake |
    sed "s|^|$folder/|" | sort)
  actual=$(cd "$build/install" && find . -type f | sed 's|^\./||' | sort)
  if [[ "$actual" != "$expected" ]]; then
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    fail "the installed files differ from the folder's list (< expected, > installed)"
  fi
  (cd "$build" && cpack >/dev/null) || fail "cpack in $build failed"
  local zips=("$build"/package/*.zip) zip
  zip=${zips[0]}
  [[ -f "$zip" ]] || fail "cpack made no zip in $build/package"
  zipped=$(/usr/bin/python3 -c 'import sys, zipfile; print("\n".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' "$zip")
  [[ "$zipped" == "$expected" ]] || fail "$zip holds other files than the installed folder: $zipped"
  echo "installed and zipped ($(basename "$zip")): $(echo "$expected" | tr '\n' ' ')"
}

# A MinGW build: velmarin.dll's exports (the Linux library's CVelmarin members,
# Itanium-decorated), resource and imports; the example host and the whole
# test suite under Wine; parity; the installed folder.
mingw_stage() {  # PRESET TRIPLE FOLDER "IMPORTS" RUNTIME_DLL...
  local preset=$1 triple=$2 folder=$3 expected_imports=$4
  shift 4
  local build=build/$preset dll=build/$preset/bin/velmarin.dll dump
  host_build
  cross_build "$preset"
  [[ -f "$dll" ]] || fail "the cross build made no $dll"

  step "velmarin.dll: exports, resource, imports"
  dump=$("$triple-objdump" -p "$dll")
  # Every member of CVelmarin that the Linux library exports, the DLL exports too.
  exported() { grep -oE '_ZN?K?9CVelmarin[A-Za-z0-9_]*|_ZT[VI]9CVelmarin' | sort -u; }
  local linux_members dll_members member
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
  echo "exports: $(wc -l <<<"$dll_members") CVelmarin members"
  check_resource "$dump" "$build/data/velmarin.img"
  local imports
  imports=$(imports_of "$dump")
  [[ "$imports" == "$expected_imports" ]] || fail "velmarin.dll imports $imports, expected $expected_imports"
  echo "imports: $imports"

  step "Wine runs the host example"
  cmake/wine-run.sh "$build/bin/velmarin_example_host.exe" >/dev/null ||
    fail "Wine could not run $build/bin/velmarin_example_host.exe (see the messages above)"

  step "test suite under Wine (ctest --preset $preset)"
  # When many Wine processes start at once while no wineserver runs for the
  # prefix, now and then one of them dies at once with no output (seen about
  # once in ten runs of the suite on a loaded machine). A test that fails is
  # therefore run once more; a real failure fails again and is reported, and
  # the log names every test that needed the second run.
  ctest --preset "$preset" -j "$jobs" --repeat until-pass:2 >"$build/ctest.log" 2>&1 || {
    grep -E 'Failed|Not Run|\*\*\*|tests passed' "$build/ctest.log" >&2 || true
    fail "tests failed under Wine (log: $build/ctest.log)"
  }
  grep -E 'tests passed' "$build/ctest.log"
  grep -E 'Test +#[0-9]+: .*\*\*\*Failed' "$build/ctest.log" | sed 's/^/passed on the second run: /' || true

  check_parity "$build"
  check_install "$build" "$folder" velmarin.dll libvelmarin.dll.a PulsePairTables.csv "$@"
}

# A Microsoft-ABI build's exported names, as "CVelmarin::member", one per
# export (overloads repeat): ?name@CVelmarin@@..., ??0 constructors, ??1 the
# destructor, ??4 operator=. The vftable (??_7) is checked on its own.
msvc_members() {
  sed -n 's/^ *[0-9]\+ \+0x[0-9a-f]\+ \+//p' | grep -v '^??_7' |
    sed -E 's/^\?\?0CVelmarin@@.*/CVelmarin::CVelmarin/; s/^\?\?1CVelmarin@@.*/CVelmarin::~CVelmarin/;
            s/^\?\?4CVelmarin@@.*/CVelmarin::operator=/; s/^\?([A-Za-z_][A-Za-z0-9_]*)@CVelmarin@@.*/CVelmarin::\1/' | sort
}
# The Linux library's CVelmarin members the same way: one per distinct
# signature (Itanium's several constructor and destructor symbols are one).
linux_members() {
  nm -D --defined-only build/default/bin/libvelmarin.so | awk '{print $3}' | grep -E '^_ZN?K?9CVelmarin' | c++filt |
    sort -u | sed -E 's/^(CVelmarin::[^(]*).*/\1/' | sort
}

# A Microsoft-ABI build: velmarin.dll's exports (the Linux library's members,
# Microsoft-decorated, nothing else), imports (KERNEL32, the Universal C
# Runtime and ntdll's compiler helpers), resource and import library; the ABI
# host and the runtime probe under Wine; parity; the installed folder and its
# zip; and an ABI host built against the installed package that runs from a
# directory holding the installed folder's files only.
msvc_stage() {  # PRESET TRIPLE FOLDER
  local preset=$1 triple=$2 folder=$3
  local build=build/$preset dll=build/$preset/bin/velmarin.dll dump
  host_build
  cross_build "$preset"
  [[ -f "$dll" ]] || fail "the build made no $dll"

  step "velmarin.dll: exports, imports, resource; velmarin.lib"
  dump=$(llvm-objdump-14 -p "$dll") || fail "llvm-objdump-14 cannot read $dll"
  local exports
  exports=$(sed -n '/^Export Table:/,/^$/p' <<<"$dump" | sed -n 's/^ *[0-9]\+ \+0x[0-9a-f]\+ \+//p')
  [[ -n "$exports" ]] || fail "velmarin.dll exports nothing"
  if grep -v 'CVelmarin@@' <<<"$exports" >&2; then fail "velmarin.dll exports the names above, which are not CVelmarin members"; fi
  if grep '^_Z' <<<"$exports" >&2; then fail "velmarin.dll exports Itanium-decorated names (above)"; fi
  grep -qx '??_7CVelmarin@@6B@' <<<"$exports" || fail "velmarin.dll does not export the vftable of CVelmarin"
  local ours theirs
  ours=$(sed -n '/^Export Table:/,/^$/p' <<<"$dump" | msvc_members)
  theirs=$(linux_members)
  if [[ "$ours" != "$theirs" ]]; then
    diff <(echo "$theirs") <(echo "$ours") >&2 || true
    fail "the DLL's exported members differ from the Linux library's (< Linux, > DLL)"
  fi
  echo "exports: $(wc -l <<<"$exports") names, all Microsoft-decorated CVelmarin members, the same members as the Linux library's"

  local imports dllname bad=""
  imports=$(imports_of "$dump")
  for dllname in $imports; do
    [[ "$dllname" =~ ^(kernel32|ntdll|api-ms-win-crt-[a-z]+-l1-1-0)\.dll$ ]] || bad+=" $dllname"
  done
  [[ -z "$bad" ]] || fail "velmarin.dll imports$bad, besides KERNEL32, the Universal C Runtime and ntdll"
  [[ "$imports" == *kernel32.dll* && "$imports" == *api-ms-win-crt-runtime-l1-1-0.dll* ]] ||
    fail "velmarin.dll does not import KERNEL32 and the Universal C Runtime: $imports"
  # From ntdll only the compiler's helper routines (stack probe, 64-bit arithmetic on x86).
  local from_ntdll
  from_ntdll=$(awk '/DLL Name: ntdll.dll/ {f=1; next} /DLL Name:/ {f=0} f && $2 ~ /^_/ {print $2}' <<<"$dump" | sort -u | tr '\n' ' ')
  if grep -qvE '^(__chkstk|_chkstk|_alloca_probe|_a(u)?ll(div|rem|mul|shl|shr)) ?$' < <(tr ' ' '\n' <<<"$from_ntdll" | grep .); then
    fail "velmarin.dll imports from ntdll more than the compiler's helpers: $from_ntdll"
  fi
  echo "imports: $imports(from ntdll: ${from_ntdll:-nothing})"
  check_resource "$("$triple-objdump" -p "$dll")" "$build/data/velmarin.img"
  local lib=$build/lib/velmarin.lib instance symbols member
  instance=$(grep -m1 '^?Instance@CVelmarin@@' <<<"$exports")
  symbols=$(llvm-nm-14 "$lib" 2>/dev/null) || fail "llvm-nm-14 cannot read $lib"
  grep -qF "__imp_$instance" <<<"$symbols" ||
    fail "$lib is not a Microsoft-format import library of velmarin.dll (no __imp_$instance)"
  echo "velmarin.lib: Microsoft-format import library ($(grep -c ' __imp_' <<<"$symbols") imported names)"

  step "the ABI host and the runtime probe under Wine (ctest --preset $preset)"
  ctest --preset "$preset" >"$build/ctest.log" 2>&1 || {
    cat "$build/ctest.log" >&2
    fail "the ABI host failed under Wine (log: $build/ctest.log)"
  }
  grep -E 'tests passed' "$build/ctest.log"
  # The host imports every public member (access codes Q, U, S after the
  # class name in the decoration): none is left out of its checks.
  local host_imports public missing=""
  host_imports=$(llvm-objdump-14 -p "$build/bin/velmarin_abi_host.exe" |
    awk '/DLL Name:/ {d=tolower($3)} d=="velmarin.dll" && $2 ~ /^\?/ {print $2}')
  public=$(grep -E 'CVelmarin@@[QUS]' <<<"$exports")
  for member in $public; do grep -qxF "$member" <<<"$host_imports" || missing+=" $member"; done
  [[ -z "$missing" ]] || fail "the ABI host does not use these public members:$missing"
  echo "the ABI host imports all $(wc -l <<<"$public") public members from velmarin.dll"

  check_parity "$build"
  check_install "$build" "$folder" velmarin.dll velmarin.lib PulsePairTables.csv

  step "an ABI host built against the installed package, run beside the installed folder's files only"
  local consumer=$build/installed_host run=$build/installed_host/run
  rm -rf "$consumer"
  cmake -S tests/abi_host/installed -B "$consumer" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$preset.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$PWD/$build/install/$folder" -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH \
    -DVELMARIN_NTDLL_HELPERS="$PWD/$build/msvc_runtime/ntdll_helpers.lib" >"$build/installed_host.log" 2>&1 ||
    { cat "$build/installed_host.log" >&2; fail "configuring the host against the installed $folder/ package failed"; }
  cmake --build "$consumer" -j "$jobs" >>"$build/installed_host.log" 2>&1 ||
    { cat "$build/installed_host.log" >&2; fail "building the host against the installed $folder/ package failed"; }
  mkdir -p "$run"
  find "$build/install/$folder" -maxdepth 1 -type f -exec cp {} "$run/" \;
  cp "$consumer/velmarin_abi_host.exe" "$run/"
  VELMARIN_WINEPREFIX=$PWD/$build/wineprefix cmake/wine-run.sh "$run/velmarin_abi_host.exe" ||
    fail "the host built against the installed package failed in $run"
  echo "ran in $run: $(cd "$run" && ls | grep -v missing_image | tr '\n' ' ')"
}
