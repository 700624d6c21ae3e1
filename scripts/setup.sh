#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine, and fetches the
# third-party sources that Debian ships no MinGW build of. Safe to run again: it skips what is there.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
deps=${KT_DEPS_DIR:-$here/build/deps}

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  cmake make g++ clang libclang-rt-14-dev wine wine64 xvfb xdotool x11-utils imagemagick fonts-liberation socat
  libboost-dev googletest dpkg-dev xz-utils python3 clang-format
)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Boost.Program_options has no MinGW build in Debian: take its sources from Debian's own source
# package of the same Boost version, through a private apt configuration so the machine's stays as it is.
po_src=$deps/boost_program_options/src
if [ ! -f "$po_src/cmdline.cpp" ]; then
  echo "setup: fetching Boost.Program_options sources"
  apt_dir=$deps/apt
  mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$deps/download"
  uris=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$uris" ] || uris=http://deb.debian.org/debian
  cat >"$apt_dir/sources/boost-src.sources" <<SRC
Types: deb-src
URIs: $uris
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
            -o "Dir::State::Lists=$apt_dir/lists" -o Debug::NoLocking=1)
  apt-get "${apt_opts[@]}" update -qq
  (cd "$deps/download" && apt-get "${apt_opts[@]}" source --download-only -qq boost1.74)
  orig=$(ls "$deps"/download/boost1.74_*.orig.tar.* | head -n 1)
  rm -rf "$deps/boost_extract" && mkdir -p "$deps/boost_extract"
  tar -xf "$orig" -C "$deps/boost_extract" --wildcards '*/libs/program_options/src/*'
  mkdir -p "$(dirname "$po_src")"
  rm -rf "$po_src"
  mv "$deps"/boost_extract/*/libs/program_options/src "$po_src"
  rm -rf "$deps/boost_extract" "$deps/download"
fi
echo "setup: done"
