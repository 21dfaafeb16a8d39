#!/usr/bin/env bash
# The server core under load, on this machine, in one run:
#   1. wrk -t2 -c64 -d10s on "/" against morvek and against nginx serving the same bytes,
#      ROUNDS (default 3) times each, in alternation;
#   2. wrk -t2 -c500 -d10s on "/" against morvek, to show no socket errors;
#   3. resident memory of morvek holding IDLE (default 10000) idle, half-sent connections.
# Needs wrk and nginx (Debian's wrk, nginx-light). Usage: bench/http_load.sh [build dir]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
idle=${IDLE:-10000}
seconds=${SECONDS_EACH:-10}
nginx_port=8568

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVEK_BENCH=ON >/dev/null
cmake --build "$build" --target morvek idle_clients >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# morvek with an empty PATH folder: no browser is opened.
mkdir -p "$work/bin"
PATH="$work/bin" "$build/morvek" >/dev/null &
morvek_pid=$!
pids+=("$morvek_pid")
until curl -s -o /dev/null "http://127.0.0.1:4568/"; do sleep 0.05; done

# nginx serving the very bytes of morvek's start page, as a static file.
mkdir -p "$work/nginx/html" "$work/nginx/logs"
curl -s -o "$work/nginx/html/index.html" "http://127.0.0.1:4568/"
chmod -R a+rX "$work"  # nginx's workers run as another user
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  types { text/html html; }
  charset utf-8;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=("$!")
until curl -s -o /dev/null "http://127.0.0.1:$nginx_port/"; do sleep 0.05; done

# Turns taken in alternation, so that a load elsewhere on the machine weighs on both alike.
for round in $(seq "${ROUNDS:-3}"); do
  echo "== round $round: wrk -t2 -c64 -d${seconds}s /: morvek"
  wrk -t2 -c64 -d"${seconds}s" "http://127.0.0.1:4568/"
  echo "== round $round: wrk -t2 -c64 -d${seconds}s /: nginx, same bytes"
  wrk -t2 -c64 -d"${seconds}s" "http://127.0.0.1:$nginx_port/"
done
echo "== wrk -t2 -c500 -d${seconds}s /: morvek"
ulimit -n "$(ulimit -Hn)"
wrk -t2 -c500 -d"${seconds}s" "http://127.0.0.1:4568/"

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
echo "== $idle idle, half-sent connections"
before=$(rss_kib "$morvek_pid")
coproc IDLE_CLIENTS { exec "$build/bench/idle_clients" 4568 "$idle"; }
pids+=("$IDLE_CLIENTS_PID")
read -r ready <&"${IDLE_CLIENTS[0]}"
[ "$ready" = ready ]
sleep 1  # let the server take in the last connections before reading its memory
after=$(rss_kib "$morvek_pid")
echo "morvek resident: ${before} KiB before, ${after} KiB with $idle connections:" \
  "$(( (after - before) * 1024 / idle )) bytes per connection"
start=$(date +%s%N)
curl -s -o /dev/null "http://127.0.0.1:4568/"
echo "a new request beside them answered in $(( ($(date +%s%N) - start) / 1000000 )) ms"
