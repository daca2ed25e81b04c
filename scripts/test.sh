#!/usr/bin/env bash
# The test command, in two tiers.
#
#   bash scripts/test.sh          everything, as CI runs it (.ci/run)
#   bash scripts/test.sh --quick  for a change in progress: the plain build and
#                                 every suite in it but the slow one (unit, end to
#                                 end, interop, GUI, fuzz replays)
#
# The full tier, in order:
#   build/      plain (g++, the wizard): every suite, the slow one over every
#               fixture table included (in parts that run side by side)
#   package     the Debian package made from build/ and checked as installed
#   build-san/  clang with the address and undefined-behaviour sanitizers and
#               libFuzzer's instrumentation: every suite but the slow one, then
#               a minute of fuzzing per target with the same binaries
#   build-tsan/ the thread sanitizer, only the tests that run threads
#               (scripts/tsan.sh)
#
# Each build states every option it relies on, so a build folder that was
# configured otherwise before (by scripts/demo.sh or by hand) is set right
# instead of reused as it is. A suite this script promises that is not built,
# or that skips itself, fails the run: a missing suite must not pass for a
# passing one.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-common.sh

tier=full
case "${1:-}" in
  --quick) tier=quick ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

bash scripts/setup.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
started=$SECONDS
phase() { printf '\n== %s (%d s so far)\n' "$1" $((SECONDS - started)); }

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

phase "plain build (build/)"
configure_plain
cmake --build build -j"$jobs"
require_suites build "" wizard_gui e2e_program e2e_library e2e_fixtures. interop.readers fuzz.
if [ "$tier" = quick ]; then
  phase "every suite but the slow one (build/)"
  ctest --test-dir build --output-on-failure -j"$jobs" -LE slow | tee build/ctest.log
  require_suites build build/ctest.log wizard_gui e2e_program e2e_library interop.readers
  phase "quick tier passed"
  exit 0
fi
phase "every suite (build/)"
ctest --test-dir build --output-on-failure -j"$jobs" | tee build/ctest.log
require_suites build build/ctest.log wizard_gui e2e_program e2e_library e2e_fixtures. interop.readers

# The Debian package, made from build/ and unpacked into a scratch root and
# checked as installed.
phase "Debian package (from build/)"
bash scripts/package.sh --build build

# One clang build serves the sanitizer suite and the fuzzing: the whole build
# carries the address and undefined-behaviour sanitizers and libFuzzer's
# coverage instrumentation, at -O1 (the level the sanitizers are meant for;
# -O0 makes every suite slower).
phase "sanitizer build (build-san/)"
install_packages clang libclang-rt-14-dev
configure_build build-san -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DVARNHOLT_SANITIZE=ON -DVARNHOLT_LIBFUZZER=ON -DVARNHOLT_TSAN=OFF -DVARNHOLT_WIZARD=OFF \
  -DVARNHOLT_TESTS=ON
cmake --build build-san -j"$jobs"
require_suites build-san "" e2e_program e2e_library interop.readers fuzz.
phase "every suite but the slow one under the sanitizers (build-san/)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-san --output-on-failure -j"$jobs" -LE slow | tee build-san/ctest.log
require_suites build-san build-san/ctest.log e2e_program e2e_library interop.readers

# Fuzzing with libFuzzer: a minute per target over the kept corpora, two
# targets at a time, with the sanitizer build's binaries.
phase "fuzzing (build-san/)"
FUZZ_SEED=1 FUZZ_BUILD=build-san FUZZ_JOBS="$jobs" bash scripts/fuzz.sh 60

# The conversion on two threads under ThreadSanitizer.
phase "thread sanitizer (build-tsan/)"
bash scripts/tsan.sh

phase "full tier passed"
