#!/usr/bin/env bash
# Builds the stream benchmark and times the same 200,000-piece reply two ways,
# from the same fake Ollama, on this machine, in one run:
#   1. Google Benchmark: OllamaClient::Stream in process (pieces/s, MB/s);
#   2. one whole process each: `stream_once` beside `curl -s -o /dev/null`.
# Usage: bench/run.sh [build dir, default build-bench]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
runs=${RUNS:-50}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVEK_TESTS=OFF \
  -DMORVEK_BENCH=ON >/dev/null
cmake --build "$build" --target stream_bench stream_once >/dev/null
bench=$build/bench/stream_bench

echo "== Stream in process"
"$bench" --benchmark_counters_tabular=true

coproc FAKE { exec "$bench" --serve; }
fake_pid=$FAKE_PID
trap 'kill "$fake_pid" 2>/dev/null || true' EXIT
read -r url <&"${FAKE[0]}"
request='{"model":"bench","prompt":"bench","stream":true}'
curl_cmd="curl -s -o /dev/null -H 'Content-Type: application/json' --data-binary '$request' $url/api/generate"
stream_cmd="$build/bench/stream_once $url"

echo "== Whole process: curl against Stream, same fake, same bytes"
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 3 --runs "$runs" -N -n curl "$curl_cmd" -n Stream "$stream_cmd"
else
  for name in curl Stream; do
    cmd=$([ "$name" = curl ] && echo "$curl_cmd" || echo "$stream_cmd")
    start=$(date +%s%N)
    for _ in $(seq "$runs"); do eval "$cmd" >/dev/null; done
    end=$(date +%s%N)
    echo "$name: $(( (end - start) / runs / 1000000 )) ms per run (mean of $runs)"
  done
fi
