#!/usr/bin/env python3
"""A database container's properties in Access, read back by mdb-prop.

Each container of the shared fixtures (northwind, infused-dbf's foxprodb,
go-dbase's expenses) is read here on its own, record by record (a Visual
FoxPro table whose PROPERTY memo holds runs of "u32 length, 2 bytes, u8 id,
value"), and its tables are converted with /INDEXES into one database. Then,
for every field the container describes: its caption (id 0x38) is the
column's Caption, its comment (0x07) the Description, a decimal count in the
table's header DecimalPlaces; its default value (0x0B) and rule (0x09) are
either on the column or named on standard error with the reason; a rule's
plain-string message (0x0A) comes with it. Northwind's translations are
checked word for word.

usage: properties_e2e.py VARNHOLTWIZ SHARED_DIR WORKDIR
Exit 0 when every check passes, 1 on a failure, 77 when mdbtools or the
shared fixtures are missing.
"""
import glob
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import check, fresh, mdb_tables, program_env, verdict  # noqa: E402

SKIP = 77


def run(args, env=None):
    p = subprocess.run(args, capture_output=True, env=env)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def fields_of(dbf):
    """(name, type, decimals) of each field of a short-layout table."""
    with open(dbf, "rb") as f:
        data = f.read(8192)
    out = []
    at = 32
    while at + 32 <= len(data) and data[at] != 0x0D:
        name = data[at:at + 11].split(b"\0")[0].decode("latin-1")
        out.append((name, chr(data[at + 11]), data[at + 17]))
        at += 32
    return out


def container(path):
    """{table file (lower case): {"comment": str, "fields": [props by id]}} from a .dbc."""
    with open(path, "rb") as f:
        data = f.read()
    memo_path = [p for p in glob.glob(os.path.splitext(path)[0] + ".*")
                 if p.lower().endswith(".dct")][0]
    with open(memo_path, "rb") as f:
        memo = f.read()
    block = struct.unpack(">H", memo[6:8])[0]
    count, header, length = struct.unpack("<IHH", data[4:12])
    columns = []
    at = 32
    while data[at] != 0x0D:
        name = data[at:at + 11].split(b"\0")[0].decode()
        columns.append((name, chr(data[at + 11]), struct.unpack("<I", data[at + 12:at + 16])[0],
                        data[at + 16]))
        at += 32
    rows = []
    for r in range(count):
        record = data[header + r * length:header + (r + 1) * length]
        row = {}
        for name, kind, offset, size in columns:
            value = record[offset:offset + size]
            if kind == "M":
                number = struct.unpack("<I", value)[0]
                if number:
                    size = struct.unpack(">I", memo[number * block + 4:number * block + 8])[0]
                    value = memo[number * block + 8:number * block + 8 + size]
                else:
                    value = b""
            row[name] = value
        props = {}
        p = row["PROPERTY"]
        at = 0
        while at + 7 <= len(p):
            size = struct.unpack("<I", p[at:at + 4])[0]
            if size < 7:
                break
            props[p[at + 6]] = p[at + 7:at + size].split(b"\0")[0].decode("cp1252")
            at += size
        rows.append({"id": struct.unpack("<I", row["OBJECTID"])[0],
                     "parent": struct.unpack("<I", row["PARENTID"])[0],
                     "type": row["OBJECTTYPE"].decode().strip(), "props": props})
    tables = {}
    for t in rows:
        if t["type"] != "Table":
            continue
        fields = [f["props"] for f in rows if f["parent"] == t["id"] and f["type"] == "Field"]
        tables[t["props"].get(1, "").lower()] = {"comment": t["props"].get(7, ""),
                                                  "fields": fields}
    return tables


def properties(db, table):
    """mdb-prop's maps of a table: name -> set of "Property: value" lines."""
    code, out, err = run(["mdb-prop", db, table])
    check(code == 0, "mdb-prop %s: %s" % (table, err))
    maps = {}
    for chunk in out.split("\n\n"):
        lines = chunk.strip("\n").split("\n")
        if lines and lines[0].startswith("name: "):
            maps[lines[0][6:]] = {line.strip() for line in lines[1:]}
    return maps


def convert(program, source, work, name):
    folder = fresh(work, name)
    for entry in os.listdir(source):
        shutil.copy(os.path.join(source, entry), folder)
    db = os.path.join(work, name + ".mdb")
    code, _, err = run([program, "/SILENT", "/OVERWRITE=1", "/INDEXES",
                        os.path.join(folder, "*.dbf"), db], env=program_env(work))
    check(code == 0, "%s with /INDEXES: exit %d %s" % (name, code, err[-300:]))
    return folder, db, err


def every_property(program, source, dbc, work, name):
    """The generic checks for one container; returns the database, the
    standard error and {table: mdb-prop maps}."""
    folder, db, err = convert(program, source, work, name)
    described = container(os.path.join(folder, dbc))
    maps = {}
    for table in mdb_tables(db) or []:
        entry = described.get(table.lower() + ".dbf")
        if entry is None:
            continue
        maps[table] = got = properties(db, table)
        if entry["comment"]:
            check("Description: " + entry["comment"] in got.get("(none)", set()),
                  "%s's comment on the table: %s" % (table, got.get("(none)")))
        fields = fields_of(os.path.join(folder, table + ".dbf"))
        for (column, kind, decimals), props in zip(fields, entry["fields"]):
            have = got.get(column, set())
            where = "%s.%s" % (table, column)
            for pid, word in ((0x38, "Caption"), (0x07, "Description")):
                if props.get(pid, "").strip():
                    check("%s: %s" % (word, props[pid]) in have, "%s %s: %s" % (where, word, have))
            if kind in "NFB" and decimals:
                check("DecimalPlaces: %d" % decimals in have, "%s DecimalPlaces: %s" % (where, have))
            if props.get(0x0B, "").strip():
                default = props[0x0B].strip()
                check(any(p.startswith("DefaultValue: ") for p in have) or
                      ("The default value %s of %s is not converted" % (default, column)) in err,
                      "%s default %s set or named: %s" % (where, default, have))
            if props.get(0x09, "").strip():
                rule = props[0x09].strip()
                set_here = any(p.startswith("ValidationRule: ") for p in have)
                check(set_here or ("The validation rule %s of %s is not converted: " % (rule, column))
                      in err, "%s rule %s set or named: %s" % (where, rule, have))
                message = props.get(0x0A, "").strip()
                if set_here and message.startswith('"') and message.endswith('"'):
                    check("ValidationText: " + message[1:-1] in have,
                          "%s message %s: %s" % (where, message, have))
    check(len(maps) == len(described), "%s: the tables %s described, %s converted"
          % (name, sorted(described), sorted(maps)))
    return db, err, maps


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    program, shared, work = sys.argv[1:]
    dbf = os.path.join(shared, "fixtures", "dbf")
    if not os.path.isdir(os.path.join(dbf, "xsharp", "northwind")):
        print("shared fixtures not found; skipping")
        return SKIP
    if shutil.which("mdb-prop") is None:
        print("mdb-prop not found; skipping")
        return SKIP
    os.makedirs(work, exist_ok=True)

    db, err, maps = every_property(program, os.path.join(dbf, "xsharp", "northwind"),
                                   "northwind.dbc", work, "northwind")
    # Northwind's rules in Access's words, with Required where the field is
    # not nullable and its rule refuses a blank.
    for table, column, expected in [
            ("orderdetails", "QUANTITY", {"ValidationRule: >0", "Required: yes", "DefaultValue: 1",
                                          "ValidationText: Quantity must be greater than 0."}),
            ("orderdetails", "DISCOUNT", {"ValidationRule: >=0 And <1", "DecimalPlaces: 5"}),
            ("orderdetails", "UNITPRICE", {"ValidationRule: >=0"}),
            ("products", "REORDERLEV", {"ValidationRule: >=0", "DefaultValue: 0"}),
            ("products", "DISCONTINU", {"DefaultValue: False"}),
            ("categories", "CATEGORYID", {"Caption: Category ID"}),
            ("employees", "REPORTSTO", {"Caption: Reports To", "Description: Employee's supervisor."})]:
        got = maps.get(table, {}).get(column, set())
        check(expected <= got, "%s.%s: %s not in %s" % (table, column, expected - got, got))
    check("Required: yes" not in maps.get("orderdetails", {}).get("UNITPRICE", set()),
          "unitprice=>0 allows a blank: not Required")
    birth = maps.get("employees", {}).get("BIRTHDATE", set())
    check({"ValidationRule: <Date()", "ValidationText: Birth date can't be in the future."} <= birth,
          "employees.BIRTHDATE: %s" % birth)

    # foxprodb's defaults call newid(), which Access lacks: named.
    _, err, _ = every_property(program, os.path.join(dbf, "infused-dbf", "foxprodb"),
                               "FOXPRO-DB-TEST.DBC", work, "foxprodb")
    check(err.count("is not converted: Access has no expression for it") >= 3,
          "foxprodb's newid() defaults named: %s" % err[-600:])
    every_property(program, os.path.join(dbf, "go-dbase", "database"), "EXPENSES.DBC", work,
                   "expenses")

    return verdict()


if __name__ == "__main__":
    sys.exit(main())
