#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (address and undefined-
# behaviour sanitizers) in build-fuzz/ and runs each target for SECONDS over
# its corpus: the inputs kept in tests/fuzz/corpus/<target>/ plus the seeds
# the target builds itself. Any crash, leak, timeout or broken check fails the
# run; the failing input is left in <build>/fuzz-artifacts/.
#
#   bash scripts/fuzz.sh 60                  # every target, a minute each (what CI runs)
#   bash scripts/fuzz.sh 1800 jet_open memo  # some targets, longer
#   bash scripts/fuzz.sh --merge             # fold <build>/fuzz-run/* into the
#                                            # kept corpora, minimized (-merge=1)
#
# FUZZ_BUILD=DIR uses an existing clang build folder instead of build-fuzz/
# (the test command passes its sanitizer build, configured with libFuzzer);
# FUZZ_JOBS=N runs N targets at a time (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-common.sh

targets_all=(dbf memo index names filter expression sql jet_open values rules)
mode=run
if [ "${1:-}" = "--merge" ]; then mode=merge; shift; seconds=0
else seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...] | --merge [TARGET...]}; shift; fi
targets=("$@"); ((${#targets[@]})) || targets=("${targets_all[@]}")

install_packages clang libclang-rt-14-dev

build=${FUZZ_BUILD:-build-fuzz}
parallel=${FUZZ_JOBS:-1}
if [ -z "${FUZZ_BUILD:-}" ]; then
  configure_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DVARNHOLT_WIZARD=OFF \
    -DVARNHOLT_LIBFUZZER=ON
elif ! grep -qx "VARNHOLT_LIBFUZZER:BOOL=ON" "$build/CMakeCache.txt" 2>/dev/null ||
     ! grep -q "^CMAKE_CXX_COMPILER:.*clang" "$build/CMakeCache.txt"; then
  echo "fuzz.sh: $build is not a clang build with VARNHOLT_LIBFUZZER=ON" >&2
  exit 1
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t" "fuzz_${t}_replay"); done
cmake --build "$build" -j"$(nproc)" --target "${build_targets[@]}"

work=$build/fuzz-run
artifacts=$build/fuzz-artifacts
mkdir -p "$work" "$artifacts"
# The engine syncs what it writes; a scratch folder in memory keeps the runs
# from waiting on the disk.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
export ASAN_OPTIONS=detect_leaks=1

# fuzz_one TARGET: one target's run; its summary goes to $work/TARGET.summary
# and its exit status says whether it found a fault.
fuzz_one() {
  local t=$1 kept=tests/fuzz/corpus/$1 status=0
  mkdir -p "$work/$t"
  "$build"/tests/fuzz/fuzz_"$t"_replay --write-corpus="$work/$t" >/dev/null
  [ -d "$kept" ] && cp -n "$kept"/* "$work/$t"/ 2>/dev/null || true
  {
    echo "fuzz $t: ${seconds} s over $(ls "$work/$t" | wc -l) inputs"
    # Exit codes: a crash, leak or failed check 77, a timeout 78, memory beyond
    # the limit (a value that makes a parser allocate without bound) too.
    # FUZZ_SEED fixes libFuzzer's mutation sequence, so that a short run (CI's)
    # repeats what an earlier run of the same code did; unset, each run draws
    # a new seed and explores further.
    if ! "$build"/tests/fuzz/fuzz_"$t" -seed="${FUZZ_SEED:-0}" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2560 \
         -error_exitcode=77 -timeout_exitcode=78 -print_final_stats=1 \
         -artifact_prefix="$artifacts/$t-" "$work/$t" >"$work/$t.log" 2>&1; then
      status=1
      grep -E "ERROR|SUMMARY|fuzz check failed|Test unit written" "$work/$t.log" | head -20 || true
    fi
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work/$t.log" | tr '\n' ' '; echo
  } >"$work/$t.summary"
  return $status
}

if [ "$mode" = merge ]; then
  for t in "${targets[@]}"; do
    kept=tests/fuzz/corpus/$t
    mkdir -p "$kept"
    fresh=$(mktemp -d)
    "$build"/tests/fuzz/fuzz_"$t" -merge=1 "$fresh" "$kept" "$work/$t" >/dev/null 2>&1
    rm -rf "$kept"; mv "$fresh" "$kept"; chmod 755 "$kept"
    echo "fuzz $t: kept corpus $(ls "$kept" | wc -l) inputs, $(du -sk "$kept" | cut -f1) KB"
  done
  exit 0
fi

# Up to $parallel targets at a time; each summary is printed when its target ends.
failed=()
declare -A running=()
reap() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  local t=${running[$pid]}
  unset "running[$pid]"
  ((status == 0)) || failed+=("$t")
  cat "$work/$t.summary"
}
for t in "${targets[@]}"; do
  while ((${#running[@]} >= parallel)); do reap; done
  fuzz_one "$t" &
  running[$!]=$t
done
while ((${#running[@]})); do reap; done
if ((${#failed[@]})); then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $artifacts/, logs in $work/)" >&2
  exit 1
fi
