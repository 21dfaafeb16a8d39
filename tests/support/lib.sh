# The shell harness of the scripts that check a program from outside (tests/release,
# tests/windows): named checks counted into one verdict, waits with a deadline, and one HTTP
# request through bash's /dev/tcp. Sourced; needs only bash, coreutils and grep.

passed=0
failed=0
check() {  # check NAME DETAIL-ON-FAILURE COMMAND...
  local name=$1 detail=$2
  shift 2
  if "$@"; then
    echo "PASS: $name"
    passed=$((passed + 1))
  else
    echo "FAIL: $name${detail:+ ($detail)}"
    failed=$((failed + 1))
  fi
}
# Prints the tally and ends the script: status 0 only when no check failed.
finish() {
  echo "$passed passed, $failed failed"
  [[ $failed -eq 0 ]]
  exit
}
wait_until() {  # wait_until SECONDS COMMAND...: tries every 0.1 s; false at the deadline
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
# One request to morvek on 127.0.0.1:4568 with "Connection: close"; prints the whole answer,
# head and body. ${#body} counts bytes under LC_ALL=C.
http() {  # http METHOD TARGET [FORM-BODY]
  local method=$1 target=$2 body=${3-}
  exec 3<>/dev/tcp/127.0.0.1/4568 || return 1
  {
    printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1:4568\r\nConnection: close\r\n' "$method" "$target"
    if [[ $method == POST ]]; then
      printf 'Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n' "${#body}"
    fi
    printf '\r\n%s' "$body"
  } >&3
  cat <&3
  exec 3<&-
}
