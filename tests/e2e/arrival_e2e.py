#!/usr/bin/env python3
"""Small tables that used to lose records or whole tables arrive whole.

Each case writes a small table byte by byte, converts it headless into a
version 4.0 .mdb and a version 12.0 .accdb, and reads the result back with
mdbtools (mdb-tables, mdb-export) and mdb-reader (tests/interop/dump.mjs):
every field type's column and value (binary bytes identical), duplicate and
invalid names, non-ASCII file names under three languages, blank and valid
date-times under the three date orders, Visual FoxPro NULLs and short
varchars, and a dBase IV memo file whose header gives block size 0.

usage: arrival_e2e.py VARNHOLTWIZ WORKDIR
Exit 0 when every check passes, 1 on a failure, 77 when a reader is missing.
"""
import csv
import io
import json
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DUMP = os.path.join(HERE, "..", "interop", "dump.mjs")
sys.path.insert(0, HERE)
from e2e_support import check, failures, fresh, mdb_tables, verdict  # noqa: E402
SKIP = 77

# Visual FoxPro field flags.
SYSTEM, NULLABLE, BINARY = 0x01, 0x02, 0x04


# --- tables -------------------------------------------------------------------

def write_table(path, version, fields, records, memo=None):
    """fields: [(name bytes, type, length, decimals, flags)]; records: [[bytes per field]].
    memo: (extension, bytes) written beside the table."""
    record_length = 1 + sum(f[2] for f in fields)
    header_length = 32 + 32 * len(fields) + 1
    out = bytearray(struct.pack("<B3BIHH20x", version, 124, 1, 1, len(records), header_length,
                                record_length))
    for name, typ, length, decimals, flags in fields:
        out += struct.pack("<11sc4xBBB13x", name, typ.encode(), length, decimals, flags)
    out += b"\r"
    for values in records:
        out += b" "
        for (name, typ, length, decimals, flags), value in zip(fields, values):
            assert len(value) <= length, (name, value)
            out += value.rjust(length) if typ in "NF" else value.ljust(length, b" ")
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)
    if memo:
        with open(os.path.splitext(path)[0] + memo[0], "wb") as f:
            f.write(memo[1])


def fpt(values):
    """A FoxPro memo file with 64-byte blocks; returns (bytes, block number per value)."""
    block_size = 64
    data = bytearray(512)
    blocks = []
    for value in values:
        blocks.append(len(data) // block_size)
        data += struct.pack(">II", 1, len(value)) + value
        data += b"\0" * (-len(data) % block_size)
    data[0:4] = struct.pack(">I", len(data) // block_size)
    data[6:8] = struct.pack(">H", block_size)
    return bytes(data), blocks


def le32(value):
    return struct.pack("<i", value)


def julian(y, m, d, hh=0, mi=0, ss=0):
    """Visual FoxPro's binary date-time: Julian day and milliseconds."""
    a = (14 - m) // 12
    yy, mm = y + 4800 - a, m + 12 * a - 3
    day = d + (153 * mm + 2) // 5 + 365 * yy + yy // 4 - yy // 100 + yy // 400 - 32045
    return le32(day) + le32(((hh * 60 + mi) * 60 + ss) * 1000)


# --- the program and the readers ----------------------------------------------

def run(args, env=None):
    result = subprocess.run(args, capture_output=True, env=env)
    return (result.returncode, result.stdout.decode("utf-8", "replace"),
            result.stderr.decode("utf-8", "replace"))


class Program:
    def __init__(self, path, work):
        self.path = path
        self.base = dict(os.environ, XDG_DATA_HOME=work, XDG_CONFIG_HOME=work,
                         VARNHOLT_ANSI_CP="1252", VARNHOLT_OEM_CP="850")

    def __call__(self, *args, env=None):
        return run([self.path, "/SILENT"] + list(args), env=dict(self.base, **(env or {})))


def mdbtools(db, table):
    """(columns, rows) from mdb-export; binary values hex, NULL as None."""
    code, out, err = run(["mdb-export", "-b", "hex", "-D", "%Y-%m-%d %H:%M:%S",
                          "-T", "%Y-%m-%d %H:%M:%S", db, table])
    if code != 0:
        raise RuntimeError("mdb-export: " + err)
    rows = list(csv.reader(io.StringIO(out, newline="")))
    return rows[0], [[v if v != "" else None for v in r] for r in rows[1:]]


def mdb_reader(db, table):
    """(columns, column types, rows) from mdb-reader; dates as 'YYYY-MM-DD HH:MM:SS'."""
    code, out, err = run(["node", DUMP, db], env=dict(os.environ, TZ="UTC"))
    if code != 0:
        raise RuntimeError("mdb-reader: " + err)
    data = json.loads(out)["tables"][table]
    rows = []
    for row in data["rows"]:
        rows.append([v[:19].replace("T", " ") if isinstance(v, str) and len(v) == 24 and
                     v.endswith("Z") else v for v in row])
    return [c["name"] for c in data["columns"]], [c["type"] for c in data["columns"]], rows


def same(want, got, reader):
    """want: None, bool, int/float, 'hex:...' for bytes, or text."""
    if want is None:
        return got in (None, "")
    if isinstance(want, bool):
        return got in ((True, 1, "1") if want else (False, 0, "0"))
    if isinstance(want, (int, float)):
        return got not in (None, "") and abs(float(got) - want) <= 1e-9 * max(1, abs(want))
    if want.startswith("hex:"):
        return isinstance(got, str) and got.lower() == want[4:]
    return got == want


def mdbtools_shows(want):
    # mdb-export stops a binary value at its first zero byte.
    if isinstance(want, str) and want.startswith("hex:"):
        digits = want[4:]
        return "00" not in [digits[i:i + 2] for i in range(0, len(digits), 2)]
    return True


def compare(label, db, table, names, rows, types=None):
    """Both readers must give the column names and the rows; types (mdb-reader's) when given."""
    check(mdb_tables(db) is not None and table in mdb_tables(db),
          "%s: mdb-tables lists %s, not %r" % (label, mdb_tables(db), table))
    try:
        got_names, got_rows = mdbtools(db, table)
        check(got_names == names, "%s (mdbtools): columns %s, expected %s" % (label, got_names, names))
        check(len(got_rows) == len(rows), "%s (mdbtools): %d rows, expected %d" %
              (label, len(got_rows), len(rows)))
        for r, (want, got) in enumerate(zip(rows, got_rows)):
            for name, w, g in zip(names, want, got):
                if mdbtools_shows(w):
                    check(same(w, g, "mdbtools"), "%s (mdbtools) row %d %s: got %r, expected %r" %
                          (label, r, name, g, w))
        got_names, got_types, got_rows = mdb_reader(db, table)
        check(got_names == names, "%s (mdb-reader): columns %s" % (label, got_names))
        if types:
            check(got_types == types, "%s (mdb-reader): types %s, expected %s" %
                  (label, got_types, types))
        check(len(got_rows) == len(rows), "%s (mdb-reader): %d rows" % (label, len(got_rows)))
        for r, (want, got) in enumerate(zip(rows, got_rows)):
            for name, w, g in zip(names, want, got):
                check(same(w, g, "mdb-reader"), "%s (mdb-reader) row %d %s: got %r, expected %r" %
                      (label, r, name, g, w))
    except Exception as e:  # a reader that fails on our file is a failure
        failures.append("%s: %s" % (label, e))


TARGETS = (("0", ".mdb"), ("4", ".accdb"))


# --- the cases ----------------------------------------------------------------

def every_type(program, work):
    """Types the engine has no name for, and bytes that must arrive unchanged."""
    d = fresh(work, "types")
    every_byte = bytes(range(256))
    picture = b"\x89PNG\r\n\x1a\n\x00\x01"
    binary_memo = b"\x00\x10 text \xff"
    memo, (blob_block, pic_block, mbin_block) = fpt([every_byte, picture, binary_memo])
    fields = [(b"ID", "I", 4, 0, 0), (b"BLOB", "W", 4, 0, 0), (b"PIC", "P", 4, 0, 0),
              (b"VB", "Q", 8, 0, 0), (b"VBIN", "V", 6, 0, BINARY), (b"MBIN", "M", 4, 0, BINARY),
              (b"Z", "Z", 5, 0, 0), (b"MOD", "=", 8, 0, 0), (b"ROW", "^", 8, 0, 0),
              (b"STAMP", "@", 8, 0, 0), (b"AUTO", "+", 4, 0, 0),
              (b"_NullFlags", "0", 1, 0, SYSTEM | BINARY)]
    # _NullFlags bits: VB's length (0), VBIN's length (1).
    records = [
        [le32(1), le32(blob_block), le32(pic_block), b"\x00\x01\xfe\xff   \x04",
         b"\xde\xad\xbe\xef\x01\x7f", le32(mbin_block), b"hello", julian(2000, 1, 5, 12, 34, 56),
         struct.pack("<q", 123456789012), julian(2021, 12, 31, 23, 59, 59), le32(17), b"\x01"],
        [le32(2), le32(0), le32(0), b"\x00" * 8, b"\x00" * 6, le32(0), b"     ", b"\x00" * 8,
         b"\x00" * 8, b"\x00" * 8, le32(0), b"\x03"],
    ]
    src = os.path.join(d, "types.dbf")
    write_table(src, 0x32, fields, records, (".fpt", memo))
    names = ["ID", "BLOB", "PIC", "VB", "VBIN", "MBIN", "Z", "MOD", "ROW", "STAMP", "AUTO"]
    types = ["long", "ole", "ole", "binary", "binary", "ole", "text", "datetime", "double",
             "datetime", "long"]
    rows = [[1, "hex:" + every_byte.hex(), "hex:" + picture.hex(), "hex:0001feff",
             "hex:deadbeef017f", "hex:" + binary_memo.hex(), "hello", "2000-01-05 12:34:56",
             123456789012, "2021-12-31 23:59:59", 17],
            [2, None, None, None, None, None, None, None, 0, None, 0]]
    for version, ext in TARGETS:
        db = os.path.join(d, "types" + ext)
        code, _, err = program("/VER=" + version, src, db)
        if check(code == 0, "types%s: exit %d (%s)" % (ext, code, err)):
            compare("types" + ext, db, "types", names, rows, types)


def names_access_cannot_hold(program, work):
    d = fresh(work, "names")
    fields = [(name, "C", 3, 0, 0) for name in
              (b"A.B", b"ID", b"id", b"ID", b"ID_2", b" LEAD", b"X!Y`Z", b"BR[A")]
    src = os.path.join(d, "archive.2004.dbf")
    write_table(src, 0x03, fields, [[b"%d" % i for i in range(8)]])
    names = ["A_B", "ID", "id_3", "ID_4", "ID_2", "_LEAD", "X_Y_Z", "BR_A"]
    for version, ext in TARGETS:
        db = os.path.join(d, "names" + ext)
        code, _, err = program("/VER=" + version, src, db)
        check(code == 0, "names%s: exit %d (%s)" % (ext, code, err))
        check(err.count('"archive.2004" -> "archive_2004"') == 1 and '"id" -> "id_3"' in err and
              '" LEAD" -> "_LEAD"' in err, "names%s: the changes are said once: %s" % (ext, err))
        compare("names" + ext, db, "archive_2004", names, [[str(i) for i in range(8)]])


def non_ascii_file_names(program, work):
    """A file name reaches the engine as the characters the user sees. The
    General sort order keys them all; the Cyrillic and Czech sort orders have
    keys for ASCII only, and there the engine's refusal names the table as
    the user sees it."""
    # (language, ANSI and OEM code pages, names that arrive, names refused)
    languages = [("General", "1252", "850", ["müller", "таблица", "名前", "Łódź"], []),
                 ("Cyrillic", "1251", "866", ["plain"], ["таблица", "müller"]),
                 ("Czech", "1250", "852", ["plain"], ["Łódź", "příliš žluťoučký"])]
    for language, ansi, oem, accepted, refused in languages:
        d = fresh(work, "lang-" + language)
        env = {"VARNHOLT_ANSI_CP": ansi, "VARNHOLT_OEM_CP": oem}
        for name in accepted + refused:
            src = os.path.join(d, name + ".dbf")
            write_table(src, 0x03, [(b"N", "C", 4, 0, 0)], [[b"ok"]])
            for version, ext in TARGETS:
                db = os.path.join(d, name + ext)
                label = "%s under %s%s" % (name, language, ext)
                code, _, err = program("/VER=" + version, "/LANG=" + language, src, db, env=env)
                if name in refused:
                    check(code == 1 and "'%s' cannot be used as a table name" % name in err,
                          "%s: exit %d, the refusal does not name it: %s" % (label, code, err))
                elif check(code == 0, "%s: exit %d (%s)" % (label, code, err)):
                    compare(label, db, name, ["N"], [["ok"]])


def date_times(program, work):
    """Valid, empty and blank T and @ values under the three date orders."""
    d = fresh(work, "dates")
    fields = [(b"ID", "I", 4, 0, 0), (b"T", "T", 8, 0, 0), (b"STAMP", "@", 8, 0, 0),
              (b"D", "D", 8, 0, 0)]
    when = julian(2000, 1, 5, 12, 34, 56)
    records = [[le32(1), when, when, b"20000105"],
               [le32(2), b"\x00" * 8, b"\x00" * 8, b"        "],
               [le32(3), b" " * 8, b" " * 8, b"00000000"]]
    src = os.path.join(d, "dates.dbf")
    write_table(src, 0x30, fields, records)
    rows = [[1, "2000-01-05 12:34:56", "2000-01-05 12:34:56", "2000-01-05 00:00:00"],
            [2, None, None, None], [3, None, None, None]]
    for order in ("/DD.MM.YYYY", "/MM.DD.YYYY", "/YYYY.MM.DD"):
        for version, ext in TARGETS:
            db = os.path.join(d, "dates%s%s" % (order[1:3], ext))
            code, _, err = program("/VER=" + version, order, src, db)
            if check(code == 0, "dates %s%s: exit %d (%s)" % (order, ext, code, err)):
                compare("dates %s%s" % (order, ext), db, "dates", ["ID", "T", "STAMP", "D"], rows)


def foxpro_nulls(program, work):
    d = fresh(work, "nulls")
    fields = [(b"NAME", "V", 10, 0, NULLABLE), (b"AGE", "N", 3, 0, NULLABLE),
              (b"BORN", "D", 8, 0, NULLABLE), (b"OK", "L", 1, 0, NULLABLE),
              (b"CITY", "C", 8, 0, NULLABLE), (b"_NullFlags", "0", 1, 0, SYSTEM | BINARY)]
    # Bits: NAME's length (0) and null (1), then the null bits of AGE (2), BORN (3),
    # OK (4) and CITY (5).
    records = [[b"ab" + b" " * 7 + b"\x02", b"42", b"20200131", b"T", b"Graz", b"\x01"],
               [b"zzzzzzzzzz", b"9", b"20200131", b"T", b"Wien", b"\x3e"],
               [b"abcdefghij", b"9", b"19991231", b"F", b"Linz", b"\x04"]]
    src = os.path.join(d, "nulls.dbf")
    write_table(src, 0x32, fields, records)
    rows = [["ab", 42, "2020-01-31 00:00:00", True, "Graz"],
            [None, None, None, False, None],  # an Access Yes/No has no NULL: No
            ["abcdefghij", None, "1999-12-31 00:00:00", False, "Linz"]]
    for version, ext in TARGETS:
        db = os.path.join(d, "nulls" + ext)
        code, _, err = program("/VER=" + version, src, db)
        if check(code == 0, "nulls%s: exit %d (%s)" % (ext, code, err)):
            compare("nulls" + ext, db, "nulls", ["NAME", "AGE", "BORN", "OK", "CITY"], rows)


def zero_width_fields(program, work):
    """Character fields of width 0, as some shapefile writers leave empty
    attributes: the table arrives, those columns are empty, and the fields
    after them keep their values."""
    d = fresh(work, "zero")
    fields = [(b"A", "C", 3, 0, 0), (b"EMPTY", "C", 0, 0, 0), (b"B", "N", 3, 0, 0),
              (b"NONE", "C", 0, 0, 0), (b"C", "C", 2, 0, 0)]
    src = os.path.join(d, "zero.dbf")
    write_table(src, 0x03, fields, [[b"abc", b"", b"7", b"", b"xy"], [b"d", b"", b"42", b"", b""]])
    for version, ext in TARGETS:
        db = os.path.join(d, "zero" + ext)
        code, _, err = program("/VER=" + version, src, db)
        if check(code == 0, "zero%s: exit %d (%s)" % (ext, code, err)):
            compare("zero" + ext, db, "zero", ["A", "EMPTY", "B", "NONE", "C"],
                    [["abc", None, 7, None, "xy"], ["d", None, 42, None, None]],
                    ["text", "text", "long", "text", "text"])


def dbase4_memo_block_size_zero(program, work):
    d = fresh(work, "dbt")
    text = b"a memo in a file whose header says block size 0"
    header = bytearray(512)
    header[0:4] = struct.pack("<I", 2)  # next free block; bytes 20-21 (block size) stay 0
    memo = bytes(header) + b"\xff\xff\x08\x00" + struct.pack("<I", 8 + len(text)) + text
    src = os.path.join(d, "notes.dbf")
    write_table(src, 0x8B, [(b"ID", "N", 3, 0, 0), (b"NOTE", "M", 10, 0, 0)],
                [[b"1", b"         1"]], (".dbt", memo))
    for version, ext in TARGETS:
        db = os.path.join(d, "notes" + ext)
        code, _, err = program("/VER=" + version, src, db)
        if check(code == 0, "dbt%s: exit %d (%s)" % (ext, code, err)):
            compare("dbt" + ext, db, "notes", ["ID", "NOTE"], [[1, text.decode()]])


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    for tool in ("mdb-export", "mdb-tables", "node"):
        if not shutil.which(tool):
            print("%s not installed; skipping" % tool)
            return SKIP
    if not os.path.isdir(os.path.join(HERE, "..", "interop", "node_modules", "mdb-reader")):
        print("mdb-reader not installed (scripts/setup.sh); skipping")
        return SKIP
    work = os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    program = Program(os.path.abspath(sys.argv[1]), work)
    for case in (every_type, names_access_cannot_hold, non_ascii_file_names, date_times,
                 foxpro_nulls, dbase4_memo_block_size_zero, zero_width_fields):
        case(program, work)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
