#!/usr/bin/env bash
# Remakes the wizard's screenshots in docs/screenshots/: builds the screenshot
# walker, runs it under Xvfb on a sample table and saves one picture per page.
#   bash scripts/screenshots.sh [sample.dbf]
# SCREENSHOTS_BUILD_DIR names the build folder (default build-screenshots).
# Without an argument the sample is the Census places table of the shared
# fixtures. The walker copies the sample into a scratch folder and works there.
# With the shared fixtures it also walks a run of several tables: the sample
# and a small table whose header marks Windows-1251.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${SCREENSHOTS_BUILD_DIR:-build-screenshots}
cmake -S . -B "$build" -DVARNHOLT_WIZARD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target wizard_screenshots -j"$(nproc)" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

sample=${1:-}
shared=${VARNHOLT_SHARED_DIR:-../shared}
if [ -z "$sample" ] && [ -f "$shared/fixtures/dbf/dbfdatareader/tl_2019_01_place.dbf" ]; then
  sample="$shared/fixtures/dbf/dbfdatareader/tl_2019_01_place.dbf"
fi
if [ -z "$sample" ]; then
  echo "no sample table given and no shared fixtures found" >&2
  exit 1
fi

second=()
if [ -f "$shared/fixtures/dbf/infused-dbf/cp1251.dbf" ]; then
  second=("$shared/fixtures/dbf/infused-dbf/cp1251.dbf")
fi

mkdir -p docs/screenshots
# A fixed screen and font setup, so that the pictures change only when the wizard does.
xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -dpi 96" \
  env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1 \
  "$build/tests/gui/wizard_screenshots" docs/screenshots "$sample" "$scratch" "${second[@]}"
ls -1 docs/screenshots
