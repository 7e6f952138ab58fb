#!/usr/bin/env bash
# wine-run.sh - runs one Windows program of a cross build under Wine: 64-bit
# Wine for an x64 program, 32-bit Wine for an x86 one (told by the machine
# field of the program's PE header); a private prefix in the build tree
# (VELMARIN_WINEPREFIX, or wineprefix/ next to the program's bin/ directory);
# Wine's own messages silenced.
set -euo pipefail

program=${1:?usage: wine-run.sh PROGRAM [ARGS...]}
[[ -f "$program" ]] || { echo "wine-run.sh: no program $program" >&2; exit 127; }
program_dir=$(cd "$(dirname "$program")" && pwd)
export WINEPREFIX=${VELMARIN_WINEPREFIX:-$(dirname "$program_dir")/wineprefix}
export WINEDEBUG=-all
# No Mono or Gecko: console programs need neither, and asking would block.
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"

# The PE header's offset is at 0x3c; its machine field follows "PE\0\0".
pe_offset=$(od -An -t u4 -j 60 -N 4 "$program" | tr -d ' ')
machine=$(od -An -t x2 -j $((pe_offset + 4)) -N 2 "$program" | tr -d ' ')
case "$machine" in
  8664) candidates=(wine64 /usr/lib/wine/wine64) package=wine64 ;;
  014c) candidates=(/usr/lib/wine/wine wine) package="wine32:i386 (dpkg --add-architecture i386 first)"
        export WINEARCH=win32 ;;
  *) echo "wine-run.sh: $program is not an x64 or x86 Windows program (machine '$machine')" >&2; exit 126 ;;
esac

wine=""
for candidate in "${candidates[@]}"; do
  if command -v "$candidate" >/dev/null 2>&1; then wine=$(command -v "$candidate"); break; fi
done
if [[ -z "$wine" ]]; then
  echo "wine-run.sh: Wine for $program is not installed (Debian package $package)" >&2
  exit 127
fi

# The first program to run creates the prefix; parallel tests wait for it.
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      # Wait for this prefix's server only (WINEPREFIX names it).
      for server in wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver32 /usr/lib/wine/wineserver; do
        if command -v "$server" >/dev/null 2>&1; then "$server" -w 2>/dev/null && break; fi
      done
    fi
  ) 9>"$WINEPREFIX.lock"
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "wine-run.sh: could not create the Wine prefix $WINEPREFIX" >&2
    exit 1
  fi
fi

exec "$wine" "$@"
