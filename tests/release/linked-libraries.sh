#!/usr/bin/env bash
# Checks that a Linux release file needs nothing from the machine but glibc: its shared
# libraries (NEEDED entries) are only glibc's own libc, libm and the loader, no symbol asks for
# a glibc newer than 2.35 (the figure the README gives), and it carries no symbol table (stripped).
# Usage: linked-libraries.sh FILE
set -uo pipefail

file=${1:?usage: linked-libraries.sh FILE}
allowed=(libc.so.6 libm.so.6 ld-linux-x86-64.so.2)
oldest_glibc=2.35

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[[ -n $needed ]] || fail "$file has no NEEDED entries: not a dynamically linked ELF file?"
for lib in $needed; do
  [[ " ${allowed[*]} " == *" $lib "* ]] || fail "$file needs $lib, which is not glibc's"
done
echo "NEEDED: $(echo $needed)"

newest=$(readelf -V "$file" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
if [[ $(printf '%s\n%s\n' "$newest" "$oldest_glibc" | sort -V | tail -n 1) != "$oldest_glibc" ]]; then
  fail "$file asks for glibc $newest; it must run on glibc $oldest_glibc"
fi
echo "newest glibc symbol version: $newest"

readelf -S "$file" | grep -q '\.symtab' && fail "$file is not stripped"
[[ $failed -eq 0 ]] && echo "PASS: $file links only glibc dynamically, runs on glibc $oldest_glibc, stripped"
exit $failed
