#!/usr/bin/env python3
"""Databases written by the engine, read back by independent readers.

For each format, jetsql creates a database with a table of every column type
and rows of edge values, then mdbtools (mdb-ver, mdb-tables, mdb-schema,
mdb-export) and mdb-reader (dump.mjs) must return every value. The same after
reopening and appending, after DROP TABLE and a new CREATE TABLE, and with
1,000 tables in one database.

usage: interop_test.py JETSQL WORKDIR
Exit 0 when every check passes, 1 on a mismatch, 77 when a reader is missing.
"""
import csv
import json
import os
import shutil
import subprocess
import sys
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(args, stdin=None):
    result = subprocess.run(args, input=stdin, capture_output=True,
                            env=dict(os.environ, TZ="UTC"))
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(args[:3]), result.returncode,
                                                   result.stderr.decode("utf-8", "replace")))
    return result.stdout.decode("utf-8")


# --- the table of every type ------------------------------------------------

MEMO_LENGTHS = [0, 1, 2000, 5000, 100000, 1000000]


def columns_for(fmt):
    """(name, SQL type, kind, mdb-schema type text) per column."""
    cols = [
        ("id", "COUNTER", "counter", "Long Integer"),
        ("t_text", "varchar(255)", "text", "Text (255)"),
        ("t_char", "TEXT(10)", "text", "Text (10)"),
        ("t_memo", "memo", "text", "Memo/Hyperlink"),
        ("t_long", "int", "int", "Long Integer"),
        ("t_short", "SMALLINT", "int", "Integer"),
        ("t_byte", "BYTE", "int", "Byte"),
        ("t_double", "float", "float", "Double"),
        ("t_single", "REAL", "single", "Single"),
        ("t_money", "CURRENCY", "money", "Currency"),
        ("t_date", "DateTime", "date", "DateTime"),
        ("t_bool", "logical", "bool", "Boolean"),
        ("t_bin", "Binary(16)", "binary", "Binary"),
        ("t_ole", "LONGBINARY", "binary", "OLE"),
        ("t_guid", "GUID", "guid", "Replication ID"),
    ]
    if fmt != "3.0":
        cols.append(("t_dec", "DECIMAL(18,4)", "decimal", "Numeric (18, 4)"))
    return cols


def sql_text(value):
    return '"' + value.replace('"', '""') + '"'


def utf16_hex(text):
    return text.encode("utf-16-le").hex()


def rows_for(fmt):
    """Rows as {column: (SQL literal, expected value)}; missing columns are NULL."""
    wide = fmt != "3.0"
    cyrillic = "Съешь же ещё этих мягких французских булок"
    sample = cyrillic + " 中文字符" if wide else "Grüße, café"
    rows = []
    for i, length in enumerate(MEMO_LENGTHS):
        memo = ("abcdefghijklmnopqrstuvwxyz0123456789" * (length // 36 + 1))[:length]
        rows.append({"t_memo": (sql_text(memo), memo), "t_long": (str(i), i)})
    rows.append({
        "t_text": (sql_text("x" * 255), "x" * 255),
        "t_char": ('"say ""hi"""', 'say "hi"'),
        "t_long": ("-2147483648", -2147483648),
        "t_short": ("-32768", -32768),
        "t_byte": ("0", 0),
        "t_double": ("-1.7976931348623157E+308", -1.7976931348623157e308),
        "t_single": ("-3.4028235E+38", -3.4028234663852886e38),
        "t_money": ("-922337203685477.5808", Decimal("-922337203685477.5808")),
        "t_date": ("#1/1/1800#", "1800-01-01 00:00:00"),
        "t_bool": ("-1", True),
        "t_bin": ("'ЖЖЖЖЖЖЖЖ'", utf16_hex("ЖЖЖЖЖЖЖЖ")),
        "t_ole": ("'ole'", utf16_hex("ole")),
        "t_guid": ("'{00112233-4455-6677-8899-AABBCCDDEEFF}'",
                   "{00112233-4455-6677-8899-AABBCCDDEEFF}"),
    })
    rows.append({
        "t_text": (sql_text(sample), sample),
        "t_char": ("''", ""),
        "t_long": ("2147483647", 2147483647),
        "t_short": ("32767", 32767),
        "t_byte": ("255", 255),
        "t_double": ("      12.50", 12.5),
        "t_single": ("0.5", 0.5),
        "t_money": ("922337203685477.5807", Decimal("922337203685477.5807")),
        "t_date": ("#2150/06/15 10:05:00#", "2150-06-15 10:05:00"),
        "t_bool": ("0", False),
        "t_memo": (sql_text(cyrillic * 100), cyrillic * 100),
    })
    if not wide:  # the General locale's code page 1252 has no Cyrillic
        rows[-1]["t_memo"] = (sql_text(sample * 100), sample * 100)
    every_byte = bytes(range(256)).hex()
    rows.append({
        "t_long": ("' 12 '", 12),
        "t_date": ("'12/31/1970 23:59:59'", "1970-12-31 23:59:59"),
        "t_bool": ("True", True),
        "t_double": ("1E-300", 1e-300),
        # binary literals: the bytes as written, every byte value
        "t_bin": ("0x00ff7f8041" + "Aa" * 11, "00ff7f8041" + "aa" * 11),
        "t_ole": ("0X" + every_byte.upper(), every_byte),
    })
    if wide:
        rows[-1]["t_dec"] = ("-12345678901234.5678", Decimal("-12345678901234.5678"))
        rows[-2]["t_dec"] = ("0.0001", Decimal("0.0001"))
    return rows


def insert_statement(table, row):
    names = list(row)
    return "INSERT INTO [%s]  (%s) VALUES (%s)" % (
        table, ", ".join("[%s] " % n for n in names), ", ".join(row[n][0] for n in names))


def expected_rows(fmt, rows, first_id=1):
    """Each row as a list in column order (None for NULL; booleans default False)."""
    out = []
    for index, row in enumerate(rows):
        values = []
        for name, _, kind, _ in columns_for(fmt):
            if name == "id":
                values.append(first_id + index)
            elif name in row:
                values.append(row[name][1])
            else:
                values.append(False if kind == "bool" else None)
        out.append(values)
    return out


# --- reading back -----------------------------------------------------------

# mdbtools cannot show dates before 1899-12-30 or beyond one million days, and
# stops binary values at their first zero byte: those cells are compared by
# mdb-reader only. It also cuts long texts to its bind buffer.
MDBTOOLS_TEXT_LIMIT = 199999

def mdbtools_can_show(kind, value):
    if kind == "date" and value is not None:
        return "1900-01-01" <= value[:10] <= "4000-01-01"
    if kind == "binary" and value is not None:
        return "00" not in [value[i:i + 2] for i in range(0, len(value), 2)]
    return True


def same(kind, got, want, reader):
    if want is None:
        return got in (None, "")
    if kind in ("text",):
        if reader == "mdbtools" and len(want) > MDBTOOLS_TEXT_LIMIT:
            return got == want[:MDBTOOLS_TEXT_LIMIT]
        return got == want
    if kind in ("int", "counter"):
        return got not in (None, "") and int(got) == want
    if kind in ("float", "single"):
        if got in (None, ""):
            return False
        # mdbtools prints 16 digits, which may round past the largest double:
        # compare as decimals.
        tolerance = Decimal("1e-6") if kind == "single" or reader == "mdbtools" else Decimal("1e-12")
        exact = Decimal(want)
        return abs(Decimal(str(got)) - exact) <= tolerance * abs(exact)
    if kind in ("money", "decimal"):
        return got not in (None, "") and Decimal(str(got)) == want
    if kind == "date":
        if reader == "mdb-reader":
            got = got.replace("T", " ")[:19] if got else got
        return got == want
    if kind == "bool":
        return got in ((True, 1, "1") if want else (False, 0, "0"))
    if kind == "binary":
        return isinstance(got, str) and got.lower() == want
    if kind == "guid":
        if reader == "mdbtools":  # printed as the hex of its own text form
            got = bytes.fromhex(got).decode("ascii") if got else got
        digits = lambda g: "".join(ch for ch in g if ch not in "{}-").upper()
        return isinstance(got, str) and digits(got) == digits(want)
    return False


def mdbtools_rows(path, table):
    text = run(["mdb-export", "-T", "%Y-%m-%d %H:%M:%S", "-b", "hex", path, table])
    csv.field_size_limit(1 << 30)
    rows = list(csv.reader(text.splitlines(keepends=True)))
    return rows[0], rows[1:]


def compare_table(fmt, path, table, expected, dump):
    cols = columns_for(fmt)
    header, got_rows = mdbtools_rows(path, table)
    check(header == [c[0] for c in cols], "%s %s: mdb-export columns %s" % (path, table, header))
    check(len(got_rows) == len(expected),
          "%s %s: mdb-export has %d rows, expected %d" % (path, table, len(got_rows), len(expected)))
    dumped = dump["tables"].get(table)
    if not check(dumped is not None, "%s: mdb-reader lacks table %s" % (path, table)):
        return
    check(dumped["rowCount"] == len(expected), "%s %s: mdb-reader rowCount %s" % (
        path, table, dumped["rowCount"]))
    check([c["name"] for c in dumped["columns"]] == [c[0] for c in cols],
          "%s %s: mdb-reader columns" % (path, table))
    for r, want_row in enumerate(expected):
        for c, (name, _, kind, _) in enumerate(cols):
            want = want_row[c]
            show = lambda v: repr(v)[:80]
            if r < len(got_rows) and mdbtools_can_show(kind, want):
                got = got_rows[r][c]
                check(same(kind, got, want, "mdbtools"), "%s %s row %d %s: mdbtools %s, expected %s"
                      % (path, table, r, name, show(got), show(want)))
            if r < len(dumped["rows"]):
                got = dumped["rows"][r][c]
                check(same(kind, got, want, "mdb-reader"),
                      "%s %s row %d %s: mdb-reader %s, expected %s"
                      % (path, table, r, name, show(got), show(want)))


def check_schema(fmt, path, table):
    schema = run(["mdb-schema", path, "access"])
    block = schema[schema.find("CREATE TABLE [%s]" % table):]
    block = block[:block.find(");")]
    for name, _, _, type_text in columns_for(fmt):
        line = next((l for l in block.splitlines() if l.strip().startswith("[%s]" % name)), "")
        check(type_text in line, "%s: mdb-schema shows %r for %s, expected %s"
              % (path, line.strip(), name, type_text))


def dump(path):
    return json.loads(run(["node", os.path.join(HERE, "dump.mjs"), path]))


def tables_of(path):
    return sorted(run(["mdb-tables", "-1", path]).split())


# --- the scenarios ----------------------------------------------------------

FORMATS = [("4.0", "JET4", "mdb"), ("12.0", "ACE12", "accdb"), ("3.0", "JET3", "mdb")]


def create_sql(fmt, table):
    return "CREATE TABLE [%s] (%s)" % (
        table, ", ".join("[%s] %s" % (n, t) for n, t, _, _ in columns_for(fmt)))


def scenario_every_type(jetsql, work, fmt, version_text, ext):
    path = os.path.join(work, "types_%s.%s" % (fmt, ext))
    rows = rows_for(fmt)
    statements = [create_sql(fmt, "every_type")] + [insert_statement("every_type", r) for r in rows]
    run([jetsql, "--create", fmt, path], stdin="\n".join(statements).encode("utf-8"))
    check(run(["mdb-ver", path]).strip() == version_text, "%s: mdb-ver" % path)
    check(tables_of(path) == ["every_type"], "%s: mdb-tables %s" % (path, tables_of(path)))
    check_schema(fmt, path, "every_type")
    expected = expected_rows(fmt, rows)
    compare_table(fmt, path, "every_type", expected, dump(path))

    # Reopen and append, twice.
    more = rows_for(fmt)[-2:]
    for _ in range(2):
        run([jetsql, path], stdin="\n".join(insert_statement("every_type", r) for r in more)
            .encode("utf-8"))
        expected += expected_rows(fmt, more, first_id=len(expected) + 1)
    compare_table(fmt, path, "every_type", expected, dump(path))

    # Replace the table and add another one.
    run([jetsql, path, "DROP TABLE [every_type]", create_sql(fmt, "every_type"),
         insert_statement("every_type", rows[-1]), create_sql(fmt, "second")])
    check(tables_of(path) == ["every_type", "second"], "%s: after drop and create: %s"
          % (path, tables_of(path)))
    compare_table(fmt, path, "every_type", expected_rows(fmt, rows[-1:]), dump(path))


def scenario_cyrillic_jet3(jetsql, work):
    # A Jet 3 database keeps text in its code page; mdb-reader always decodes
    # Jet 3 text as Windows-1252, so only mdbtools (which reads the header) judges.
    path = os.path.join(work, "cyrillic_3.0.mdb")
    text = "Съешь же ещё этих мягких французских булок"
    run([jetsql, "--create", "3.0", "--locale", ";LANGID=0x0419;CP=1251;COUNTRY=0", path,
         "CREATE TABLE [t] ([s] varchar(60), [m] memo)",
         "INSERT INTO [t] ([s], [m]) VALUES (%s, %s)" % (sql_text(text), sql_text(text * 50))])
    _, rows = mdbtools_rows(path, "t")
    check(rows == [[text, text * 50]], "%s: mdbtools read %r" % (path, rows[:1]))


def scenario_thousand_tables(jetsql, work):
    path = os.path.join(work, "thousand.mdb")
    statements = []
    for i in range(1000):
        statements.append("CREATE TABLE [table_%04d] ([n] int, [s] varchar(10))" % i)
        statements.append("INSERT INTO [table_%04d] ([n], [s]) VALUES (%d, 'v%d')" % (i, i, i))
    run([jetsql, "--create", "4.0", path], stdin="\n".join(statements).encode("utf-8"))
    names = ["table_%04d" % i for i in range(1000)]
    check(tables_of(path) == names, "%s: mdb-tables lists %d tables" % (path, len(tables_of(path))))
    dumped = dump(path)
    check(sorted(dumped["tables"]) == names, "%s: mdb-reader lists %d tables"
          % (path, len(dumped["tables"])))
    for i in (0, 499, 999):
        name = "table_%04d" % i
        check(dumped["tables"].get(name, {}).get("rows") == [[i, "v%d" % i]],
              "%s: mdb-reader %s" % (path, name))
        _, rows = mdbtools_rows(path, name)
        check(rows == [[str(i), "v%d" % i]], "%s: mdbtools %s %r" % (path, name, rows))


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    jetsql, work = sys.argv[1], sys.argv[2]
    for tool in ("mdb-export", "mdb-ver", "mdb-tables", "mdb-schema", "node"):
        if not shutil.which(tool):
            print("SKIP: %s not installed" % tool)
            return SKIP
    if not os.path.isdir(os.path.join(HERE, "node_modules", "mdb-reader")):
        print("SKIP: mdb-reader not installed (run npm ci in tests/interop)")
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    scenarios = [(lambda f=f: scenario_every_type(jetsql, work, *f)) for f in FORMATS]
    scenarios += [lambda: scenario_cyrillic_jet3(jetsql, work),
                  lambda: scenario_thousand_tables(jetsql, work)]
    for scenario in scenarios:
        try:
            scenario()
        except RuntimeError as e:
            failures.append(str(e))
    for message in failures:
        print("FAIL:", message)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
