#!/usr/bin/env bash
# The main job: a whole firmware update of a simulated KT850D on a line paced at 57600 baud.
# Installs what is missing, builds, starts the device simulator on a pseudo-terminal mapped as
# COM5 of the project's Wine prefix, and updates it with a generated sample image through the
# launcher with --autostart. The window shows on $DISPLAY, or on a private Xvfb display with
# screenshots saved in build/run-update/ when there is none. Prints the elapsed time, the bytes
# sent, the exit code and whether the device received the image unchanged.
#   scripts/run-update.sh [image size in bytes, default 65536]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
size=${1:-65536}
port=5

"$here/scripts/setup.sh" >/dev/null
"$here/scripts/build.sh" >/dev/null

run=$here/build/win/wine-run
out=$here/build/run-update
mkdir -p "$out"
rm -f "$out"/*.png "$out/received.bin" "$out/report.json"
user_display=${DISPLAY:-}
# The runner's lines (prefix, display); a set-up that fails has said why on stderr.
env_lines=$("$run" --env) || { echo "run-update: Wine could not be set up (see above)" >&2; exit 1; }
while IFS='=' read -r key value; do export "$key=$value"; done <<<"$env_lines"

python3 - "$out/sample.bin" "$size" <<'PY'
import random, sys
random.seed(850)
open(sys.argv[1], "wb").write(bytes(random.getrandbits(8) for _ in range(int(sys.argv[2]))))
PY

link=$KT_WINE_STATE/ports/com$port
"$here/build/native/tools/kt850d-sim/kt850d-sim" --baud 57600 --version 2.10 --link "$link" \
    --image "$out/received.bin" --report "$out/report.json" >/dev/null 2>"$out/simulator.log" &
sim=$!
trap 'kill $sim 2>/dev/null || true; [ -n "${shots:-}" ] && kill $shots 2>/dev/null || true' EXIT
for _ in $(seq 600); do [ -L "$link" ] && break; sleep 0.05; done
[ -L "$link" ] || { echo "run-update: the simulator made no $link in 30 s (see $out/simulator.log)" >&2; exit 1; }

# The updater opens the port it used last; make that the simulator's.
"$run" reg add 'HKCU\Software\Ostrel\KT850D Updater' /v COMport /t REG_DWORD /d $port /f >/dev/null ||
  { echo "run-update: cannot write the remembered port into the Wine registry (see above)" >&2; exit 1; }

if [ -z "$user_display" ]; then
  (i=0; while sleep 2; do i=$((i + 1)); import -window root "$out/shot-$(printf %03d $i).png" 2>/dev/null || true; done) &
  shots=$!
fi

start=$(date +%s.%N)
set +e
"$run" "$here/build/win/kt850d-launch.exe" --autostart \
    --title "KT850D: пример обновления" --comment "Образ для проверки: $size байт." "$out/sample.bin"
code=$?
set -e
end=$(date +%s.%N)
wait $sim 2>/dev/null || true

python3 - "$out" "$size" "$code" "$start" "$end" <<'PY'
import json, sys
out, size, code, start, end = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
report = json.load(open(f"{out}/report.json"))
same = open(f"{out}/sample.bin", "rb").read() == open(f"{out}/received.bin", "rb").read()
print(f"elapsed       {end - start:.1f} s")
print(f"image         {size} bytes, {report['summary'].get('packs_stored')} packs stored")
print(f"bytes sent    {report['bytes_received']} to the device, {report['bytes_sent']} back")
print(f"exit code     {code}")
print(f"device        {'image identical' if same else 'IMAGE DIFFERS'}; session end: {report['summary'].get('end')}")
sys.exit(0 if same and code == 0 else 1)
PY
