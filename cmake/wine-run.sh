#!/usr/bin/env bash
# wine-run.sh - runs one Windows program of the cross build under Wine: a
# private prefix in the build tree (VELMARIN_WINEPREFIX, or wineprefix/ next
# to the program's bin/ directory), Wine's own messages silenced.
set -euo pipefail

program=${1:?usage: wine-run.sh PROGRAM [ARGS...]}
program_dir=$(cd "$(dirname "$program")" && pwd)
export WINEPREFIX=${VELMARIN_WINEPREFIX:-$(dirname "$program_dir")/wineprefix}
export WINEDEBUG=-all
# No Mono or Gecko: console programs need neither, and asking would block.
export WINEDLLOVERRIDES="mscoree=d;mshtml=d"

wine=""
for candidate in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$candidate" >/dev/null 2>&1; then wine=$(command -v "$candidate"); break; fi
done
if [[ -z "$wine" ]]; then
  echo "wine-run.sh: Wine is not installed (Debian package wine64)" >&2
  exit 127
fi

# The first program to run creates the prefix; parallel tests wait for it.
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      "$(dirname "$wine")/wineserver" -w 2>/dev/null || wineserver -w 2>/dev/null || true
    fi
  ) 9>"$WINEPREFIX.lock"
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "wine-run.sh: could not create the Wine prefix $WINEPREFIX" >&2
    exit 1
  fi
fi

exec "$wine" "$@"
