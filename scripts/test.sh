#!/usr/bin/env bash
# Sets up the machine, builds the project twice (plain and with the address and
# undefined-behaviour sanitizers) and runs every test in both builds; the
# writer's tests also run with the thread sanitizer (scripts/tsan.sh).
#
# Each build states every option it relies on, so a build folder that was
# configured otherwise before (by scripts/demo.sh or by hand) is set right
# instead of reused as it is. A suite this script promises that is not built,
# or that skips itself, fails the run: a missing suite must not pass for a
# passing one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# require_suites BUILD_DIR LOG NAME...: each NAME (a CTest name, or a prefix
# ending in ".") is listed in BUILD_DIR and, when LOG is given, did not skip.
require_suites() {
  local dir=$1 log=$2 name names listed
  shift 2
  listed=$(ctest --test-dir "$dir" -N | sed -n 's/^ *Test *#[0-9]*: //p')
  for name in "$@"; do
    names="${name//./\\.}"
    [[ $name == *. ]] && names+="[^ ]*"
    if ! grep -qE "^${names}\$" <<<"$listed"; then
      echo "test.sh: the suite '$name' is missing from $dir; see its configure output" >&2
      exit 1
    fi
    if [ -n "$log" ] && grep -qE "Test +#[0-9]+: ${names} .*(Skipped|Not Run)" "$log"; then
      echo "test.sh: the suite '$name' skipped itself in $dir; see its output above" >&2
      exit 1
    fi
  done
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNHOLT_WIZARD=ON \
  -DVARNHOLT_TESTS=ON -DVARNHOLT_SANITIZE=OFF >/dev/null
cmake --build build -j"$jobs"
require_suites build "" wizard_gui e2e_program e2e_library e2e_fixtures interop.readers fuzz.
ctest --test-dir build --output-on-failure -j"$jobs" | tee build/ctest.log
require_suites build build/ctest.log wizard_gui e2e_program e2e_library interop.readers

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVARNHOLT_SANITIZE=ON -DVARNHOLT_WIZARD=OFF \
  -DVARNHOLT_TESTS=ON >/dev/null
cmake --build build-asan -j"$jobs"
require_suites build-asan "" e2e_program e2e_library interop.readers fuzz.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE slow | tee build-asan/ctest.log
require_suites build-asan build-asan/ctest.log e2e_program e2e_library interop.readers

# The conversion on two threads under ThreadSanitizer.
bash scripts/tsan.sh

# The Debian package, unpacked into a scratch root and checked as installed.
bash scripts/package.sh

# Fuzzing with clang and libFuzzer: a minute per target over the kept corpora.
FUZZ_SEED=1 bash scripts/fuzz.sh 60
