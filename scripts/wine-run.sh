#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own prefix, a persistent wineserver and,
# when no DISPLAY is given, a private Xvfb display. Everything lives in $KT_WINE_STATE (the build
# tree's wine/ folder), created on first use.
#   wine-run.sh PROGRAM.exe [ARGS...]   run a program (its exit code is returned)
#   wine-run.sh --env                   print the environment lines the runner uses (for scripts)
#   wine-run.sh --stop                  stop the wineserver and the private display
set -Eeuo pipefail

here=$(cd "$(dirname "$0")" && pwd)
state=${KT_WINE_STATE:-$here/../build/win/wine}
mkdir -p "$state"
state=$(cd "$state" && pwd)
export WINEPREFIX=$state/prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The set-up steps keep their output in setup.log; a step that fails says which it was.
trap 'echo "wine-run: \"$BASH_COMMAND\" failed (exit $?); output of the set-up in $state/setup.log" >&2' ERR

stop_all() {
  wineserver -k 2>/dev/null || true
  rm -f "$state/server-up"
  if [ -f "$state/xvfb.pid" ]; then
    kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
    rm -f "$state/xvfb.pid" "$state/display"
  fi
}

ensure_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  if [ -s "$state/display" ] && [ -f "$state/xvfb.pid" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then
    export DISPLAY=":$(cat "$state/display")"
    return 0
  fi
  rm -f "$state/display"
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$state/display" </dev/null >"$state/xvfb.log" 2>&1 &
  echo $! >"$state/xvfb.pid"
  for _ in $(seq 100); do [ -s "$state/display" ] && break; sleep 0.05; done
  [ -s "$state/display" ] || { echo "wine-run: Xvfb did not start (see $state/xvfb.log)" >&2; exit 125; }
  display_no=$(tr -dc '0-9' <"$state/display")
  echo "$display_no" >"$state/display"
  export DISPLAY=":$display_no"
}

# COM ports the tests may use: each number is mapped to a link under $state/ports that a test
# points at the pseudo-terminal it wants. The list sits in wine-ports.list beside this script.
map_ports() {
  mkdir -p "$state/ports"
  while read -r port; do
    [ -n "$port" ] && [ "${port#\#}" = "$port" ] || continue
    wine reg add 'HKLM\Software\Wine\Ports' /v "$port" /t REG_SZ /d "$state/ports/${port,,}" /f >/dev/null
  done <"$here/wine-ports.list"
}

# Raised whenever ensure_prefix changes what it sets up, so an existing prefix is set up again.
prefix_version=2

ensure_prefix() {
  [ "$(cat "$WINEPREFIX/.kt-ready" 2>/dev/null)" = "$prefix_version" ] && return 0
  wineboot -i </dev/null >>"$state/setup.log" 2>&1
  map_ports </dev/null >>"$state/setup.log" 2>&1
  # Without a window manager Wine waits about 2 s for every top-level window it hides; windows
  # it does not hand to a window manager are unmapped at once.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >>"$state/setup.log" 2>&1
  wineserver -k 2>/dev/null || true
  wineserver -w
  rm -f "$state/server-up"
  echo "$prefix_version" >"$WINEPREFIX/.kt-ready"
}

ensure_server() {
  # A persistent server makes each start cost about 0.1 s instead of 3 s. The server and the
  # session's helper processes (services, explorer) are started here with their output detached,
  # so they never hold a test's output pipe open after the test has ended.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  [ -f "$state/server-up" ] && return 0
  # rundll32 opens a window, which brings up the desktop process (explorer) of the display.
  wine rundll32.exe </dev/null >/dev/null 2>&1 || true
  touch "$state/server-up"
}

case "${1:-}" in
  --stop) stop_all; exit 0 ;;
esac

exec 9>"$state/lock"
flock 9
ensure_display
ensure_prefix
ensure_server
flock -u 9
exec 9>&-

case "${1:-}" in
  --env) echo "WINEPREFIX=$WINEPREFIX"; echo "DISPLAY=$DISPLAY"; echo "WINEDEBUG=$WINEDEBUG"; exit 0 ;;
  "") echo "usage: wine-run.sh PROGRAM.exe [ARGS...] | --env | --stop" >&2; exit 2 ;;
esac
# With KT_HEAP_CHECK set (the build tree's wrapper sets it), Wine checks the heap of the
# program and of everything it starts; Wine's heap is lenient where Windows ends a process with
# 0xC0000374, so any heap warning in their output turns the run into a failure: exit code 99,
# whatever the program's own (a test that expects 127 must not pass over it). Their stderr is
# collected in a file and passed on at the end.
if [ -z "${KT_HEAP_CHECK:-}" ]; then
  exec wine "$@"
fi
export WINEDEBUG="$WINEDEBUG,warn+heap"
heap_log=$(mktemp "$state/heap-check.XXXXXX")
trap 'rm -f "$heap_log"' EXIT
trap - ERR
status=0
wine "$@" 2>"$heap_log" || status=$?
cat "$heap_log" >&2
if grep -q ':heap:' "$heap_log"; then
  echo "wine-run: Wine's heap checking reported faults of $1, which exited $status (the ':heap:' lines above)" >&2
  status=99
fi
exit "$status"
