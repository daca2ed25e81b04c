#!/usr/bin/env python3
"""Limits and Ctrl-C through the program and the library.

A file-size limit (RLIMIT_FSIZE, as `ulimit -f` sets it) and the 1 GB limit
of a version 3.0 database each end the table that meets them with one
message: the table is absent, no journal is left, the tables before and after
it arrive, and standard error stays short. The library keeps a host process
alive under a file-size limit without changing its signal disposition.
Ctrl-C while a table replaces an existing one leaves the old table as it was;
Ctrl-C during a new table keeps the records converted so far.

usage: limits_e2e.py VARNHOLTWIZ LIBRARY WORKDIR
(LIBRARY may be "-" when the build has none.)
Exit 0 when every check passes, 1 on a failure, 77 when mdbtools is missing.
"""
import csv
import os
import resource
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbfgen import write_dbf, write_people  # noqa: E402
from e2e_support import check, fresh, mdb_export, verdict  # noqa: E402
from e2e_support import mdb_tables as tables  # noqa: E402
from e2e_support import program_env as env  # noqa: E402
from hostile_e2e import write_memo_table  # noqa: E402

csv.field_size_limit(sys.maxsize)  # memo values of a megabyte
# Standard error of a run that ends one table at a limit: one message, not
# one per record.
MOST_STDERR = 4096
JOURNAL = "-journal"


def status(path):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith("Result="):
                    return line.strip()[len("Result="):]
    except OSError:
        pass
    return None


def limit_file_size(limit):
    def apply():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def wide_table(path, records):
    """A table of `records` rows of about 200 bytes each."""
    write_dbf(path, [("NAME", "C", 200, 0), ("N", "N", 10, 0)],
              [["x%07d" % i + "y" * 150, str(i)] for i in range(records)])


def three_tables(d, big_records):
    """a.dbf and c.dbf small, b.dbf large: converted in that order."""
    write_people(os.path.join(d, "a.dbf"))
    wide_table(os.path.join(d, "b.dbf"), big_records)
    write_people(os.path.join(d, "c.dbf"))


def after_limit(db, err, words, what):
    """The state a run leaves that met a limit at b.dbf."""
    check(len(err) < MOST_STDERR, "%s: %d bytes of standard error" % (what, len(err)))
    lines = [line for line in err.splitlines() if words in line]
    check(len(lines) == 1, "%s: one message with %r expected in: %s" % (what, words, err[:2000]))
    check(not os.path.exists(db + JOURNAL), "%s: the journal was left" % what)
    check(tables(db) == ["a", "c"], "%s: tables %s" % (what, tables(db)))
    check(len(mdb_export(db, "a")[1]) == 3 and len(mdb_export(db, "c")[1]) == 3,
          "%s: the tables before and after the limit are not whole" % what)


def file_size_limit(prog, work):
    d = fresh(work, "fsize")
    three_tables(d, 60000)
    db = os.path.join(d, "all.mdb")
    st = os.path.join(d, "status.txt")
    # subprocess gives the child SIGXFSZ's default action, as a shell does.
    r = subprocess.run([prog, "/SILENT", "/STATUS=" + st, os.path.join(d, "*.dbf"), db],
                       capture_output=True, env=env(work), preexec_fn=limit_file_size(4 << 20))
    err = r.stderr.decode("utf-8", "replace")
    check(r.returncode == 1, "file-size limit: exit %d (%s)" % (r.returncode, err[:500]))
    check(status(st) == "Failed", "file-size limit: status %r" % status(st))
    after_limit(db, err, "Disk full while writing", "file-size limit")


LIBRARY_CHILD = r"""
import ctypes, os, resource, signal, sys
library, source, target = sys.argv[1:4]
# Python ignores SIGXFSZ; a host that keeps the default would die of it.
signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
resource.setrlimit(resource.RLIMIT_FSIZE, (4 << 20, 4 << 20))
lib = ctypes.CDLL(library)
lib.Varnholt_ConverterStr.argtypes = [ctypes.c_ssize_t, ctypes.c_char_p]
lib.Varnholt_ConverterStr.restype = ctypes.c_int32
# The first element stands for the program's name.
code = lib.Varnholt_ConverterStr(0, ("x#%s#%s" % (source, target)).encode())
still = signal.getsignal(signal.SIGXFSZ) == signal.SIG_DFL
pending = signal.SIGXFSZ in signal.sigpending()
print(code, still, pending)
"""


def library_host_env(base):
    """The environment of a Python child that loads the library: a sanitizer
    build's library needs the sanitizer runtimes loaded first (the build says
    which in VARNHOLT_LIBRARY_PRELOAD); the interpreter's own allocations are
    not ours to judge, so no leak report."""
    preload = os.environ.get("VARNHOLT_LIBRARY_PRELOAD")
    if not preload:
        return base
    return dict(base, LD_PRELOAD=preload, ASAN_OPTIONS="detect_leaks=0")


def library_file_size_limit(library, work):
    d = fresh(work, "library_fsize")
    three_tables(d, 60000)
    db = os.path.join(d, "all.mdb")
    r = subprocess.run([sys.executable, "-c", LIBRARY_CHILD, library, os.path.join(d, "*.dbf"), db],
                       capture_output=True, env=library_host_env(env(work)))
    err = r.stderr.decode("utf-8", "replace")
    if not check(r.returncode == 0, "library under a file-size limit: the host ended with %d (%s)"
                 % (r.returncode, err[:500])):
        return
    code, disposition, pending = r.stdout.decode().split()
    check(code == "4", "library under a file-size limit: result %s, not failed (4)" % code)
    check(disposition == "True", "library: the host's SIGXFSZ disposition changed")
    check(pending == "False", "library: a SIGXFSZ was left pending")
    after_limit(db, err, "Disk full while writing", "library under a file-size limit")


def version3_limit(prog, work):
    """1,100 records whose memos share one 1 MB block: a small source whose
    converted table passes 1 GB."""
    d = fresh(work, "jet3limit")
    write_people(os.path.join(d, "a.dbf"))
    write_memo_table(os.path.join(d, "b.dbf"), [(b"m" * (1 << 20), b"%20d" % i)
                                                 for i in range(1100)])
    write_people(os.path.join(d, "c.dbf"))
    db = os.path.join(d, "all.mdb")
    r = subprocess.run([prog, "/SILENT", "/VER=1", os.path.join(d, "*.dbf"), db],
                       capture_output=True, env=env(work))
    err = r.stderr.decode("utf-8", "replace")
    check(r.returncode == 1, "version 3.0 limit: exit %d (%s)" % (r.returncode, err[:500]))
    after_limit(db, err, "reached the 1 GB limit of a version 3.0 database after ",
                "version 3.0 limit")
    check("of 1,100 records: the table \"b\" was not created; version 4.0 or 12.0 holds up to 2 GB."
          in err, "version 3.0 limit: the message says %r" % err[:500])
    check(os.path.getsize(db) < 1 << 20, "version 3.0 limit: the file kept %d bytes"
          % os.path.getsize(db))
    shutil.rmtree(d, ignore_errors=True)


def interrupted(prog, work, source, db, grown):
    """Runs the program on `source` into `db` and sends SIGINT once the file
    has grown by `grown` bytes; returns (exit code, standard error)."""
    start = os.path.getsize(db) if os.path.exists(db) else 0
    p = subprocess.Popen([prog, "/SILENT", source, db], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, env=env(work))
    deadline = time.monotonic() + 120
    while p.poll() is None and time.monotonic() < deadline:
        if os.path.exists(db) and os.path.getsize(db) > start + grown:
            p.send_signal(signal.SIGINT)
            break
        time.sleep(0.01)
    try:
        _, err = p.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        p.kill()
        _, err = p.communicate()
    return p.returncode, err.decode("utf-8", "replace")


def ctrl_c(prog, work):
    d = fresh(work, "ctrl_c")
    old = os.path.join(d, "old")
    os.makedirs(old)
    write_people(os.path.join(old, "big.dbf"))
    db = os.path.join(d, "all.mdb")
    r = subprocess.run([prog, "/SILENT", os.path.join(old, "big.dbf"), db], capture_output=True,
                       env=env(work))
    check(r.returncode == 0, "the old table: %s" % r.stderr[:300])
    before = mdb_export(db, "big")[1]
    # 400 records of 1 MB memos: long enough to be stopped part-way.
    records = [(b"m" * (1 << 20), b"%20d" % i) for i in range(400)]
    source = os.path.join(d, "big.dbf")
    write_memo_table(source, records)

    code, err = interrupted(prog, work, source, db, 50 << 20)
    check(code == 1, "Ctrl-C during a replacement: exit %d (%s)" % (code, err[:500]))
    check("was not replaced and holds what it held before" in err,
          "Ctrl-C during a replacement: the message says %r" % err[:500])
    check(not os.path.exists(db + JOURNAL), "Ctrl-C during a replacement: the journal was left")
    check(tables(db) == ["big"] and mdb_export(db, "big")[1] == before and len(before) == 3,
          "Ctrl-C during a replacement: the old table is now %s rows" % len(mdb_export(db, "big")[1]))

    fresh_db = os.path.join(d, "new.mdb")
    code, err = interrupted(prog, work, source, fresh_db, 50 << 20)
    kept = len(mdb_export(fresh_db, "big")[1])
    check(code == 1 and 0 < kept < len(records),
          "Ctrl-C during a new table: exit %d, %d records kept (%s)" % (code, kept, err[:300]))


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    prog, library, work = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    if not shutil.which("mdb-export"):
        print("mdbtools missing; skipping")
        return 77
    os.makedirs(work, exist_ok=True)
    file_size_limit(prog, work)
    if library != "-":
        library_file_size_limit(library, work)
    ctrl_c(prog, work)
    version3_limit(prog, work)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
