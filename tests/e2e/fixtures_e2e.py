#!/usr/bin/env python3
"""Every fixture table converted headless, read back by independent readers.

For each table of shared/fixtures/dbf/MANIFEST.tsv that has a full reference,
the program converts it with /SILENT into a version 4.0 .mdb and a version
12.0 .accdb; mdbtools (mdb-tables, mdb-export) and, when installed, mdb-reader
(tests/interop/dump.mjs) must return the reference values after the column
type mapping. The differences that the mapping defines are applied to the
reference in `expected()`; see EXPECTED_DIFFERENCES.

usage: fixtures_e2e.py VARNHOLTWIZ SHARED_DIR WORKDIR [name filter]
Exit 0 when every table matches, 1 on a mismatch, 77 when a reader is missing.
"""
import base64
import csv
import io
import json
import math
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DUMP = os.path.join(HERE, "..", "interop", "dump.mjs")
SKIP = 77
ANSI_CP = "cp1252"  # the run's ANSI code page (VARNHOLT_ANSI_CP below)

# What the conversion defines differently from dbfread's reading, applied to
# the reference before comparing:
EXPECTED_DIFFERENCES = {
    "blank number": "a blank N/F field is rendered as 0, not NULL",
    "unknown logical": "a logical other than T/Y/1 (blank, ?, F, N, 0) is false",
    "trailing blanks": "character values lose trailing blanks (REMTRAIL=1)",
    "first NUL": "a text ends at its first NUL byte",
    "line breaks": "CR and LF become blanks (REMCRLF=1)",
    "empty text": "an empty text is NULL",
    "invalid date": "a date that is not a calendar date is NULL",
    "date-time seconds": "date-times keep whole seconds",
    "code page": "8-bit text and field names are taken as ANSI (cp1252) text as stored",
    "field names": "stored names have at most 10 characters",
    "lower-case logicals": "only upper-case T and Y (and 1) are true; t and y are false",
    "decimals": "numbers are rendered with the field's decimal count",
    "old dates in mdbtools": "mdbtools prints dates outside 1900-2999 as 1900-01-00; "
                             "mdb-reader checks them",
}

# Tables the conversion refuses by design: the run must fail (exit 1) and say so.
EXPECTED_FAILURES = {
    "infused-dbf/dbase_03.dbf": "two fields named Point_ID: a table cannot have both",
    "dbfdatareader/dbase_03_deleted.dbf": "two fields named Point_ID: a table cannot have both",
}

# Tables whose reference cannot be compared value by value: converted and
# listed, values not compared.
UNCOMPARABLE_TABLES = {
    "dbf_reader/dbase3_invalid_fields.dbf":
        "a numeric field of length 0 while the records hold 19 bytes for it; readers "
        "disagree on every later offset",
}

# Values where the reference reader, not the conversion, departs from the file
# (checked by hand against the bytes): (table, field) -> why.
REFERENCE_FAULTS = {
    ("ndbfreaderex/BDE_TEST_4_64.dbf", "B"):
        "dbfread reads this dBase IV memo with 512-byte blocks; the .DBT header says 64",
    ("infused-dbf/dbase_8b.dbf", "MEMO"):
        "dbfread reads past the length that the dBase IV block header states",
}

# Field types whose values are not compared: binary data (general, blob,
# picture, varbinary, binary memos) and the system field left out.
UNCOMPARED_TYPES = set("GPQW0")

failures = []


def run(args, env=None):
    result = subprocess.run(args, capture_output=True, env=env)
    return result.returncode, result.stdout, result.stderr


def ansi(raw_bytes):
    # iconv turns bytes cp1252 leaves undefined into "?".
    return "".join(
        bytes([b]).decode(ANSI_CP, errors="replace").replace("\ufffd", "?") for b in raw_bytes)


def text_value(value, trim):
    if value is None:
        return None
    raw = value.encode("latin-1")
    raw = raw.split(b"\0", 1)[0]
    if trim:
        raw = raw.rstrip(b" ")
    raw = raw.replace(b"\r", b" ").replace(b"\n", b" ")
    return ansi(raw) if raw else None


def raw_logicals(path):
    """{(record, field name): stored byte} of the logical fields of a table."""
    with open(path, "rb") as f:
        data = f.read()
    count, header, length = struct.unpack("<IHH", data[4:12])
    fields, offset, at = [], 1, 32
    while at + 32 <= header and data[at] != 0x0D:
        name = data[at:at + 11].split(b"\0")[0].decode("latin-1")
        fields.append((name, chr(data[at + 11]), data[at + 16], offset))
        offset += data[at + 16]
        at += 32
    out = {}
    for r in range(count):
        record = data[header + r * length:header + (r + 1) * length]
        for name, typ, size, off in fields:
            if typ == "L" and off < len(record):
                out[(r, name)] = record[off:off + 1]
    return out


def parse_fields(layout):
    fields = []
    for part in layout.split(";"):
        if not part:
            continue
        name, _, typ = part.rpartition(":")
        letter = typ[0]
        inner = typ[2:-1].split(",")
        length = int(inner[0])
        decimals = int(inner[1]) if len(inner) > 1 else 0
        fields.append((name, letter, length, decimals))
    return fields


def kind_of(letter, length, decimals):
    """(kind, column) for the mapped column; kind drives the comparison."""
    if letter in "CV":
        return "text" if length <= 254 else "memo"
    if letter in "NF":
        return "float" if decimals > 0 or length >= 10 else "int"
    if letter in "IY+":
        return "int" if letter != "Y" else "float"
    if letter == "B":
        return "float" if length == 8 else "binary"
    if letter in "DT@":
        return "date" if letter == "D" else "datetime"
    if letter == "L":
        return "bool"
    if letter == "M":
        return "memo"
    return "binary"


def expected(kind, value, decimals=0, stored=None):
    if kind == "text":
        return text_value(value, trim=True)
    if kind == "memo":
        if isinstance(value, dict):
            return "<binary>"
        return text_value(value, trim=False)
    if kind in ("int", "float"):
        if value is None:
            return 0
        if isinstance(value, str):
            return float(value)  # currency as decimal text
        return round(value, decimals) if decimals else value
    if kind == "bool":
        return stored is not None and stored in (b"T", b"Y", b"1")
    if kind == "date":
        return value[:10] if isinstance(value, str) else None
    if kind == "datetime":
        return value[:19].replace("T", " ") if isinstance(value, str) else None
    return "<binary>"


def same(kind, want, got, decimals=0, mdbtools=False):
    if want == "<binary>":
        return True
    if kind in ("int", "float"):
        if got is None or got == "":
            return False
        g = float(got)
        # A value halfway between two renderings may round either way.
        tolerance = 0.51 * 10 ** -decimals if decimals else 1e-9
        return math.isclose(float(want), g, rel_tol=1e-9, abs_tol=tolerance)
    if mdbtools and kind in ("date", "datetime") and want and not "1900" <= want[:4] <= "2999":
        return True
    if kind == "bool":
        return got in (True, 1, "1", "true") if want else got in (False, 0, "0", "false")
    if kind in ("text", "memo"):
        return (want or None) == (got or None)
    return want == (got or None)


def mdbtools_rows(path, table):
    code, out, err = run(["mdb-export", "-D", "%Y-%m-%d %H:%M:%S", "-T", "%Y-%m-%d %H:%M:%S",
                          path, table])
    if code != 0:
        raise RuntimeError("mdb-export: " + err.decode("utf-8", "replace"))
    reader = csv.reader(io.StringIO(out.decode("utf-8"), newline=""))
    header = next(reader)
    return header, [row for row in reader]


def reader_rows(path, table):
    code, out, err = run(["node", DUMP, path], env=dict(os.environ, TZ="UTC"))
    if code != 0:
        raise RuntimeError("mdb-reader: " + err.decode("utf-8", "replace"))
    data = json.loads(out)["tables"][table]
    header = [c["name"] for c in data["columns"]]
    rows = []
    for row in data["rows"]:
        fixed = []
        for v in row:
            if isinstance(v, str) and len(v) == 24 and v.endswith("Z") and v[10] == "T":
                v = v[:19].replace("T", " ")
            fixed.append(v)
        rows.append(fixed)
    return header, rows


def normalise_date(kind, got):
    if got in (None, ""):
        return None
    if kind == "date":
        return got[:10]
    return got[:19]


def compare(label, path, fields, reference, header, rows, logicals):
    mdbtools = "mdbtools" in label
    names = [ansi(f[0].encode("latin-1")[:10]) for f in fields if f[1] != "0"]
    rows = [row + [""] * (len(header) - len(row)) for row in rows]  # a blank line is a NULL
    if header != names:
        failures.append("%s: columns %s, expected %s" % (label, header, names))
        return
    if len(rows) != len(reference):
        failures.append("%s: %d rows, expected %d" % (label, len(rows), len(reference)))
        return
    shown = 0
    for r, (ref, row) in enumerate(zip(reference, rows)):
        column = 0
        for name, letter, length, decimals in fields:
            if letter == "0":
                continue
            got = row[column]
            column += 1
            if letter in UNCOMPARED_TYPES or (path, name) in REFERENCE_FAULTS:
                continue
            kind = kind_of(letter, length, decimals)
            if kind == "binary":
                continue
            want = expected(kind, ref["data"].get(name), decimals, logicals.get((r, name)))
            if kind in ("date", "datetime"):
                got = normalise_date(kind, got)
            if not same(kind, want, got, decimals, mdbtools) and shown < 3:
                failures.append("%s row %d %s (%s): got %r, expected %r" %
                                (label, r, name, letter, got, want))
                shown += 1


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    program, shared, work = sys.argv[1:4]
    only = sys.argv[4] if len(sys.argv) > 4 else ""
    if not shutil.which("mdb-export"):
        print("mdbtools not installed; skipping")
        return SKIP
    have_reader = shutil.which("node") and os.path.isdir(
        os.path.join(HERE, "..", "interop", "node_modules", "mdb-reader"))
    if not have_reader:
        print("note: mdb-reader not installed (scripts/setup.sh); checking with mdbtools only")
    fixtures = os.path.join(shared, "fixtures", "dbf")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # A copy, so that a rebuild during the long run does not pull it away.
    shutil.copy2(program, os.path.join(work, "varnholtwiz"))
    program = os.path.join(work, "varnholtwiz")
    env = dict(os.environ, VARNHOLT_ANSI_CP="1252", VARNHOLT_OEM_CP="850",
               XDG_DATA_HOME=work, XDG_CONFIG_HOME=work)

    tables = 0
    with open(os.path.join(fixtures, "MANIFEST.tsv"), encoding="utf-8") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    for entry in rows:
        path = entry["path"]
        if not path.lower().endswith(".dbf") or not entry["reference"].startswith("full"):
            continue
        if only and only not in path:
            continue
        reference_path = os.path.join(fixtures, "reference", path + ".jsonl")
        if not os.path.exists(reference_path):
            continue
        with open(reference_path, encoding="utf-8") as f:
            reference = [json.loads(line) for line in f if line.strip()]
        fields = parse_fields(entry["fields"])
        if not fields:
            continue  # a table without fields has no CREATE TABLE to give
        table = os.path.splitext(os.path.basename(path))[0]
        logicals = raw_logicals(os.path.join(fixtures, path))
        tables += 1
        for version, ext in (("0", ".mdb"), ("4", ".accdb")):
            target = os.path.join(work, path.replace("/", "_") + ext)
            label = "%s -> %s" % (path, ext)
            code, _, err = run([program, "/SILENT", "/VER=" + version,
                                os.path.join(fixtures, path), target], env=env)
            if path in EXPECTED_FAILURES:
                if code != 1 or b"CREATE TABLE" not in err:
                    failures.append("%s: expected a reported failure, exit %d" % (label, code))
                continue
            if code != 0:
                failures.append("%s: exit %d: %s" % (label, code,
                                                     err.decode("latin-1")[:400]))
                continue
            code, out, err = run(["mdb-tables", "-1", target])
            if code != 0 or table not in out.decode("utf-8").splitlines():
                failures.append("%s: mdb-tables lists %r" % (label, out))
                continue
            if path in UNCOMPARABLE_TABLES:
                continue
            try:
                compare(label + " (mdbtools)", path, fields, reference,
                        *mdbtools_rows(target, table), logicals)
                if have_reader:
                    compare(label + " (mdb-reader)", path, fields, reference,
                            *reader_rows(target, table), logicals)
            except Exception as e:  # a reader that fails on our file is a mismatch
                failures.append("%s: %s" % (label, e))
    print("%d tables converted twice (.mdb and .accdb)" % tables)
    for f in failures:
        print("MISMATCH", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
