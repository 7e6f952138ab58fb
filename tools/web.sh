#!/usr/bin/env bash
# web.sh - builds the web page (the host build, then the wasm preset) and
# serves it on http://localhost:PORT/ (default 8000) until interrupted.
#
#   tools/web.sh          build, then serve on port 8000
#   tools/web.sh 8080     on another port
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-8000}
jobs=${VELMARIN_JOBS:-$(nproc)}
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" --target velmarin_mkimage
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$jobs"
echo "web.sh: serving build/wasm/web on http://localhost:$port/ (Ctrl-C stops)"
exec python3 -m http.server --bind 127.0.0.1 --directory build/wasm/web "$port"
