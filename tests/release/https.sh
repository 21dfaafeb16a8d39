#!/usr/bin/env bash
# HTTPS from a release file to an Ollama server whose certificate a test authority signed. The
# file must find the system's CA certificates wherever a common distribution keeps them, trust
# the server when they hold that authority, and refuse it otherwise. Each location is laid out
# in a private mount namespace (a bind mount over the real bundle, or an empty /etc holding
# only the bundle), so nothing on this machine changes.
# Usage: https.sh MORVEK FAKE_OLLAMA TLS_FRONT
#   TLS_FRONT is the build's tests/tls/tls-front, which also makes the test authority.
# Needs root or unprivileged user namespaces, the openssl command, and ports 4568, 11434 and
# 11443 of loopback: run it inside `unshare -n` with lo up. Stops only what it started.
set -uo pipefail

usage="usage: https.sh MORVEK FAKE_OLLAMA TLS_FRONT"
morvek=${1:?$usage}
fake_bin=${2:?$usage}
tls_front=${3:?$usage}
if [[ -z ${MORVEK_HTTPS_NAMESPACE:-} ]]; then
  namespace=(--mount --propagation private)
  [[ $(id -u) -ne 0 ]] && namespace=(--user --map-root-user "${namespace[@]}")
  MORVEK_HTTPS_NAMESPACE=1 exec unshare "${namespace[@]}" "$0" "$@"
fi

fake_port=11434
tls_port=11443
server=https://127.0.0.1:$tls_port
prompt="Which port does the console use"
export LC_ALL=C

. "$(dirname "$0")/../support/lib.sh"

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  mountpoint -q /etc && umount /etc
  rm -rf "$work"
}
trap cleanup EXIT

"$tls_front" certificates "$work" || { echo "FAIL: cannot make the test authority"; exit 1; }
ca_hash=$(openssl x509 -hash -noout -in "$work/ca.pem")
"$fake_bin" "$fake_port" >"$work/fake.out" 2>&1 &
pids+=("$!")
"$tls_front" "$tls_port" "$fake_port" "$work" >"$work/front.out" 2>&1 &
pids+=("$!")
wait_until 10 grep -q listening "$work/fake.out" && wait_until 10 grep -q listening "$work/front.out" ||
  { echo "FAIL: the fake or the TLS front did not start: $(cat "$work"/*.out)"; exit 1; }
mkdir "$work/bin"

# Ways to lay out the CA certificates, each undone by the next row.
host_as_is() { :; }
over_host_bundle() { mount --bind "$work/ca.pem" /etc/ssl/certs/ca-certificates.crt; }
only_bundle_at() {  # an /etc holding nothing but the test authority at $1
  mount -t tmpfs tmpfs /etc && mkdir -p "$(dirname "$1")" && cp "$work/ca.pem" "$1"
}
only_folder() {  # an /etc whose certificate folder holds the authority under its hash
  only_bundle_at /etc/ssl/certs/morvek-test-ca.pem && ln -s morvek-test-ca.pem "/etc/ssl/certs/$ca_hash.0"
}
empty_etc() { mount -t tmpfs tmpfs /etc; }
undo() {
  mountpoint -q /etc && umount /etc
  mountpoint -q /etc/ssl/certs/ca-certificates.crt && umount /etc/ssl/certs/ca-certificates.crt
  return 0
}

# row NAME WANT SETUP...: morvek started afresh after SETUP lists the server's models over
# HTTPS (WANT=listed), or reports the failed handshake (WANT=refused).
row() {
  local name=$1 want=$2
  shift 2
  "$@" || { echo "FAIL: $name: cannot lay out the certificates"; failed=$((failed + 1)); undo; return; }
  PATH="$work/bin" "$morvek" >"$work/morvek.out" 2>"$work/morvek.err" &
  local pid=$!
  if wait_until 10 http GET /api/stats >/dev/null 2>&1; then
    http GET "/api/llm/models?host=$server" >"$work/models"
  else
    echo "morvek did not start: $(head -c 300 "$work/morvek.err")" >"$work/models"
  fi
  if [[ $want == listed ]]; then
    check "$name: models listed over HTTPS" "got '$(tail -c 300 "$work/models")'" \
      grep -qF '<option value="mistral:7b">' "$work/models"
  else
    check "$name: server refused" "got '$(tail -c 300 "$work/models")'" \
      grep -qF 'TLS handshake failed' "$work/models"
  fi
  [[ $name == Debian* ]] && prompt_over_https
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  undo
}

prompt_over_https() {
  http GET "/api/llm/select?host=$server&model=m" >/dev/null
  http POST /api/llm/query "prompt=${prompt// /+}" >"$work/answer"
  check "Debian bundle: a prompt answered over HTTPS" "got '$(tail -c 300 "$work/answer")'" \
    grep -qF "Hello from m! You asked: &#34;$prompt&#34;." "$work/answer"
}

row "Debian bundle (/etc/ssl/certs/ca-certificates.crt)" listed over_host_bundle
row "Fedora bundle (/etc/pki/tls/certs/ca-bundle.crt)" listed \
  only_bundle_at /etc/pki/tls/certs/ca-bundle.crt
row "Fedora extracted bundle" listed \
  only_bundle_at /etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem
row "openSUSE bundle (/etc/ssl/ca-bundle.pem)" listed only_bundle_at /etc/ssl/ca-bundle.pem
row "Alpine bundle (/etc/ssl/cert.pem)" listed only_bundle_at /etc/ssl/cert.pem
row "folder /etc/ssl/certs only" listed only_folder
row "system bundle without the test authority" refused host_as_is
row "no certificates at all" refused empty_etc
finish
