#!/usr/bin/env python3
"""The program's headless runs: target naming over wildcard patterns and output
folders, many tables into one database, overwrite rules, the kept table, the
job's column options, exit status and status file, and what it says without a
display. Results are read with mdbtools.

usage: program_e2e.py VARNHOLTWIZ WORKDIR
Exit 0 when every check passes, 1 on a failure, 77 when mdbtools is missing.
"""
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbfgen import write_dbf, write_people  # noqa: E402
from e2e_support import check, fresh, mdb_export, verdict  # noqa: E402
from e2e_support import mdb_tables as tables  # noqa: E402


class Program:
    def __init__(self, path, work):
        self.path = path
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        self.env.update(XDG_DATA_HOME=work, XDG_CONFIG_HOME=work, VARNHOLT_ANSI_CP="1252",
                        VARNHOLT_OEM_CP="850")

    def __call__(self, *args, env=None):
        r = subprocess.run([self.path, *args], capture_output=True, env={**self.env, **(env or {})})
        return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace")


def export(db, table):
    return mdb_export(db, table, "-D", "%Y-%m-%d", "-T", "%Y-%m-%d")


def status(path):
    with open(path, encoding="latin-1") as f:
        return [line.strip() for line in f if line.startswith("Result")]


def deep_folder(base, length):
    """A folder under `base` whose path has about `length` bytes (components of
    at most 100 bytes, as a file system allows)."""
    path = base
    while len(path) < length - 10:
        path = os.path.join(path, "d" * min(100, length - 10 - len(path)))
    os.makedirs(path, exist_ok=True)
    return path


def truthful_runs(run, work):
    """What a script or a person reads from a headless run is what happened."""
    # An earlier table fails and a later one converts: the run says "Failed",
    # whether each table has its own target or all share one.
    d = fresh(work, "truth-status")
    write_dbf(os.path.join(d, "a.dbf"), [("A]B", "C", 3, 0)], [["x"]])
    write_people(os.path.join(d, "b.dbf"))
    st = os.path.join(d, "status.log")
    for target in ([], [os.path.join(d, "all.mdb")]):
        code, _, err = run("/SILENT", os.path.join(d, "?.dbf"), *target, "/STATUS=" + st)
        check(code == 1, "a failed table then a good one: exit %d (%s)" % (code, target))
        check(status(st) == ["Result=Failed"], "status after a failed table %s: %s" % (target, status(st)))
    check(tables(os.path.join(d, "b.mdb")) == ["b"], "the later table is still converted")

    # A named source that is missing or no table fails, says why, writes nothing.
    d = fresh(work, "truth-named")
    with open(os.path.join(d, "x.dbf"), "w") as f:
        f.write("just some text\n")
    os.makedirs(os.path.join(d, "folder.dbf"))
    st = os.path.join(d, "status.log")
    # A table without fields (a shapefile with no attributes): its header ends
    # where the first field descriptor would begin.
    with open(os.path.join(d, "nofields.dbf"), "wb") as f:
        f.write(struct.pack("<B3BIHH20x", 0x03, 124, 1, 1, 0, 33, 1) + b"\r\x1a")
    for name, why in (("nosuch.dbf", "no such file"), ("x.dbf", "not a dBase or FoxPro table"),
                      ("folder.dbf", "it is a folder"), ("nofields.dbf", "the table has no fields")):
        src = os.path.join(d, name)
        code, _, err = run("/SILENT", src, os.path.join(d, "out.mdb"), "/STATUS=" + st)
        check(code == 1, "named %s: exit %d" % (name, code))
        check(src in err and why in err, "named %s: stderr names it and why: %r" % (name, err))
        check(status(st) == ["Result=Failed"], "named %s: status %s" % (name, status(st)))
        check(not os.path.exists(os.path.join(d, "out.mdb")), "named %s: nothing written" % name)
    code, _, err = run("/SILENT", os.path.join(d, "*.nomatch.dbf"), "/STATUS=" + st)
    check(code == 0 and "no file matches" in err, "an empty wildcard: exit %d, %r" % (code, err))
    check(status(st) == ["Result=Successful"], "an empty wildcard has nothing to fail")

    # Paths longer than 259 bytes are neither cut nor passed over.
    folder = deep_folder(fresh(work, "truth-long"), 300)
    src = os.path.join(folder, "p" * 20 + ".dbf")
    write_people(src)
    code, _, err = run("/SILENT", "/VER=4", src)
    target = src[:-4] + ".accdb"
    check(code == 0, "a %d-byte source: exit %d (%s)" % (len(src), code, err))
    check(os.path.exists(target) and tables(target) == ["p" * 20],
          "the target keeps its full %d-byte name" % len(target))
    st = os.path.join(work, "truth-long", "status.log")
    too_long = "/" + "x" * 4100 + ".dbf"
    code, _, err = run("/SILENT", too_long, "/STATUS=" + st)
    check(code == 1 and "refused argument: /xxxx" in err and "at most 4095 bytes" in err,
          "a source longer than a path may be is refused: exit %d, %r" % (code, err[:300]))
    check(status(st) == ["Result=Failed"], "refused argument: status %s" % status(st))

    # Ignored arguments and unknown languages are named, and the run goes on as before.
    d = fresh(work, "truth-ignored")
    write_people(os.path.join(d, "p.dbf"))
    r = subprocess.run([run.path, "/SILENT", "p.dbf", "db/", "/LANG=Cyrilic", "/Silnet"],
                       capture_output=True, cwd=d, env=run.env)
    err = r.stderr.decode("utf-8", "replace")
    check(r.returncode == 0 and os.path.exists(os.path.join(d, "p.mdb")),
          "ignored arguments keep the run: exit %d" % r.returncode)
    check("ignored argument: db/ (too short to classify; write ./db/)" in err, "db/ named: %r" % err)
    check("ignored argument: /Silnet (no such option" in err, "/Silnet named: %r" % err)
    check("unknown language: Cyrilic" in err and "General sort order" in err,
          "unknown language named: %r" % err)
    check(len([l for l in err.splitlines() if "ignored argument" in l]) == 2, "one line each")

    # The engine's report fills its placeholder with the path it is about.
    d = fresh(work, "truth-report")
    write_people(os.path.join(d, "p.dbf"))
    missing = os.path.join(d, "missing", "p.mdb")
    code, _, err = run("/SILENT", os.path.join(d, "p.dbf"), missing)
    meaning = [l for l in err.splitlines() if l.startswith("Code meaning")]
    check(code == 1 and meaning and missing in meaning[0] and "'|'" not in err,
          "Code meaning names the path: %r" % err)

    # Statement text in the ANSI code page and the engine's UTF-8 text reach a
    # UTF-8 terminal both as UTF-8.
    d = fresh(work, "truth-encoding")
    narrow = os.path.join(d, "t.dbf")
    write_dbf(narrow, [("NAME", "C", 2, 0)], [[b"ab"]])
    db = os.path.join(d, "t.mdb")
    cyrillic = {"VARNHOLT_ANSI_CP": "1251", "VARNHOLT_OEM_CP": "866", "LC_ALL": "C.UTF-8"}
    run("/SILENT", "/ASIS", narrow, db, env=cyrillic)
    wide = os.path.join(d, "wide", "t.dbf")
    os.makedirs(os.path.dirname(wide))
    write_dbf(wide, [("NAME", "C", 12, 0)], [[b"\xc0\xed\xed\xe0 \xc8\xe2\xe0\xed\xee\xe2\xe0"]])
    r = subprocess.run([run.path, "/SILENT", "/ASIS", "/OVERWRITETABLE=0", wide, db],
                       capture_output=True, env={**run.env, **cyrillic})
    try:
        err = r.stderr.decode("utf-8")
        decoded = True
    except UnicodeDecodeError:
        err, decoded = r.stderr.decode("utf-8", "replace"), False
    check(r.returncode == 1 and decoded and "\u0410\u043d\u043d\u0430" in err,
          "a rejected statement is shown in UTF-8: exit %d, %r" % (r.returncode, err))


def names_of_one_run(run, work):
    """Tables of one run never take each other's name; a table that was there
    before the run is replaced as /OVERWRITETABLE says."""
    d = fresh(work, "run-names")
    long_a, long_b = "L" * 64 + "a", "L" * 64 + "b"
    sources = {"x.1": "one", "x_1": "two", "A": "upper", "a": "lower", long_a: "longa",
               long_b: "longb"}
    for name, value in sources.items():
        write_dbf(os.path.join(d, name + ".dbf"), [("V", "C", 8, 0)], [[value]])
    db = os.path.join(d, "all.mdb")
    expected = {"x_1": "one", "x_1_2": "two", "A": "upper", "a_2": "lower", "L" * 64: "longa",
                "L" * 62 + "_2": "longb"}
    for attempt in ("new", "again"):
        # The second run replaces each table it made before, under the same name.
        code, _, err = run("/SILENT", os.path.join(d, "*.dbf"), db)
        check(code == 0, "clashing names (%s): exit %d (%s)" % (attempt, code, err))
        check(tables(db) == sorted(expected), "clashing names (%s): %s" % (attempt, tables(db)))
        got = {t: [r[0] for r in export(db, t)[1]] for t in expected}
        check(got == {t: [v] for t, v in expected.items()},
              "each table keeps its own rows (%s): %s" % (attempt, got))
        for change in ('"x_1" -> "x_1_2"', '"a" -> "a_2"', '"%s" -> "%s_2"' % (long_b, "L" * 62)):
            check(err.count(change) == 1, "said once (%s): %s in %r" % (attempt, change, err))
    # Each table its own database: nothing to tell apart.
    code, _, err = run("/SILENT", os.path.join(d, "?.dbf"))
    check(code == 0 and tables(os.path.join(d, "a.mdb")) == ["a"] and "_2" not in err,
          "derived targets keep their names: %d, %r" % (code, err))


def file_format(db):
    """The format a database file is in, from its header: the byte at 0x14 is
    0 for version 3.0, 1 for 4.0 and 2 and up for 12.0 and later."""
    with open(db, "rb") as f:
        head = f.read(0x15)
    return {0: "3.0", 1: "4.0"}.get(head[0x14], "12.0")


def named_as_meant(run, work):
    """The target's name gives its format unless /VER says otherwise, an
    unknown /VER is refused, and an option stays an option whatever its value
    ends with."""
    d = fresh(work, "as-meant")
    src = os.path.join(d, "t.dbf")
    write_people(src)
    for args, name, fmt, note in (([], "a.accdb", "12.0", None),
                                  ([], "a.mdb", "4.0", None),
                                  (["/VER=4"], "b.mdb", "12.0", "note on argument: /VER=4"),
                                  (["/VER=0"], "c.accdb", "4.0", "note on argument: /VER=0"),
                                  (["/VER=1"], "d.mdb", "3.0", None)):
        db = os.path.join(d, name)
        code, _, err = run("/SILENT", *args, src, db)
        check(code == 0 and file_format(db) == fmt,
              "%s %s: exit %d, format %s (%s)" % (args, name, code, file_format(db), err))
        said = [l for l in err.splitlines() if "/VER" in l]
        check(said == ([] if note is None else [l for l in said if note in l and name in l]) and
              (note is None or len(said) == 1),
              "%s %s: the contradiction is said once: %r" % (args, name, err))
        check(len(export(db, "t")[1]) == 3, "%s %s: the rows arrive" % (args, name))
    for value in ("/VER=99", "/VER=12", "/VER=4.0"):
        db = os.path.join(d, "refused.accdb")
        code, _, err = run("/SILENT", value, src, db)
        check(code == 1 and "refused argument: " + value in err and not os.path.exists(db),
              "%s is refused and nothing is written: exit %d, %r" % (value, code, err))

    # Options whose value ends like a path are still options.
    for name in ("run.ini", "run.mdb", "run.dbf"):
        st = os.path.join(d, name)
        db = os.path.join(d, "st.mdb")
        code, _, err = run("/SILENT", src, db, "/STATUS=" + st)
        check(code == 0 and status(st) == ["Result=Successful"],
              "/STATUS=%s writes the status file: exit %d, %r" % (name, code, err))
        check(export(db, "t")[0] == ["NAME", "AGE", "BORN", "OK"], "/STATUS=%s maps no field" % name)
    # (Before the source, a value ending in .dbf was taken for the source.)
    code, _, err = run("/SILENT", "/FILTER=AGE}40.OR.NAME='x.dbf'", src, os.path.join(d, "f.mdb"))
    rows = export(os.path.join(d, "f.mdb"), "t")[1]
    check(code == 0 and [r[0] for r in rows] == ["Carla"],
          "a filter ending in .dbf filters: exit %d, %s, %r" % (code, rows, err))


def skips_are_said(run, work):
    """A SKIP leaves the database or table alone with exit 0 and "Successful",
    and says so once per database or table, on standard error and in the log."""
    d = fresh(work, "skips")
    for name in ("a", "b", "c"):
        write_people(os.path.join(d, name + ".dbf"))
    db = os.path.join(d, "all.mdb")
    run("/SILENT", os.path.join(d, "a.dbf"), db)
    run("/SILENT", os.path.join(d, "a.dbf"))
    st = os.path.join(d, "status.log")
    log = os.path.join(work, "wizards.log")

    def skipped(args):
        if os.path.exists(log):
            os.remove(log)
        before = open(db, "rb").read()
        code, _, err = run("/SILENT", "/LOG", "/STATUS=" + st, *args)
        check(code == 0 and status(st) == ["Result=Successful"],
              "%s: exit %d, %s" % (args, code, status(st)))
        check(open(db, "rb").read() == before or "/OVERWRITETABLE=SKIP" in args,
              "%s: the database is left alone" % args)
        logged = open(log, encoding="utf-8").read() if os.path.exists(log) else ""
        lines = [l for l in err.splitlines() if "skipped: " in l]
        return lines, [l for l in logged.splitlines() if "skipped: " in l]

    # One database for three tables: one line for the database.
    said, logged = skipped(["/OVERWRITE=SKIP", os.path.join(d, "?.dbf"), db])
    check(len(said) == 1 and "the database %s exists" % db in said[0] and len(logged) == 1,
          "shared database skipped: %s / %s" % (said, logged))
    # Each table its own database: a line for each one that exists.
    said, logged = skipped(["/OVERWRITE=SKIP", os.path.join(d, "?.dbf")])
    check(len(said) == 1 and os.path.join(d, "a.mdb") in said[0] and len(logged) == 1,
          "derived database skipped: %s / %s" % (said, logged))
    check(tables(os.path.join(d, "b.mdb")) == ["b"], "a database that was missing is made")
    # An existing table.
    said, logged = skipped(["/OVERWRITETABLE=SKIP", os.path.join(d, "?.dbf"), db])
    check(len(said) == 1 and "the table a exists in %s" % db in said[0] and len(logged) == 1,
          "table skipped: %s / %s" % (said, logged))
    check(tables(db) == ["a", "b", "c"] and len(export(db, "a")[1]) == 3,
          "the skipped table is as it was, the others arrive: %s" % tables(db))


def field_maps(run, work):
    """A field map's keys match in any case, its last line counts without a
    line break, and a table it would leave without columns is refused."""
    d = fresh(work, "field-maps")
    src = os.path.join(d, "cust.dbf")
    write_people(src)

    def with_map(text, *args):
        m = os.path.join(d, "map.ini")
        with open(m, "wb") as f:
            f.write(text)
        db = os.path.join(d, "cust.mdb")
        if os.path.exists(db):
            os.remove(db)
        code, _, err = run("/SILENT", src, db, m, *args)
        return code, err, db, m

    for text in (b"name=Customer name\r\nAge=Years", b"NAME=Customer name\nage=Years\n"):
        code, err, db, _ = with_map(text)
        check(code == 0 and export(db, "cust")[0] == ["Customer name", "Years"],
              "map %r: exit %d, %s (%s)" % (text, code, export(db, "cust")[0], err))
    # Refused before anything is written, naming what left no column.
    code, err, db, m = with_map(b"name=Customer name\n", "/COLUMNS=BORN")
    check(code == 1 and "the field map %s and /COLUMNS=BORN leave the table cust without columns"
          % m in err and not os.path.exists(db), "map and /COLUMNS: exit %d, %r" % (code, err))
    code, _, err = run("/SILENT", src, db, "/COLUMNS=NOSUCH")
    check(code == 1 and "/COLUMNS=NOSUCH leaves the table cust without columns" in err and
          not os.path.exists(db), "/COLUMNS alone: exit %d, %r" % (code, err))

def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    run = Program(os.path.abspath(sys.argv[1]), sys.argv[2])
    work = os.path.abspath(sys.argv[2])
    if not shutil.which("mdb-export"):
        print("mdbtools not installed; skipping")
        return 77
    os.makedirs(work, exist_ok=True)

    # --help, --version, and no display without /SILENT.
    code, out, _ = run("--help")
    check(code == 0 and "/SILENT" in out, "--help prints the usage")
    code, out, _ = run("--version")
    check(code == 0 and out.startswith("varnholtwiz "), "--version prints the version")
    d = fresh(work, "nodisplay")
    write_people(os.path.join(d, "a.dbf"))
    code, _, err = run(os.path.join(d, "a.dbf"))
    check(code != 0 and "/SILENT" in err, "without a display the program says how to run headless")
    check(not os.path.exists(os.path.join(d, "a.mdb")), "nothing converted without /SILENT")

    # One table beside its source; the status file ends "Successful".
    d = fresh(work, "single")
    write_people(os.path.join(d, "people.dbf"))
    st = os.path.join(d, "status.log")
    code, _, err = run("/SILENT", os.path.join(d, "people.dbf"), "/STATUS=" + st)
    check(code == 0, "single table: exit 0 (%s)" % err)
    header, rows = export(os.path.join(d, "people.mdb"), "people")
    check(header == ["NAME", "AGE", "BORN", "OK"], "single table columns %s" % header)
    check(rows == [["Carla", "41", "1983-01-05", "1"], ["Anton", "7", "2017-09-12", "0"],
                   ['Bea "B"', "0", "", "0"]], "single table rows %s" % rows)
    check(status(st) == ["Result=Successful"], "status %s" % status(st))

    # /LANG= names a language from the output page's list; a headless run resolves it
    # to that language's locale as the page does. A Jet 3 database then stores text
    # in the language's code page: Cyrillic fits 1251, and the General locale
    # (1252) would refuse it.
    d = fresh(work, "language")
    write_dbf(os.path.join(d, "cyr.dbf"), [("NAME", "C", 12, 0)], [[b"\xc0\xed\xed\xe0"]])
    cyrillic = {"VARNHOLT_ANSI_CP": "1251", "VARNHOLT_OEM_CP": "866"}
    code, _, err = run("/SILENT", "/ASIS", "/VER=1", "/LANG=Cyrillic", os.path.join(d, "cyr.dbf"),
                       env=cyrillic)
    check(code == 0, "/LANG=Cyrillic: exit 0 (%s)" % err)
    check(export(os.path.join(d, "cyr.mdb"), "cyr")[1] == [["\u0410\u043d\u043d\u0430"]],
          "/LANG=Cyrillic stores the text in code page 1251")
    code, _, _ = run("/SILENT", "/ASIS", "/VER=1", os.path.join(d, "cyr.dbf"),
                     os.path.join(d, "general.mdb"), env=cyrillic)
    check(code == 1, "without /LANG the General locale refuses Cyrillic text in Jet 3")

    # A pattern with version 12.0: every table its own .accdb with its full base name;
    # names starting with "." and files that are not tables are left out.
    d = fresh(work, "pattern")
    # (A "." in a table name is one Access refuses: that table's name becomes
    # archive_2004, and the run says so; its target is named from the source.)
    for name in ("orders", "archive.2004", ".hidden"):
        write_people(os.path.join(d, name + ".dbf"))
    with open(os.path.join(d, "broken.dbf"), "wb") as f:
        f.write(b"not a table")
    code, _, err = run("/SILENT", "/VER=4", os.path.join(d, "*.dbf"))
    made = sorted(n for n in os.listdir(d) if not n.endswith(".dbf"))
    check(code == 0 and '"archive.2004" -> "archive_2004"' in err,
          "pattern run: exit %d (%s)" % (code, err))
    check(made == ["archive.2004.accdb", "orders.accdb"], "pattern targets %s" % made)
    check(tables(os.path.join(d, "orders.accdb")) == ["orders"], "table orders")
    check(tables(os.path.join(d, "archive.2004.accdb")) == ["archive_2004"], "table archive_2004")

    # An output folder is put verbatim in front of each derived name.
    d = fresh(work, "folder")
    os.makedirs(os.path.join(d, "out"))
    for name in ("a", "b"):
        write_people(os.path.join(d, name + ".dbf"))
    run("/SILENT", os.path.join(d, "*.dbf"), os.path.join(d, "out") + "/")
    check(sorted(os.listdir(os.path.join(d, "out"))) == ["a.mdb", "b.mdb"], "out/ targets")
    run("/SILENT", os.path.join(d, "*.dbf"), os.path.join(d, "pre"))
    check(os.path.exists(os.path.join(d, "prea.mdb")) and os.path.exists(os.path.join(d, "preb.mdb")),
          "output folder without separator is a name prefix")

    # Many tables into one database; /OVERWRITE=1 replaces the database once.
    d = fresh(work, "shared")
    for name in ("a", "b", "c"):
        write_people(os.path.join(d, name + ".dbf"))
    write_people(os.path.join(d, "old.dbf"))
    all_db = os.path.join(d, "all.mdb")
    run("/SILENT", os.path.join(d, "old.dbf"), all_db)
    code, _, err = run("/SILENT", "/OVERWRITE=1", os.path.join(d, "?.dbf"), all_db)
    check(code == 0, "shared target exit 0 (%s)" % err)
    check(tables(all_db) == ["a", "b", "c"], "overwrite once keeps every table: %s" % tables(all_db))
    before = open(all_db, "rb").read()
    code, _, _ = run("/SILENT", "/OVERWRITE=SKIP", os.path.join(d, "old.dbf"), all_db)
    check(code == 0 and open(all_db, "rb").read() == before, "OVERWRITE=SKIP leaves the file alone")

    # Table kept (rows appended), replaced, or skipped.
    src = os.path.join(d, "a.dbf")
    run("/SILENT", "/OVERWRITETABLE=0", src, all_db)
    check(len(export(all_db, "a")[1]) == 6, "OVERWRITETABLE=0 appends to the kept table")
    run("/SILENT", "/OVERWRITETABLE=SKIP", src, all_db)
    check(len(export(all_db, "a")[1]) == 6, "OVERWRITETABLE=SKIP inserts nothing")
    run("/SILENT", src, all_db)
    check(len(export(all_db, "a")[1]) == 3, "default OVERWRITETABLE=1 replaces the table")

    # Column options, the record order, and day-first dates.
    d = fresh(work, "options")
    src = os.path.join(d, "p.dbf")
    write_people(src)
    db = os.path.join(d, "p.mdb")
    run("/SILENT", "/COLUMNS=born,name", src, db)
    check(export(db, "p")[0] == ["NAME", "BORN"], "COLUMNS by name %s" % export(db, "p")[0])
    run("/SILENT", "/COLUMNS=2-3", src, db)
    check(export(db, "p")[0] == ["AGE", "BORN"], "COLUMNS range %s" % export(db, "p")[0])
    run("/SILENT", "/CT:AGE=float", src, db)
    schema = subprocess.run(["mdb-schema", db], capture_output=True, text=True).stdout
    check("[AGE]\t\t\tDouble" in schema, "CT: changes the column type")
    run("/SILENT", "/ORDER=NAME", src, db)
    check([r[0] for r in export(db, "p")[1]] == ["Anton", 'Bea "B"', "Carla"], "ORDER= sorts")
    run("/SILENT", "/DD.MM.YYYY", src, db)
    born = [r[2] for r in export(db, "p")[1] if len(r) > 2]
    check(born[:2] == ["1983-01-05", "2017-09-12"], "day-first dates keep day and month: %s" % born)

    # Failures: exit 1 and "Failed" in the status file.
    d = fresh(work, "failures")
    src = os.path.join(d, "p.dbf")
    write_people(src)
    st = os.path.join(d, "status.log")
    code, _, err = run("/SILENT", src, os.path.join(d, "missing", "p.mdb"), "/STATUS=" + st)
    check(code == 1 and "COM Error" in err, "missing folder: exit %d" % code)
    check(status(st) == ["Result=Failed"], "missing folder status %s" % status(st))
    bad = os.path.join(d, "bad.dbf")
    write_dbf(bad, [("A]B", "C", 3, 0)], [["x"]])
    code, _, err = run("/SILENT", bad, "/STATUS=" + st)
    check(code == 1 and '"A]B"' in err, "a name with ] is refused: exit %d, %s" % (code, err))
    check(not os.path.exists(os.path.join(d, "bad.mdb")), "refused name creates no database")

    truthful_runs(run, work)
    names_of_one_run(run, work)
    named_as_meant(run, work)
    skips_are_said(run, work)
    field_maps(run, work)

    return verdict()


if __name__ == "__main__":
    sys.exit(main())
