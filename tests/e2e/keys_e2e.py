#!/usr/bin/env python3
"""/INDEXES on real tables with their index files, read back by mdbtools and mdb-reader.

The Visual FoxPro northwind database (its tables and container from the shared
fixtures, its .cdx files from tests/fixtures/keys) is converted with one
wildcard into one .mdb: mdb-schema must show the tags' indexes, the primary keys
the container names and its relations; mdb-reader must read every row. The
same run without /INDEXES must show no index at all. A Clipper table whose two
.ntx files carry FOR filters is converted: both tags are named on standard
error and the table arrives whole. dBase tables with their .mdx and .ndx files
get an index for each tag. A Harbour table keyed on its own alias
(COTACAO->CDINDX) gets its index; under another name its tag is refused.

usage: keys_e2e.py VARNHOLTWIZ SHARED_DIR WORKDIR
Exit 0 when every check passes, 1 on a failure, 77 when a reader or the
shared fixtures are missing.
"""
import csv
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = os.path.join(HERE, "..", "fixtures", "keys")
DUMP = os.path.join(HERE, "..", "interop", "dump.mjs")
SKIP = 77

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(args, env=None):
    p = subprocess.run(args, capture_output=True, env=env)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def record_count(dbf):
    with open(dbf, "rb") as f:
        return struct.unpack("<I", f.read(8)[4:8])[0]


def schema(db):
    """The indexes, primary keys and foreign keys mdb-schema sees, as statements."""
    code, out, err = run(["mdb-schema", "--indexes", "--relations", db, "postgres"])
    if code != 0:
        raise RuntimeError("mdb-schema: " + err)
    return [line.strip() for line in out.splitlines()
            if re.match(r"\s*(CREATE (UNIQUE )?INDEX|ALTER TABLE)", line)
            and "MSys" not in line]


def relationships(db):
    """(table, column) -> (referenced table, column, enforced), from the
    MSysRelationships rows as mdbtools exports them."""
    code, out, err = run(["mdb-export", db, "MSysRelationships"])
    if code != 0:
        raise RuntimeError("mdb-export: " + err)
    rels = {}
    for row in list(csv.DictReader(io.StringIO(out))):
        if row["szObject"].startswith("MSys"):
            continue
        rels[(row["szObject"].lower(), row["szColumn"].lower())] = (
            row["szReferencedObject"].lower(), row["szReferencedColumn"].lower(),
            int(row["grbit"]) & 2 == 0)
    return rels


def reader_rows(db):
    """Rows per table as mdb-reader reads them; a table it cannot read counts -1."""
    code, out, err = run(["node", DUMP, db, "--rows"], env=dict(os.environ, TZ="UTC"))
    if code != 0:
        raise RuntimeError("mdb-reader: " + err)
    counts = {}
    for line in out.splitlines():
        table, _, values = line.partition("\t")
        row = json.loads(values)
        counts[table] = -1 if isinstance(row, dict) else counts.get(table, 0) + 1
    return counts


def northwind(program, shared, work):
    source = os.path.join(shared, "fixtures", "dbf", "xsharp", "northwind")
    folder = os.path.join(work, "northwind")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(source, folder)
    for name in os.listdir(os.path.join(KEYS, "northwind")):
        shutil.copy(os.path.join(KEYS, "northwind", name), folder)
    tables = sorted(n for n in os.listdir(folder) if n.endswith(".dbf"))
    pattern = os.path.join(folder, "*.dbf")

    plain = os.path.join(work, "plain.mdb")
    code, _, err = run([program, "/SILENT", "/OVERWRITE=1", pattern, plain])
    check(code == 0, "northwind without /INDEXES: exit %d %s" % (code, err[-300:]))
    check(schema(plain) == [], "without /INDEXES no index is created: %s" % schema(plain)[:3])

    keyed = os.path.join(work, "keyed.mdb")
    code, _, err = run([program, "/SILENT", "/OVERWRITE=1", "/INDEXES", pattern, keyed])
    check(code == 0, "northwind with /INDEXES: exit %d %s" % (code, err[-300:]))
    statements = schema(keyed)
    text = "\n".join(statements)
    print(text)
    # One primary key per table the container gives one, on the tag's field.
    for table, column in [("orders", "orderid"), ("customers", "customerid"),
                          ("products", "productid"), ("region", "regionid"),
                          ("employees", "employeeid"), ("shippers", "shipperid")]:
        check(re.search(r'ALTER TABLE "%s" ADD CONSTRAINT "[^"]*" PRIMARY KEY \("%s"\)'
                        % (table, column), text, re.I),
              "primary key of %s on %s in\n%s" % (table, column, text))
    # The two-field key STR(orderid)+STR(productid) is orderdetails' primary key.
    check(re.search(r'"orderdetails" ADD CONSTRAINT "[^"]*" PRIMARY KEY \("orderid", "productid"\)',
                    text, re.I), "orderdetails' primary key on two fields")
    # UPPER(companyname) is an index on the field.
    check(re.search(r'CREATE INDEX "[^"]*" ON "customers" \("companynam"\)', text, re.I),
          "customers' UPPER(companyname) tag is an index")
    # Relations whose two tables this run converted.
    for child, column, parent in [("orders", "customerid", "customers"),
                                  ("orders", "shipvia", "shippers"),
                                  ("orderdetails", "orderid", "orders"),
                                  ("products", "categoryid", "categories"),
                                  ("territories", "regionid", "region")]:
        check(re.search(r'ALTER TABLE "%s" ADD CONSTRAINT "[^"]*" FOREIGN KEY \("%s"\) '
                        r'REFERENCES "%s"' % (child, column, parent), text, re.I),
              "relation %s -> %s" % (child, parent))
    # The one relation the data break (an employee who reports to no one
    # recorded) is named, and listed without being enforced.
    check("The relation employees (reportsto) -> employees (employeeid) is created but not "
          "enforced: the converted records do not satisfy it" in err,
          "the broken relation is named: %s" % err)
    rels = relationships(keyed)
    check(rels.get(("employees", "reportsto")) == ("employees", "employeeid", False),
          "employees -> employees listed, not enforced: %s" % rels)
    # The container's captions and comments are the columns' properties, with
    # DecimalPlaces, the default values and rules Access can read; formats and
    # input masks are named as left out (tests/e2e/properties_e2e.py checks
    # every property).
    def properties(table):
        """mdb-prop's maps of the table: name -> set of "Property: value" lines."""
        code, out, err2 = run(["mdb-prop", keyed, table])
        check(code == 0, "mdb-prop %s: %s" % (table, err2))
        maps = {}
        for block in out.split("\n\n"):
            lines = block.strip("\n").split("\n")
            if lines and lines[0].startswith("name: "):
                maps[lines[0][6:]] = {l.strip() for l in lines[1:]}
        return maps
    for table, column, expected in [
            ("categories", "CATEGORYID", {"Caption: Category ID",
                                          "Description: Number automatically assigned to a new category."}),
            ("employees", "REPORTSTO", {"Caption: Reports To", "Description: Employee's supervisor."}),
            ("orderdetails", "DISCOUNT", {"DecimalPlaces: 5", "Caption: Discount", "DefaultValue: 0"})]:
        got = properties(table).get(column, set())
        check(expected <= got, "properties of %s.%s: %s" % (table, column, got))
    quantity = properties("orderdetails").get("QUANTITY", set())
    check("ValidationRule: >0" in quantity, "the rule quantity>0 is QUANTITY's: %s" % quantity)
    check("The input mask XXXXX of CUSTOMERID is not converted" in err,
          "an input mask left out is named")
    code, out, _ = run(["mdb-prop", plain, "categories"])
    check("Caption" not in out, "without /INDEXES no property is written: %s" % out)
    check(rels.get(("orders", "customerid")) == ("customers", "customerid", True),
          "orders -> customers enforced: %s" % rels)
    counts = reader_rows(keyed)
    for name in tables:
        table = name[:-4]
        want = record_count(os.path.join(folder, name))
        check(counts.get(table, 0) == want,
              "mdb-reader reads %s rows of %s, the table has %d" % (counts.get(table), table, want))
    return keyed


def clipper(program, work):
    folder = os.path.join(work, "byor")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(os.path.join(KEYS, "byor"), folder)
    db = os.path.join(work, "byor.mdb")
    code, _, err = run([program, "/SILENT", "/OVERWRITE=1", "/INDEXES",
                        os.path.join(folder, "customer.dbf"), db])
    check(code == 0, "customer with /INDEXES: exit %d %s" % (code, err[-300:]))
    for tag in ("CUSTNAME", "CUSTNUM"):
        check(re.search(r'index tag "%s" of "%s.NTX" is not converted: it has a FOR filter'
                        % (tag, tag), err), "%s's FOR filter is named: %s" % (tag, err[-400:]))
    check(schema(db) == [], "no index from tags with FOR filters: %s" % schema(db))
    counts = reader_rows(db)
    want = record_count(os.path.join(folder, "customer.dbf"))
    check(counts.get("customer") == want, "customer: %s rows, %d in the table"
          % (counts.get("customer"), want))


def dbase(program, work):
    """dBase tables with their real .mdx and .ndx files, each converted alone:
    every tag's key is a field or fields joined by "+", so each becomes an
    index named after its tag; the xBase UNIQUE tag becomes an ordinary one."""
    cases = [
        # (folder, table, expected index statements as (name, columns), tags
        # named as not converted)
        ("jdbfdriver", "TEST.DBF", [("TEST1", ["TEST1"]), ("TEST2", ["TEST2"])], []),
        ("ndbfreaderex", "test_ix.DBF", [("test_ix", ["AAA"])], []),
        ("xbasej", "class.DBF", [("classId", ["CLASSID"]),
                                 ("TchrClass", ["TEACHERID", "CLASSID"])], []),
        # Another library's .mdx: a DESCENDING tag stays descending, the
        # UNIQUE one becomes ordinary, DTOS()+UPPER() keys the two fields.
        ("xbase64", "PEOPLE.DBF", [("BYID", ["ID"]), ("NAMEDESC", ["NAME DESC"]),
                                   ("BORNNAME", ["BORN", "NAME"])], ["HIGHSCORE"]),
    ]
    for name, table, indexes, refused in cases:
        folder = os.path.join(work, name)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(os.path.join(KEYS, name), folder)
        db = os.path.join(work, name + ".mdb")
        code, _, err = run([program, "/SILENT", "/OVERWRITE=1", "/INDEXES",
                            os.path.join(folder, table), db])
        if not check(code == 0, "%s with /INDEXES: exit %d %s" % (table, code, err[-300:])):
            continue
        named = re.findall(r'index tag "([^"]+)" of "[^"]+" is not converted', err)
        check(named == refused and "damaged" not in err,
              "%s: the tags not converted are %s: %s" % (table, refused, err[-400:]))
        statements = schema(db)
        print("\n".join(statements))
        stem = table[:-4]
        for index, columns in indexes:
            cols = ", ".join('"%s" DESC' % c[:-5] if c.endswith(" DESC") else '"%s"' % c
                             for c in columns)
            # mdb-schema's postgres dialect names an index "<table>_<index>_idx".
            statement = r'CREATE INDEX "%s_%s_idx" ON "%s" \(%s\);' % (
                re.escape(stem), re.escape(index), re.escape(stem), re.escape(cols))
            check(any(re.fullmatch(statement, s, re.I) for s in statements),
                  "%s: index %s on %s in %s" % (table, index, cols, statements))
        check(len(statements) == len(indexes),
              "%s: %d indexes and nothing more: %s" % (table, len(indexes), statements))
        # class.DBF's header says 3 records, and after them come an end
        # mark and stale bytes that are no records (they do not start with
        # a deletion flag): the conversion takes the header's 3.
        with open(os.path.join(folder, table), "rb") as f:
            want = struct.unpack("<I", f.read(8)[4:8])[0]
        counts = reader_rows(db)
        check(counts.get(stem) == want, "%s: mdb-reader reads %s rows, the table holds %d"
              % (table, counts.get(stem), want))


def harbour(program, work):
    """A Harbour table whose .cdx keys its fields as COTACAO->CDINDX, the way
    Clipper and Harbour programs write them: under its own name the tag becomes
    an index on the two fields; the same files under another name (so another
    alias) keep the tag out, with the reason."""
    folder = os.path.join(work, "harbour")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(os.path.join(KEYS, "harbour"), folder)
    for ext in ("dbf", "cdx"):
        shutil.copy(os.path.join(folder, "cotacao." + ext), os.path.join(folder, "quotes." + ext))
    want = record_count(os.path.join(folder, "cotacao.dbf"))
    for table, indexes, said in (
            ("cotacao", ['CREATE INDEX "cotacao_cotacao1_idx" ON "cotacao" ("cdindx", "dtcota");'],
             None),
            ("quotes", [], 'The index tag "COTACAO1" of "quotes.cdx" is not converted: its key '
                           'names "COTACAO->CDINDX", a field of the alias "COTACAO", not of this '
                           'table (quotes).')):
        db = os.path.join(work, table + ".mdb")
        code, _, err = run([program, "/SILENT", "/OVERWRITE=1", "/INDEXES",
                            os.path.join(folder, table + ".dbf"), db])
        check(code == 0, "%s with /INDEXES: exit %d %s" % (table, code, err[-300:]))
        check((said is None and "not converted" not in err) or (said is not None and said in err),
              "%s: what is said about the tag: %r" % (table, err[-400:]))
        check(schema(db) == indexes, "%s: indexes %s" % (table, schema(db)))
        check(reader_rows(db).get(table) == want, "%s: mdb-reader reads %s rows, the table holds %d"
              % (table, reader_rows(db).get(table), want))


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    program, shared, work = sys.argv[1:]
    if not os.path.isdir(os.path.join(shared, "fixtures", "dbf", "xsharp", "northwind")):
        print("shared fixtures not found; skipping")
        return SKIP
    for tool in ("mdb-schema", "node"):
        if shutil.which(tool) is None:
            print("%s not found; skipping" % tool)
            return SKIP
    if not os.path.isdir(os.path.join(HERE, "..", "interop", "node_modules", "mdb-reader")):
        print("mdb-reader not installed (scripts/setup.sh); skipping")
        return SKIP
    os.makedirs(work, exist_ok=True)
    northwind(program, shared, work)
    clipper(program, work)
    dbase(program, work)
    harbour(program, work)
    for f in failures:
        print("FAIL:", f)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
