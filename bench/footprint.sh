#!/usr/bin/env bash
# The footprint of a Linux release file beside Go's net/http serving the same bytes, on this
# machine, in one run, RUNS (default 20) starts each:
#   - time from exec to the first complete answer of "GET /" (median), and the processor time
#     used by then (which load elsewhere on the machine disturbs less);
#   - resident memory (VmRSS) once idle, IDLE_MS (default 1000) after that answer;
#   - file size.
# morvek starts with a PATH holding an xdg-open that ends at once, so the browser launch is
# paid as on a desktop. On a machine busy with other work, REALTIME=1 (root only) runs the
# starts under the SCHED_FIFO policy, so that builds running beside them do not preempt them. Both listen on port 4568 in turn (morvek's own): run this where
# nothing else does, e.g. inside `unshare -n` with lo up.
# Needs Go (golang-go) and curl. Usage: bench/footprint.sh MORVEK [BUILD_DIR]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
morvek=$(realpath "${1:?usage: footprint.sh MORVEK [BUILD_DIR]}")
build=${2:-$repo/build-bench}
runs=${RUNS:-20}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVEK_TESTS=OFF \
  -DMORVEK_BENCH=ON >/dev/null
cmake --build "$build" --target first_answer >/dev/null
first_answer=$build/bench/first_answer

work=$(mktemp -d)
morvek_pid=
cleanup() {
  [[ -n $morvek_pid ]] && kill "$morvek_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"

# The Go program embeds the very bytes of morvek's start page.
PATH="$work/bin" "$morvek" >/dev/null &
morvek_pid=$!
for _ in $(seq 100); do curl -sf -o "$work/index.html" http://127.0.0.1:4568/ && break; sleep 0.05; done
kill "$morvek_pid" && wait "$morvek_pid" 2>/dev/null || true
morvek_pid=
mkdir "$work/go"
cp "$repo/bench/go_page/main.go" "$work/index.html" "$work/go/"
(cd "$work/go" && go build -trimpath -ldflags='-s -w' -o "$work/go_page" main.go)

realtime=()
[[ ${REALTIME:-0} == 1 ]] && realtime=("$(command -v chrt)" -f 10)
measure() {  # measure NAME PROGRAM ARGS...: prints "NAME start cpu rss size"
  local name=$1
  local line
  line=$(PATH="$work/bin" IDLE_MS=${IDLE_MS:-1000} "${realtime[@]}" "$first_answer" 4568 "$runs" \
    "${@:2}" | tail -n 1)
  [[ $line =~ :\ ([0-9.]+)\ ms\ to.*,\ ([0-9]+)\ KiB.*,\ ([0-9.]+)\ ms\ CPU ]] ||
    { echo "footprint: cannot read '$line'" >&2; exit 1; }
  printf '%-26s %10s ms %10s ms %9s KiB %11s B\n' "$name" "${BASH_REMATCH[1]}" \
    "${BASH_REMATCH[3]}" "${BASH_REMATCH[2]}" "$(stat -c %s "$2")"
}

echo "== $runs starts each, medians; Go $(go env GOVERSION)${realtime:+; SCHED_FIFO}"
printf '%-26s %13s %13s %13s %13s\n' "" "to 1st answer" "CPU by then" "idle RSS" "file size"
measure "$(basename "$morvek")" "$morvek"
measure "Go net/http, same bytes" "$work/go_page" 4568
