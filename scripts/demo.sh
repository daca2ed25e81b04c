#!/usr/bin/env bash
# Sets the machine up, builds the program, converts a sample table headless and
# shows the result with mdbtools. The sample is a real table from the shared
# fixtures when they are beside the clone, else a small table made here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# The same configuration as scripts/test.sh (scripts/build-common.sh): the
# test command that follows finds build/ as it needs it and reuses what was
# built here.
source scripts/build-common.sh
configure_plain
cmake --build build --target varnholtwiz -j"$(nproc)"

demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
sample=../shared/fixtures/dbf/harbour/test.dbf
if [ -f "$sample" ]; then
  cp "$sample" "$demo/customers.dbf"
else
  # A dBase III table: NAME C(20), CITY C(15), BORN D, SALARY N(8,2), MARRIED L.
  python3 - "$demo/customers.dbf" <<'PY'
import struct, sys
fields = [("NAME", "C", 20, 0), ("CITY", "C", 15, 0), ("BORN", "D", 8, 0),
          ("SALARY", "N", 8, 2), ("MARRIED", "L", 1, 0)]
rows = [("Ada Lovelace", "London", "19151210", "1200.50", "T"),
        ("Jean Dupont", "Lyon", "19700101", "2500.00", "F"),
        ("Marta Nowak", "Gdansk", "19881124", "1875.25", "T")]
size = 1 + sum(f[2] for f in fields)
head = 32 + 32 * len(fields) + 1
out = bytearray(struct.pack("<B3BIHH20x", 3, 124, 1, 1, len(rows), head, size))
for name, kind, length, dec in fields:
    out += struct.pack("<11sc4xBB14x", name.encode(), kind.encode(), length, dec)
out += b"\r"
for row in rows:
    out += b" "
    for (name, kind, length, dec), value in zip(fields, row):
        v = value.encode()
        out += v.rjust(length) if kind == "N" else v.ljust(length)
out += b"\x1a"
open(sys.argv[1], "wb").write(out)
PY
fi

echo "== varnholtwiz /SILENT customers.dbf customers.mdb"
./build/varnholtwiz /SILENT "$demo/customers.dbf" "$demo/customers.mdb"
echo "== mdb-tables"
mdb-tables -1 "$demo/customers.mdb"
echo "== mdb-export (first rows)"
# Exported whole, then cut: head leaving a pipe early would end mdb-export with
# SIGPIPE, and pipefail would turn a good demo into exit status 141.
mdb-export "$demo/customers.mdb" customers > "$demo/customers.csv"
head -n 6 "$demo/customers.csv"
