#!/usr/bin/env python3
"""Filters through the program and the library.

A filter with non-ASCII text, typed in a UTF-8 (or the C) locale, matches a
table whose text is OEM (code page 850) or ANSI (1252); text that is not
UTF-8 is taken as ANSI bytes, the code page the filter compares in. A filter that cannot be read is refused before anything is
written: exit 1 (the library: 4), one message naming the problem and its
position, status "Failed", no target file.

usage: filters_e2e.py VARNHOLTWIZ LIBRARY WORKDIR   (LIBRARY may be "-")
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
from e2e_support import check, failures, verdict  # noqa: E402
from e2e_support import program_env as env  # noqa: E402


def names(db, table):
    r = subprocess.run(["mdb-export", db, table], capture_output=True, text=True)
    return [row[0] for row in list(csv.reader(io.StringIO(r.stdout)))[1:]]


def table_of(path, encoding):
    """Three names, the first with letters beyond ASCII in `encoding`."""
    rows = [["A\u00e4B".encode(encoding)], [b"AaB"], [b"Z"]]
    write_dbf(path, [("NAME", "C", 10, 0)], rows)


def matching(prog, work):
    for label, encoding, options in (("OEM", "cp850", ["/SOURCE=OEM"]),
                                     ("ANSI", "cp1252", ["/SOURCE=ANSI"])):
        src = os.path.join(work, "t_%s.dbf" % label)
        table_of(src, encoding)
        for lang, typed in (("C.UTF-8", '/FILTER=NAME=="A\u00e4B"'.encode("utf-8")),
                            ("C", '/FILTER=NAME=="A\u00e4B"'.encode("utf-8")),
                            # Text that is not UTF-8 is taken as bytes of the code
                            # page the text is compared in (ANSI) and kept.
                            ("C.UTF-8", b'/FILTER=NAME=="A' + "\u00e4".encode("cp1252") + b'B"')):
            db = os.path.join(work, "m_%s.mdb" % label)
            if os.path.exists(db):
                os.remove(db)
            r = subprocess.run([prog, "/SILENT", "/ANSI", *options, src, db, typed],
                               capture_output=True, env=env(work, lang=lang))
            got = names(db, "t_%s" % label) if r.returncode == 0 else None
            check(got == ["A\u00e4B"], "%s table, LANG=%s, filter %r: exit %d, records %s (%s)"
                  % (label, lang, typed, r.returncode, got, r.stderr.decode("utf-8", "replace")))


BAD = [
    ("NAEM='A'", 'unknown field "NAEM"', 1),
    ("NAME='A'.and.NAME='B'", '".and." is not read as a connector', 9),
    ("(NAME='A'", '"(" is never closed', 1),
    ("NAME='A')", '")" closes no "("', 9),
    # 41 conditions fit the argument's 259 bytes, but not the filter's form.
    ("&".join(["N='A'"] * 41), "too many conditions", 6 * 40 + 1),
]


LIBRARY_CHILD = r"""
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
lib.Varnholt_ConverterStr.argtypes = [ctypes.c_ssize_t, ctypes.c_char_p]
lib.Varnholt_ConverterStr.restype = ctypes.c_int32
print(lib.Varnholt_ConverterStr(0, sys.argv[2].encode()))
"""


def library_call(library, arguments, work):
    """Varnholt_ConverterStr(0, arguments) in a Python child of its own, whose
    environment a sanitizer build's library can be given (its runtimes loaded
    first, VARNHOLT_LIBRARY_PRELOAD) without the program's runs getting it;
    the result code, or None when the child failed."""
    child_env = env(work, lang="C.UTF-8")
    preload = os.environ.get("VARNHOLT_LIBRARY_PRELOAD")
    if preload:
        child_env = dict(child_env, LD_PRELOAD=preload, ASAN_OPTIONS="detect_leaks=0")
    r = subprocess.run([sys.executable, "-c", LIBRARY_CHILD, library, arguments],
                       capture_output=True, env=child_env)
    if r.returncode != 0:
        failures.append("library host ended with %d: %s"
                        % (r.returncode, r.stderr.decode("utf-8", "replace")[:500]))
        return None
    return int(r.stdout.decode().split()[-1])


def refused(prog, library, work):
    src = os.path.join(work, "plain.dbf")
    write_dbf(src, [("NAME", "C", 10, 0), ("N", "C", 1, 0)], [[b"A", b"A"], [b"B", b"B"]])
    for text, words, position in BAD:
        db = os.path.join(work, "refused.mdb")
        st = os.path.join(work, "status.txt")
        for f in (db, st):
            if os.path.exists(f):
                os.remove(f)
        r = subprocess.run([prog, "/SILENT", "/STATUS=" + st, src, db, "/FILTER=" + text],
                           capture_output=True, env=env(work, lang="C.UTF-8"))
        err = r.stderr.decode("utf-8", "replace")
        expected = "at character %d." % position
        check(r.returncode == 1 and err.count("the filter cannot be read") == 1
              and words in err and expected in err,
              "filter %r: exit %d, expected one %r in: %s" % (text, r.returncode, expected, err))
        check(not os.path.exists(db), "filter %r: the target was created" % text)
        status = open(st).read() if os.path.exists(st) else ""
        check("Result=Failed" in status, "filter %r: status %r" % (text, status))
        if library == "-":
            continue
        code = library_call(library, "x#%s#%s#/FILTER=%s" % (src, db, text), work)
        check(code == 4 and not os.path.exists(db),
              "library, filter %r: result %d, target %s" % (text, code, os.path.exists(db)))


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    prog, library, work = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    if not shutil.which("mdb-export"):
        print("mdbtools missing; skipping")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.environ.update(XDG_DATA_HOME=work, VARNHOLT_ANSI_CP="1252", VARNHOLT_OEM_CP="850")
    matching(prog, work)
    refused(prog, library, work)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
