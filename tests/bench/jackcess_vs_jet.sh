#!/usr/bin/env bash
# Our engine's insert path against Jackcess, an independent Java library for
# Access files, on the same machine in the same run: both insert the same ROWS
# rows of 12 columns into a new version 4.0 database and close it (one sync at
# the end on both sides). The two alternate, round after round, and which one
# goes first alternates too, so that a change in the machine's load between
# rounds falls on both. Each run is timed by the clock from outside, program
# start included (for Jackcess: the JVM's start and the compilation of
# tests/bench/JackcessInsertBench.java: about 2 s of processor time). So a
# second ratio takes Jackcess's time measured inside its program, from before
# the file is created to after it is closed, against the engine's time from
# outside (its process start, a few milliseconds, left in). /usr/bin/time gives
# each run's processor time and peak resident memory; the JVM's peak follows
# its heap policy (by default up to a quarter of the machine's memory), not
# what the rows need.
#
# Usage: tests/bench/jackcess_vs_jet.sh JET_INSERT_BENCH ROWS ROUNDS [WORK FOLDER]
#   JET_INSERT_BENCH  the built build/tests/bench/jet_insert_bench; it runs in
#                     its "insert" mode (the insert alone; it removes its file)
# Prints for every round both sides' wall and processor seconds, peak memory,
# and the ratios Jackcess / engine (above 1: the engine is faster) of wall
# time, of wall time with Jackcess's inside time, and of processor time, then
# the medians. On a shared machine, read the ratios: a busy machine slows both.
#
# Jackcess is not part of this repository and is never committed. The script
# takes its jar from $JACKCESS_JAR. Jackcess is not packaged in Debian; build it
# from its public source (the Apache-licensed Jackcess project): compile its
# src/main/java with javac --release 8 against commons-lang3 and
# commons-logging (Debian: libcommons-lang3-java, libcommons-logging-java),
# leaving out impl/CompoundOleUtil.java, which needs Apache POI (optional;
# Jackcess loads it by reflection), copy src/main/resources beside the
# classes, and make a jar of the lot with the jar tool. Its two dependencies
# are taken from $COMMONS_LANG3_JAR and $COMMONS_LOGGING_JAR, by default where
# the Debian packages put them. Java 17 or later runs the single source file.
set -euo pipefail

usage() {
  echo "usage: $0 JET_INSERT_BENCH ROWS ROUNDS [WORK FOLDER]" >&2
  exit 2
}
[[ $# -ge 3 && $# -le 4 ]] || usage
jet_bench=$1
rows=$2
rounds=$3
[[ $rows =~ ^[0-9]+$ && $rounds =~ ^[1-9][0-9]*$ ]] || usage
[[ -x $jet_bench ]] || { echo "$0: $jet_bench is not an executable" >&2; exit 2; }

if [[ -z ${JACKCESS_JAR:-} ]]; then
  echo "$0: JACKCESS_JAR is not set; point it at a Jackcess jar (how to build one: see the comment at the top of this script)" >&2
  exit 2
fi
lang3=${COMMONS_LANG3_JAR:-/usr/share/java/commons-lang3.jar}
logging=${COMMONS_LOGGING_JAR:-/usr/share/java/commons-logging.jar}
for jar in "$JACKCESS_JAR" "$lang3" "$logging"; do
  [[ -r $jar ]] || { echo "$0: cannot read $jar" >&2; exit 2; }
done
command -v java >/dev/null || { echo "$0: java is not on PATH (Java 17 or later)" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "$0: /usr/bin/time is needed (Debian: time)" >&2; exit 2; }

source_file=$(cd "$(dirname "$0")" && pwd)/JackcessInsertBench.java
if [[ $# -eq 4 ]]; then
  work=$4
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
jackcess_file=$work/jackcess_insert_bench.mdb

# run NAME COMMAND...: runs it under /usr/bin/time and sets wall (seconds, by
# the clock outside), cpu (user + system seconds) and peak (KB).
run() {
  local name=$1 start end
  shift
  start=$(date +%s%N)
  if ! /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" >"$work/out" 2>&1; then
    echo "$0: $name failed:" >&2
    cat "$work/out" >&2
    exit 1
  fi
  end=$(date +%s%N)
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')
  read -r user sys peak <"$work/time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

jet_run() {
  run jet_insert_bench "$jet_bench" "$rows" "$work" insert
  jet_wall=$wall jet_cpu=$cpu jet_peak=$peak
}
jackcess_run() {
  run JackcessInsertBench java -cp "$JACKCESS_JAR:$lang3:$logging" "$source_file" "$rows" "$jackcess_file"
  jk_wall=$wall jk_cpu=$cpu jk_peak=$peak
  jk_inside=$(sed -n 's/^jackcess: [0-9]* rows in \([0-9.]*\) s,.*/\1/p' "$work/out")
  [[ -n $jk_inside ]] || { echo "$0: no time in JackcessInsertBench's output:" >&2; cat "$work/out" >&2; exit 1; }
}

echo "rows: $rows, rounds: $rounds, load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "seconds of wall (w) and processor (p) time, peak memory; ratios Jackcess / engine"
printf '%-5s %-8s | %-24s | %-33s | %-6s %-6s %-6s\n' round first "engine w, p, peak" \
  "jackcess w, p, peak, inside" wall inside proc
: >"$work/jet_walls"; : >"$work/jk_walls"; : >"$work/ratios"; : >"$work/inside_ratios"; : >"$work/cpu_ratios"
for ((r = 1; r <= rounds; ++r)); do
  if ((r % 2)); then
    first=engine; jet_run; jackcess_run
  else
    first=jackcess; jackcess_run; jet_run
  fi
  if ((r == 1)) && command -v mdb-export >/dev/null; then
    # mdbtools (a reader we did not write) must find every row in Jackcess's file.
    got=$(mdb-export "$jackcess_file" bench | tail -n +2 | wc -l)
    [[ $got -eq $rows ]] || { echo "$0: Jackcess's file holds $got rows, not $rows" >&2; exit 1; }
  fi
  rm -f "$jackcess_file"
  ratio=$(awk -v a="$jk_wall" -v b="$jet_wall" 'BEGIN { printf "%.2f", a / b }')
  inside_ratio=$(awk -v a="$jk_inside" -v b="$jet_wall" 'BEGIN { printf "%.2f", a / b }')
  cpu_ratio=$(awk -v a="$jk_cpu" -v b="$jet_cpu" 'BEGIN { printf "%.2f", a / b }')
  echo "$jet_wall" >>"$work/jet_walls"; echo "$jk_wall" >>"$work/jk_walls"
  echo "$ratio" >>"$work/ratios"; echo "$inside_ratio" >>"$work/inside_ratios"
  echo "$cpu_ratio" >>"$work/cpu_ratios"
  printf '%-5s %-8s | %7s %6s %6dMB  | %7s %6s %6dMB %8s  | %-6s %-6s %-6s\n' \
    "$r" "$first" "$jet_wall" "$jet_cpu" $((jet_peak / 1024)) "$jk_wall" "$jk_cpu" $((jk_peak / 1024)) \
    "$jk_inside" "$ratio" "$inside_ratio" "$cpu_ratio"
done
echo "median wall: engine $(median <"$work/jet_walls") s, jackcess $(median <"$work/jk_walls") s"
echo "median ratios jackcess/engine: wall $(median <"$work/ratios"), inside $(median <"$work/inside_ratios"), processor $(median <"$work/cpu_ratios")"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
