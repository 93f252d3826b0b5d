#!/usr/bin/env bash
# Times `ovimar batch` over a generated suite of 1920x1080 PNG screenshot
# pairs (bench/screenshot_suite.cpp), at -j 1 and at all cores, at -j 1
# under --threshold 0.1, against the
# same pairs through the Python binding in one process, against reg-cli
# (npm, run as a black box with its default diff) and against odiff's native
# program (npm, bench/odiff; a black box) run once per pair, writing its
# difference image, through `xargs -P` on as many processes as the batch's
# jobs. Prints pairs per second and speed-ups.
#
#   scripts/bench.sh batch           builds build-bench, then runs this
#   bench/batch_bench.sh BUILD_DIR   a build with ovimar, libovimar and bench/ovimar_screenshot_suite
#
# Settings (environment): PAIRS (200), RUNS (3, each after one warm-up run),
# JOBS (all cores available to the process), CPUS (cores every run is pinned
# to with taskset, e.g. 10-14; JOBS then defaults to their number). Uses
# hyperfine when installed, plain timing otherwise. Everything is written
# under BUILD_DIR/batch-bench.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
pairs=${PAIRS:-200}
runs=${RUNS:-3}
pin=()
if [ -n "${CPUS:-}" ]; then
  pin=(taskset -c "$CPUS")
fi
jobs=${JOBS:-$("${pin[@]}" nproc)}
ovimar=$build/ovimar
library=$build/libovimar.so.1
generator=$build/bench/ovimar_screenshot_suite
regcli=$root/bench/reg-cli/node_modules/.bin/reg-cli
odiff=$root/bench/odiff/node_modules/@odiff/linux-x64/odiff
work=$build/batch-bench
suite=$work/suite

for f in "$ovimar" "$library" "$generator"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "batch_bench: $f not found (build with -DOVIMAR_BUILD_BENCH=ON)" >&2; exit 2; }
done
if ! "$ovimar" batch --help >/dev/null 2>&1; then
  echo "batch_bench: $ovimar has no batch command" >&2
  exit 2
fi

mkdir -p "$work"
if [ "$(cat "$suite/.pairs" 2>/dev/null)" != "$pairs" ]; then
  # The generator replaces a suite it wrote and refuses any other folder.
  "$generator" "$suite" "$pairs"
  echo "$pairs" > "$suite/.pairs"
fi
echo "suite: $pairs pairs of 1920x1080 PNGs, $(du -sh "$suite" | cut -f1); $(nproc) cores available, runs: $runs"
[ ${#pin[@]} -eq 0 ] || echo "every run pinned to cores $CPUS"

# time_it NAME PREPARE COMMAND: mean seconds of RUNS runs into $seconds.
declare -A mean
time_it() {
  local name=$1 prepare=$2 command=$3
  if command -v hyperfine >/dev/null 2>&1; then
    "${pin[@]}" hyperfine --style basic --runs "$runs" --warmup 1 --ignore-failure --prepare "$prepare" \
      --export-json "$work/$name.json" "$command" > "$work/$name.log" 2>&1 ||
      { cat "$work/$name.log"; return 1; }
    mean[$name]=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$work/$name.json")
  else
    local total=0 i start end
    bash -c "$prepare"; "${pin[@]}" bash -c "$command" > /dev/null 2>&1 || true
    for ((i = 0; i < runs; i++)); do
      bash -c "$prepare"
      start=$(date +%s.%N)
      "${pin[@]}" bash -c "$command" > /dev/null 2>&1 || true
      end=$(date +%s.%N)
      total=$(python3 -c "print($total + $end - $start)")
    done
    mean[$name]=$(python3 -c "print($total / $runs)")
  fi
  python3 -c "import sys; s = float(sys.argv[2]); print('%-30s %8.2f s %9.2f pairs/s' % (sys.argv[1], s, int(sys.argv[3]) / s))" \
    "$name" "${mean[$name]}" "$pairs"
}

q() { printf '%q' "$1"; }
E=$(q "$suite/expected")
A=$(q "$suite/actual")
R=$(q "$work/report")
time_it "ovimar batch -j 1" "rm -rf $R" "$(q "$ovimar") batch $E $A --report $R --max-diff-pixels 0 --quiet -j 1"
time_it "ovimar batch -j $jobs" "rm -rf $R" "$(q "$ovimar") batch $E $A --report $R --max-diff-pixels 0 --quiet -j $jobs"
time_it "ovimar batch -j 1 -t 0.1" "rm -rf $R" \
  "$(q "$ovimar") batch $E $A --report $R --max-diff-pixels 0 --threshold 0.1 --quiet -j 1"
D=$(q "$work/python-diff")
py="OVIMAR_LIBRARY=$(q "$library") PYTHONPATH=$(q "$root/python") python3 $(q "$root/bench/batch_python.py")"
time_it "python binding, 1 process" "rm -rf $D" "$py $E $A $D"
# The same numbers as the batch report: the similarity exact, not to two decimals.
time_it "python, exact similarity" "rm -rf $D" "$py --exact-similarity $E $A $D"
if [ -x "$regcli" ]; then
  G=$(q "$work/reg")
  # reg-cli's own default is 4 processes (-C 4); it also runs at 1 and at all cores.
  time_it "reg-cli (default, -C 4)" "rm -rf $G" \
    "cd $(q "$work") && $(q "$regcli") $A $E $G/diff -R $G/index.html -J $G/reg.json -I"
  time_it "reg-cli -C 1" "rm -rf $G" \
    "cd $(q "$work") && $(q "$regcli") $A $E $G/diff -R $G/index.html -J $G/reg.json -I -C 1"
  time_it "reg-cli -C $jobs" "rm -rf $G" \
    "cd $(q "$work") && $(q "$regcli") $A $E $G/diff -R $G/index.html -J $G/reg.json -I -C $jobs"
else
  echo "reg-cli: not installed (scripts/setup.sh --bench installs it into bench/reg-cli)"
fi
if [ -x "$odiff" ]; then
  # One odiff process per pair, its difference image beside the others
  # (odiff exits 22 for a pair that differs; xargs then exits 123).
  O=$work/odiff
  (cd "$suite/expected" && find . -name '*.png' | sort) | sed 's|^\./||' |
    awk -v e="$suite/expected" -v a="$suite/actual" -v o="$O" '{ d = $0; gsub("/", "_", d); print e "/" $0, a "/" $0, o "/" d }' \
    > "$work/odiff-pairs.txt"
  time_it "odiff, xargs -P $jobs" "rm -rf $(q "$O") && mkdir -p $(q "$O")" \
    "xargs -P $jobs -n 3 $(q "$odiff") < $(q "$work/odiff-pairs.txt") > /dev/null || [ \$? -eq 123 ]"
  flagged=$(ls "$O" | wc -l)
  echo "odiff wrote $flagged difference images (one for each pair it found different)"
else
  echo "odiff: not installed (scripts/setup.sh --bench installs it into bench/odiff)"
fi

ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }
one=${mean["ovimar batch -j 1"]}
all=${mean["ovimar batch -j $jobs"]}
echo
echo "speed-up of -j $jobs over -j 1: $(ratio "$one" "$all")x on $jobs jobs (goal: at least $(python3 -c "print(round(0.7 * $jobs, 1))")x)"
echo "-j 1 with --threshold 0.1 against -j 1 without: $(ratio "${mean["ovimar batch -j 1 -t 0.1"]}" "$one") of its time (goal: at most 1.2)"
echo "-j 1 against the Python binding: $(ratio "${mean["python binding, 1 process"]}" "$one")x as fast (goal: at least 1x)"
echo "-j 1 against Python with the exact similarity: $(ratio "${mean["python, exact similarity"]}" "$one")x as fast"
if [ -n "${mean["reg-cli (default, -C 4)"]:-}" ]; then
  echo "-j $jobs against reg-cli at its default: $(ratio "${mean["reg-cli (default, -C 4)"]}" "$all")x as fast"
  echo "-j $jobs against reg-cli -C $jobs: $(ratio "${mean["reg-cli -C $jobs"]}" "$all")x as fast"
  echo "-j 1 against reg-cli -C 1: $(ratio "${mean["reg-cli -C 1"]}" "$one")x as fast"
fi
if [ -n "${mean["odiff, xargs -P $jobs"]:-}" ]; then
  echo "ovimar batch -j $jobs / odiff through xargs -P $jobs: $(ratio "$all" "${mean["odiff, xargs -P $jobs"]}") of its wall time"
fi
