#!/bin/sh
# regen_test.sh: reruns tools/gen_tables.py into a temporary directory and
# compares every generated table with the committed one byte for byte; where
# one differs, names the source packages whose installed version is not the
# one the committed table records in its first line. Then checks the committed
# line energies against the databases.
# Needs Debian's python3-xraylib, python3-xraydb and python3-periodictable
# (tools/setup.sh installs them); without them it reports itself skipped
# (exit 77). Usage: regen_test.sh WORK_DIR, a directory of the build tree.
set -eu
SRC=$(cd "$(dirname "$0")/../.." && pwd)
PY=/usr/bin/python3
PKGS="python3-xraylib python3-xraydb python3-periodictable"
if ! $PY -c "import xraylib, xraydb, periodictable" 2>/dev/null; then
    echo "skipped: $PKGS are not installed (tools/setup.sh installs them)"; exit 77
fi
OUT=${1:?usage: regen_test.sh WORK_DIR}/regenerated
rm -rf "$OUT"
mkdir -p "$OUT"
$PY "$SRC/tools/gen_tables.py" "$OUT" >/dev/null
status=0
for f in elements.csv principal_lines.csv edges.csv lines.csv; do
    if cmp -s "$OUT/$f" "$SRC/data/$f"; then
        echo "regen_test: $f matches"
    else
        echo "FAIL regen_test: $f differs from what tools/gen_tables.py writes"; status=1
        $PY "$SRC/tests/data/source_versions.py" "$SRC/data/$f" "$OUT/$f"
    fi
done
$PY "$SRC/tests/data/check_sources.py" "$SRC/data" || status=1
exit $status
