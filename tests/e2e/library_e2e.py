#!/usr/bin/env python3
"""The shared library from C (dlopen) and from Python (ctypes): result codes for
a converted table, a missing source, a missing target, a match that is not a
table, a named source that cannot be read, a refused argument and a failed
conversion; "#"-separated texts with runs of separators;
exactly two exported symbols. Converted values are read with mdbtools.

usage: library_e2e.py LIBRARY DLOPEN_CHECK WORKDIR
Exit 0 when every check passes, 1 on a failure, 77 when a tool is missing.
"""
import csv
import ctypes
import io
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbfgen import write_people  # noqa: E402
from e2e_support import check, verdict  # noqa: E402


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    library, dlopen_check, work = (os.path.abspath(a) for a in sys.argv[1:4])
    if not shutil.which("mdb-export") or not shutil.which("nm"):
        print("mdbtools or nm missing; skipping")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "many"))
    os.environ.update(XDG_DATA_HOME=work, VARNHOLT_ANSI_CP="1252", VARNHOLT_OEM_CP="850")
    write_people(os.path.join(work, "good.dbf"))
    write_people(os.path.join(work, "many", "a.dbf"))
    write_people(os.path.join(work, "many", "b.dbf"))
    with open(os.path.join(work, "many", "c.dbf"), "wb") as f:
        f.write(b"no table here")

    symbols = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True,
                             text=True).stdout.split("\n")
    names = sorted(line.split()[-1] for line in symbols if line.strip())
    check(names == ["Varnholt_Converter", "Varnholt_ConverterStr"], "exports %s" % names)

    r = subprocess.run([dlopen_check, library, work], capture_output=True, text=True)
    check(r.returncode == 0, "C/dlopen: %s%s" % (r.stdout, r.stderr))

    lib = ctypes.CDLL(library)
    lib.Varnholt_ConverterStr.argtypes = [ctypes.c_ssize_t, ctypes.c_char_p]
    lib.Varnholt_ConverterStr.restype = ctypes.c_int32
    lib.Varnholt_Converter.argtypes = [ctypes.c_ssize_t, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_char_p)]
    lib.Varnholt_Converter.restype = ctypes.c_int32
    good = os.path.join(work, "good.dbf")
    target = os.path.join(work, "py.mdb")

    def convert_str(text):
        return lib.Varnholt_ConverterStr(0, text.encode())

    def convert_str_stderr(text):
        """The result and what the call wrote to standard error."""
        sys.stderr.flush()
        saved = os.dup(2)
        with open(os.path.join(work, "stderr.txt"), "w+b") as f:
            os.dup2(f.fileno(), 2)
            try:
                code = convert_str(text)
            finally:
                os.dup2(saved, 2)
                os.close(saved)
            f.seek(0)
            return code, f.read().decode("utf-8", "replace")

    check(convert_str("x#%s#%s#/DD.MM.YYYY" % (good, target)) == 0, "ctypes converts")
    rows = list(csv.reader(io.StringIO(subprocess.run(
        ["mdb-export", "-D", "%Y-%m-%d", "-T", "%Y-%m-%d", target, "good"],
        capture_output=True, text=True).stdout)))
    check(rows[1:3] == [["Carla", "41", "1983-01-05", "1"], ["Anton", "7", "2017-09-12", "0"]],
          "values through the library %s" % rows)
    check(convert_str("###x###%s####%s###" % (good, target)) == 0, "runs of separators")
    check(convert_str("x#" + os.path.join(work, "nothing", "*.dbf") + "#" + target) == 0,
          "a pattern matching nothing gives 0")
    check(convert_str("x#" + os.path.join(work, "missing.dbf") + "#" + target) == 4,
          "a named source that is missing gives 4")
    check(convert_str("x#" + os.path.join(work, "many", "c.dbf") + "#" + target) == 4,
          "a named source that is no table gives 4")
    check(convert_str("x#/" + "x" * 4100 + ".dbf#" + target) == 4,
          "a path longer than Linux allows is refused with 4")
    check(convert_str("x#%s" % target) == 1, "missing source gives 1")
    check(convert_str("x#%s" % good) == 2, "missing target gives 2")
    check(convert_str("x#%s#%s" % (os.path.join(work, "many", "*.dbf"),
                                     os.path.join(work, "many.mdb"))) == 3,
          "an unreadable match gives 3")
    missing_folder = os.path.join(work, "no", "such", "x.mdb")
    code, err = convert_str_stderr("x#%s#%s" % (good, missing_folder))
    check(code == 4, "a failed conversion gives 4")
    meaning = [l for l in err.splitlines() if l.startswith("Code meaning")]
    check(meaning and missing_folder in meaning[0] and "'|'" not in err,
          "the engine's report names the path: %r" % err)
    code, err = convert_str_stderr("x#%s#%s#db/" % (os.path.join(work, "missing.dbf"), target))
    check(code == 4 and "missing.dbf: no such file" in err, "named source's reason: %r" % err)
    check("ignored argument: db/" in err, "the library names ignored arguments: %r" % err)
    # The library's version 4 is 4.0, as its numbering says; a format that
    # disagrees with the target's name is said.
    for args, name, version_byte, note in (("", "named.accdb", 1, True),
                                           ("#/VER=4", "ver4.mdb", 1, False),
                                           ("#/VER=1", "ver1.mdb", 0, False),
                                           ("#/VER=0", "ver0.accdb", 1, True)):
        db = os.path.join(work, name)
        code, err = convert_str_stderr("x#%s#%s%s" % (good, db, args))
        with open(db, "rb") as f:
            got = f.read(0x15)[0x14]
        check(code == 0 and got == version_byte,
              "%s %s: result %d, format byte %d" % (args, name, code, got))
        check(("note on argument: " in err and "whose name says" in err) == note,
              "%s %s: said %r" % (args, name, err))
    code, err = convert_str_stderr("x#%s#%s#/VER=12" % (good, os.path.join(work, "v12.accdb")))
    check(code == 4 and "refused argument: /VER=12" in err and
          not os.path.exists(os.path.join(work, "v12.accdb")), "/VER=12 refused: %d %r" % (code, err))
    code, err = convert_str_stderr("x#%s#%s#/OVERWRITETABLE=SKIP" % (good, target))
    check(code == 0 and err.count("skipped: the table good exists in " + target) == 1,
          "a skipped table is said: %d %r" % (code, err))
    argv = (ctypes.c_char_p * 4)(b"x", good.encode(), target.encode(), None)
    check(lib.Varnholt_Converter(0, 3, argv) == 0, "Varnholt_Converter through ctypes")
    check(not os.path.exists(os.path.join(os.path.dirname(library), "status.log")),
          "the library writes no status file")

    return verdict()


if __name__ == "__main__":
    sys.exit(main())
