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

# start_morvek COMMAND...: morvek (the command, such as its binary, or taskset running it) in the
# background with an empty PATH folder (no browser is opened), as morvek_pid, until "/" answers.
start_morvek() {
  mkdir -p "$work/bin"
  PATH="$work/bin" "$@" >/dev/null 2>&1 &
  morvek_pid=$!
  pids+=("$morvek_pid")
  wait_answers "http://127.0.0.1:4568/"
}

# stop_morvek: ends the morvek that start_morvek started, so that the next one has the port.
stop_morvek() {
  kill "$morvek_pid" 2>/dev/null || true
  wait "$morvek_pid" 2>/dev/null || true
}

# kib PID FIELD: a size of /proc/PID/status in KiB, such as VmRSS or VmHWM (the peak).
kib() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }

# print_memory IDLE_KIB: morvek's peak resident size (VmHWM) over IDLE_KIB, its resident size
# when idle.
print_memory() {
  local peak
  peak=$(kib "$morvek_pid" VmHWM)
  echo "morvek resident: $1 KiB idle, peak $peak KiB: $(((peak - $1) / 1024)) MiB above idle"
}
