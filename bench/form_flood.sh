#!/usr/bin/env bash
# Memory under a flood of large forms, on this machine, in one run: CLIENTS (default 300)
# clients each post a url-encoded prompt of BYTES (default 10,000,000) bytes to
# /api/llm/query at once, while "/" is requested every 100 ms beside them; with no model
# server in the network, each post is answered an error page at once. Run twice, morvek on
# every processor and then pinned to two (taskset -c 0,1), each a fresh process. Prints
# morvek's resident memory when idle and its peak (VmHWM) during the flood, the posts answered
# 200, the longest wait and the latency of "/". Fails when a post or a "/" is not answered.
# Usage: bench/form_flood.sh [build dir, default build-bench]
set -euo pipefail
if [[ -z ${MORVEK_PRIVATE_NETWORK:-} ]]; then
  exec "$(dirname "$0")/../tests/support/in-private-network" "$0" "$@"
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
clients=${CLIENTS:-300}
bytes=${BYTES:-10000000}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVEK_BENCH=ON >/dev/null
cmake --build "$build" --target morvek form_flood >/dev/null

source "$repo/bench/lib.sh"
ulimit -n "$(ulimit -Hn)"

# flood WHERE COMMAND...: one flood against a fresh morvek started by the command.
flood() {
  echo "== $clients clients, each a form of $bytes bytes, at once: morvek on $1"
  shift
  start_morvek "$@"
  local idle cpu_before status=0
  idle=$(kib "$morvek_pid" VmRSS)
  cpu_before=$(cpu_ticks "$morvek_pid")
  "$build/bench/form_flood" 4568 "$clients" "$bytes" || status=$?
  print_memory "$idle"
  echo "morvek CPU time during the flood:" \
    "$((($(cpu_ticks "$morvek_pid") - cpu_before) / $(getconf CLK_TCK))) s"
  stop_morvek
  return "$status"
}

status=0
flood "all $(nproc) processors" "$build/morvek" || status=$?
flood "processors 0 and 1" "$(command -v taskset)" -c 0,1 "$build/morvek" || status=$?
exit "$status"
