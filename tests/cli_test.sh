#!/usr/bin/env bash
# The command-line host: outputs and exit statuses. Usage: cli_test.sh HOST SAMPLES_DIR
set -u
host=$1
a=$2/dashboard-before.png
b=$2/dashboard-after.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

check() {  # check NAME EXPECTED_STATUS EXPECTED_STDOUT_REGEX -- ARGS...
  local name=$1 want_status=$2 want_out=$3
  shift 4
  local out status
  out=$("$host" "$@" 2> "$tmp/stderr")
  status=$?
  if [ "$status" != "$want_status" ] || ! [[ "$out" =~ $want_out ]]; then
    echo "FAIL $name: status $status (want $want_status), stdout '$out', stderr '$(cat "$tmp/stderr")'"
    failed=1
  else
    echo "ok   $name"
  fi
}

check "similarity"             0 '^99\.3113022$' -- similarity "$a" "$b"
check "identical files"        0 '^100$' -- similarity "$a" "$a"
check "threshold met"          0 '^99\.3113022$' -- similarity "$a" "$b" --min-similarity 99
check "threshold missed"       1 '^99\.3113022$' -- similarity "$a" "$b" --min-similarity 99.5
check "stats"                  0 '^\{"identical":false,"similarity":99\.31,"different_pixels":3025,"total_pixels":64000\}$' -- stats "$a" "$b"
check "perceptual"             0 '^87\.5$' -- perceptual "$a" "$b"
check "perceptual threshold"   1 '^87\.5$' -- perceptual "$a" "$b" --min-similarity 90
check "diff"                   0 "^wrote $tmp/d\.png$" -- diff "$a" "$b" "$tmp/d.png"
check "missing file"           2 '^$' -- similarity "$a" "$tmp/missing.png"
check "unknown command"        2 '^$' -- compare "$a" "$b"
check "missing argument"       2 '^$' -- stats "$a"
check "help"                   0 'usage: ovimar' -- --help

"$host" similarity "$a" "$tmp/missing.png" 2> "$tmp/stderr"
if [ "$(cat "$tmp/stderr")" != "ovimar: Failed to load '$tmp/missing.png': Unable to open file" ]; then
  echo "FAIL error text: '$(cat "$tmp/stderr")'"
  failed=1
fi
[ -s "$tmp/d.png" ] || { echo "FAIL diff wrote no file"; failed=1; }
exit $failed
