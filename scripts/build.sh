#!/usr/bin/env bash
# Configures and builds the trees named, side by side under one limit of KT_JOBS jobs (default:
# the cores this process may use), so that no core waits for the last links of one tree while
# another has work:
#   native  the window-less core with sanitizers, the device simulator and other Linux tools,
#           kt850d-flash for Linux
#   win     the Windows programs, kt850d-flash.exe among them, and their tests, cross-built
#   tsan    the engine's state-machine tests and kt850d-flash under ThreadSanitizer
#   fuzz    the fuzz targets (clang, libFuzzer)
#   scripts/build.sh [native] [win] [tsan] [fuzz]     (default: native win)
# A warning in the project's own code fails the build (KT_WERROR).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KT_JOBS:-$(nproc)}
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(native win)
# Third-party sources fetched by setup.sh; KT_DEPS_DIR points every tree at a shared copy.
deps=-DKT_DEPS_DIR="${KT_DEPS_DIR:-$here/build/deps}"

# The targets each tree builds (empty: all of them).
declare -A targets=([native]="" [win]="" [tsan]="engine_state_test kt850d-flash"
                    [fuzz]="handover_block_fuzz frame_receiver_fuzz device_answer_fuzz")

configure() {
  local tree=$1 options=()
  case $tree in
    native) options=(-DKT_SANITIZE=ON -DKT_WERROR=ON) ;;
    win) options=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" -DKT_WERROR=ON) ;;
    tsan) options=(-DKT_TSAN=ON) ;;
    fuzz) options=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKT_FUZZ=ON -DKT_DIRS="startup;protocol;serial"
                   -DKT_FUZZ_SECONDS="${KT_FUZZ_SECONDS:-60}") ;;
  esac
  # The trees are built by make directly (below), so a new tree gets make's generator whatever
  # CMAKE_GENERATOR says.
  local generator=()
  [ -f "$here/build/$tree/CMakeCache.txt" ] || generator=(-G "Unix Makefiles")
  cmake -S "$here" -B "$here/build/$tree" "${generator[@]}" "$deps" "${options[@]}" >/dev/null
}

for tree in "${trees[@]}"; do
  [ -n "${targets[$tree]+set}" ] || { echo "build: no tree \"$tree\" (native, win, tsan or fuzz)" >&2; exit 2; }
done
# The configurations side by side as well: each is a few seconds of one core.
pids=()
for tree in "${trees[@]}"; do
  configure "$tree" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || { echo "build: configuring a tree failed (see above)" >&2; exit 1; }
done

# One make over all the trees: its job server hands the KT_JOBS slots to whichever tree has work.
{
  printf '.PHONY: all %s\nall: %s\n' "${trees[*]}" "${trees[*]}"
  for tree in "${trees[@]}"; do
    printf '%s:\n\t+@$(MAKE) -C %q %s\n' "$tree" "$here/build/$tree" "${targets[$tree]}"
  done
} | make -j "$jobs" -f -
