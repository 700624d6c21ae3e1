#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build/fuzz and runs each for
# the given number of seconds (default 60) on a copy of its seed corpus in tests/fuzz/corpus.
#   scripts/fuzz.sh [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
cmake -S "$here" -B "$here/build/fuzz" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKT_FUZZ=ON \
      -DKT_DIRS="startup;protocol;serial" -DKT_FUZZ_SECONDS="$seconds" -DKT_DEPS_DIR="${KT_DEPS_DIR:-$here/build/deps}" >/dev/null
cmake --build "$here/build/fuzz" -j "$(nproc)" --target handover_block_fuzz frame_receiver_fuzz device_answer_fuzz
ctest --test-dir "$here/build/fuzz" -R _fuzz --output-on-failure -j 3
