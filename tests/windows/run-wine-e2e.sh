#!/usr/bin/env bash
# Runs morvek.exe under Wine against the Linux fake Ollama on loopback and checks, from the
# Linux side, what a user sees first: the start-up line, the start page, a prompt with its
# answer, the history, and the browser launch reaching the host's xdg-open; all with a proxy
# named in the environment, which morvek must not use.
# Usage: run-wine-e2e.sh [MORVEK_EXE] [FAKE_OLLAMA]
# Uses port 4568 (morvek's fixed port) in a network of its own (tests/support/in-private-network),
# so a morvek running on the machine does not stand in its way; where the system allows no such
# network, the port must be free.
# Stops only what it started: morvek.exe, the fake, and the wineserver if none was running.
set -uo pipefail
if [[ -z ${MORVEK_PRIVATE_NETWORK:-} ]]; then
  exec "$(dirname "$0")/../support/in-private-network" "$0" "$@"
fi

repo=$(cd "$(dirname "$0")/../.." && pwd)
exe=${1:-$repo/build-windows/morvek.exe}
fake_bin=${2:-$repo/build/tools/fake-ollama/fake-ollama}
page=http://127.0.0.1:4568
prompt="Which port does the console use"

export WINEPREFIX=$repo/build-windows/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES=mscoree,mshtml=

. "$(dirname "$0")/../support/lib.sh"

for f in "$exe" "$fake_bin"; do
  if [[ ! -x $f && ! -f $f ]]; then
    echo "FAIL: missing $f"
    failed=1
    finish
  fi
done
if (exec 3<>/dev/tcp/127.0.0.1/4568) 2>/dev/null; then
  echo "FAIL: port 4568 is already taken; stop whatever listens there"
  failed=1
  finish
fi

work=$(mktemp -d)
fake_pid=
proxy_pid=
morvek_pid=
own_wineserver=
cleanup() {
  [[ -n $morvek_pid ]] && kill "$morvek_pid" 2>/dev/null && wait "$morvek_pid" 2>/dev/null
  [[ -n $fake_pid ]] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null
  [[ -n $proxy_pid ]] && kill "$proxy_pid" 2>/dev/null && wait "$proxy_pid" 2>/dev/null
  # Also takes down what Wine started for the launch (winebrowser and the like).
  [[ -n $own_wineserver ]] && wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# One wineserver for the whole run, unless the caller already keeps one up for this prefix:
# `wineserver -p` refuses to start a second one. Wine opens every socket in the wineserver, so in
# a network of its own the run needs a wineserver started in it: one kept up outside would open
# morvek's port on the machine's network.
[[ -f $WINEPREFIX/system.reg ]] || wine wineboot -i 2>/dev/null
if wineserver -p60 2>/dev/null; then
  own_wineserver=1
elif [[ $MORVEK_PRIVATE_NETWORK == 1 ]]; then
  echo "FAIL: a wineserver for $WINEPREFIX runs outside this run's network; stop it first" \
    "(WINEPREFIX=$WINEPREFIX wineserver -k)"
  failed=1
  finish
fi

# The browser opener Wine hands the page address to: it records its arguments.
mkdir "$work/bin"
cat >"$work/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$@" >"$work/opened.tmp" && /bin/mv "$work/opened.tmp" "$work/opened"
EOF
chmod +x "$work/bin/xdg-open"

"$fake_bin" 0 >"$work/fake.out" 2>"$work/fake.err" &
fake_pid=$!
wait_until 10 grep -q "listening on" "$work/fake.out"
fake_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/fake.out")
if [[ -z $fake_port ]]; then
  echo "FAIL: fake Ollama did not start: $(cat "$work/fake.err")"
  failed=1
  finish
fi

# A proxy that only records who comes, named in every variable a proxy is taken from, as a
# company shell sets them: morvek must reach the fake directly all the same.
perl -MIO::Socket::INET -e '
  $| = 1;
  my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 8)
    or die "$!\n";
  print "port ", $s->sockport, "\n";
  while (my $c = $s->accept) { print "connection\n"; close $c }
' >"$work/proxy.out" 2>"$work/proxy.err" &
proxy_pid=$!
wait_until 10 grep -q "^port " "$work/proxy.out"
proxy=http://127.0.0.1:$(sed -n 's/^port //p' "$work/proxy.out")
proxies=()
for name in http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY; do
  proxies+=("$name=$proxy")
done

started=$(date +%s%N)
# Only the Unix PATH of the `wine` command decides which xdg-open Wine's browser hand-off finds;
# it holds nothing but the stub, so no real browser can start.
wine=$(command -v wine)
env "${proxies[@]}" PATH="$work/bin" "$wine" "$exe" >"$work/morvek.out" 2>"$work/morvek.err" &
morvek_pid=$!

# The console opens its stdout in text mode: lines end in \r\n.
wait_until 30 grep -q . "$work/morvek.out"
line=$(head -n 1 "$work/morvek.out" | tr -d '\r')
echo "start-up line after $((($(date +%s%N) - started) / 1000000)) ms"
check "start-up line is 'Listening on :4568'" "got '$line'; stderr: $(head -c 300 "$work/morvek.err")" \
  test "$line" = "Listening on :4568"

status=$(curl -s -o "$work/page" -w '%{http_code}' "$page/")
check "/ answers 200 with the start page" "status $status" \
  bash -c "[[ $status == 200 ]] && grep -q '<title>morvek' '$work/page'"

status=$(curl -s -o /dev/null -w '%{http_code}' \
  "$page/api/llm/select?host=http://127.0.0.1:$fake_port&model=m")
check "select points morvek at the fake (303)" "status $status" test "$status" = 303

# The fake answers every prompt with an echo of it, word by word.
answer="Hello from m! You asked: &#34;$prompt&#34;. I am a stand-in model, so this is all I can say, but every word of it arrived in its own piece."
curl -s -o "$work/answer" --data-urlencode "prompt=$prompt" "$page/api/llm/query"
check "a prompt returns the fake's answer in its wrapping <pre>" "got '$(head -c 300 "$work/answer")'" \
  grep -qF "<pre style=\"white-space:pre-wrap;\">$answer</pre>" "$work/answer"

curl -s -o "$work/history" "$page/api/llm/history"
check "the history lists the prompt and its answer" "got '$(head -c 300 "$work/history")'" \
  bash -c "grep -qF '>$prompt</pre>' '$work/history' && grep -qF '$answer' '$work/history'"

check "no request went to the proxy of the environment" "$(grep -c connection "$work/proxy.out") connections" \
  bash -c "! grep -q connection '$work/proxy.out'"

# Wine's shell may end the address with a slash of its own; nothing else may differ.
wait_until 20 test -f "$work/opened"
opened=$(cat "$work/opened" 2>/dev/null)
case $opened in
  "$page") echo "xdg-open got $opened (as sent)" ;;
  "$page/") echo "xdg-open got $opened (Wine added the trailing slash)" ;;
esac
check "the browser launch reached xdg-open with $page" "got '${opened:-nothing}'" \
  bash -c "[[ '$opened' == '$page' || '$opened' == '$page/' ]]"

finish
