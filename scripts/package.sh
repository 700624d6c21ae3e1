#!/usr/bin/env bash
# Makes the release a user takes to a Windows PC from the built programs, in dist/:
#   kt850d-updater-VERSION-win64.zip          the stripped updater, launcher and console flasher,
#                                             README-PC.txt and SHA256SUMS
#   kt850d-updater-VERSION-win64-debug/       PROGRAM.debug for each: its debug information, which
#                                             the program names in its debug link (.gnu_debuglink)
#   kt850d-flash-VERSION-linux-x86_64.tar.gz  the Linux console flasher (where --no-build finds one) and
#   kt850d-flash-VERSION-linux-x86_64-debug/  its debug information
#   scripts/package.sh [--no-build]
# It builds the Windows programs in build/win first (and the Linux flasher without sanitizers in
# build/release-native) unless --no-build, so what it ships is what this tree's sources make; KT_DIST_DIR sets another output folder, KT_BUILD_DIR
# another Windows tree. The version is the one project(... VERSION) in CMakeLists.txt sets.
# Two runs on one commit give the same zip and tarball, byte for byte, wherever the clone is: every
# entry is dated SOURCE_DATE_EPOCH (default: the commit's time) with fixed modes and owners.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
win=$(realpath -m "${KT_BUILD_DIR:-$here/build/win}")
native=$here/build/release-native
dist=${KT_DIST_DIR:-$here/dist}
build=1
[ "${1:-}" = --no-build ] && build=
objcopy=x86_64-w64-mingw32-objcopy

fail() {
  echo "package: $*" >&2
  exit 1
}

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct 2>/dev/null || true)}
[ -n "$epoch" ] || fail "no SOURCE_DATE_EPOCH and no git commit in $here to take the release's date from"
# objcopy stamps each Windows program it writes with the time it runs, or with this.
export SOURCE_DATE_EPOCH=$epoch

version=$(sed -n 's/^project([^)]* VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
[ -n "$version" ] || fail "no project(... VERSION) in $here/CMakeLists.txt"

if [ -n "$build" ]; then
  "$here/scripts/setup.sh" >/dev/null
  cmake -S "$here" -B "$win" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DKT_DEPS_DIR="${KT_DEPS_DIR:-$here/build/deps}" >/dev/null
  cmake --build "$win" -j "${KT_JOBS:-$(nproc)}" --target kt850d-updater kt850d-launch kt850d-flash >/dev/null
  cmake -S "$here" -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKT_DEPS_DIR="${KT_DEPS_DIR:-$here/build/deps}" >/dev/null
  cmake --build "$native" -j "${KT_JOBS:-$(nproc)}" --target kt850d-flash >/dev/null
fi

built=$(sed -n 's/^#define KT_VERSION_TEXT "\(.*\)"/\1/p' "$win/generated/resources/kt_version.h" 2>/dev/null || true)
[ "$built" = "$version" ] ||
  fail "the programs in $win carry version \"$built\", CMakeLists.txt says $version: build them again (scripts/build.sh)"

# Each program from the one place its build puts it: a search could pick up an old copy elsewhere.
programs=("$win/kt850d-updater.exe" "$win/kt850d-launch.exe" "$win/console/kt850d-flash.exe")
for exe in "${programs[@]}"; do
  [ -f "$exe" ] || fail "$win has no $(basename "$exe"): build it first (scripts/build.sh)"
done

name=kt850d-updater-$version-win64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name" "$dist"
dist=$(cd "$dist" && pwd)
debug=$dist/$name-debug
rm -rf "$debug" "$dist/$name.zip"
mkdir -p "$debug"

# split_debug PROGRAM OUT_FOLDER DEBUG_FOLDER OBJCOPY: the program without its debug information
# and symbols in OUT_FOLDER, those in DEBUG_FOLDER/PROGRAM.debug, and a link from one to the other.
split_debug() {
  local program=$1 out=$2 debug_folder=$3 tool=$4 file
  file=$(basename "$program")
  "$tool" --only-keep-debug "$program" "$debug_folder/$file.debug"
  (cd "$debug_folder" && "$tool" --strip-all --add-gnu-debuglink="$file.debug" "$program" "$out/$file")
}

for exe in "${programs[@]}"; do
  split_debug "$exe" "$stage/$name" "$debug" "$objcopy"
done

flasher_line="kt850d-flash.exe    The console flasher: the same update from a command prompt, no window;
                    kt850d-flash.exe --help gives its command line and exit codes."
python3 - "$here/scripts/README-PC.txt" "$stage/$name/README-PC.txt" "$version" "$flasher_line" <<'PY'
import sys
source, target, version, flasher = sys.argv[1:]
text = open(source, encoding="utf-8").read().replace("@VERSION@", version)
text = text.replace("@FLASHER@", flasher)
open(target, "w", encoding="utf-8", newline="\r\n").write(text)
PY
(cd "$stage/$name" && sha256sum -- *.exe README-PC.txt >SHA256SUMS)

python3 - "$stage" "$name" "$dist/$name.zip" "$epoch" <<'PY'
import os, sys, time, zipfile
stage, name, target, epoch = sys.argv[1:]
# Zip dates have a two-second step and start in 1980.
stamp = time.gmtime(max(int(epoch), 315532800))[:6]
with zipfile.ZipFile(target, "w") as z:
    for file in sorted(os.listdir(os.path.join(stage, name))):
        entry = zipfile.ZipInfo(f"{name}/{file}", date_time=stamp)
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.create_system = 3  # Unix, so the mode below is read as one
        entry.external_attr = 0o644 << 16
        with open(os.path.join(stage, name, file), "rb") as f:
            z.writestr(entry, f.read())
PY
echo "package: $dist/$name.zip"
echo "package: debug information in $debug/"

flash_linux=$native/console/kt850d-flash
[ -f "$flash_linux" ] || [ -z "$build" ] || fail "the build made no $flash_linux"
if [ -f "$flash_linux" ]; then
  linux=kt850d-flash-$version-linux-x86_64
  rm -rf "$dist/$linux-debug"
  mkdir -p "$stage/$linux" "$dist/$linux-debug"
  split_debug "$flash_linux" "$stage/$linux" "$dist/$linux-debug" objcopy
  (cd "$stage/$linux" && sha256sum -- kt850d-flash >SHA256SUMS)
  chmod 0755 "$stage/$linux" "$stage/$linux/kt850d-flash"
  chmod 0644 "$stage/$linux/SHA256SUMS"
  tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --format=gnu -cf - -C "$stage" "$linux" |
    gzip -9n >"$dist/$linux.tar.gz"
  echo "package: $dist/$linux.tar.gz"
fi
