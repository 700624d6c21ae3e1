#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build/fuzz and runs each for
# the given number of seconds (default 60) on a copy of its seed corpus in tests/fuzz/corpus.
#   scripts/fuzz.sh [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
KT_FUZZ_SECONDS=$seconds "$here/scripts/build.sh" fuzz
ctest --test-dir "$here/build/fuzz" -R _fuzz --output-on-failure -j 3
