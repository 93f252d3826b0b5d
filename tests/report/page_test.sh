#!/usr/bin/env bash
# The report page test: a report folder written by the fixture program, or
# by `ovimar batch` over the fixture's two trees (with the generated
# pixels/grid.png of make_pixels.mjs), opened in headless chromium
# (page_test.mjs); screenshots and the benchmark land in OUT_DIR.
#   page_test.sh FIXTURE_PROGRAM OUT_DIR [OVIMAR]
# Exits 77 (skipped) when node, chromium or puppeteer-core is missing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fixture=$1
out=$2
ovimar=${3:-}
if ! command -v node >/dev/null 2>&1; then
  echo "SKIPPED: node is not installed (scripts/setup.sh --tests installs it)"
  exit 77
fi
rm -rf "$out"
if [ -n "$ovimar" ]; then
  "$fixture" --trees "$out/trees"
  node "$here/make_pixels.mjs" "$out/trees"
  status=0
  "$ovimar" batch "$out/trees/expected" "$out/trees/actual" --report "$out/report" \
    --perceptual --fail-on-size-change --fail-on-missing --quiet 2> "$out/batch.log" || status=$?
  if [ $status -ne 1 ]; then
    cat "$out/batch.log"
    echo "ovimar batch exited with $status; the suite has failures, so 1 was expected"
    exit 1
  fi
else
  "$fixture" "$out/report"
  # The fixture's report has accepted items, regions and masks: the page must show them.
  exec node "$here/page_test.mjs" --marks "$out/report" "$out"
fi
exec node "$here/page_test.mjs" "$out/report" "$out" --approve "$ovimar" "$out/trees"
