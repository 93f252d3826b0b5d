#!/usr/bin/env bash
# Whole processes, timed from start to exit: the `ovimar` host's compare
# (also under --threshold 0.1), stats and diff, pixelmatch 5.3 with pngjs in
# Node (bench/pixelmatch_run.js, what jest-image-snapshot runs; also timed
# inside one Node process), a program making exactly one library call
# (bench/one_call.c), odiff's native program (npm, bench/odiff; run as a
# black box: counting at its default threshold, at 0 (the exact rule's
# work) and at 0.1 with anti-aliasing, and writing its difference image), and stb's
# decode floor as a program (bench/stb_floor.cpp: both files decoded by the
# reference stb build, every buffer from the C library). Workloads
# (bench/process_workloads.cpp): 1920x1080 PNG screenshots with a small
# change, a 4000x3000 PNG photo against its q75 JPEG, two unrelated
# 4000x3000 PNG photos, a 4000x3000 progressive JPEG against its baseline
# q75 re-encode.
#
# Every process is fresh. Each round runs every command of a workload once,
# in an order shuffled anew each round (a fixed seed), so that no command
# always follows a heavy one; hyperfine (no shell, one run per command)
# times each round. Printed per command: median, p90 (nearest rank) and
# maximum milliseconds over the rounds, and ratios of medians taken in the
# same run: ovimar against odiff, and against stb's floor.
#
#   scripts/bench.sh process [ROUNDS [WORKLOAD]]   builds build-bench, then runs this
#   bench/process_bench.sh BUILD_DIR [ROUNDS [WORKLOAD]]
#
# ROUNDS defaults to 30; WORKLOAD (screenshot, photo-q75, photo-pair or jpeg-pair)
# picks one. Settings (environment): CPUS, the cores every process is
# pinned to with taskset (default: the last 5 cores available). Everything is
# written under BUILD_DIR/process-bench.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-bench}" && pwd)
rounds=${2:-30}
only=${3:-}
ovimar=$build/ovimar
one_call=$build/bench/ovimar_one_call
floor=$build/bench/ovimar_stb_floor
generator=$build/bench/ovimar_process_workloads
odiff=$root/bench/odiff/node_modules/@odiff/linux-x64/odiff
work=$build/process-bench
pairs=$work/pairs

for f in "$ovimar" "$one_call" "$floor" "$generator"; do
  [ -x "$f" ] || { echo "process_bench: $f not found (build with -DOVIMAR_BUILD_BENCH=ON)" >&2; exit 2; }
done
command -v hyperfine > /dev/null 2>&1 ||
  { echo "process_bench: needs hyperfine (scripts/setup.sh --bench installs it)" >&2; exit 2; }
if [ -z "${CPUS:-}" ]; then
  # The last 5 (or fewer) of the cores this process may run on.
  CPUS=$(python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(",".join(map(str, c[-5:])))')
fi
if [ ! -x "$odiff" ]; then
  echo "process_bench: odiff not installed (scripts/setup.sh --bench installs it into bench/odiff); its rows are left out"
  odiff=""
fi

mkdir -p "$work/rounds"
if [ ! -f "$pairs/.done" ]; then
  rm -rf "$pairs"
  mkdir -p "$pairs"
  "$generator" "$pairs"
  touch "$pairs/.done"
fi

echo "fresh processes pinned to cores $CPUS (taskset), $rounds rounds, commands shuffled in each round;"
echo "$(nproc) cores available, load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
node=$(command -v node || true)
pixelmatch=$root/bench/pixelmatch_run.js
if [ -z "$node" ] || [ ! -d "$root/tests/pixelmatch/node_modules/pixelmatch" ]; then
  echo "process_bench: pixelmatch not installed (scripts/setup.sh --tests installs it); its row is left out"
  node=""
fi
exec python3 - "$work" "$pairs" "$rounds" "$only" "$CPUS" "$ovimar" "$one_call" "$floor" "$odiff" "$node" "$pixelmatch" << 'EOF'
import json, os, random, subprocess, sys

work, pairs, rounds, only, cpus, ovimar, one_call, floor, odiff, node, pixelmatch = sys.argv[1:]
rounds = int(rounds)
workloads = [
    ("screenshot", "1920x1080 PNG screenshots, small change", "png", "png"),
    ("photo-q75", "4000x3000 PNG photo vs its q75 JPEG", "png", "jpg"),
    ("photo-pair", "two unrelated 4000x3000 PNG photos", "png", "png"),
    ("jpeg-pair", "4000x3000 progressive 4:2:2 JPEG vs its baseline q75 re-encode", "jpg", "jpg"),
]


def commands(a, b, ext):
    out = os.path.join(work, "out")
    rows = [
        ("ovimar compare", [ovimar, "compare", a, b]),
        ("ovimar compare -t 0.1", [ovimar, "compare", a, b, "--threshold", "0.1", "--antialiasing", "ignore"]),
        ("ovimar stats", [ovimar, "stats", a, b]),
        ("ovimar diff", [ovimar, "diff", a, b, out + "-ovimar.png"]),
        ("one call: stats", [one_call, "stats", a, b]),
        ("one call: similarity", [one_call, "similarity", a, b]),
        ("one call: perceptual", [one_call, "perceptual", a, b]),
        ("one call: diff", [one_call, "diff", a, b, out + "-call.png"]),
        ("stb decode floor", [floor, a, b]),
    ]
    if odiff:
        rows += [("odiff count", [odiff, a, b]), ("odiff diff", [odiff, a, b, out + "-odiff.png"]),
                 ("odiff count -t 0", [odiff, a, b, "--threshold", "0"]),
                 ("odiff count -t 0.1 aa", [odiff, a, b, "--threshold", "0.1", "--antialiasing"])]
    if node and ext == "png":
        rows += [("pixelmatch 5.3 node", [node, pixelmatch, a, b, "0.1"])]
    return rows


def quoted(argv):
    return " ".join("'" + x.replace("'", "'\\''") + "'" for x in argv)


def median(v):
    v = sorted(v)
    return v[len(v) // 2]


def p90(v):  # nearest rank
    v = sorted(v)
    return v[(len(v) * 9 + 9) // 10 - 1]


shuffle = random.Random(20)
for key, title, ext_a, ext_b in workloads:
    if only and only != key:
        continue
    a, b = os.path.join(pairs, key + "-a." + ext_a), os.path.join(pairs, key + "-b." + ext_b)
    rows = commands(a, b, "png" if ext_a == ext_b == "png" else "jpg")
    times = {name: [] for name, _ in rows}
    for r in range(rounds):
        order = rows[:]
        shuffle.shuffle(order)
        report = os.path.join(work, "rounds", "%s-%d.json" % (key, r))
        argv = ["taskset", "-c", cpus, "hyperfine", "-N", "--runs", "1", "--ignore-failure", "--style", "none",
                "--export-json", report]
        for name, command in order:
            argv += ["-n", name, quoted(command)]
        for attempt in range(3):  # a round hyperfine could not time is run again
            run = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if run.returncode == 0:
                break
            print("hyperfine failed, round %d again: %s" % (r + 1, run.stderr.strip().splitlines()[-1:]),
                  file=sys.stderr)
        else:
            sys.exit("process_bench: hyperfine failed three times:\n" + run.stderr)
        for result in json.load(open(report))["results"]:
            times[result["command"]].append(result["times"][0] * 1e3)
    print("\n%s (%s, %s)" % (title, os.path.basename(a), os.path.basename(b)))
    print("%-24s %9s %9s %9s" % ("process", "median", "p90", "max"))
    for name, _ in rows:
        v = times[name]
        print("%-24s %9.1f %9.1f %9.1f" % (name, median(v), p90(v), max(v)))
    m = {name: median(v) for name, v in times.items()}
    ratios = [("ovimar stats / stb decode floor", "ovimar stats", "stb decode floor"),
              ("one call: stats / stb decode floor", "one call: stats", "stb decode floor"),
              ("one call: similarity / stb decode floor", "one call: similarity", "stb decode floor"),
              ("one call: perceptual / stb decode floor", "one call: perceptual", "stb decode floor")]
    ratios = [("ovimar compare / ovimar stats", "ovimar compare", "ovimar stats")] + ratios
    if node and "pixelmatch 5.3 node" in m:
        ratios.append(("ovimar compare -t 0.1 / pixelmatch 5.3 node", "ovimar compare -t 0.1", "pixelmatch 5.3 node"))
        inproc = subprocess.run(["taskset", "-c", cpus, node, pixelmatch, a, b, "0.1", "--repeat", "15"],
                                capture_output=True, text=True).stdout.strip()
        print("pixelmatch 5.3 with pngjs inside one Node process: " + inproc)
    if odiff:
        ratios = [("ovimar stats / odiff count -t 0", "ovimar stats", "odiff count -t 0"),
                  ("ovimar compare / odiff count -t 0", "ovimar compare", "odiff count -t 0"),
                  ("ovimar compare -t 0.1 / odiff count -t 0.1 aa", "ovimar compare -t 0.1", "odiff count -t 0.1 aa"),
                  ("ovimar stats / odiff count", "ovimar stats", "odiff count"),
                  ("ovimar compare / odiff count", "ovimar compare", "odiff count"),
                  ("ovimar diff / odiff diff", "ovimar diff", "odiff diff"),
                  ("one call: diff / odiff diff", "one call: diff", "odiff diff")] + ratios
    print("ratios of medians: " + "; ".join("%s %.2f" % (label, m[x] / m[y]) for label, x, y in ratios))
    sys.stdout.flush()
EOF
