#!/usr/bin/env bash
# The history of a long run, viewed: ENTRIES (default 20,000) prompts of 1 kB with answers of
# 8 kB stored through morvek's own routes from a fake Ollama on 11434, then one view, 8 views
# at once and a prompt beside them (bench/history_views.cpp says what each figure is).
# Usage: bench/history_views.sh [build dir, default build-bench]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVEK_BENCH=ON >/dev/null
cmake --build "$build" --target morvek history_views >/dev/null

source "$repo/bench/lib.sh"
start_morvek "$build/morvek"
echo "== a history of ${ENTRIES:-20000} entries, viewed"
"$build/bench/history_views" "$morvek_pid" "${ENTRIES:-20000}"
