#!/usr/bin/env python3
"""Every fixture table converted headless, read back by independent readers.

Every .dbf table of shared/fixtures/dbf/MANIFEST.tsv that the DBF reader
opens is converted with /SILENT into a version 4.0 .mdb and a version 12.0
.accdb; mdbtools (mdb-tables, mdb-export) and, when installed, mdb-reader
(tests/interop/dump.mjs) must list the table with every record, and, where
the reference (dbfread) has the values, return them after the column type
mapping. The differences that the mapping defines are applied to the
reference in `expected()`; see EXPECTED_DIFFERENCES. The field layout (names,
types, flags) is read from each table's own header.

At the end the script says how many tables arrive whole: converted into both
formats, every record there, every compared value as the reference says.

usage: fixtures_e2e.py VARNHOLTWIZ SHARED_DIR WORKDIR [name filter] [--shard=K/N]
With --shard=K/N the run takes every N-th convertible table starting with the
K-th (1-based), so that N runs side by side cover every table once.
Exit 0 when every table matches, 1 on a mismatch, 77 when a reader is missing.
"""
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
    "field names": "stored names have at most 10 characters; characters Access refuses in a "
                   "name become _ and a later duplicate gets _2, _3, ...",
    "lower-case logicals": "only upper-case T and Y (and 1) are true; t and y are false",
    "decimals": "numbers are rendered with the field's decimal count",
    "old dates in mdbtools": "mdbtools prints dates outside 1900-2999 as 1900-01-00; "
                             "mdb-reader checks them",
    "Visual FoxPro NULLs": "a field whose _NullFlags bit is set is NULL (a logical: false); "
                           "dbfread reads the stored bytes",
    "short varchars": "a V or Q value whose _NullFlags length bit is set is as long as its "
                      "last byte says; dbfread reads the whole field",
    "binary fields": "W, P, Q and binary-flagged V, M and G are bytes: in-record ones are "
                     "compared with the stored bytes, memo ones are not compared (dbfread "
                     "does not read them)",
}

# Tables whose reference cannot be compared value by value: converted and
# counted, values not compared.
UNCOMPARABLE_TABLES = {
    "dbf_reader/dbase3_invalid_fields.dbf":
        "a numeric field of length 0 while the records hold 19 bytes for it; readers "
        "disagree on every later offset",
    "dbase-rs/stations_with_deleted.dbf":
        "the header's record length is one short of the fields'; dbfread steps records by "
        "the header's and its values shift by a byte a record",
}

# Values where the reference reader, not the conversion, departs from the file
# (checked by hand against the bytes): (table, field) -> why.
REFERENCE_FAULTS = {
    ("ndbfreaderex/BDE_TEST_4_64.dbf", "B"):
        "dbfread reads this dBase IV memo with 512-byte blocks; the .DBT header says 64",
    ("infused-dbf/dbase_8b.dbf", "MEMO"):
        "dbfread reads past the length that the dBase IV block header states",
}

# Field types whose values are not compared: general fields and pictures
# (OLE data that dbfread does not decode) and the system field left out.
UNCOMPARED_TYPES = set("GP0")

# Visual FoxPro field flags.
FLAG_NULLABLE, FLAG_BINARY = 0x02, 0x04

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


class Table:
    """The layout of a table as its header gives it, read as our reader reads it."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = data = f.read()
        self.level7 = len(data) >= 128 and data[64] == 0
        size, width = (68, 48) if self.level7 else (32, 32)
        self.header_length, stored_length = struct.unpack("<HH", data[8:12])
        self.fields = []  # [name bytes, type, length, decimals, flags, full length]
        at = size
        while (at + width <= len(data) and data[at] != 0x0D and
               at + width <= self.header_length and len(self.fields) < 2047):
            d = data[at:at + width]
            if self.level7:
                name, typ, length, decimals, flags = d[:32], chr(d[32]), d[33], d[34], 0
            else:
                # Only Visual FoxPro tables give byte 18 a meaning (field flags).
                flags = d[18] if data[0] in (0x30, 0x31, 0x32) else 0
                name, typ, length, decimals = d[:10], chr(d[11]), d[16], d[17]
            self.fields.append([name.split(b"\0")[0], typ, length, decimals, flags, 0])
            at += width
        full = lambda f: f[2] + 256 * f[3] if f[1] == "C" else f[2]
        one_byte = (stored_length == 1 + sum(f[2] for f in self.fields) and
                    stored_length != 1 + sum(full(f) for f in self.fields))
        offset = 1
        for f in self.fields:
            if one_byte and f[1] == "C":
                f[3] = 0
            f[5] = full(f)
            f.append(offset)
            offset += f[5]
        self.record_length = offset
        body = len(data) - self.header_length
        self.record_count = max(0, body // offset) if offset else 0
        # Visual FoxPro's _NullFlags bits: a V or Q field's length bit, then a
        # nullable field's null bit, in field order.
        self.bits = {}
        self.null_field = next((f for f in self.fields if f[1] == "0" and
                                f[0].upper() == b"_NULLFLAGS"), None)
        if self.null_field:
            n = 0
            for i, f in enumerate(self.fields):
                if f is self.null_field:
                    continue
                length_bit = null_bit = None
                if f[1] in "VQ":
                    length_bit, n = n, n + 1
                if f[4] & FLAG_NULLABLE:
                    null_bit, n = n, n + 1
                self.bits[i] = (length_bit, null_bit)

    def record(self, r):
        start = self.header_length + r * self.record_length
        return self.data[start:start + self.record_length]

    def stored(self, r, i):
        f = self.fields[i]
        return self.record(r)[f[6]:f[6] + f[5]]

    def bit(self, r, bit):
        if bit is None or self.null_field is None:
            return False
        flags = self.stored(r, self.fields.index(self.null_field))
        return bit // 8 < len(flags) and (flags[bit // 8] >> (bit % 8)) & 1 == 1

    def is_null(self, r, i):
        return self.bit(r, self.bits.get(i, (None, None))[1])

    def value_bytes(self, r, i):
        """Stored bytes; a short V or Q value as long as its last byte says."""
        raw = self.stored(r, i)
        if raw and self.bit(r, self.bits.get(i, (None, None))[0]):
            raw = raw[:min(raw[-1], len(raw) - 1)]
        return raw

    def columns(self):
        """(field index, column name) of every converted field, names as the converter makes them."""
        chosen = [i for i, f in enumerate(self.fields)
                  if not (self.null_field is not None and f[0].upper() == b"_NULLFLAGS")]
        names = unique([usable_name(ansi(self.fields[i][0])) for i in chosen])
        return list(zip(chosen, names))


def usable_name(name):
    out, leading = [], True
    for ch in name:
        bad = ord(ch) < 0x20 or ch in ".!`[" or (leading and ch == " ")
        out.append("_" if bad else ch)
        leading = leading and bad
    text = "".join(out) or "_"
    return text[:64]


def unique(names):
    fold = lambda n: "".join(c.upper() if "a" <= c <= "z" else c for c in n)
    taken, out = [], []
    for k, name in enumerate(names):
        if fold(name) in taken:
            n = 2
            while True:
                candidate = name[:64 - len("_%d" % n)] + "_%d" % n
                if fold(candidate) not in taken and not any(
                        fold(o) == fold(candidate) for j, o in enumerate(names) if j != k):
                    name = candidate
                    break
                n += 1
        taken.append(fold(name))
        out.append(name)
    return out


KNOWN_TYPES = set("CNFDLMTGYBI0@+OVQWP=^")


def kind_of(letter, length, decimals, flags=0):
    """(kind, column) for the mapped column; kind drives the comparison."""
    if letter in "WPQ" or (letter in "VMG" and flags & FLAG_BINARY):
        return "bytes" if letter in "QV" else "binary"
    if letter in "CV":
        return "text" if length <= 254 else "memo"
    if letter in "NF":
        return "float" if decimals > 0 or length >= 10 else "int"
    if letter in "IY+^":
        return "int" if letter in "I+" else "float"
    if letter == "B":
        return "float" if length == 8 else "binary"
    if letter in "DT@=":
        return "date" if letter == "D" else "datetime"
    if letter == "L":
        return "bool"
    if letter == "M":
        return "memo"
    if letter not in KNOWN_TYPES:
        return "text" if length <= 254 else "memo"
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
    if kind == "bytes":
        if want is None:
            return got in (None, "")
        # mdb-export stops a binary value at its first zero byte.
        if mdbtools and "00" in [want[i:i + 2] for i in range(0, len(want), 2)]:
            return True
        return isinstance(got, str) and got.lower() == want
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
    code, out, err = run(["mdb-export", "-b", "hex", "-D", "%Y-%m-%d %H:%M:%S",
                          "-T", "%Y-%m-%d %H:%M:%S", path, table])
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


def compare(label, path, layout, reference, header, rows):
    """Columns and record count always; values where the reference has them."""
    mdbtools = "mdbtools" in label
    columns = layout.columns()
    names = [name for _, name in columns]
    rows = [row + [""] * (len(header) - len(row)) for row in rows]  # a blank line is a NULL
    if header != names:
        failures.append("%s: columns %s, expected %s" % (label, header, names))
        return False
    if len(rows) != layout.record_count:
        failures.append("%s: %d rows, expected %d" % (label, len(rows), layout.record_count))
        return False
    if reference is None or path in UNCOMPARABLE_TABLES:
        return True
    shown = 0
    # The reference's keys: names of 11 bytes, a repeated name with "#n".
    keys, seen = [], {}
    for f in layout.fields:
        key = f[0].decode("latin-1")
        seen[key] = seen.get(key, 0) + 1
        keys.append(key if seen[key] == 1 else "%s#%d" % (key, seen[key]))
    for r, (ref, row) in enumerate(zip(reference, rows)):
        for column, (i, name) in enumerate(columns):
            letter, length, decimals, flags = layout.fields[i][1:5]
            got = row[column]
            key = keys[i]
            if letter in UNCOMPARED_TYPES or (path, key) in REFERENCE_FAULTS:
                continue
            kind = kind_of(letter, length, decimals, flags)
            if kind == "binary":
                continue
            data = ref["data"]
            value = data.get(key, data.get(next((k for k in data if k[:len(key)] == key and
                                                 len(k) == len(key) + 1), key)))
            if isinstance(value, dict) and "$error" in value:
                continue  # dbfread could not read the value
            if layout.is_null(r, i):
                want = False if kind == "bool" else None
            elif kind == "bytes":
                want = layout.value_bytes(r, i).hex() or None
            elif letter == "V":
                want = text_value(layout.value_bytes(r, i).decode("latin-1"), trim=True)
            elif letter not in KNOWN_TYPES:
                want = text_value(layout.stored(r, i).decode("latin-1"), trim=True)
            else:
                stored = layout.stored(r, i)[:1] if letter == "L" else None
                want = expected(kind, value, decimals, stored)
            if kind in ("date", "datetime"):
                got = normalise_date(kind, got)
            if not same(kind, want, got, decimals, mdbtools):
                if shown < 3:
                    failures.append("%s row %d %s (%s): got %r, expected %r" %
                                    (label, r, key, letter, got, want))
                shown += 1
    return shown == 0


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    shard, count = 1, 1
    args = []
    for a in sys.argv[1:]:
        if a.startswith("--shard="):
            shard, count = (int(x) for x in a[len("--shard="):].split("/"))
            if not 1 <= shard <= count:
                print("--shard=K/N needs 1 <= K <= N")
                return 2
        else:
            args.append(a)
    if len(args) < 3:
        print(__doc__)
        return 2
    program, shared, work = args[:3]
    only = args[3] if len(args) > 3 else ""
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

    tables, whole, broken = 0, 0, []
    convertible = 0
    with open(os.path.join(fixtures, "MANIFEST.tsv"), encoding="utf-8") as f:
        entries = list(csv.DictReader(f, delimiter="\t"))
    for entry in entries:
        path = entry["path"]
        if not path.lower().endswith(".dbf") or (only and only not in path):
            continue
        layout = Table(os.path.join(fixtures, path))
        # Tables the DBF reader does not open (no room for a descriptor, more
        # invalid type letters than valid ones) are not converted.
        valid = sum(1 for f in layout.fields if f[1] in "CNFDLMTGYBI0@+OVQW")
        if (not layout.fields or layout.header_length <= (116 if layout.level7 else 64) or
                valid < len(layout.fields) - valid):
            continue
        convertible += 1
        if (convertible - 1) % count != shard - 1:
            continue
        reference = None
        reference_path = os.path.join(fixtures, "reference", path + ".jsonl")
        if entry["reference"].startswith(("full", "partial")) and os.path.exists(reference_path):
            with open(reference_path, encoding="utf-8") as f:
                reference = [json.loads(line) for line in f if line.strip()]
        table = usable_name(os.path.splitext(os.path.basename(path))[0])
        tables += 1
        mismatches = len(failures)
        for version, ext in (("0", ".mdb"), ("4", ".accdb")):
            target = os.path.join(work, path.replace("/", "_") + ext)
            label = "%s -> %s" % (path, ext)
            code, _, err = run([program, "/SILENT", "/VER=" + version,
                                os.path.join(fixtures, path), target], env=env)
            if code != 0:
                failures.append("%s: exit %d: %s" % (label, code,
                                                     err.decode("latin-1")[:400]))
                continue
            code, out, err = run(["mdb-tables", "-1", target])
            if code != 0 or table not in out.decode("utf-8").splitlines():
                failures.append("%s: mdb-tables lists %r" % (label, out))
                continue
            try:
                compare(label + " (mdbtools)", path, layout, reference,
                        *mdbtools_rows(target, table))
                if have_reader:
                    compare(label + " (mdb-reader)", path, layout, reference,
                            *reader_rows(target, table))
            except Exception as e:  # a reader that fails on our file is a mismatch
                failures.append("%s: %s" % (label, e))
        if len(failures) == mismatches:
            whole += 1
        else:
            broken.append(path)
    part = " (part %d of %d)" % (shard, count) if count > 1 else ""
    print("%d tables converted twice (.mdb and .accdb)%s; %d arrive whole" % (tables, part, whole))
    for path in broken:
        print("NOT WHOLE", path)
    for f in failures:
        print("MISMATCH", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
