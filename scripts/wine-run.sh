#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own prefix, a persistent wineserver and,
# when no DISPLAY is given, a private Xvfb display. Everything lives in $KT_WINE_STATE (the build
# tree's wine/ folder), created on first use.
#   wine-run.sh PROGRAM.exe [ARGS...]   run a program (its exit code is returned)
#   wine-run.sh --env                   print the environment lines the runner uses (for scripts)
#   wine-run.sh --stop                  stop the wineserver and the private display
#   wine-run.sh --release-desktop       end the process that keeps the desktop (see start_keeper),
#                                       so that each program starts a desktop process of its own
#   wine-run.sh --keep-desktop          start it again (the set-up starts it with the session)
#   wine-run.sh --isolated DIR COMMAND...
#                                       run COMMAND (a test) with a Wine state of its own in DIR:
#                                       its own prefix, wineserver, display and COM links, made
#                                       anew and removed at the end (its logs kept if it failed)
# (--set-up-under-lock and --prepare are the runner's own: the set-up, started by flock, and the
# set-up of a template prefix; see set_up_under_lock and copy_template.)
# With KT_WINE_TEMPLATE naming another state folder, a prefix is made as a copy of that one's
# (set up there once, never run in) instead of by a Wine set-up of its own: well under a second
# instead of 10-40 s.
# The runner's own exit codes: 118 the Wine set-up failed (it says which step and where its log
# is), 119 another call held the set-up lock for longer than KT_WINE_LOCK_WAIT seconds (600).
# KT_WINE_SETUP_FAULT=STEP:fail|exit|broken|hang (STEP one of prefix, copy, ports, x11) is for the
# runner's tests: the step fails without doing its work, does it and then fails once the way Wine
# sometimes does on its way out, fails once leaving the prefix half made (kernel32.dll missing),
# or stands still until its time limit (KT_WINE_STEP_LIMIT, 300 s).
# A step or a wait for the lock that takes long says so on stderr every KT_WINE_NOTICE seconds (15).
set -Eeuo pipefail

here=$(cd "$(dirname "$0")" && pwd)

# --isolated DIR COMMAND...: the state is made for COMMAND and ended with it. Whatever a killed
# run left in DIR (its server, display and processes) is ended first; a DIR whose owner still
# runs (the same test in a second ctest) is not touched.
owner_alive() { [ -s "$1/owner" ] && kill -0 "$(cat "$1/owner")" 2>/dev/null; }
if [ "${1:-}" = --isolated ]; then
  [ $# -ge 3 ] || { echo "usage: wine-run.sh --isolated DIR COMMAND..." >&2; exit 2; }
  own=$2
  shift 2
  if owner_alive "$own"; then
    echo "wine-run: $own is in use by pid $(cat "$own/owner") (the same test run elsewhere)" >&2
    exit 2
  fi
  KT_WINE_STATE=$own "$here/wine-run.sh" --discard
  # The port links' folder is there from the start: a test may point a link before its first
  # Windows program sets the prefix up.
  mkdir -p "$own/ports"
  echo $$ >"$own/owner"
  export KT_WINE_STATE=$own
  unset DISPLAY WINEPREFIX
  status=0
  "$@" || status=$?
  KT_WINE_STATE=$own "$here/wine-run.sh" --discard $([ $status -eq 0 ] || echo --keep-logs)
  exit $status
fi
# --stop-isolated FOLDER: the isolated states under FOLDER whose runs were killed, ended.
if [ "${1:-}" = --stop-isolated ]; then
  for own in "${2:?}"/*/; do
    [ -d "$own" ] && ! owner_alive "$own" && [ -e "$own/prefix" -o -e "$own/xvfb.pid" ] &&
      KT_WINE_STATE=$own "$here/wine-run.sh" --discard --keep-logs
  done
  exit 0
fi

state=${KT_WINE_STATE:-$here/../build/win/wine}
mkdir -p "$state"
state=$(cd "$state" && pwd)
export WINEPREFIX=$state/prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
log=$state/setup.log
lock=$state/lock
# The process that keeps the desktop (start_keeper), its output, and the word that tells it from
# another cmd.
keeper_pid_file=$state/desktop-keeper.pid
keeper_log=$state/desktop-keeper.log
keeper_mark=kt_desktop_keeper
exit_set_up_failed=118 exit_lock_busy=119
lock_wait=${KT_WINE_LOCK_WAIT:-600}
# A Wine start that has not ended in this time is stuck, however busy the machine.
step_limit=${KT_WINE_STEP_LIMIT:-300}
notice_every=${KT_WINE_NOTICE:-15}
template=${KT_WINE_TEMPLATE:-}
if [ -n "$template" ]; then
  mkdir -p "$template"
  template=$(cd "$template" && pwd)
  [ "$template" != "$state" ] || template=
fi

# say TEXT: a line on the terminal, and in the log.
say() {
  echo "wine-run: $*" >&2
  echo "wine-run: $*" >>"$log"
}

# ticker WHAT: from the background, a line on stderr every $notice_every seconds while WHAT
# lasts; its sleep goes with it when it is ended, so it holds no caller's output open.
ticker() {
  local what=$1 waited=0 nap=
  trap - ERR
  set +e
  trap 'kill $nap 2>/dev/null; exit 0' TERM
  while :; do
    sleep "$notice_every" &
    nap=$!
    wait $nap
    waited=$((waited + notice_every))
    echo "wine-run: still waiting for $what after $waited s (it is given $step_limit s)" >&2
  done
}

# bounded COMMAND...: runs it with the step's time limit, saying so while it takes long.
bounded() {
  local tick status=0
  ticker "\"$*\"" </dev/null >/dev/null &
  tick=$!
  timeout --foreground -k 10 "$step_limit" "$@" || status=$?
  kill $tick 2>/dev/null || true
  wait $tick 2>/dev/null || true
  return $status
}
trap 'echo "wine-run: \"$BASH_COMMAND\" failed (exit $?) while setting up $state" >&2; exit $exit_set_up_failed' ERR

stop_all() {
  wineserver -k 2>/dev/null || true
  # A program that was still starting as -k came connects afterwards, to a new server if need
  # be: it would outlive the stop and keep the wait below going for as long as it runs.
  end_prefix_processes 2>/dev/null
  # -k only asks the server to end: a start right after would meet it on its way out, and start
  # nothing that lasts.
  bounded wineserver -w 2>/dev/null || true
  rm -f "$state/server-up" "$keeper_pid_file"
  if [ -f "$state/xvfb.pid" ]; then
    kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
    rm -f "$state/xvfb.pid" "$state/display"
  fi
}

note() { echo "wine-run: $*" >>"$log"; }

# The pids of Wine's processes with this prefix: its server, the loader, Windows programs (not
# this script, which runs with the prefix in its environment too).
prefix_pids() {
  local dir name base
  for dir in /proc/[0-9]*; do
    grep -qzxF "WINEPREFIX=$WINEPREFIX" "$dir/environ" 2>/dev/null || continue
    name=
    read -r -d '' name 2>/dev/null <"$dir/cmdline" || true
    base=${name##*[/\\]}
    case ${base,,} in
      wine-run*) ;;
      wine* | *.exe) echo "${dir#/proc/}" ;;
    esac
  done
  return 0
}

# Ends every Wine process of this prefix: what a set-up ended by a signal leaves running
# (wineboot, rundll32 with wine.inf, their wineserver) would make the next wineboot wait for it.
end_prefix_processes() {
  local pids pid listing=
  mapfile -t pids < <(prefix_pids)
  [ ${#pids[@]} -gt 0 ] || return 0
  for pid in "${pids[@]}"; do
    listing+=" $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-50 || true))"
  done
  say "ending the Wine processes left running with $WINEPREFIX:$listing"
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 50); do
    mapfile -t pids < <(prefix_pids)
    [ ${#pids[@]} -gt 0 ] || return 0
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
}

# --discard [--keep-logs]: an isolated state ended: its processes, its display, its files.
discard() {
  [ -d "$state" ] || return 0
  stop_all
  end_prefix_processes 2>/dev/null
  if [ "${1:-}" = --keep-logs ]; then
    # What the test wrote goes with the prefix; the logs say how its Wine fared.
    find "$state" -mindepth 1 -maxdepth 1 ! -name '*.log' -exec rm -rf {} +
  else
    rm -rf "$state"
  fi
}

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
    "$id:hang")
      note "simulated step $id that does not end"
      bounded sleep infinity
      return
      ;;
    "$id:broken")
      if [ "$try" = 1 ]; then
        "$@" </dev/null >>"$log" 2>&1 || true
        rm -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll"
        note "simulated failure of step $id that leaves the prefix without kernel32.dll"
        return 1
      fi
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

# registry_has KEY NAME=DATA...: whether the key holds each of these REG_SZ values. When it does
# not, the log says what the query gave, so a check that failed tells a value never written from
# a query that failed.
registry_has() {
  local key=$1 listing pair status=0
  shift
  listing=$(bounded wine reg query "$key" </dev/null 2>>"$log" | tr -d '\r' |
    while read -r name type data; do if [ "$type" = REG_SZ ]; then echo "$name=$data"; fi; done) || status=$?
  for pair in "$@"; do
    grep -qxF -- "$pair" <<<"$listing" && continue
    note "$key lacks $pair: the query exited $status and listed: ${listing//$'\n'/ }"
    return 1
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
    bounded wine reg add 'HKLM\Software\Wine\Ports' /v "${pair%%=*}" /t REG_SZ /d "${pair#*=}" /f </dev/null || {
      status=$?
      note "mapping ${pair%%=*} exited $status"
    }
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

prefix_ready() { [ "$(cat "$WINEPREFIX/.kt-ready" 2>/dev/null)" = "$prefix_version" ]; }

# A prefix that is there but not ready was left by a set-up that did not end (a signal, a crash),
# or set up by an earlier version of this script: its processes are ended and it is made again
# from nothing.
start_over_if_half_made() {
  if [ -f "$WINEPREFIX/.kt-ready" ]; then
    say "$WINEPREFIX was set up by an earlier version of this runner; starting it over"
    end_prefix_processes
    rm -rf "$WINEPREFIX"
  elif [ -e "$WINEPREFIX" ] || [ -n "$(prefix_pids)" ]; then
    say "$WINEPREFIX was left half made by a set-up that did not finish; starting it over"
    end_prefix_processes
    rm -rf "$WINEPREFIX"
  fi
  rm -f "$state/server-up"
}

ensure_prefix() {
  prefix_ready && return 0
  start_over_if_half_made
  mkdir -p "$state/ports"
  if [ -n "$template" ]; then
    copy_template
  else
    wine_set_up
  fi
  echo "$prefix_version" >"$WINEPREFIX/.kt-ready"
  note "prefix ready"
}

# The template's prefix, set up under its own lock if need be (a second instance of this script
# for that folder), is copied: its Windows files as hard links (Wine only reads them), the rest
# (the registry, small files a program might change in place) as copies. The COM links it maps
# are then pointed into this state folder.
copy_template() {
  note "copying $template/prefix to $WINEPREFIX on $(date -u '+%F %T') UTC"
  KT_WINE_STATE=$template KT_WINE_TEMPLATE= "$here/wine-run.sh" --prepare ||
    set_up_failed "set up the template prefix $template/prefix" $?
  set_up_step copy "copy the template prefix" - copy_prefix
  set_up_step ports "map the COM ports" ports_pointed_here point_ports_here
}

copy_prefix() {
  rm -rf "$WINEPREFIX.new"
  # Hard links need one file system; elsewhere (a state folder on a tmpfs) all of it is copied.
  cp -al "$template/prefix" "$WINEPREFIX.new" 2>/dev/null || {
    rm -rf "$WINEPREFIX.new"
    cp -a "$template/prefix" "$WINEPREFIX.new"
  }
  (cd "$template/prefix" && find . -type f \( -size -64k -o -name '*.reg' -o ! -path './drive_c/*' \) -print0 |
    xargs -0 -r cp -p --remove-destination --parents -t "$WINEPREFIX.new")
  rm -f "$WINEPREFIX.new"/dosdevices/com* "$WINEPREFIX.new/.kt-ready"
  rm -rf "$WINEPREFIX"
  mv "$WINEPREFIX.new" "$WINEPREFIX"
}

point_ports_here() {
  local reg=$WINEPREFIX/system.reg
  sed "s|\"$template/ports/|\"$state/ports/|" "$reg" >"$reg.new"
  mv "$reg.new" "$reg"
}

ports_pointed_here() {
  local pair
  while IFS= read -r pair; do
    grep -qxF "\"${pair%%=*}\"=\"${pair#*=}\"" "$WINEPREFIX/system.reg" || return 1
  done < <(port_values)
}

# wineboot -i in an empty folder: a try after a failed one starts from nothing, for a wineboot in
# a prefix left half made fails again at once (seen: "could not load kernel32.dll, status
# c0000135" twice in a row, the second in what the first had left).
create_prefix() {
  if [ -e "$WINEPREFIX" ]; then
    end_prefix_processes
    rm -rf "$WINEPREFIX"
  fi
  bounded wineboot -i
}

# The boot's wineserver ends its session by itself once wineboot has gone (Debian's wrapper
# starts it with -p0, and again after every command), and a Wine command started while it does so
# now and then fails without doing anything ("ShellExecuteEx failed: Internal error", seen right
# after a fresh boot and 2.4 s after a command ended on a loaded machine). So the rest of the
# set-up runs under one server that stays until the set-up stops it. The boot's server is stopped
# rather than waited for (it writes the registry either way): its own way out takes 5 s.
keep_a_server_for_the_set_up() {
  wineserver -k 2>/dev/null || true
  bounded wineserver -w || set_up_failed "stop the boot's wineserver" $?
  wineserver -p </dev/null >/dev/null 2>&1 || note "no lasting wineserver for the set-up (exit $?); going on"
}

wine_set_up() {
  note "setting up $WINEPREFIX on $(date -u '+%F %T') UTC"
  set_up_step prefix "create the prefix (wineboot -i)" - create_prefix
  keep_a_server_for_the_set_up
  set_up_step ports "map the COM ports" ports_mapped map_ports
  # Without a window manager Wine waits about 2 s for every top-level window it hides; windows
  # it does not hand to a window manager are unmapped at once.
  set_up_step x11 "leave windows unmanaged" x11_unmanaged \
    bounded wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
  # The server writes the registry to the prefix's files as it ends.
  wineserver -k 2>/dev/null || true
  bounded wineserver -w || set_up_failed "stop the wineserver after the set-up" $?
  rm -f "$state/server-up"
}

# Wine ends the desktop process (explorer /desktop) about a second after the last other process
# connected to the desktop has ended, where Windows keeps its desktop for the session; a program
# that starts just as it goes can be left without a desktop (seen: an error box that never
# showed, and the program ended with 1 as the next desktop process ended). Any process that loads
# user32 is connected, with or without a window, so the keeper is Wine's cmd, connected before it
# starts anything: its rundll32 opens a window, which brings up the desktop process with the
# keeper's output (a file), and it then waits for a line from a fifo that it holds open itself,
# that is for ever, showing nothing and taking no CPU. (A desktop process that a test's program
# had brought up would hold that program's output open for as long as it is kept.) The keeper is
# started with the session's helpers and goes with the server (wineserver -k ends it like any
# other program).
keeper_said_ready="desktop kept"

# Whether PID is this prefix's keeper (a pid left in the file may have been taken by another
# process); until Wine has loaded it, the loader's command line comes first.
is_keeper() {
  local argv
  mapfile -d '' -t argv <"/proc/$1/cmdline" 2>/dev/null || return 1
  [[ " ${argv[*]} " == *"/cmd.exe /c "*" set /p $keeper_mark= "* ]] &&
    grep -qzxF "WINEPREFIX=$WINEPREFIX" "/proc/$1/environ" 2>/dev/null
}

keeper_pid() {
  local pid
  pid=$(cat "$keeper_pid_file" 2>/dev/null) && is_keeper "$pid" && echo "$pid"
}

# A keeper started anew (one left by a server that went, or whose start brought up no helpers,
# ended first); returns once its desktop process is up, or fails when it ended before that (its
# server went) or took longer than a step may.
start_keeper() {
  local fifo=$state/desktop-keeper.fifo hold pid deadline=$((SECONDS + step_limit))
  release_desktop
  rm -f "$fifo" "$keeper_log"
  mkfifo "$fifo"
  exec {hold}<>"$fifo"
  rm -f "$fifo"
  setsid wine "$WINEPREFIX/drive_c/windows/system32/cmd.exe" /c \
    "rundll32.exe & echo $keeper_said_ready & set /p $keeper_mark=" <&$hold >"$keeper_log" 2>&1 {hold}<&- &
  pid=$!
  exec {hold}<&-
  echo $pid >"$keeper_pid_file"
  until grep -qF "$keeper_said_ready" "$keeper_log" 2>/dev/null; do
    running "$pid" && [ $SECONDS -lt $deadline ] || return 1
    sleep 0.02
  done
}

# Whether the process runs (is neither gone nor a zombie): a child that has yet to become the
# keeper is still this script.
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

keep_desktop() { keeper_pid >/dev/null || start_keeper || set_up_failed "start the desktop's keeper" 1; }

# Returns once the keeper has gone, so the next program that ends leaves the desktop to close.
release_desktop() {
  local pid
  pid=$(keeper_pid) || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    is_keeper "$pid" || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  rm -f "$keeper_pid_file"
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
  # session's helper processes (services, explorer, the desktop's keeper) are started here with
  # their output detached, so they never hold a test's output pipe open after the test has ended;
  # a program that found them missing would start them itself, holding its own output open for as
  # long as the server lives.
  local status=0 try
  wineserver -p </dev/null >/dev/null 2>&1 || status=$?
  # A server this call had to start has no helpers yet, whatever the marker says: the server that
  # left it has been killed or has ended.
  [ $status -eq 0 ] && rm -f "$state/server-up"
  [ -f "$state/server-up" ] && return 0
  for try in 1 2 3; do
    # The keeper's start is the session's first program, which brings its helpers up. Wine may
    # fail on its way out, so the helpers are looked for, under a server that is still there:
    # helpers started under one that was on its way out went with it, and the server just started
    # again needs its own.
    start_keeper || note "the desktop's keeper ended before its desktop was up (try $try of 3)"
    if wineserver -p </dev/null >/dev/null 2>&1; then
      note "the wineserver had gone while its helpers were started (try $try of 3)"
      continue
    fi
    if helpers_up && keeper_pid >/dev/null; then
      touch "$state/server-up"
      return 0
    fi
    note "the session's helper processes or the desktop's keeper did not start (try $try of 3)"
    sleep 1
  done
  set_up_failed "start the session's helper processes and the desktop's keeper (wine cmd.exe /c rundll32.exe ...)" 1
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
# A wait for the lock says every $notice_every seconds who holds it.
set_up_under_lock() {
  local what=$1 status waited=0 slice
  while :; do
    slice=$((lock_wait - waited < notice_every ? lock_wait - waited : notice_every))
    status=0
    flock -o -w "$slice" -E $exit_lock_busy "$lock" "$here/wine-run.sh" "$what" || status=$?
    [ $status -eq 0 ] && return 0
    [ $status -eq $exit_lock_busy ] || exit $status
    waited=$((waited + slice))
    [ $waited -lt "$lock_wait" ] || break
    {
      echo "wine-run: waited $waited s for the set-up lock $lock (given $lock_wait s); it is held open by:"
      lock_holders
    } >&2
  done
  {
    echo "wine-run: the set-up lock $lock was not free within $lock_wait s; it is held open by:"
    lock_holders
    echo "wine-run: end those (kill PID, or \"$here/wine-run.sh --stop\" with the same KT_WINE_STATE) and try again"
  } >&2
  exit $exit_lock_busy
}

# The template's prefix, made once: no program runs in it, so nothing but the set-up changes it.
prepare_template() {
  prefix_ready && return 0
  ensure_display
  [ -n "${DISPLAY:-}" ] || export DISPLAY=":$(cat "$state/display")"
  ensure_prefix
  stop_all
}

# All of it in one function, read whole before it runs: a script edited or checked out anew
# while a program runs cannot change what the run does after the program ends.
main() {
  case "${1:-}" in
    --stop) stop_all; exit 0 ;;
    --discard) discard "${2:-}"; exit 0 ;;
    --set-up-under-lock) set_up; exit 0 ;;
    --keep-desktop-under-lock) set_up; keep_desktop; exit 0 ;;
    --release-desktop) release_desktop; exit 0 ;;
    --prepare-under-lock) prepare_template; exit 0 ;;
  esac

  trap - ERR
  if [ "${1:-}" = --prepare ]; then
    set_up_under_lock --prepare-under-lock
    exit 0
  fi
  if [ "${1:-}" = --keep-desktop ]; then
    set_up_under_lock --keep-desktop-under-lock
    exit 0
  fi
  set_up_under_lock --set-up-under-lock
  [ -n "${DISPLAY:-}" ] || export DISPLAY=":$(cat "$state/display")"

  case "${1:-}" in
    --env)
      echo "WINEPREFIX=$WINEPREFIX"
      echo "DISPLAY=$DISPLAY"
      echo "WINEDEBUG=$WINEDEBUG"
      echo "KT_WINE_STATE=$state"
      exit 0
      ;;
    "") echo "usage: wine-run.sh PROGRAM.exe [ARGS...] | --env | --stop | --release-desktop | --keep-desktop | --isolated DIR COMMAND..." >&2; exit 2 ;;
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
