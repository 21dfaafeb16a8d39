#!/usr/bin/env bash
# The server core under load, on this machine, in one run:
#   1. wrk -t2 -c64 -d10s on "/" against morvek, the least server (bench/least-server.c:
#      one epoll loop per processor replaying morvek's own answer bytes, each connection on the
#      loop of the processor its packets come in on: the least work any server can do, placed
#      as well as can be) and nginx serving the same bytes, ROUNDS (default 5) times each, in
#      alternation; then the medians over the rounds of morvek's rate over each, and of each
#      server's own CPU time per request (wrk shares the cores: a server that spends less
#      leaves wrk more);
#   2. the system calls morvek makes per keep-alive request (strace -c over REQUESTS requests);
#   3. wrk -t2 -c500 -d10s on "/" against morvek, to show no socket errors;
#   4. resident memory of morvek holding IDLE (default 10000) idle, half-sent connections;
#   5. the server's own work per request with no socket (exchange_bench: the exchange and the
#      site answering "/" and a browser's request for a script from memory).
# Needs wrk, nginx and strace (Debian's wrk, nginx-light, strace), and gcc for the least server.
# Usage: bench/http_load.sh [build dir]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
idle=${IDLE:-10000}
seconds=${SECONDS_EACH:-10}
nginx_port=8568
least_port=8569
least_source=$repo/bench/least-server.c

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVEK_BENCH=ON >/dev/null
cmake --build "$build" --target morvek idle_clients exchange_bench >/dev/null

source "$repo/bench/lib.sh"
start_morvek "$build/morvek"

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
nginx_pid=$!
pids+=("$nginx_pid")
wait_answers "http://127.0.0.1:$nginx_port/"

# The least server, replaying the very bytes morvek answers with.
contenders=(morvek nginx)
declare -A port=([morvek]=4568 [nginx]=$nginx_port [least]=$least_port)
if [ -f "$least_source" ]; then
  gcc -O2 -pthread -o "$work/least-server" "$least_source"
  curl -s -i -o "$work/answer" "http://127.0.0.1:4568/"
  "$work/least-server" "$least_port" "$work/answer" "$(nproc)" &
  least_pid=$!
  pids+=("$least_pid")
  wait_answers "http://127.0.0.1:$least_port/"
  contenders=(morvek least nginx)
else
  echo "(no $least_source: the least server is left out)"
fi

ticks_per_second=$(getconf CLK_TCK)

median() { sort -n | awk '{v[NR] = $1} END {printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# Turns taken in alternation, so that a load elsewhere on the machine weighs on all alike.
# turn PORT PID...: sets rate (requests/s) and cpu (the server's microseconds of CPU per
# request) of one turn.
turn() {
  local url="http://127.0.0.1:$1/" before after out requests
  shift
  before=$(cpu_ticks "$@")
  out=$(wrk -t2 -c64 -d"${seconds}s" "$url")
  after=$(cpu_ticks "$@")
  rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  requests=$(awk '/ requests in / {print $1}' <<<"$out")
  cpu=$(awk -v t=$((after - before)) -v hz="$ticks_per_second" -v n="$requests" \
    'BEGIN {printf "%.2f", t / hz * 1e6 / n}')
}
# The processes whose CPU time counts: nginx's is its workers', started with it and kept.
nginx_workers=$(awk -v parent="$nginx_pid" -v ORS=' ' '$4 == parent {print $1}' /proc/[0-9]*/stat 2>/dev/null)
declare -A pid_of=([morvek]=$morvek_pid [nginx]="$nginx_pid $nginx_workers" [least]=${least_pid:-})
rounds=${ROUNDS:-5}
ratios=()
for round in $(seq "$rounds"); do
  declare -A got=() spent=()
  for who in "${contenders[@]}"; do
    read -ra server <<<"${pid_of[$who]}"
    turn "${port[$who]}" "${server[@]}"
    got[$who]=$rate
    spent[$who]=$cpu
    echo "round $round: wrk -t2 -c64 -d${seconds}s /: $who $rate requests/s, $cpu us of its CPU per request"
  done
  line="round $round:"
  for who in "${contenders[@]}"; do
    [ "$who" = morvek ] && continue
    line+=" $who $(awk -v a="${got[morvek]}" -v b="${got[$who]}" 'BEGIN {printf "%.3f", a / b}')"
  done
  for who in "${contenders[@]}"; do line+=" cpu-$who ${spent[$who]}"; done
  ratios+=("$line")
  echo "== $line (morvek's rate over each; each server's CPU microseconds per request)"
done
column_of() { printf '%s\n' "${ratios[@]}" | awk -v key="$1" '{for (i = 1; i <= NF; i++) if ($i == key) print $(i + 1)}'; }
echo "== median over $rounds rounds of morvek's rate over each contender's:"
for who in "${contenders[@]}"; do
  [ "$who" = morvek ] && continue
  echo "  morvek / $who: $(column_of "$who" | median)"
done
echo "== median over $rounds rounds of each server's CPU microseconds per request:"
for who in "${contenders[@]}"; do echo "  $who: $(column_of "cpu-$who" | median)"; done

# System calls per keep-alive request: REQUESTS requests on one connection, counted by strace.
if command -v strace >/dev/null; then
  requests=${REQUESTS:-2000}
  urls=()
  for _ in $(seq "$requests"); do urls+=("http://127.0.0.1:4568/"); done
  strace -c -f -o "$work/strace" -p "$morvek_pid" &
  strace_pid=$!
  sleep 0.5  # strace attaches to every thread
  curl -s "${urls[@]}" >/dev/null
  kill -INT "$strace_pid"
  wait "$strace_pid" 2>/dev/null || true
  echo "== system calls of morvek per keep-alive request ($requests on one connection):"
  # Columns: % time, seconds, usecs/call, calls, [errors,] syscall.
  awk -v n="$requests" '$4 ~ /^[0-9]+$/ && $NF ~ /^[a-z_0-9]+$/ && $NF != "total" {
      printf "  %-16s %.2f\n", $NF, $4 / n }' "$work/strace"
fi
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

echo "== the server's own work per request, no socket"
"$build/bench/exchange_bench"
