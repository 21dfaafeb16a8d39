#!/usr/bin/env bash
# Checks that the README names the glibc the Linux release file really needs: the newest
# GLIBC_ symbol version the file asks for is the figure of the README's "glibc X.Y or newer",
# neither older (the file would fail to start there) nor newer (users turned away for nothing).
# Usage: glibc-figure.sh FILE [README, default the repository's]
set -uo pipefail

file=${1:?usage: glibc-figure.sh FILE [README]}
readme=${2:-$(cd "$(dirname "$0")/../.." && pwd)/README.md}

figure=$(sed -n 's/.*runs on any x86-64 Linux with glibc \([0-9][0-9.]*\) or newer.*/\1/p' "$readme")
if [[ -z $figure ]]; then
  echo "FAIL: $readme names no \"glibc X.Y or newer\" for the Linux file"
  exit 1
fi
newest=$(readelf -V "$file" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
if [[ -z $newest ]]; then
  echo "FAIL: $file asks for no GLIBC_ symbol version: not a dynamically linked ELF file?"
  exit 1
fi
if [[ $newest != "$figure" ]]; then
  echo "FAIL: $file needs glibc $newest, the README says $figure"
  exit 1
fi
echo "PASS: $file needs glibc $newest, as the README says"
