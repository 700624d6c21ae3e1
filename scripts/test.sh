#!/usr/bin/env bash
# The whole test run on a fresh Debian machine: installs what is missing, builds both trees and
# runs every test (the native ones first, the engine's under ThreadSanitizer, then the Windows
# ones under Wine).
#   scripts/test.sh [extra ctest arguments, e.g. -R transport]
# KT_TEST_JOBS sets how many tests run at once (default: the cores this process may use).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KT_TEST_JOBS:-$(nproc)}

"$here/scripts/setup.sh"
"$here/scripts/build.sh"

status=0
"$here/scripts/check-format.sh" || status=1
ctest --test-dir "$here/build/native" --output-on-failure -j "$jobs" "$@" || status=1
# The engine's state machine again under ThreadSanitizer (its tests race the worker, a receive
# thread and the clock), and kt850d-flash; only those are built in this tree.
if [ $# -eq 0 ]; then
  cmake -S "$here" -B "$here/build/tsan" -DKT_DEPS_DIR="${KT_DEPS_DIR:-$here/build/deps}" -DKT_TSAN=ON >/dev/null
  cmake --build "$here/build/tsan" -j "${KT_JOBS:-$(nproc)}" --target engine_state_test kt850d-flash
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$here/build/tsan" -R '^engine_state_test$' --output-on-failure || status=1
  # kt850d-flash's exchange rows with the ThreadSanitizer build of the program (the simulator
  # is the native tree's).
  TSAN_OPTIONS="halt_on_error=1 exitcode=66" KT_FLASH_EXCHANGE_ONLY=1 KT_BUILD_DIR="$here/build/native" \
    KT_FLASH="$here/build/tsan/console/kt850d-flash" python3 "$here/console/tests/flash_test.py" || status=1
fi
# The Windows tests need the Wine prefix; a set-up that fails has said why on stderr.
if "$here/build/win/wine-run" --env >/dev/null; then
  ctest --test-dir "$here/build/win" --output-on-failure -j "$jobs" "$@" || status=1
else
  echo "test: the Windows tests were not run: Wine could not be set up (see above)" >&2
  status=1
fi
if [ $# -eq 0 ]; then
  "$here/scripts/fuzz.sh" "${KT_FUZZ_SECONDS:-60}" || status=1
fi
exit $status
