#!/usr/bin/env bash
# 60-web.sh - the web page: builds the wasm preset (the library and the
# analysis compiled to WebAssembly with emscripten, the binding, the page with
# its npm packages), compares the WebAssembly parity dump, run by node, with
# the native one byte for byte, and runs the browser tests (tests/web/) in
# headless Chromium driven by Selenium: the page against the native tool,
# and the identification time in the page (printed, not asserted).
# Skipped, saying why, where emscripten, node/npm, Chromium, its driver or
# Python's selenium is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${VELMARIN_JOBS:-$(nproc)}
python=/usr/bin/python3
[[ -x $python ]] || python=python3

skip() {
  echo "60-web: skipped: $*"
  exit 0
}
command -v em++ >/dev/null || skip "emscripten (em++) not found (Debian: emscripten)"
command -v node >/dev/null || skip "node not found"
command -v npm >/dev/null || skip "npm not found"
chromium=$(command -v chromium || command -v chromium-browser || true)
[[ -n $chromium ]] || skip "Chromium not found (Debian: chromium)"
driver=$(command -v chromedriver || true)
[[ -n $driver ]] || skip "chromedriver not found (Debian: chromium-driver)"
"$python" -c 'import selenium, pytest' 2>/dev/null || skip "Python's selenium or pytest not found (Debian: python3-selenium, python3-pytest)"

# The host build gives the image tool, the native parity dump and the tool
# the page is compared with (tools/test.sh has built it already).
(
  flock 9
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$jobs" --target velmarin_mkimage velmarin_parity_dump velmarin_cli velmarin_pulse_pair_file >/dev/null
) 9>build/default.lock

echo "--- wasm preset"
started=$SECONDS
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$jobs"
echo "built in $((SECONDS - started)) s: $(du -k build/wasm/web/velmarin.wasm | cut -f1) KiB of WebAssembly"

echo "--- parity: the WebAssembly library under node against the native one"
out=build/wasm/parity-check
mkdir -p "$out"
build/default/bin/velmarin_parity_dump tests/parity/fixtures "$out/native.txt"
node build/wasm/bin/velmarin_parity_dump.js tests/parity/fixtures "$out/wasm.txt"
if ! cmp -s "$out/native.txt" "$out/wasm.txt"; then
  diff "$out/native.txt" "$out/wasm.txt" | head -40 >&2 || true
  echo "60-web: FAILED: the WebAssembly library answers differently (< native, > WebAssembly; dumps in $out)" >&2
  exit 1
fi
echo "parity: $(wc -l <"$out/native.txt") lines, identical"

echo "--- browser tests (headless Chromium)"
VELMARIN_WEB_DIR=$PWD/build/wasm/web VELMARIN_CLI=$PWD/build/default/bin/velmarin \
  VELMARIN_CHROMIUM=$chromium VELMARIN_CHROMEDRIVER=$driver VELMARIN_WEB_SCREENSHOT=$PWD/build/wasm/web-main-view.png \
  "$python" -m pytest -p no:cacheprovider -q -s tests/web
echo "60-web: passed (screenshot of the main view: build/wasm/web-main-view.png)"
