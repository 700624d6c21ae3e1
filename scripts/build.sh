#!/usr/bin/env bash
# Configures and builds both trees: build/native (the window-less core with sanitizers, the device
# simulator and other Linux tools, kt850d-flash for Linux) and build/win (the Windows programs,
# kt850d-flash.exe among them, and their tests, cross-built).
# A warning in the project's own code fails the build (KT_WERROR).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KT_JOBS:-$(nproc)}
# Third-party sources fetched by setup.sh; KT_DEPS_DIR points both at a shared copy.
deps=(-DKT_DEPS_DIR="${KT_DEPS_DIR:-$here/build/deps}")

cmake -S "$here" -B "$here/build/native" "${deps[@]}" -DKT_SANITIZE=ON -DKT_WERROR=ON >/dev/null
cmake --build "$here/build/native" -j "$jobs"
cmake -S "$here" -B "$here/build/win" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" "${deps[@]}" -DKT_WERROR=ON >/dev/null
cmake --build "$here/build/win" -j "$jobs"
