#!/usr/bin/env bash
# 21-windows-mingw-x86.sh - the x86 (32-bit) DLL of MinGW-w64: builds it and its
# tests with SSE2 floating point, checks the DLL's exports, resource and
# imports, runs the whole test suite under 32-bit Wine, compares the parity
# dump with the Linux library's byte for byte, and checks the installed x86/
# folder and its zip. Fails, saying why, if any of it cannot run.
set -euo pipefail
cd "$(dirname "$0")/../.."
STAGE=21-windows-mingw-x86
source tests/stages/lib/windows.bash

for tool in i686-w64-mingw32-g++-posix i686-w64-mingw32-windres i686-w64-mingw32-objdump; do
  need_tool "$tool" g++-mingw-w64-i686-posix
done
need_wine32

# The shared libgcc (DWARF-2 unwinding across the DLL boundary) and the
# winpthread it needs travel beside the DLL.
mingw_stage mingw-x86 i686-w64-mingw32 x86 "kernel32.dll libgcc_s_dw2-1.dll libwinpthread-1.dll msvcrt.dll " \
  libgcc_s_dw2-1.dll libwinpthread-1.dll
passed
