#!/usr/bin/env bash
# The whole test run on a fresh Debian machine: installs what is missing, builds every tree and
# runs every test. Four groups run side by side, each printed whole when it ends:
#   native    the format check and the native tests (sanitizers, kt850d-flash on a pty)
#   tsan      the engine's state machine and kt850d-flash's exchange rows under ThreadSanitizer
#   windows   the Windows tests under Wine
#   fuzz      a run of each fuzz target (KT_FUZZ_SECONDS, default 60); on a machine of fewer
#             than 8 cores it waits for the others, so that its full cores take nothing from
#             the tests that wait on the clock
#   scripts/test.sh [extra ctest arguments, e.g. -R transport]   (native and windows only)
# KT_TEST_JOBS sets how many tests each group runs at once (default: the cores this process may
# use); the logs stay in build/test-logs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KT_TEST_JOBS:-$(nproc)}
logs=$here/build/test-logs

"$here/scripts/setup.sh"
if [ $# -eq 0 ]; then
  "$here/scripts/build.sh" native win tsan fuzz
else
  "$here/scripts/build.sh" native win
fi

native_group() {
  local status=0
  "$here/scripts/check-format.sh" || status=1
  ctest --test-dir "$here/build/native" --output-on-failure -j "$jobs" "$@" || status=1
  return $status
}

# The engine's state machine again under ThreadSanitizer (its tests race the worker, a receive
# thread and the clock), and kt850d-flash's exchange rows with the ThreadSanitizer build of the
# program (the simulator is the native tree's).
tsan_group() {
  local status=0
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$here/build/tsan" -R '^engine_state_test$' --output-on-failure || status=1
  TSAN_OPTIONS="halt_on_error=1 exitcode=66" KT_FLASH_EXCHANGE_ONLY=1 KT_BUILD_DIR="$here/build/native" \
    KT_FLASH="$here/build/tsan/console/kt850d-flash" python3 "$here/console/tests/flash_test.py" || status=1
  return $status
}

# The Windows tests need the Wine prefix; a set-up that fails has said why.
windows_group() {
  if ! "$here/build/win/wine-run" --env >/dev/null; then
    echo "test: the Windows tests were not run: Wine could not be set up (see above)" >&2
    return 1
  fi
  ctest --test-dir "$here/build/win" --output-on-failure -j "$jobs" "$@"
}

fuzz_group() {
  "$here/scripts/fuzz.sh" "${KT_FUZZ_SECONDS:-60}"
}

rm -rf "$logs"
mkdir -p "$logs"
declare -A pid_of started_at
status=0
# Each group in a process group of its own, so that an interrupted run ends all of it: the
# background groups of a script do not get the terminal's Ctrl-C themselves.
set -m
stop_groups() {
  local group
  for group in "${!pid_of[@]}"; do kill -TERM -- "-${pid_of[$group]}" 2>/dev/null || true; done
}
trap 'stop_groups; exit 130' INT
trap 'stop_groups; exit 143' TERM
trap 'stop_groups; exit 129' HUP

start() {
  local group=$1
  shift
  "${group}_group" "$@" >"$logs/$group.log" 2>&1 </dev/null &
  pid_of[$group]=$!
  started_at[$group]=$SECONDS
  echo "test: $group started"
}

# Prints the log of every group that has ended, with its outcome; returns once none is left
# running. While some still run it says which, once a minute, so that a slow group is never
# silent.
finish_all() {
  local group last_word=$SECONDS
  while [ ${#pid_of[@]} -gt 0 ]; do
    for group in "${!pid_of[@]}"; do
      kill -0 "${pid_of[$group]}" 2>/dev/null && continue
      local outcome=passed
      wait "${pid_of[$group]}" || { outcome=FAILED; status=1; }
      echo "==== test: $group $outcome after $((SECONDS - started_at[$group])) s; its output:"
      cat "$logs/$group.log"
      echo "==== test: end of $group"
      unset "pid_of[$group]"
    done
    if [ ${#pid_of[@]} -gt 0 ] && [ $((SECONDS - last_word)) -ge 60 ]; then
      echo "test: still running: ${!pid_of[*]}"
      last_word=$SECONDS
    fi
    sleep 1
  done
}

start native "$@"
start windows "$@"
if [ $# -eq 0 ]; then
  start tsan
  if [ "$(nproc)" -ge 8 ]; then
    start fuzz
  else
    finish_all
    start fuzz
  fi
fi
finish_all
echo "test: all groups $( [ $status -eq 0 ] && echo passed || echo "done; one or more FAILED (see above)")"
exit $status
