#!/usr/bin/env python3
"""Code pages through the program: a character that a version 3.0 database's
code page cannot hold is refused in plain words that name it, the field and
the record, instead of the engine's "Data type mismatch"; the other records
arrive, read back by mdbtools.

usage: codepages_e2e.py VARNHOLTWIZ WORKDIR
Exit 0 when every check passes, 1 on a failure, 77 when mdbtools is missing.
"""
import csv
import io
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbfgen import write_dbf  # noqa: E402

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def env(work, ansi, oem):
    e = {k: v for k, v in os.environ.items()
         if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    e.update(XDG_DATA_HOME=work, XDG_CONFIG_HOME=work, VARNHOLT_ANSI_CP=ansi,
             VARNHOLT_OEM_CP=oem, LANG="C.UTF-8")
    return e


def unstorable_character(prog, work):
    # Cyrillic ANSI text (1251) into a version 3.0 database of the General
    # sort order, whose code page is 1252.
    src = os.path.join(work, "cyr.dbf")
    write_dbf(src, [("NAME", "C", 12, 0)],
              [[b"abc"], ["\u0416uk".encode("cp1251")], ["caf\u00e9".encode("cp1251", "replace")]])
    db = os.path.join(work, "cyr.mdb")
    r = subprocess.run([prog, "/SILENT", "/VER=1", "/SOURCE=ANSI", "/LANG=General", src, db],
                       capture_output=True, env=env(work, "1251", "866"))
    err = r.stderr.decode("utf-8", "replace")
    check(r.returncode == 1, "unstorable character: exit %d" % r.returncode)
    check('The character "\u0416" cannot be stored in a version 3.0 database with code page 1252 '
          "(field NAME, record #1)." in err and "Data type mismatch" not in err,
          "unstorable character: the message is %r" % err)
    out = subprocess.run(["mdb-export", db, "cyr"], capture_output=True, text=True).stdout
    got = [row[0] for row in list(csv.reader(io.StringIO(out)))[1:]]
    check(got == ["abc", "caf?"], "unstorable character: the other records are %s" % got)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    prog, work = sys.argv[1], os.path.abspath(sys.argv[2])
    if not shutil.which("mdb-export"):
        print("mdbtools missing; skipping")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    unstorable_character(prog, work)
    for f in failures:
        print("FAIL:", f)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
