#!/usr/bin/env bash
# Checks that release files do not depend on where or when they were built: none holds the path
# of the folder it was built in (a compiler writes source paths into the objects unless they are
# mapped), and a Windows file's PE header holds no link time. The quick half of what
# `make release-check` proves by building again elsewhere.
# Usage: folder-free.sh BUILD-FOLDER FILE...
set -uo pipefail
source "$(dirname "$0")/../support/lib.sh"

folder=${1:?usage: folder-free.sh BUILD-FOLDER FILE...}
shift
[[ $# -gt 0 ]] || { echo "usage: folder-free.sh BUILD-FOLDER FILE..." >&2; exit 2; }

# The little-endian 32-bit number at byte OFFSET of FILE.
u32_at() { od -An -tu4 -j "$2" -N4 --endian=little "$1" | tr -d ' '; }
no_folder() { ! grep -q -a -F "$folder/" "$1"; }
no_link_time() {
  local pe
  pe=$(u32_at "$1" 60)  # e_lfanew: where the PE signature is
  [[ $(head -c $((pe + 4)) "$1" | tail -c 4 | od -An -c | tr -d ' ') == 'PE\0\0' ]] || return 1
  [[ $(u32_at "$1" $((pe + 8))) -eq 0 ]]  # TimeDateStamp of the COFF header
}

for f in "$@"; do
  check "$(basename "$f") names no build folder" "$f holds $folder/" no_folder "$f"
  if [[ $f == *.exe ]]; then
    check "$(basename "$f") has no link time" "PE TimeDateStamp of $f is not 0" no_link_time "$f"
  fi
done
finish
