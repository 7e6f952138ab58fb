#!/usr/bin/env bash
# 20-windows-mingw-x64.sh - the x64 DLL of MinGW-w64 (Itanium C++ ABI): builds
# it and its tests, checks the DLL's exports, resource and imports, runs the
# whole test suite under Wine, compares the parity dump with the Linux
# library's byte for byte, and checks the installed x64/ folder and its zip.
# Fails, saying why, if any of it cannot run.
set -euo pipefail
cd "$(dirname "$0")/../.."
STAGE=20-windows-mingw-x64
source tests/stages/lib/windows.bash

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres x86_64-w64-mingw32-objdump; do
  need_tool "$tool" g++-mingw-w64-x86-64-posix
done
need_wine64

# libgcc, libstdc++ and winpthread are linked in: Windows' own DLLs only.
mingw_stage mingw x86_64-w64-mingw32 x64 "kernel32.dll msvcrt.dll "
passed
