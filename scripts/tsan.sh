#!/usr/bin/env bash
# Builds the writer's tests with ThreadSanitizer (build-tsan/) and runs the
# ones that convert on two threads: the comparison of one thread with two over
# every failure, every fixture table, cancels at random points, and the rest of
# the writer's unit tests. The full-disk and kill tests fork children that are
# killed on purpose; they run in the plain and address-sanitizer builds.
# And the engine's tests of the key sorter, which sorts on a thread of its
# own, and of the index entries gathered through it.
#
# usage: scripts/tsan.sh [gtest filter for the writer's tests]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-common.sh

filter=${1:--*FullDisk*:*Killed*}
jobs=$(nproc)
configure_build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNHOLT_TSAN=ON \
  -DVARNHOLT_SANITIZE=OFF -DVARNHOLT_WIZARD=OFF -DVARNHOLT_TESTS=ON
cmake --build build-tsan -j"$jobs" --target writer_tests jet_tests
# halt_on_error: the first race fails the run; second_deadlock_stack names both locks.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# The writer's tests run as one gtest shard per processor, and the engine's
# key-sorter tests beside them: the comparisons over the fixture tables are
# long and independent, and the runs share the processors better than one
# after another. Each run's output is kept in its own log so that they do not
# interleave; every log is printed.
shards=$jobs
names=()
pids=()
for ((i = 0; i < shards; i++)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
    build-tsan/writer/writer_tests --gtest_filter="$filter" \
    >"build-tsan/writer_tests.shard$i.log" 2>&1 &
  names+=("writer_tests.shard$i")
  pids+=($!)
done
build-tsan/jet/jet_tests --gtest_filter='KeySorter*:*GatheredKeys*' \
  >build-tsan/jet_tests.log 2>&1 &
names+=("jet_tests")
pids+=($!)
failed=()
for ((i = 0; i < ${#pids[@]}; i++)); do
  if ! wait "${pids[$i]}"; then failed+=("${names[$i]}"); fi
  echo "== ${names[$i]}"
  cat "build-tsan/${names[$i]}.log"
done
if ((${#failed[@]})); then
  echo "tsan: failed: ${failed[*]} (see above)" >&2
  exit 1
fi
