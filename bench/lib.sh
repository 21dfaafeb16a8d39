# Sourced by the bench scripts: a scratch folder and the processes they start, both let go on
# exit, and morvek started on its port with no browser opened.

work=$(mktemp -d)
pids=()  # started in the background, ended on exit
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# cpu_ticks PID...: the processor time, user and system, that the processes have spent so far,
# in clock ticks.
cpu_ticks() {
  local p total=0
  for p in "$@"; do total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done
  echo "$total"
}

# wait_answers URL: until it answers.
wait_answers() { until curl -s -o /dev/null "$1"; do sleep 0.05; done; }

# start_morvek BINARY: in the background with an empty PATH folder (no browser is opened),
# as morvek_pid, until "/" answers.
start_morvek() {
  mkdir -p "$work/bin"
  PATH="$work/bin" "$1" >/dev/null 2>&1 &
  morvek_pid=$!
  pids+=("$morvek_pid")
  wait_answers "http://127.0.0.1:4568/"
}
