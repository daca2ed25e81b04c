#!/usr/bin/env python3
"""/INDEXES with the keys gathered as the records go in, against the indexes
built from the stored rows afterwards (VARNHOLT_GATHER_KEYS=0): the same
database, byte for byte, and the same exit code and messages.

Tables: the northwind container with its .cdx files (primary keys, relations),
once as it is and once with a primary key that two records share (the index
becomes non-unique, and says so); the dBase and Clipper tables with their
.mdx, .ndx and .ntx files; a table made here with two .ndx keys, converted
whole, with a filter and a sort, and with records the engine rejects. Every
database is then read by mdb-schema, which must list its indexes.

usage: keys_gather_e2e.py VARNHOLTWIZ SHARED_DIR WORKDIR
Exit 0 when every check passes, 1 on a failure, 77 when mdbtools or the
shared fixtures are missing.
"""
import os
import re
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from dbfgen import write_dbf  # noqa: E402

KEYS = os.path.join(HERE, "..", "fixtures", "keys")
SKIP = 77
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def convert(program, args, db, gather):
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000",
               VARNHOLT_GATHER_KEYS="1" if gather else "0")
    if os.path.exists(db):
        os.remove(db)
    p = subprocess.run([program, "/SILENT", "/INDEXES"] + args + [db],
                       capture_output=True, env=env)
    # The messages name the target file: the same name for both runs.
    return p.returncode, p.stdout, p.stderr


def both_ways(program, name, args, work, expect_in_err=None):
    """Converts twice, compares, and returns mdb-schema's index lines."""
    folder = os.path.join(work, "out")
    os.makedirs(folder, exist_ok=True)
    db = os.path.join(folder, name + ".mdb")
    read = convert(program, args, db, False)
    read_bytes = open(db, "rb").read() if os.path.exists(db) else None
    gathered = convert(program, args, db, True)
    gathered_bytes = open(db, "rb").read() if os.path.exists(db) else None
    check(read_bytes is not None, "%s: no database written" % name)
    check(read[0] == gathered[0], "%s: exit %d read back, %d gathered" % (name, read[0], gathered[0]))
    check(read[1:] == gathered[1:], "%s: the messages differ:\n%r\n%r" % (name, read[2][-400:],
                                                                         gathered[2][-400:]))
    check(read_bytes == gathered_bytes, "%s: the databases differ" % name)
    err = gathered[2].decode("utf-8", "replace")
    if expect_in_err:
        check(expect_in_err in err, "%s: %r not said: %s" % (name, expect_in_err, err[-400:]))
    p = subprocess.run(["mdb-schema", "--indexes", db, "postgres"], capture_output=True, text=True)
    check(p.returncode == 0, "%s: mdb-schema: %s" % (name, p.stderr))
    lines = [line.strip() for line in p.stdout.splitlines()
             if re.match(r"\s*(CREATE (UNIQUE )?INDEX|ALTER TABLE .* PRIMARY KEY)", line)
             and "MSys" not in line]
    print("%s: %d indexes, exit %d" % (name, len(lines), gathered[0]))
    return lines


def field_offsets(path):
    with open(path, "rb") as f:
        data = f.read()
    header_length, record_length = struct.unpack("<HH", data[8:12])
    offsets, at, i = {}, 1, 32
    while data[i] != 0x0D:
        fname = data[i:i + 11].split(b"\0")[0].decode("latin-1").upper()
        offsets[fname] = (at, data[i + 16])
        at += data[i + 16]
        i += 32
    return header_length, record_length, offsets


def share_key(path, field):
    """The second record takes the first one's value of `field`."""
    header_length, record_length, offsets = field_offsets(path)
    at, length = offsets[field]
    with open(path, "r+b") as f:
        f.seek(header_length + at)
        value = f.read(length)
        f.seek(header_length + record_length + at)
        f.write(value)


def write_ndx(path, key, key_length):
    b = bytearray(512)
    struct.pack_into("<II", b, 0, 1, 2)
    struct.pack_into("<H", b, 12, key_length)
    b[24:24 + len(key)] = key.encode("ascii")
    with open(path, "wb") as f:
        f.write(b)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    program, shared, work = sys.argv[1:]
    northwind = os.path.join(shared, "fixtures", "dbf", "xsharp", "northwind")
    if not os.path.isdir(northwind):
        print("shared fixtures not found; skipping")
        return SKIP
    if shutil.which("mdb-schema") is None:
        print("mdb-schema not found; skipping")
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    folder = os.path.join(work, "northwind")
    shutil.copytree(northwind, folder)
    for name in os.listdir(os.path.join(KEYS, "northwind")):
        shutil.copy(os.path.join(KEYS, "northwind", name), folder)
    lines = both_ways(program, "northwind", [os.path.join(folder, "*.dbf")], work)
    check(len(lines) >= 20, "northwind: its tags become indexes: %s" % lines)
    share_key(os.path.join(folder, "region.dbf"), "REGIONID")
    both_ways(program, "northwind_duplicate", [os.path.join(folder, "region.dbf")], work,
              "created as a non-unique index")

    for sub, table in [("jdbfdriver", "TEST.DBF"), ("ndbfreaderex", "test_ix.DBF"),
                       ("xbasej", "class.DBF"), ("byor", "customer.dbf")]:
        folder = os.path.join(work, sub)
        shutil.copytree(os.path.join(KEYS, sub), folder)
        lines = both_ways(program, sub, [os.path.join(folder, table)], work)
        check(sub == "byor" or lines, "%s: indexes made: %s" % (sub, lines))

    # A table made here: two keys, blank dates (NULL key parts), deleted
    # records, names that repeat.
    folder = os.path.join(work, "made")
    os.makedirs(folder)
    table = os.path.join(folder, "people.dbf")
    records = []
    for i in range(5000):
        born = "" if i % 61 == 0 else "%04d%02d%02d" % (1950 + i % 60, 1 + i % 12, 1 + i % 28)
        name = "x%d" % (i % 7) if i % 97 == 0 else "Name %d" % (i * 7919 % 1301)
        records.append([str(i + 1), name, born, str(i % 300)])
    write_dbf(table, [("ID", "N", 9, 0), ("NAME", "C", 20, 0), ("BORN", "D", 8, 0),
                      ("SCORE", "N", 4, 0)], records, deleted=range(3, 5000, 211))
    write_ndx(os.path.join(folder, "people_id.ndx"), "ID", 8)
    write_ndx(os.path.join(folder, "people_nb.ndx"), "UPPER(NAME)+DTOS(BORN)", 28)
    for name, args, said in [
        ("made", [table], None),
        ("made_filtered_sorted", ["/FILTER=SCORE>100", "/ORDER=NAME", table], None),
        # SCORE as a Byte column: scores past 255 are rejected, and the run fails.
        ("made_rejected", ["/CT:SCORE=byte", table], "Numeric field overflow"),
    ]:
        lines = both_ways(program, name, args, work, said)
        check(len(lines) == 2, "%s: both keys are indexes: %s" % (name, lines))

    for f in failures:
        print("FAIL:", f)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
