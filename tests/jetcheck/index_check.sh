#!/usr/bin/env bash
# By-hand check of the indexes, primary keys and foreign keys the engine
# writes, with readers we did not write. Not part of ctest: it needs a
# Jackcess jar, which the project neither ships nor builds.
#
# For each format (Jet 3 .mdb, Jet 4 .mdb, ACE 12 .accdb) it makes, with
# jetsql, databases that hold:
#   - keys.*: one table with a key over every indexable type (Byte, Integer,
#     Long, Single, Double, Currency, Decimal where the format has it, date,
#     Yes/No, GUID, text), single and compound, unique and primary, ascending
#     and descending, an IGNORE NULL and a DISALLOW NULL index; half the
#     indexes exist before the rows go in, half are built over the filled
#     table. The rows carry duplicates, NULLs, mixed-case and accented text
#     and text longer than an index key can hold. A DROP INDEX and a DROP
#     CONSTRAINT follow, then more rows.
#   - fk.*: two tables with rows and a foreign key between them (single and
#     compound), then DROP CONSTRAINT and more rows.
# Every file (and a copy taken right after the first fill) then goes through
#   JetCheck check (index order and content against a table scan, lookups),
#   JetCheck roundtrip (Jet 4 and ACE only: Jackcess writes to it),
#   mdb-schema (mdbtools; its postgres output, since the access one lists
#   neither indexes nor relationships), and the mdb-reader dump compared with
#   JetCheck dump --portable.
# Statements that must be refused (a unique index over duplicates, a
# DISALLOW NULL index over NULLs, a duplicate primary key, a row whose foreign
# key refers to nothing, dropping a referenced table) must leave the file
# byte for byte as it was.
#
# Two reader quirks are known and not counted as failures:
#   - Jackcess reads the shared-prefix length of a Jet 3 index page as 16
#     bits, but Access (and the engine, as Access does) keeps 0x01 in its
#     second byte on node pages, so Jackcess misreads every Jet 3 index with
#     a node page. Jet 3 files are checked as written (reported) and judged
#     on a copy whose node pages have that byte cleared (needs python3).
#   - Jet 4 orders Decimal keys of a descending index by Access 2000's
#     legacy rule; Jackcess writes the same keys (its lookups agree) but its
#     order check expects the ACE rule, and prints "index cursor returned
#     key ... before ..." for that index only.
#
# Usage:
#   tests/jetcheck/index_check.sh JETSQL JETCHECK_CP [OUTDIR]
# or with the environment variables JETSQL, JETCHECK_CP and OUTDIR.
#   JETSQL       the built jetsql (jetdump is taken from the same folder)
#   JETCHECK_CP  a Java classpath holding the Jackcess jar, its two Debian
#                dependencies and the compiled JetCheck class
#                (see ../shared/tools/jetcheck/README.md)
#   OUTDIR       where the databases and reports go (default: a new
#                temporary folder, kept and named at the end)
#   ROWS         rows in the first fill of keys.* (default 1200)
# mdb-reader is taken from tests/interop/node_modules (npm ci there).
# Exit status: 0 when every check passed, 1 when one failed, 77 when skipped.
set -u

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
JETSQL=${1:-${JETSQL:-}}
JETCHECK_CP=${2:-${JETCHECK_CP:-}}
OUTDIR=${3:-${OUTDIR:-}}
ROWS=${ROWS:-1200}
checker_dir=$repo/../shared/tools/jetcheck

skip() {
  echo "SKIP index_check: $*" >&2
  exit 77
}
[ -n "$JETSQL" ] && [ -x "$JETSQL" ] || skip "no jetsql given (argument 1 or JETSQL)"
JETDUMP=$(dirname "$JETSQL")/jetdump
command -v java >/dev/null || skip "java is not installed"
[ -n "$JETCHECK_CP" ] || skip "no JetCheck classpath given (argument 2 or JETCHECK_CP)"
java -cp "$JETCHECK_CP" JetCheck >/dev/null 2>&1
[ $? -eq 2 ] || skip "JetCheck does not run from the classpath '$JETCHECK_CP'"
have_mdbtools=1
command -v mdb-schema >/dev/null || { have_mdbtools=0; echo "note: mdb-schema absent, not run"; }
have_node=1
export NODE_PATH=$repo/tests/interop/node_modules${NODE_PATH:+:$NODE_PATH}
if ! command -v node >/dev/null || [ ! -d "$repo/tests/interop/node_modules/mdb-reader" ]; then
  have_node=0
  echo "note: node or tests/interop/node_modules/mdb-reader absent, mdb-reader dump not run"
fi
[ -n "$OUTDIR" ] || OUTDIR=$(mktemp -d "${TMPDIR:-/tmp}/index_check.XXXXXX")
mkdir -p "$OUTDIR"

failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# run_sql FILE SQLFILE [--create VERSION]: one jetsql process per script, so
# the statements run in one open database, in order. A rejected statement
# stops the run and is a failure of the sequence.
run_sql() {
  local db=$1 sql=$2
  shift 2
  if ! "$JETSQL" "$@" "$db" <"$sql" >"$sql.out" 2>&1; then
    fail "jetsql on $(basename "$db") stopped in $(basename "$sql"):"
    sed 's/^/    /' "$sql.out"
    return 1
  fi
}

# Rows for keys.t, numbered FROM..TO-1. Keys repeat (id % 37, % 11), some
# are NULL, text mixes case and accents and some of it is longer than a key.
# DEC is 1 when the table has a Decimal column.
rows_keys() {
  awk -v from="$1" -v to="$2" -v dec="$3" 'BEGIN {
    n = split("apple|Apple|APPLE|\xc3\xa4pfel|\xc3\x84pfel|Zebra|zebra|\xc3\xa9t\xc3\xa9|ete|\xc3\x89T\xc3\x89|stra\xc3\x9fe|strasse|Se\xc3\xb1or|senor|\xc3\xb8re|\xc3\xa5s|a-b|ab|a b|  lead|x\047\047y|M\xc3\xbcller|Mueller|muller", w, "|")
    long = ""
    for (k = 0; k < 40; ++k) long = long "Lang\xc3\xa9 ";   # 240 characters
    for (i = from; i < to; ++i) {
      name = (i % 41 == 0) ? "NULL" : "'\''" w[i % n + 1] " " (i % 23) "'\''"
      if (i % 53 == 7) name = "'\''" long (i % 5) "'\''"            # longer than a key, equal for 240 characters
      code = (i % 17 == 0) ? "NULL" : "'\''" substr("KLMNOPQRSTU", i % 11 + 1, 1) (i % 3 ? "x" : "X") "'\''"
      b = (i % 29 == 0) ? "NULL" : i % 256
      sh = (i % 31 == 0) ? "NULL" : (i * 37) % 65536 - 32768
      lg = (i * 7919) % 200001 - 100000
      sg = (i % 19 == 0) ? "NULL" : sprintf("%.3f", (i % 37 - 18) * 1.25)
      db = sprintf("%.6f", (i % 101 - 50) * 3.0001)
      if (i % 43 == 0) db = "-0.0"
      cu = sprintf("%.4f", (i % 401 - 200) * 12.3456)
      de = sprintf("%.4f", (i % 71 - 35) * 1000.0007)
      # Before 1900 only whole days: mdb-reader reads a time on a negative
      # day differently from Access and Jackcess.
      y = 1890 + i % 150
      dt = (i % 47 == 0) ? "NULL" : (y < 1900 ? sprintf("#%d/%d/%d#", i % 12 + 1, i % 28 + 1, y) : sprintf("#%d/%d/%d %d:%02d:%02d#", i % 12 + 1, i % 28 + 1, y, i % 24, i % 60, (i * 7) % 60))
      yn = (i % 3 == 0) ? "FALSE" : "TRUE"
      g = (i % 50 == 0) ? "NULL" : sprintf("'\''{%08X-%04X-4321-ABCD-%012X}'\''", (i * 2654435761) % 4294967296, i % 65536, i)
      printf "INSERT INTO t (id, b, sh, lg, sg, db, cu, %sdt, yn, g, name, code) VALUES (%d, %s, %s, %d, %s, %s, %s, %s%s, %s, %s, %s, %s)\n",
        (dec ? "de, " : ""), i, b, sh, lg, sg, db, cu, (dec ? de ", " : ""), dt, yn, g, name, code
    }
  }'
}

# keys.*: SQL in four steps, so that a failure names its step.
make_keys() {
  local db=$1 version=$2 dec=$3 dir
  dir=$(dirname "$db")/$(basename "$db").sql
  mkdir -p "$dir"
  local decol="" decidx="" decidx1=""
  [ "$dec" = 1 ] && decol="de DECIMAL(18,4), " && decidx1="CREATE INDEX e_de ON t (de)"
  # 1. The table with its primary key, and indexes over the empty table.
  cat >"$dir/1-create.sql" <<EOF
CREATE TABLE t (id LONG CONSTRAINT pk PRIMARY KEY, b BYTE, sh SHORT, lg LONG, sg SINGLE, db DOUBLE, cu CURRENCY, ${decol}dt DATETIME, yn BIT, g GUID, name TEXT(255), code TEXT(10))
CREATE INDEX e_name ON t (name)
CREATE INDEX e_code_lg ON t (code, lg DESC)
CREATE UNIQUE INDEX e_g ON t (g)
CREATE INDEX e_dt ON t (dt DESC)
CREATE INDEX e_cu ON t (cu)
CREATE INDEX e_ign ON t (code) WITH IGNORE NULL
$decidx1
EOF
  # 2. The first fill.
  rows_keys 1 "$ROWS" "$dec" >"$dir/2-fill.sql"
  # 3. Indexes built over the filled table.
  [ "$dec" = 1 ] && decidx="CREATE INDEX f_de ON t (de DESC)"
  cat >"$dir/3-after.sql" <<EOF
CREATE INDEX f_b ON t (b)
CREATE INDEX f_sh ON t (sh DESC)
CREATE UNIQUE INDEX f_lg ON t (lg, id)
CREATE INDEX f_sg ON t (sg)
CREATE INDEX f_db ON t (db DESC)
CREATE INDEX f_yn ON t (yn, id DESC)
CREATE INDEX f_name_desc ON t (name DESC, code)
CREATE INDEX f_dt_yn ON t (dt, yn DESC, b)
CREATE INDEX f_nn ON t (lg) WITH DISALLOW NULL
CREATE INDEX f_gu ON t (g DESC)
ALTER TABLE t ADD CONSTRAINT f_uq UNIQUE (code, id)
$decidx
EOF
  # 4. Drops, then more rows through every remaining index.
  {
    echo "DROP INDEX e_cu ON t"
    echo "ALTER TABLE t DROP CONSTRAINT f_uq"
    echo "DROP INDEX f_sg ON t"
    rows_keys "$ROWS" $((ROWS + 300)) "$dec"
  } >"$dir/4-drop.sql"
  run_sql "$db" "$dir/1-create.sql" --create "$version" || return 1
  run_sql "$db" "$dir/2-fill.sql" || return 1
  run_sql "$db" "$dir/3-after.sql" || return 1
  cp "$db" "${db%.*}-filled.${db##*.}"
  expect_refused "$db" "CREATE UNIQUE INDEX dup ON t (code)"
  expect_refused "$db" "CREATE INDEX nn ON t (b) WITH DISALLOW NULL"
  expect_refused "$db" "INSERT INTO t (id, name) VALUES (5, 'again')"
  run_sql "$db" "$dir/4-drop.sql" || return 1
}

# fk.*: a referenced table with rows, a referencing table with rows, foreign
# keys added over the filled tables, one declared in CREATE TABLE, then a
# DROP CONSTRAINT and more rows.
make_fk() {
  local db=$1 version=$2 dir
  dir=$(dirname "$db")/$(basename "$db").sql
  mkdir -p "$dir"
  {
    echo "CREATE TABLE parent (pid LONG NOT NULL, region TEXT(8) NOT NULL, n SHORT NOT NULL, label TEXT(40), CONSTRAINT ppk PRIMARY KEY (pid))"
    echo "CREATE UNIQUE INDEX p_rn ON parent (region, n)"
    awk 'BEGIN { split("north|South|EAST|w\xc3\xa9st", r, "|")
      for (i = 1; i <= 200; ++i)
        printf "INSERT INTO parent VALUES (%d, '\''%s'\'', %d, '\''Parent %d'\'')\n", i * 3, r[i % 4 + 1], i, i }'
    echo "CREATE TABLE child (cid COUNTER CONSTRAINT cpk PRIMARY KEY, pid LONG, region TEXT(8), n SHORT, note TEXT(20))"
    # The same (region, n) as a parent row, in another case: text keys
    # compare without case.
    awk 'BEGIN { split("NORTH|south|East|W\xc3\x89ST", r, "|")
      for (i = 1; i <= 600; ++i) {
        k = i % 200 + 1
        p = (i % 25 == 0) ? "NULL" : k * 3
        printf "INSERT INTO child (pid, region, n, note) VALUES (%s, '\''%s'\'', %d, '\''c%d'\'')\n", p, r[k % 4 + 1], k, i } }'
    echo "ALTER TABLE child ADD CONSTRAINT c_fk FOREIGN KEY (pid) REFERENCES parent (pid)"
    echo "ALTER TABLE child ADD CONSTRAINT c_fk2 FOREIGN KEY (region, n) REFERENCES parent (region, n)"
    echo "CREATE TABLE other (oid LONG PRIMARY KEY, pid LONG CONSTRAINT o_fk REFERENCES parent (pid))"
    echo "INSERT INTO other VALUES (1, 3)"
    echo "INSERT INTO other VALUES (2, NULL)"
  } >"$dir/1-fk.sql"
  {
    echo "ALTER TABLE child DROP CONSTRAINT c_fk2"
    echo "DROP INDEX p_rn ON parent"
    awk 'BEGIN { for (i = 601; i <= 700; ++i)
      printf "INSERT INTO child (pid, region, n, note) VALUES (%d, '\''gone'\'', %d, '\''d%d'\'')\n", (i % 200 + 1) * 3, 900 + i, i }'
  } >"$dir/2-drop.sql"
  run_sql "$db" "$dir/1-fk.sql" --create "$version" || return 1
  cp "$db" "${db%.*}-filled.${db##*.}"
  expect_refused "$db" "INSERT INTO child (pid, region, n) VALUES (4, 'north', 3)"
  expect_refused "$db" "INSERT INTO child (pid, region, n) VALUES (3, 'north', 999)"
  expect_refused "$db" "DROP TABLE parent"
  run_sql "$db" "$dir/2-drop.sql" || return 1
}

# JetCheck's failure lines that a known quirk explains, per format.
known_jet4='index f_de \[de DESC\]: index cursor returned key'

# judge COMMAND FILE REPORT KNOWN: runs JetCheck COMMAND on FILE; fails unless
# it printed a RESULT line and every FAIL line matches the pattern KNOWN.
judge() {
  local cmd=$1 f=$2 report=$3 known=$4 unexplained
  java -cp "$JETCHECK_CP" JetCheck "$cmd" "$f" >"$report" 2>&1
  printf '  %-9s %s: %s\n' "$cmd" "$(basename "$f")" "$(grep '^RESULT' "$report" || echo 'no RESULT line')"
  if [ -n "$known" ]; then
    grep '^FAIL' "$report" | grep -E "$known" | head -3 | sed 's/^FAIL/      known/'
    unexplained=$(grep -E '^(FAIL|WARN)' "$report" | grep -vE "$known")
  else
    unexplained=$(grep -E '^(FAIL|WARN)' "$report")
  fi
  [ -n "$unexplained" ] && echo "$unexplained" | head -20 | sed 's/^/      /'
  if ! grep -q '^RESULT' "$report" || echo "$unexplained" | grep -q '^FAIL'; then
    fail "JetCheck $cmd $(basename "$f") (see $report)"
  fi
}

# A copy of a Jet 3 file whose index node pages (type 0x03) carry 0 in the
# second byte of the shared-prefix length, which is what Jackcess expects.
clear_jet3_node_marker() {
  python3 - "$1" "$2" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
for at in range(0, len(data), 2048):
    if data[at] == 0x03 and data[at + 1] == 0x01:
        data[at + 21] = 0
open(sys.argv[2], "wb").write(data)
PY
}

# expect_refused DB SQL: the statement must fail and leave DB unchanged.
expect_refused() {
  local db=$1 sql=$2 before
  before=$(mktemp)
  cp "$db" "$before"
  if "$JETSQL" "$db" "$sql" >/dev/null 2>"$before.err"; then
    fail "$(basename "$db"): accepted: $sql"
  elif ! cmp -s "$db" "$before"; then
    fail "$(basename "$db"): refused but changed the file: $sql"
  else
    echo "  refused   $(basename "$db"): $sql -> $(grep -m1 '^Code =' "$before.err")"
  fi
  rm -f "$before" "$before.err"
}

# The readers' verdicts on one file.
check_file() {
  local f=$1 jet4=$2 base out
  base=${f%.*}
  if [ "$jet4" = 0 ]; then
    # As written: reported, not judged (see the header).
    out=$(java -cp "$JETCHECK_CP" JetCheck check "$f" 2>&1)
    echo "$out" >"$base.check.txt"
    echo "  check     $(basename "$f") as written: $(echo "$out" | grep '^RESULT' || echo 'no RESULT line')"
    if command -v python3 >/dev/null; then
      clear_jet3_node_marker "$f" "$base-node0.mdb"
      judge check "$base-node0.mdb" "$base-node0.check.txt" ""
    else
      echo "  note: python3 absent, the Jet 3 file is judged as written"
      judge check "$f" "$base.check.txt" ""
    fi
  else
    judge check "$f" "$base.check.txt" "$known_jet4"
    judge roundtrip "$f" "$base.roundtrip.txt" "$known_jet4"
  fi
  if [ "$have_mdbtools" = 1 ]; then
    if mdb-schema "$f" postgres >"$base.schema.txt" 2>"$base.schema.err"; then
      echo "  mdb-schema $(basename "$f"): $(grep -c 'CREATE.*INDEX' "$base.schema.txt") indexes, $(grep -c 'PRIMARY KEY' "$base.schema.txt") primary keys, $(grep -c 'FOREIGN KEY' "$base.schema.txt") foreign keys"
    else
      fail "mdb-schema $(basename "$f"): $(head -3 "$base.schema.err")"
    fi
  fi
  if [ "$have_node" = 1 ]; then
    if ! node "$checker_dir/mdbreader-dump.mjs" "$f" >"$base.mdbreader.json" 2>"$base.mdbreader.err"; then
      fail "mdb-reader $(basename "$f"): $(head -3 "$base.mdbreader.err")"
    elif ! java -cp "$JETCHECK_CP" JetCheck dump --portable "$f" >"$base.jackcess.json" 2>&1; then
      fail "JetCheck dump $(basename "$f")"
    elif ! diff -q "$base.mdbreader.json" "$base.jackcess.json" >/dev/null; then
      fail "mdb-reader and Jackcess read $(basename "$f") differently: diff $base.mdbreader.json $base.jackcess.json"
    else
      echo "  mdb-reader $(basename "$f"): same rows as Jackcess"
    fi
  fi
  [ -x "$JETDUMP" ] && "$JETDUMP" "$f" >"$base.jetdump.json" 2>&1
}

for format in "3.0 mdb 0 0" "4.0 mdb 1 1" "12.0 accdb 1 1"; do
  set -- $format
  version=$1 ext=$2 dec=$3 jet4=$4
  dir=$OUTDIR/v$version
  rm -rf "$dir"
  mkdir -p "$dir"
  echo "== version $version ($ext)"
  if make_keys "$dir/keys.$ext" "$version" "$dec"; then
    check_file "$dir/keys-filled.$ext" "$jet4"
    check_file "$dir/keys.$ext" "$jet4"
  fi
  if make_fk "$dir/fk.$ext" "$version"; then
    check_file "$dir/fk-filled.$ext" "$jet4"
    check_file "$dir/fk.$ext" "$jet4"
  fi
done

echo "outputs in $OUTDIR"
if [ "$failures" -gt 0 ]; then
  echo "index_check: $failures failure(s)"
  exit 1
fi
echo "index_check: all checks passed"
