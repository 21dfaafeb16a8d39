#!/usr/bin/env bash
# Builds the stream benchmarks and times the same 200,000-piece reply, from the same fake
# Ollama, on this machine, in one run:
#   1. Google Benchmark: OllamaClient::Stream in process (pieces/s, MB/s);
#   2. the relay: curl posting a prompt to morvek's /api/llm/query, which reads the reply from
#      the fake and answers the whole text, beside the least relay (bench/least-relay.c: the
#      same stream read, each text copied out, the same answer bytes, nothing more) and curl
#      reading the reply from the fake itself (curl's own total time of each transfer);
#   3. one whole process each: `stream_once` beside `curl -s -o /dev/null`.
# Needs gcc for the least relay. ROUNDS (default 30) of each, taken in alternation so that a
# load elsewhere on the machine weighs on all alike; medians are printed. morvek runs on its
# fixed port 4568 in a network of its own (tests/support/in-private-network), beside any morvek
# running on the machine.
# Usage: bench/run.sh [build dir, default build-bench]
set -euo pipefail
if [[ -z ${MORVEK_PRIVATE_NETWORK:-} ]]; then
  exec "$(dirname "$0")/../tests/support/in-private-network" "$0" "$@"
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
rounds=${ROUNDS:-30}
page=http://127.0.0.1:4568

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVEK_TESTS=OFF \
  -DMORVEK_BENCH=ON >/dev/null
cmake --build "$build" --target stream_bench stream_once morvek >/dev/null
bench=$build/bench/stream_bench

echo "== Stream in process"
"$bench" --benchmark_counters_tabular=true

source "$repo/bench/lib.sh"

coproc FAKE { exec "$bench" --serve; }
pids+=("$FAKE_PID")
read -r url <&"${FAKE[0]}"

start_morvek "$build/morvek"
curl -s -o /dev/null --data-urlencode "host=$url" --data-urlencode "model=bench" "$page/api/llm/select"

# The least relay, on the same fake: the floor the relay is measured against.
least_relay=http://127.0.0.1:8570
gcc -O2 -o "$work/least-relay" "$repo/bench/least-relay.c"
fake_port=${url##*:}
"$work/least-relay" "${least_relay##*:}" "${fake_port%%/*}" &
pids+=("$!")
wait_answers "$least_relay/"

request='{"model":"bench","prompt":"bench","stream":true}'
from_fake() {
  curl -s -o /dev/null -w '%{time_total}\n' -H 'Content-Type: application/json' \
    --data-binary "$request" "$url/api/generate"
}
# through RELAY: curl's time for one answer of the relay at that address.
through() {
  curl -s -o /dev/null -w '%{time_total}\n' --data prompt=bench "$1/api/llm/query"
}
# Wall time of one command in seconds.
timed() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo "$(((end - start) / 1000))e-6"
}
median_ms() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] * 1000 }'; }

# Each answer checked once: the relay's is the whole text, escaped, in its <pre>.
answer=$(curl -s --data prompt=bench "$page/api/llm/query")
answer_bytes=$(LC_ALL=C; echo "${#answer}")  # bytes, not the locale's characters
[[ $answer == "<pre"*"</pre>" && $answer_bytes -gt 1000000 ]] ||
  { echo "run.sh: /api/llm/query did not answer the whole text: ${answer:0:200}" >&2; exit 1; }
[[ $(curl -s --data prompt=bench "$least_relay/api/llm/query") == "$answer" ]] ||
  { echo "run.sh: the least relay's answer differs from morvek's" >&2; exit 1; }
"$build/bench/stream_once" "$url" >/dev/null

: >"$work/fake" >"$work/relay" >"$work/least-relay-times" >"$work/curl-process" \
  >"$work/stream-process"
morvek_ticks=$(cpu_ticks "$morvek_pid")  # morvek works only in the relay rounds
fake_ticks=$(cpu_ticks "$FAKE_PID")        # four replies a round
for _ in $(seq "$rounds"); do
  from_fake >>"$work/fake"
  through "$page" >>"$work/relay"
  through "$least_relay" >>"$work/least-relay-times"
  timed curl -s -o /dev/null -H 'Content-Type: application/json' --data-binary "$request" \
    "$url/api/generate" >>"$work/curl-process"
  timed "$build/bench/stream_once" "$url" >>"$work/stream-process"
done

morvek_ticks=$(($(cpu_ticks "$morvek_pid") - morvek_ticks))
fake_ticks=$(($(cpu_ticks "$FAKE_PID") - fake_ticks))
fake_ms=$(median_ms <"$work/fake")
relay_ms=$(median_ms <"$work/relay")
least_ms=$(median_ms <"$work/least-relay-times")
echo "== The relay: /api/llm/query against the least relay and curl reading the same reply" \
  "(medians of $rounds)"
echo "curl from the fake:              $fake_ms ms"
echo "curl through the least relay:    $least_ms ms"
echo "curl through /api/llm/query:     $relay_ms ms"
awk -v r="$relay_ms" -v l="$least_ms" 'BEGIN { printf "relay / least relay: %.2fx\n", r / l }'
awk -v r="$relay_ms" -v c="$fake_ms" 'BEGIN { printf "relay / curl: %.2fx\n", r / c }'
# Where the two processes ran side by side, the relay is near morvek's own time; where they
# took turns on one processor, near the sum of morvek's and the fake's.
awk -v m="$morvek_ticks" -v f="$fake_ticks" -v hz="$(getconf CLK_TCK)" -v n="$rounds" 'BEGIN {
  printf "processor time per relay: morvek %.1f ms; the fake per reply: %.1f ms\n",
    m * 1000 / hz / n, f * 1000 / hz / (4 * n) }'
echo "== Whole process: curl against Stream, same fake, same bytes (medians of $rounds)"
echo "curl:        $(median_ms <"$work/curl-process") ms"
echo "stream_once: $(median_ms <"$work/stream-process") ms"
