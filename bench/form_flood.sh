#!/usr/bin/env bash
# Memory under a flood of large forms, on this machine, in one run: CLIENTS (default
# 1000) clients each post a url-encoded form of BYTES (default 10,000,000) bytes to
# morvek at once, while "/" is requested every 100 ms beside them. Prints morvek's
# resident memory when idle and its peak (VmHWM) during the flood, the posts answered
# 200, and the latency of "/". Usage: bench/form_flood.sh [build dir, default build-bench]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
clients=${CLIENTS:-1000}
bytes=${BYTES:-10000000}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVEK_BENCH=ON >/dev/null
cmake --build "$build" --target morvek form_flood >/dev/null

source "$repo/bench/lib.sh"
start_morvek "$build/morvek"

kib() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }
idle=$(kib "$morvek_pid" VmRSS)
cpu_before=$(cpu_ticks "$morvek_pid")
ulimit -n "$(ulimit -Hn)"
echo "== $clients clients, each a form of $bytes bytes, at once"
status=0
"$build/bench/form_flood" 4568 "$clients" "$bytes" || status=$?
peak=$(kib "$morvek_pid" VmHWM)
cpu=$(( $(cpu_ticks "$morvek_pid") - cpu_before ))
echo "morvek resident: ${idle} KiB idle, peak ${peak} KiB: $(( (peak - idle) / 1024 )) MiB above idle"
echo "morvek CPU time during the flood: $(( cpu / $(getconf CLK_TCK) )) s"
exit "$status"
