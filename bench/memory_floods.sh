#!/usr/bin/env bash
# What a client can make morvek hold, on this machine, each flood against a fresh morvek in a
# network of its own (bench/memory_floods.cpp says what each does):
#   1. PROMPTS (default 12) multipart prompts of 10 MiB of 0x01 bytes at once, to a model server
#      that reads them whole: the peak above idle, the answers, and what the history then keeps;
#   2. HEADS (default 1,000) heads of about 1 MB that never end, held 5 s, with "/" beside them:
#      the peak above idle, the latency of "/", and what stays once they are closed;
#   3. posts that crawl while holding memory, and a selection and a prompt of 10 kB timed
#      beside them.
# Fails when a flood's own prompt, a selection or a "/" is not answered; timings, and the prompt
# beside the crawlers, are only printed.
# Usage: bench/memory_floods.sh [build dir, default build-bench]
set -euo pipefail
if [[ -z ${MORVEK_PRIVATE_NETWORK:-} ]]; then
  exec "$(dirname "$0")/../tests/support/in-private-network" "$0" "$@"
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
floods=$build/bench/memory_floods

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVEK_BENCH=ON >/dev/null
cmake --build "$build" --target morvek memory_floods >/dev/null

source "$repo/bench/lib.sh"
ulimit -n "$(ulimit -Hn)"

# flood TITLE ARGS...: memory_floods ARGS against a fresh morvek; idle is its resident size
# before.
flood() {
  echo "== $1"
  shift
  start_morvek "$build/morvek"
  idle=$(kib "$morvek_pid" VmRSS)
  "$floods" "$1" 4568 "${@:2}" || status=$?
  print_memory "$idle"
}

# resident_after: what morvek holds now over idle.
resident_after() {
  echo "morvek resident $1: $((($(kib "$morvek_pid" VmRSS) - idle) / 1024)) MiB above idle"
}

status=0
flood "${PROMPTS:-12} prompts of 10 MiB of 0x01 bytes, multipart, at once" \
  prompts "${PROMPTS:-12}" $((10 << 20))
resident_after "with them in the history"
stop_morvek

flood "${HEADS:-1000} heads that never end, held 5 s" heads "${HEADS:-1000}" 5
sleep 1
resident_after "1 s after they closed"
stop_morvek

flood "crawling posts, and a selection and a prompt beside them" crawl
stop_morvek
exit "$status"
