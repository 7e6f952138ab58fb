#!/usr/bin/env bash
# setup.sh - installs the Debian packages the build and the tests need, where missing.
set -euo pipefail

packages=(
  cmake g++ make git pkg-config python3
  libgtest-dev googletest libbenchmark-dev libcli11-dev
  python3-xraylib python3-xraydb python3-periodictable libxrl-dev
  g++-mingw-w64-x86-64-posix wine64
  clang-14 libclang-rt-14-dev valgrind
  librsvg2-bin locales
  # Windows builds in the Microsoft C++ ABI (clang-cl, lld-link) and 32-bit MinGW, 32-bit Wine
  clang-tools-14 lld-14 llvm-14 libc++-14-dev libfast-float-dev libwine-dev g++-mingw-w64-i686-posix wine32:i386
  # the command-line tool and the spectrum analysis
  nlohmann-json3-dev libfmt-dev help2man man-db libeigen3-dev
  # the Python package
  python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pytest python3-venv
  python3-setuptools python3-pip python3-matplotlib
  # quantification, spectrum images and the independent references of the tests
  python3-scipy python3-hyperspy python3-h5py libhdf5-dev python3-dask python3-distributed libtbb-dev libpng-dev
  # the WebAssembly build and the page's browser tests
  emscripten chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
# npm installs the web page's plotting library and bundler; a node from
# elsewhere than Debian brings its own npm.
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: these Debian packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # 32-bit Wine runs the x86 DLLs' tests.
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A decimal-comma locale, for the tests that prove number reading ignores the locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [[ $(id -u) -eq 0 ]]; then
    sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
  fi
fi
