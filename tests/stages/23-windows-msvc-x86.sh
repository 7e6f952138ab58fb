#!/usr/bin/env bash
# 23-windows-msvc-x86.sh - the x86 DLL in the Microsoft C++ ABI, the one a
# 32-bit Visual C++ host links against: builds it with clang-cl and lld-link,
# checks its exports, imports, resource and import library, runs the ABI host
# and the runtime probe under 32-bit Wine, compares the parity dump with the Linux
# library's byte for byte, checks the installed x86/ folder and its zip, and
# runs a host built against the installed package beside the folder's files.
# Fails, saying why, if any of it cannot run.
set -euo pipefail
cd "$(dirname "$0")/../.."
STAGE=23-windows-msvc-x86
source tests/stages/lib/windows.bash

for tool in clang-cl-14:clang-tools-14 lld-link-14:lld-14 llvm-rc-14:llvm-14 llvm-lib-14:llvm-14 llvm-dlltool-14:llvm-14 \
  llvm-objdump-14:llvm-14 llvm-nm-14:llvm-14 llvm-mt-14:llvm-14 i686-w64-mingw32-objdump:g++-mingw-w64-i686-posix; do
  need_tool "${tool%%:*}" "${tool#*:}"
done
need_wine32

msvc_stage msvc-x86 i686-w64-mingw32 x86
passed
