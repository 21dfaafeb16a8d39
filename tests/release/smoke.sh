#!/usr/bin/env bash
# What a user of a release file sees first, on a machine that has nothing but the file: the
# start-up line, the start page, and a prompt answered by an Ollama server (the fake). Needs
# only bash, coreutils and grep, so it runs inside a fresh minimal root; HTTP goes through
# bash's /dev/tcp.
# Usage: smoke.sh MORVEK FAKE_OLLAMA [FAKE_PORT]
#   MORVEK       the binary under test (e.g. dist/morvek-linux-x86_64)
#   FAKE_OLLAMA  a fake-ollama program that runs there too (the release build's is static)
#   FAKE_PORT    the fake's port on 127.0.0.1 (default 11434)
# Uses port 4568, morvek's own: run it where nothing else does, e.g. inside `unshare -n` with
# lo up. Stops only what it started.
set -uo pipefail

morvek=${1:?usage: smoke.sh MORVEK FAKE_OLLAMA [FAKE_PORT]}
fake_bin=${2:?usage: smoke.sh MORVEK FAKE_OLLAMA [FAKE_PORT]}
fake_port=${3:-11434}
prompt="Which port does the console use"
export LC_ALL=C  # ${#body} counts bytes

. "$(dirname "$0")/../support/lib.sh"
status_of() { head -n 1 "$1" | cut -d ' ' -f 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

for f in "$morvek" "$fake_bin"; do
  [[ -x $f ]] || { echo "FAIL: $f is not an executable file"; failed=1; finish; }
done
if (exec 3<>/dev/tcp/127.0.0.1/4568) 2>/dev/null; then
  echo "FAIL: port 4568 is already taken"
  failed=1
  finish
fi

"$fake_bin" "$fake_port" >"$work/fake.out" 2>"$work/fake.err" &
pids+=("$!")
check "the fake Ollama listens on $fake_port" "$(head -c 300 "$work/fake.err")" \
  wait_until 10 grep -q '^fake-ollama listening on ' "$work/fake.out"

# An empty PATH folder: no browser to open, as on a server.
mkdir "$work/bin"
PATH="$work/bin" "$morvek" >"$work/morvek.out" 2>"$work/morvek.err" &
pids+=("$!")
wait_until 10 grep -q . "$work/morvek.out"
check "start-up line is 'Listening on :4568'" \
  "got '$(head -n 1 "$work/morvek.out")'; stderr: $(head -c 300 "$work/morvek.err")" \
  test "$(head -n 1 "$work/morvek.out")" = "Listening on :4568"
wait_until 10 http GET / >"$work/page" 2>/dev/null
check "/ answers 200 with the start page" "status '$(status_of "$work/page")'" \
  bash -c "[[ \$(head -n 1 '$work/page') == 'HTTP/1.1 200 OK'* ]] && grep -q '<title>morvek' '$work/page'"

http GET "/api/llm/select?host=http://127.0.0.1:$fake_port&model=m" >"$work/select"
check "select points morvek at the fake (303)" "status '$(status_of "$work/select")'" \
  test "$(status_of "$work/select")" = 303

http POST /api/llm/query "prompt=${prompt// /+}" >"$work/answer"
check "a prompt returns the fake's answer" "got '$(tail -c 300 "$work/answer")'" \
  grep -qF "Hello from m! You asked: &#34;$prompt&#34;." "$work/answer"
finish
