#!/usr/bin/env bash
# Configures and builds both trees: build/native (the window-less core with sanitizers, the device
# simulator and other Linux tools, kt850d-flash for Linux) and build/win (the Windows programs,
# kt850d-flash.exe among them, and their tests, cross-built).
# A warning in the project's own code fails the build (KT_WERROR).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KT_JOBS:-$(nproc)}

cmake -S "$here" -B "$here/build/native" -DKT_SANITIZE=ON -DKT_WERROR=ON >/dev/null
cmake --build "$here/build/native" -j "$jobs"
cmake -S "$here" -B "$here/build/win" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DKT_WERROR=ON >/dev/null
cmake --build "$here/build/win" -j "$jobs"
