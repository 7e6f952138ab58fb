#!/usr/bin/env bash
# 22-windows-msvc-x64.sh - the x64 DLL in the Microsoft C++ ABI, the one a
# 64-bit Visual C++ host links against: builds it with clang-cl and lld-link,
# checks its exports, imports, resource and import library, runs the ABI host
# and the runtime probe under Wine, compares the parity dump with the Linux
# library's byte for byte, checks the installed x64/ folder and its zip, and
# runs a host built against the installed package beside the folder's files.
# Fails, saying why, if any of it cannot run.
set -euo pipefail
cd "$(dirname "$0")/../.."
STAGE=22-windows-msvc-x64
source tests/stages/lib/windows.bash

for tool in clang-cl-14:clang-tools-14 lld-link-14:lld-14 llvm-rc-14:llvm-14 llvm-lib-14:llvm-14 llvm-dlltool-14:llvm-14 \
  llvm-objdump-14:llvm-14 llvm-nm-14:llvm-14 llvm-mt-14:llvm-14 x86_64-w64-mingw32-objdump:g++-mingw-w64-x86-64-posix; do
  need_tool "${tool%%:*}" "${tool#*:}"
done
need_wine64

msvc_stage msvc-x64 x86_64-w64-mingw32 x64
passed
