"""The batch benchmark's baseline: the same pairs through the Python binding,
one process, one pair after another, as a user's own script would do it:
the statistics of each pair, and the difference image of each pair that has
differing pixels. With --exact-similarity it also asks for the similarity
(the statistics give it to two decimals) of each pair that is not identical,
as the batch report records it.

    OVIMAR_LIBRARY=build/libovimar.so.1 PYTHONPATH=python \
        python3 bench/batch_python.py [--exact-similarity] EXPECTED_DIR ACTUAL_DIR DIFF_DIR
"""

import os
import sys
import time

import ovimar


def pairs(expected, actual):
    for top, dirs, files in os.walk(expected):
        dirs.sort()
        for name in sorted(files):
            if name.lower().endswith(".png"):
                rel = os.path.relpath(os.path.join(top, name), expected)
                if os.path.exists(os.path.join(actual, rel)):
                    yield rel


def main():
    args = sys.argv[1:]
    exact = bool(args) and args[0] == "--exact-similarity"
    if exact:
        args = args[1:]
    if len(args) != 3:
        sys.exit("usage: batch_python.py [--exact-similarity] EXPECTED_DIR ACTUAL_DIR DIFF_DIR")
    expected, actual, diff_dir = args
    todo = list(pairs(expected, actual))
    start = time.perf_counter()
    changed = 0
    for rel in todo:
        e, a = os.path.join(expected, rel), os.path.join(actual, rel)
        stats = ovimar.stats(e, a)
        if exact and not stats["identical"]:
            stats["similarity"] = ovimar.similarity(e, a)
        if stats["different_pixels"] > 0:
            changed += 1
            out = os.path.join(diff_dir, rel + ".png")
            os.makedirs(os.path.dirname(out), exist_ok=True)
            ovimar.diff(e, a, out)
    seconds = time.perf_counter() - start
    print("python: %d pairs (%d changed) in %.2f s: %.2f pairs/s" % (len(todo), changed, seconds, len(todo) / seconds))


if __name__ == "__main__":
    main()
