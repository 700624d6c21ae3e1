#!/usr/bin/env bash
# Flashes a real KT850D from Linux: the updater runs under Wine in a prefix of its own (under the
# user's data folder, apart from the test prefix), with the given tty (a USB-serial adapter)
# mapped as COM5 and remembered as the updater's port, and the launcher hands it the firmware
# with --autostart. Prints the outcome and exits with it: the result the updater itself wrote, as
# the launcher passes it on (--outcome), never an exit code alone. For its whole run the
# script holds the tty exclusively and relays it to the pseudo-terminal that COM5 opens.
# Run with --help for the options and the script's own exit codes.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${KT_BUILD_DIR:-$here/build/win}
data=${XDG_DATA_HOME:-$HOME/.local/share}/kt850d-updater
state=$data/wine
com=5
# 65,535 packs of 128 bytes: the pack index is 16 bits; the launcher refuses a byte more.
max_image=8388480

# The script's own exit codes sit below the launcher's (120-125); the device's codes in use are small.
exit_usage=110 exit_no_tty=111 exit_tty_denied=112 exit_no_file=113 exit_file_empty=114
exit_file_too_large=115 exit_not_built=116 exit_busy=117

usage() {
  cat <<EOF
usage: scripts/flash.sh [--port TTY] [-d] [--give-up SECONDS] FIRMWARE
Flashes FIRMWARE into a KT850D on the serial line TTY (default /dev/ttyUSB0) with the updater
under Wine. The window shows on \$DISPLAY; without one it runs on a private display and the
result box is answered by this script.
  --port TTY      the serial device (a USB-serial adapter, /dev/ttyS0, a pseudo-terminal)
  -d, --dis_res   send no reset command at the end
  --give-up SECONDS
                  end the update after SECONDS without an answer from the device (exit 109,
                  "Нет ответа"), and at a port failure (119, "Порт занят или отсутствует"),
                  as kt850d-flash does; 0 waits without end. Without a DISPLAY the default is
                  30, as nobody can close the window; with one the window waits for the user
  -h, --help      this text
The Wine prefix lives in $data/wine
(from \$XDG_DATA_HOME, else ~/.local/share); the updater sees the tty as COM$com.
Exit code: the updater's outcome (0 success, 1-255 the device's error code, 127 no result: the
window was closed before a result, or the updater or the launcher ended without writing one;
with --give-up 109 given up on a silent device, 119 the port failed), 120-126 the launcher's own,
or this script's, before Wine starts:
$exit_usage bad command line, $exit_no_tty no such tty, $exit_tty_denied no read/write permission on the tty,
$exit_no_file firmware file missing or unreadable, $exit_file_empty firmware file empty,
$exit_file_too_large firmware file over $max_image bytes, $exit_not_built the updater could not be built or set up,
$exit_busy another flash.sh is running, or another program (kt850d-flash, a flash.sh of another prefix)
holds the tty.
While it runs, the script holds the tty exclusively: no other program can open it.
EOF
}

fail() {
  local code=$1
  shift
  echo "flash: $*" >&2
  exit "$code"
}

port=/dev/ttyUSB0
reset_option=
give_up=
firmware=
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --port) [ $# -ge 2 ] || fail $exit_usage "--port needs a value (see --help)"; port=$2; shift ;;
    --port=*) port=${1#--port=} ;;
    -d | --dis_res) reset_option=--dis_res ;;
    --give-up) [ $# -ge 2 ] || fail $exit_usage "--give-up needs a value (see --help)"; give_up=$2; shift ;;
    --give-up=*) give_up=${1#--give-up=} ;;
    --) shift; [ $# -eq 1 ] || fail $exit_usage "one firmware file after -- (see --help)"; firmware=$1 ;;
    -*) fail $exit_usage "unknown option $1 (see --help)" ;;
    *) [ -z "$firmware" ] || fail $exit_usage "only one firmware file, not also \"$1\" (see --help)"; firmware=$1 ;;
  esac
  shift
done
[ -n "$firmware" ] || fail $exit_usage "no firmware file given (see --help)"
[ -n "$port" ] || fail $exit_usage "--port needs a value (see --help)"
case "$give_up" in
  '' | *[!0-9]*) [ -z "$give_up" ] || fail $exit_usage "--give-up takes whole seconds, not \"$give_up\" (see --help)" ;;
  *) [ "${#give_up}" -le 5 ] && [ "$give_up" -le 86400 ] || fail $exit_usage "--give-up takes at most 86400 seconds" ;;
esac

# --- checks that need no Wine -------------------------------------------------------------
[ -e "$port" ] || fail $exit_no_tty "$port does not exist: is the adapter plugged in? (ls /dev/ttyUSB* /dev/ttyACM*)"
if [ ! -r "$port" ] || [ ! -w "$port" ]; then
  group=$(stat -L -c %G "$port" 2>/dev/null || echo dialout)
  me=$(id -un 2>/dev/null || echo "\$USER")
  hint="join the group that owns it: sudo usermod -aG $group $me, then log out and in again"
  if id -nG | tr ' ' '\n' | grep -qx "$group"; then
    hint="this session is in group $group already, but the device's mode denies it (ls -l $port)"
  elif id -nG "$me" 2>/dev/null | tr ' ' '\n' | grep -qx "$group"; then
    hint="you are in group $group, but this session is not yet: log out and in again"
  fi
  fail $exit_tty_denied "no read/write permission on $port (group $group): $hint"
fi
port=$(cd "$(dirname "$port")" && pwd)/$(basename "$port")
device=$(readlink -f "$port")

# A USB-serial adapter passes received bytes on when its buffer fills or its latency timer runs
# out (16 ms by default): every 7-byte acknowledgement waits that long, against about 25 ms for a
# pack and its answer at 57600 baud. KT_SYSFS stands in for /sys in the tests.
check_latency_timer() {
  local file value
  file=${KT_SYSFS:-/sys}/bus/usb-serial/devices/${device##*/}/latency_timer
  [ -r "$file" ] || return 0
  value=$(cat "$file" 2>/dev/null) || return 0
  case $value in '' | *[!0-9]*) return 0 ;; esac
  [ "$value" -gt 1 ] || return 0
  if { echo 1 >"$file"; } 2>/dev/null; then
    echo "flash: the adapter's latency timer was $value ms, which holds back every answer; set to 1 ms (until the adapter is plugged in again)"
  else
    echo "flash: the adapter's latency timer is $value ms, which holds back every answer and slows the update by up to 60 %; set it to 1 ms with: echo 1 | sudo tee $file"
  fi
}
check_latency_timer

[ -e "$firmware" ] || fail $exit_no_file "the firmware file $firmware does not exist"
[ -f "$firmware" ] || fail $exit_no_file "the firmware file $firmware is not a plain file"
[ -r "$firmware" ] || fail $exit_no_file "cannot read the firmware file $firmware"
size=$(stat -L -c %s "$firmware")
[ "$size" -gt 0 ] || fail $exit_file_empty "the firmware file $firmware is empty"
[ "$size" -le $max_image ] ||
  fail $exit_file_too_large "the firmware file $firmware has $size bytes, more than $max_image (65535 packs of 128)"
firmware=$(cd "$(dirname "$firmware")" && pwd)/$(basename "$firmware")

grep -qx "COM$com" "$here/scripts/wine-ports.list" ||
  fail $exit_not_built "COM$com is not in scripts/wine-ports.list, so the Wine runner does not map it"

mkdir -p "$data"
exec 8>"$data/flash.lock"
flock -n 8 || fail $exit_busy "another flash.sh is using $data"

# --- the tty, held for the whole run ----------------------------------------------------------
# Linux lets any number of programs open a tty at once, and a second one on the line would mix its
# bytes into the update. So the relay opens the tty, marks it exclusive (TIOCEXCL: every further
# open fails with EBUSY, root's excepted) and passes the bytes, with the updater's fixed line
# settings, to and from a pseudo-terminal of its own, which Wine opens when the updater opens COM5.
# The relay also takes the lock kt850d-flash takes (flock on the tty), which holds against root as
# well, whom TIOCEXCL lets by. A pulled adapter ends the relay (the updater sees the port fail); it
# starts again once the same device is back under the name, so the user can choose COM5 again.
link=$state/ports/com$com
relay_log=$data/relay.log
tiocexcl=0x540C
relay_options=raw,echo=0,b57600,cs8,parenb=0,cstopb=0,crtscts=0,ixon=0,ixoff=0,clocal=1,ioctl=$tiocexcl
held_elsewhere="is held by another program (flock)"
if ! command -v socat >/dev/null; then
  echo "flash: installing what is missing (socat)" >&2
  "$here/scripts/setup.sh" 8>&- >&2 || true
  command -v socat >/dev/null || fail $exit_not_built "socat could not be installed"
fi

relay=
stop_relay() {
  if [ -n "$relay" ]; then
    kill "$relay" 2>/dev/null
    wait "$relay" 2>/dev/null
  fi
  return 0
}

# One run of the relay, in the place of its subshell so that a TERM reaches it: perl opens the tty
# (without waiting for a carrier), takes its flock, hands it to socat, which marks it exclusive and
# relays it, and clears the mark (TIOCNXCL) once socat has ended: a program that had the tty open
# before the run must not find it marked for good. The lock goes with the last of the two.
tiocnxcl=0x540D
relay_once() {
  exec perl -MFcntl=:DEFAULT,:flock -MPOSIX=:sys_wait_h -e '
    my ($tty, $link, $options, $unmark, $held) = @ARGV;
    sysopen(my $line, $tty, O_RDWR | O_NOCTTY | O_NONBLOCK) or die "open $tty: $!\n";
    flock($line, LOCK_EX | LOCK_NB) or die "$tty $held\n";
    fcntl($line, F_SETFL, fcntl($line, F_GETFL, 0) & ~O_NONBLOCK);
    fcntl($line, F_SETFD, 0);
    my $relay = fork() // die "fork: $!\n";
    if (!$relay) {
      exec("socat", "FD:" . fileno($line) . ",$options", "PTY,raw,echo=0,link=$link");
      die "socat: $!\n";
    }
    $SIG{TERM} = sub { kill("TERM", $relay) };
    1 until waitpid($relay, 0) == $relay;
    ioctl($line, hex($unmark), 0);
  ' "$(readlink -f "$port")" "$link" "$relay_options" "$tiocnxcl" "$held_elsewhere"
}

# Which device the tty is, so that the relay reopens only that one: a USB adapter by its vendor,
# product, serial number and USB port (sysfs; KT_SYSFS stands in for /sys in the tests), any other
# tty (a built-in UART, a pseudo-terminal) by its device number and the time its node was made,
# which a new pseudo-terminal given a freed name does not share. Nothing when the name is gone.
device_identity() {
  local tty dir
  tty=$(readlink -f "$1" 2>/dev/null) && [ -e "$tty" ] || return 1
  dir=$(readlink -f "${KT_SYSFS:-/sys}/class/tty/${tty##*/}/device" 2>/dev/null || true)
  while [ -n "$dir" ] && [ ! -f "$dir/idVendor" ]; do dir=${dir%/*}; done
  if [ -n "$dir" ]; then
    printf 'USB %s:%s serial %s at port %s\n' "$(cat "$dir/idVendor")" "$(cat "$dir/idProduct" 2>/dev/null)" \
      "$(cat "$dir/serial" 2>/dev/null || echo none)" "${dir##*/}"
  else
    stat -L -c 'device %t:%T made %.9Z' "$tty" 2>/dev/null
  fi
}
identity=$(device_identity "$port") || fail $exit_no_tty "$port does not exist"

# The tty is found again by the name given (a replugged adapter may come back as another ttyUSBn
# behind the same /dev/serial/by-id link), and taken again only when it is the same device:
# another adapter, or a new pseudo-terminal, that takes the name is told of and left alone.
relay_line() {
  local child= now told=
  trap '[ -n "$child" ] && kill "$child" 2>/dev/null && wait "$child"; exit 0' TERM
  while :; do
    rm -f "$link"
    relay_once 2>>"$relay_log" &
    child=$!
    wait "$child" || true
    child=
    sleep 0.5
    while now=$(device_identity "$port") || now=; [ "$now" != "$identity" ]; do
      if [ -n "$now" ] && [ "$now" != "$told" ]; then
        echo "flash: $port is now another device ($now), not the one this update began on ($identity): it is left alone; plug that one in again" >&2
        told=$now
      fi
      sleep 0.5
    done
    told=
  done
}

mkdir -p "$state/ports"
: >"$relay_log"
# A link left by a run that was killed may point at a pty that is now another program's: gone
# before the relay starts, it cannot pass for the relay's own in the wait below.
rm -f "$link"
trap stop_relay EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
relay_line 8>&- </dev/null >/dev/null &
relay=$!
for _ in $(seq 100); do
  [ -e "$link" ] && break
  grep -q 'Device or resource busy' "$relay_log" && fail $exit_busy "another program holds $port exclusively"
  grep -qF "$held_elsewhere" "$relay_log" && fail $exit_busy "another program (kt850d-flash, another flash.sh) holds $port"
  sleep 0.05
done
[ -e "$link" ] || fail $exit_not_built "cannot relay $port (see $relay_log)"

# --- the programs ---------------------------------------------------------------------------
updater=$build/kt850d-updater.exe
launcher=$build/kt850d-launch.exe
if [ ! -f "$updater" ] || [ ! -f "$launcher" ]; then
  echo "flash: building the updater in $build (once)" >&2
  {
    "$here/scripts/setup.sh" &&
      cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" >/dev/null &&
      cmake --build "$build" -j "${KT_JOBS:-$(nproc)}" --target kt850d-updater kt850d-launch
  } 8>&- >&2 || fail $exit_not_built "the build failed (see above)"
  [ -f "$updater" ] && [ -f "$launcher" ] || fail $exit_not_built "the build made no $updater and $launcher"
fi

# --- Wine -------------------------------------------------------------------------------------
export KT_WINE_STATE=$state
run=$here/scripts/wine-run.sh
headless=
[ -n "${DISPLAY:-}" ] || headless=1
# Nobody can close a window on a private display: the update gives up by itself, as
# kt850d-flash does (protocol/SilenceLimit.h holds the rule and its default).
[ -z "$headless" ] || [ -n "$give_up" ] || give_up=30
box_answerer=
launch=
log=$data/last-flash.log
outcome_file=$data/last-outcome.txt

# The launcher is ended first: one stopped while it was still starting would reach Wine after
# the stop and run on, the update with it, and keep the stop waiting for them.
stop_wine() {
  [ -n "$box_answerer" ] && kill "$box_answerer" 2>/dev/null
  [ -n "$launch" ] && kill "$launch" 2>/dev/null
  "$run" --stop 8>&- || true
  [ -n "$launch" ] && wait "$launch" 2>/dev/null
  stop_relay
}
trap stop_wine EXIT

# The runner's lines: the prefix, and the private display when there is no DISPLAY.
if ! env_lines=$("$run" --env 8>&- </dev/null 2>&1); then
  printf '%s\n' "$env_lines" >&2
  fail $exit_not_built "Wine could not be set up in $state"
fi
while IFS='=' read -r key value; do
  case "$key" in WINEPREFIX | DISPLAY | WINEDEBUG) export "$key=$value" ;; esac
done <<<"$env_lines"

"$run" reg add 'HKCU\Software\Ostrel\KT850D Updater' /v COMport /t REG_DWORD /d $com /f \
  8>&- </dev/null >/dev/null 2>&1 || fail $exit_not_built "cannot write the remembered port into the Wine registry"
windows_path() {
  local path
  path=$(winepath -w "$1" 8>&- </dev/null 2>/dev/null || true)
  [ -n "$path" ] || path="Z:${1//\//\\}"
  printf '%s\n' "$path"
}
windows_firmware=$(windows_path "$firmware")
# The launcher leaves here the outcome the updater wrote, or "no result" when it wrote none; a
# line left from an earlier run must not be read as this one's.
rm -f "$outcome_file"

# Nobody sees a private display: answer the updater's message boxes (the device's error text)
# with Return, so the updater ends and its exit code comes back. The main window is left alone.
answer_boxes() {
  while sleep 0.5; do
    for window in $(xdotool search --onlyvisible --class '^kt850d-updater\.exe$' 2>/dev/null); do
      xprop -id "$window" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG || continue
      timeout 5 xdotool windowfocus --sync "$window" key --clearmodifiers Return 2>/dev/null || true
    done
  done
}
if [ -n "$headless" ]; then
  if command -v xdotool >/dev/null && command -v xprop >/dev/null; then
    answer_boxes 8>&- </dev/null >/dev/null 2>&1 &
    box_answerer=$!
  else
    echo "flash: no DISPLAY and no xdotool/xprop: a result box cannot be answered (scripts/setup.sh installs them)" >&2
  fi
fi

echo "flash: $firmware ($size bytes) to $port as COM$com${reset_option:+, no reset at the end}; $port is held for this run"
if [ -n "$headless" ] && [ "$give_up" = 0 ]; then
  echo "flash: no DISPLAY, so the window runs on a private one; should the device not answer, stop with Ctrl-C"
elif [ -n "$headless" ]; then
  echo "flash: no DISPLAY, so the window runs on a private one; the update gives up after $give_up s without an answer"
fi
# In the background, so that Ctrl-C or a TERM reaches the trap at once (stop_wine ends the updater).
# 0 is the window's own endless wait: nothing is passed on, so a port that fails waits for the user too.
[ "$give_up" != 0 ] || give_up=
"$run" "$launcher" --autostart ${reset_option:+"$reset_option"} ${give_up:+--give-up "$give_up"} \
  --outcome "$(windows_path "$outcome_file")" "$windows_firmware" 8>&- </dev/null >"$log" 2>&1 &
launch=$!
set +e
wait $launch
code=$?
launch=
set -e
tr -d '\r' <"$log"

# The result is the outcome line the launcher left (the updater's own, or the "no result" the
# launcher judged for an updater that wrote none), and only when the launcher exited with its
# code: Wine reports 0 for a launcher that was killed, so an exit code alone proves nothing.
outcome=$(head -c 4096 "$outcome_file" 2>/dev/null | tr -d '\r' | head -n 1)
outcome_code=$(printf '%s\n' "$outcome" | sed -n 's/^outcome \(-\{0,1\}[0-9]\{1,12\}\) .*/\1/p')
if [ -n "$outcome_code" ] && [ "$outcome_code" = "$code" ]; then
  meaning=${outcome#outcome "$code" }
else
  case $code in
    120) meaning="the launcher refused its command line" ;;
    121) meaning="the launcher could not read the firmware file" ;;
    122) meaning="the launcher found the firmware file empty" ;;
    123) meaning="the launcher found the firmware file too large" ;;
    124) meaning="the launcher could not make the shared memory" ;;
    125) meaning="the launcher could not start the updater" ;;
    126) meaning="the launcher could not make a file for the updater's outcome" ;;
    118 | 119) meaning="Wine could not be set up, or another set-up kept it busy (see above)" ;;
    *)
      meaning="no result: the launcher ended with code $code without the updater's outcome (stopped, or Wine ended)"
      code=127
      ;;
  esac
fi
echo "flash: exit code $code: $meaning"
exit "$code"
