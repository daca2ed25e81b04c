#!/usr/bin/env python3
"""Code pages through the program: a table whose header names its code page
(866, 1251, 1250) arrives with its own letters under an English and a UTF-8
locale (OEM text with /ANSI, as the program's default /ASIS writes it
unchanged), and the run says which code page it read; a character that a version 3.0 database's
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
from e2e_support import check, verdict  # noqa: E402
from e2e_support import program_env as env  # noqa: E402


def unstorable_character(prog, work):
    # Cyrillic ANSI text (1251) into a version 3.0 database of the General
    # sort order, whose code page is 1252.
    src = os.path.join(work, "cyr.dbf")
    write_dbf(src, [("NAME", "C", 12, 0)],
              [[b"abc"], ["\u0416uk".encode("cp1251")], ["caf\u00e9".encode("cp1251", "replace")]])
    db = os.path.join(work, "cyr.mdb")
    r = subprocess.run([prog, "/SILENT", "/VER=1", "/SOURCE=ANSI", "/LANG=General", src, db],
                       capture_output=True, env=env(work, "1251", "866", lang="C.UTF-8"))
    err = r.stderr.decode("utf-8", "replace")
    check(r.returncode == 1, "unstorable character: exit %d" % r.returncode)
    check('The character "\u0416" cannot be stored in a version 3.0 database with code page 1252 '
          "(field NAME, record #1)." in err and "Data type mismatch" not in err,
          "unstorable character: the message is %r" % err)
    out = subprocess.run(["mdb-export", db, "cyr"], capture_output=True, text=True).stdout
    got = [row[0] for row in list(csv.reader(io.StringIO(out)))[1:]]
    check(got == ["abc", "caf?"], "unstorable character: the other records are %s" % got)


MARKED = [  # (mark, code page, text in the table)
    (0x66, "cp866", "\u0430\u043c\u0431\u0443\u043b\u0430\u0442\u043e\u0440\u043d\u043e"),
    (0xC9, "cp1251", "\u043f\u043e\u043b\u0438\u043a\u043b\u0438\u043d\u0438\u043a\u0430"),
    (0xC8, "cp1250", "Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105"),
]


def marked_tables(prog, work):
    """Tables whose header names their code page arrive with their own letters
    under an English and a UTF-8 locale, with the defaults."""
    for mark, encoding, text in MARKED:
        src = os.path.join(work, "m%s.dbf" % encoding)
        write_dbf(src, [("NAME", "C", 30, 0)], [[text.encode(encoding)], [b"plain"]])
        with open(src, "r+b") as f:
            f.seek(29)
            f.write(bytes([mark]))
        for lang in ("C.UTF-8", "en_US"):
            e = env(work, "", "", lang="C.UTF-8")
            del e["VARNHOLT_ANSI_CP"], e["VARNHOLT_OEM_CP"]
            e["LANG"] = lang
            db = os.path.join(work, "m.mdb")
            if os.path.exists(db):
                os.remove(db)
            # OEM text is written unchanged (/ASIS, the program's default)
            # unless it is asked to be converted.
            options = ["/ANSI"] if encoding == "cp866" else []
            r = subprocess.run([prog, "/SILENT", *options, src, db], capture_output=True, env=e)
            err = r.stderr.decode("utf-8", "replace")
            out = subprocess.run(["mdb-export", db, "m" + encoding], capture_output=True,
                                 text=True).stdout
            got = [row[0] for row in list(csv.reader(io.StringIO(out)))[1:]]
            check(r.returncode == 0 and got == [text, "plain"],
                  "mark %#x under LANG=%s: exit %d, %s (%s)" % (mark, lang, r.returncode, got, err))
            said = "its text is read in code page %s" % encoding[2:]
            check(said in err, "mark %#x under LANG=%s: the code page is not said: %r"
                  % (mark, lang, err))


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
    marked_tables(prog, work)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
