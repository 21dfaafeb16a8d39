# Shell functions the scripts of this folder share. Sourced, never run:
#   source "$(dirname "$0")/lib.sh"

# Runs a long step with its output appended to $log, shown (its last lines) only when the step
# fails, which ends the script.
run() {
  if ! "$@" >>"$log" 2>&1; then
    echo "$(basename "$0"): failed: $*" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

# apt-get source PACKAGE into the current folder, through run.
# The deb-src entries are only read by root-owned apt; the unprivileged download sandbox
# cannot write into a root-owned folder, so it is not asked to.
apt_source() {
  local sandbox=()
  [[ $(id -u) -eq 0 ]] && sandbox=(-o APT::Sandbox::User=root)
  run apt-get source "${sandbox[@]}" "$1"
}

# Debian's curl sources in FOLDER, fetched unless already unpacked there; sets curl_dir to them.
# Debian's last two patches rename the library for its GnuTLS and NSS flavours; its own build
# takes them off again for the main flavour, and so do we.
debian_curl_source() {
  local folder=$1 p
  curl_dir=$(find "$folder" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -n 1)
  [[ -n "$curl_dir" ]] && return 0
  (cd "$folder" && apt_source curl)
  curl_dir=$(find "$folder" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -n 1)
  [[ -n "$curl_dir" ]] || { echo "$(basename "$0"): apt-get source curl unpacked nothing" >&2; exit 1; }
  for p in 99_nss.patch 90_gnutls.patch; do
    if [[ -f "$curl_dir/debian/patches/$p" ]] && grep -qx "$p" "$curl_dir/debian/patches/series"; then
      run patch -d "$curl_dir" -R -p1 -i "debian/patches/$p"
    fi
  done
}

# The enabled "deb" entries of this machine's apt sources whose suites include SUITE, as deb822
# stanzas ("Types: deb" first), each followed by an empty line; one-line entries of
# sources.list files become stanzas too. With --and-suffixed, suites named SUITE-something (-updates, -security)
# count too.
# Usage: apt_deb_entries [--and-suffixed] SUITE
apt_deb_entries() {
  local suffixed=0 f
  [[ "$1" == --and-suffixed ]] && { suffixed=1; shift; }
  local want=$1
  (
    shopt -s nullglob
    # deb822 files: one stanza per paragraph.
    for f in /etc/apt/sources.list.d/*.sources; do
      awk -v want="$want" -v suffixed="$suffixed" '
        BEGIN { RS = ""; FS = "\n" }
        {
          types = ""; suites = ""; enabled = "yes"; body = ""
          for (i = 1; i <= NF; i++) {
            line = $i
            if (line ~ /^#/) continue
            key = tolower(line); sub(/:.*/, "", key)
            val = line; sub(/^[^:]*:[ \t]*/, "", val)
            if (key == "types") { types = val; continue }
            if (key == "suites") suites = val
            if (key == "enabled") enabled = tolower(val)
            body = body line "\n"
          }
          if (enabled == "no" || (" " types " ") !~ / deb /) next
          n = split(suites, s, /[ \t]+/); ok = 0
          for (j = 1; j <= n; j++) if (s[j] == want || (suffixed && index(s[j], want "-") == 1)) ok = 1
          if (ok) printf "Types: deb\n%s\n", body
        }' "$f"
    done
    # One-line files: "deb [options] uri suite components...".
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [[ -f "$f" ]] || continue
      awk -v want="$want" -v suffixed="$suffixed" '
        $1 != "deb" { next }
        {
          opts = ""; i = 2
          if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
          uri = $i; suite = $(i + 1); comps = ""
          for (k = i + 2; k <= NF; k++) comps = comps " " $k
          if (suite != want && !(suffixed && index(suite, want "-") == 1)) next
          gsub(/^ *\[|\] *$/, "", opts)
          printf "Types: deb\nURIs: %s\nSuites: %s\nComponents:%s\n", uri, suite, comps
          n = split(opts, o, /[ \t]+/)
          for (k = 1; k <= n; k++) if (o[k] ~ /^signed-by=/) { sub(/^signed-by=/, "", o[k]); printf "Signed-By: %s\n", o[k] }
          printf "\n"
        }' "$f"
    done
  )
}
