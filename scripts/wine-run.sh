#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own prefix, a persistent wineserver and,
# when no DISPLAY is given, a private Xvfb display. Everything lives in $KT_WINE_STATE (the build
# tree's wine/ folder), created on first use.
#   wine-run.sh PROGRAM.exe [ARGS...]   run a program (its exit code is returned)
#   wine-run.sh --env                   print the environment lines the runner uses (for scripts)
#   wine-run.sh --stop                  stop the wineserver and the private display
# (--set-up-under-lock is the runner's own: the set-up, started by flock; see set_up_under_lock.)
# The runner's own exit codes: 118 the Wine set-up failed (it says which step and where its log
# is), 119 another call held the set-up lock for longer than KT_WINE_LOCK_WAIT seconds (600).
# KT_WINE_SETUP_FAULT=STEP:fail|exit (STEP one of prefix, ports, x11) is for the runner's tests:
# the step fails without doing its work, or does it and then fails once the way Wine sometimes
# does on its way out.
set -Eeuo pipefail

here=$(cd "$(dirname "$0")" && pwd)
state=${KT_WINE_STATE:-$here/../build/win/wine}
mkdir -p "$state"
state=$(cd "$state" && pwd)
export WINEPREFIX=$state/prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
log=$state/setup.log
lock=$state/lock
exit_set_up_failed=118 exit_lock_busy=119
lock_wait=${KT_WINE_LOCK_WAIT:-600}
# A Wine start that has not ended in this time is stuck, however busy the machine.
step_limit=300
bounded() { timeout --foreground -k 10 $step_limit "$@"; }
trap 'echo "wine-run: \"$BASH_COMMAND\" failed (exit $?) while setting up $state" >&2; exit $exit_set_up_failed' ERR

stop_all() {
  wineserver -k 2>/dev/null || true
  # -k only asks the server to end: a start right after would meet it on its way out, and start
  # nothing that lasts.
  bounded wineserver -w 2>/dev/null || true
  rm -f "$state/server-up"
  if [ -f "$state/xvfb.pid" ]; then
    kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
    rm -f "$state/xvfb.pid" "$state/display"
  fi
}

note() { echo "wine-run: $*" >>"$log"; }

set_up_failed() {
  local what=$1 status=$2
  {
    echo "wine-run: the Wine set-up failed at \"$what\" (exit $status) in $state"
    echo "wine-run: the set-up's output is in $log; its last lines:"
    tail -n 6 "$log" 2>/dev/null | sed 's/^/    /'
    echo "wine-run: run the same command again (the set-up starts over); should it fail again,"
    echo "wine-run: remove the prefix (rm -rf '$WINEPREFIX') and check Wine itself: WINEPREFIX=/tmp/try wineboot -i"
  } >&2
  exit $exit_set_up_failed
}

# One Wine command of the set-up, its output in the log. The fault a test asks for stands in for
# the command, or follows it with Wine's exit-time assertion (on the first try only: it is a flake).
run_step() {
  local id=$1 try=$2
  shift 2
  case "${KT_WINE_SETUP_FAULT:-}" in
    "$id:fail")
      note "simulated failure of step $id"
      return 1
      ;;
    "$id:exit")
      if [ "$try" = 1 ]; then
        "$@" </dev/null >>"$log" 2>&1 || true
        echo "Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion failed! (simulated, step $id)" >>"$log"
        return 127
      fi
      ;;
  esac
  "$@" </dev/null >>"$log" 2>&1
}

# set_up_step ID WHAT CHECK COMMAND...: runs the command, tried twice. A failed run whose work is
# done all the same (CHECK, a function, says so; - for none) counts as done: Wine now and then
# fails in its exit handlers after the work, with "Inconsistency detected by ld.so".
set_up_step() {
  local id=$1 what=$2 check=$3 try status
  shift 3
  for try in 1 2; do
    status=0
    run_step "$id" "$try" "$@" || status=$?
    [ "$status" -eq 0 ] && return 0
    if [ "$check" != - ] && "$check"; then
      note "\"$what\" exited $status but did its work (Wine failing on its way out); going on"
      return 0
    fi
    note "\"$what\" exited $status (try $try of 2)"
  done
  set_up_failed "$what" "$status"
}

# registry_has KEY NAME=DATA...: whether the key holds each of these REG_SZ values.
registry_has() {
  local key=$1 listing pair
  shift
  listing=$(bounded wine reg query "$key" </dev/null 2>>"$log" | tr -d '\r' |
    while read -r name type data; do if [ "$type" = REG_SZ ]; then echo "$name=$data"; fi; done) || true
  for pair in "$@"; do
    grep -qxF -- "$pair" <<<"$listing" || return 1
  done
}

ensure_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  if [ -s "$state/display" ] && [ -f "$state/xvfb.pid" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then
    return 0
  fi
  rm -f "$state/display"
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$state/display" </dev/null >"$state/xvfb.log" 2>&1 &
  echo $! >"$state/xvfb.pid"
  # Generous: a loaded two-core machine takes far longer than the usual tenth of a second.
  for _ in $(seq 600); do [ -s "$state/display" ] && break; sleep 0.05; done
  if [ ! -s "$state/display" ]; then
    echo "wine-run: Xvfb did not start within 30 s (see $state/xvfb.log)" >&2
    exit $exit_set_up_failed
  fi
  tr -dc '0-9' <"$state/display" >"$state/display.new"
  mv "$state/display.new" "$state/display"
}

# COM ports the tests may use: each number is mapped to a link under $state/ports that a test
# points at the pseudo-terminal it wants. The list sits in wine-ports.list beside this script.
port_values() {
  local port
  while read -r port; do
    if [ -n "$port" ] && [ "${port#\#}" = "$port" ]; then echo "$port=$state/ports/${port,,}"; fi
  done <"$here/wine-ports.list"
}

map_ports() {
  local pair status=0
  while IFS= read -r pair; do
    bounded wine reg add 'HKLM\Software\Wine\Ports' /v "${pair%%=*}" /t REG_SZ /d "${pair#*=}" /f </dev/null || status=$?
  done < <(port_values)
  return $status
}

ports_mapped() {
  local pairs
  mapfile -t pairs < <(port_values)
  registry_has 'HKLM\Software\Wine\Ports' "${pairs[@]}"
}

x11_unmanaged() { registry_has 'HKCU\Software\Wine\X11 Driver' Managed=N; }

# Raised whenever ensure_prefix changes what it sets up, so an existing prefix is set up again.
prefix_version=2

ensure_prefix() {
  [ "$(cat "$WINEPREFIX/.kt-ready" 2>/dev/null)" = "$prefix_version" ] && return 0
  mkdir -p "$state/ports"
  note "setting up $WINEPREFIX on $(date -u '+%F %T') UTC"
  set_up_step prefix "create the prefix (wineboot -i)" - bounded wineboot -i
  set_up_step ports "map the COM ports" ports_mapped map_ports
  # Without a window manager Wine waits about 2 s for every top-level window it hides; windows
  # it does not hand to a window manager are unmapped at once.
  set_up_step x11 "leave windows unmanaged" x11_unmanaged \
    bounded wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
  # The server writes the registry to the prefix's files as it ends.
  wineserver -k 2>/dev/null || true
  bounded wineserver -w || set_up_failed "stop the wineserver after the set-up" $?
  rm -f "$state/server-up"
  echo "$prefix_version" >"$WINEPREFIX/.kt-ready"
  note "prefix ready"
}

# Whether the session's services process of this prefix is running.
helpers_up() {
  local dir name
  for dir in /proc/[0-9]*; do
    name=
    read -r -d '' name 2>/dev/null <"$dir/cmdline" || true
    [[ $name == *'\services.exe' ]] || continue
    grep -qzxF "WINEPREFIX=$WINEPREFIX" "$dir/environ" 2>/dev/null && return 0
  done
  return 1
}

ensure_server() {
  # A persistent server makes each start cost about 0.1 s instead of 3 s. The server and the
  # session's helper processes (services, explorer) are started here with their output detached,
  # so they never hold a test's output pipe open after the test has ended; a program that found
  # them missing would start them itself, holding its own output open for as long as the server
  # lives.
  local status=0 try
  wineserver -p </dev/null >/dev/null 2>&1 || status=$?
  # A server this call had to start has no helpers yet, whatever the marker says: the server that
  # left it has been killed or has ended.
  [ $status -eq 0 ] && rm -f "$state/server-up"
  [ -f "$state/server-up" ] && return 0
  for try in 1 2 3; do
    # rundll32 opens a window, which brings up the desktop process (explorer) of the display.
    # Its exit code says little (Wine may fail on its way out), so the helpers are looked for,
    # under a server that is still there: helpers started under one that was on its way out
    # went with it, and the server just started again needs its own.
    bounded wine rundll32.exe </dev/null >/dev/null 2>&1 || true
    if wineserver -p </dev/null >/dev/null 2>&1; then
      note "the wineserver had gone while its helpers were started (try $try of 3)"
      continue
    fi
    if helpers_up; then
      touch "$state/server-up"
      return 0
    fi
    note "the session's helper processes did not start (try $try of 3)"
    sleep 1
  done
  set_up_failed "start the session's helper processes (wine rundll32.exe)" 1
}

set_up() {
  ensure_display
  [ -n "${DISPLAY:-}" ] || export DISPLAY=":$(cat "$state/display")"
  ensure_prefix
  ensure_server
}

# The processes that have the lock file open, one line each: what a waiter that gave up names.
lock_holders() {
  local fd pid
  for fd in $(find /proc/[0-9]*/fd -maxdepth 1 -lname "$lock" 2>/dev/null); do
    pid=${fd#/proc/}
    pid=${pid%%/*}
    echo "    pid $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done | sort -u
}

# The set-up runs under the lock in a second instance of this script, which flock starts with the
# lock's descriptor closed (-o): nothing the set-up starts (Xvfb, the wineserver, Wine's desktop
# and services) holds the lock, and it is free as soon as that instance ends, however it ends.
set_up_under_lock() {
  local status=0
  flock -o -w "$lock_wait" -E $exit_lock_busy "$lock" "$here/wine-run.sh" --set-up-under-lock || status=$?
  [ $status -eq 0 ] && return 0
  if [ $status -eq $exit_lock_busy ]; then
    {
      echo "wine-run: the set-up lock $lock was not free within $lock_wait s; it is held open by:"
      lock_holders
      echo "wine-run: end those (kill PID, or \"$here/wine-run.sh --stop\" with the same KT_WINE_STATE) and try again"
    } >&2
  fi
  exit $status
}

# All of it in one function, read whole before it runs: a script edited or checked out anew
# while a program runs cannot change what the run does after the program ends.
main() {
  case "${1:-}" in
    --stop) stop_all; exit 0 ;;
    --set-up-under-lock) set_up; exit 0 ;;
  esac

  trap - ERR
  set_up_under_lock
  [ -n "${DISPLAY:-}" ] || export DISPLAY=":$(cat "$state/display")"

  case "${1:-}" in
    --env)
      echo "WINEPREFIX=$WINEPREFIX"
      echo "DISPLAY=$DISPLAY"
      echo "WINEDEBUG=$WINEDEBUG"
      echo "KT_WINE_STATE=$state"
      exit 0
      ;;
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
  status=0
  wine "$@" 2>"$heap_log" || status=$?
  cat "$heap_log" >&2
  if grep -q ':heap:' "$heap_log"; then
    echo "wine-run: Wine's heap checking reported faults of $1, which exited $status (the ':heap:' lines above)" >&2
    status=99
  fi
  exit "$status"
}

main "$@"
