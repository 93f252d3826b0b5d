#!/usr/bin/env bash
# The report page test: writes a report folder with the fixture program, then
# opens it in headless chromium (page_test.mjs).
#   page_test.sh FIXTURE_PROGRAM OUT_DIR
# Exits 77 (skipped) when node, chromium or puppeteer-core is missing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fixture=$1
out=$2
if ! command -v node >/dev/null 2>&1; then
  echo "SKIPPED: node is not installed (scripts/setup.sh --tests installs it)"
  exit 77
fi
rm -rf "$out"
"$fixture" "$out/report"
exec node "$here/page_test.mjs" "$out/report" "$out/report_page.png"
