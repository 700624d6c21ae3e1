#!/usr/bin/env bash
# Fails when a C++ file of the project is not as .clang-format says (the build trees and fetched
# sources are not the project's). With --fix, formats them instead.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}" 2>/tmp/kt-format.$$; then
  head -40 /tmp/kt-format.$$ >&2
  rm -f /tmp/kt-format.$$
  echo "check-format: the files above are not formatted; run scripts/check-format.sh --fix" >&2
  exit 1
fi
rm -f /tmp/kt-format.$$
echo "check-format: ${#files[@]} files formatted"
