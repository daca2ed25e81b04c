#!/usr/bin/env python3
"""Hostile targets and huge values through the program.

Each reason a target database cannot be used has its own words (another
writer holds it, it is a folder, a text file, an empty or damaged file, it is
on a read-only mount), and jetdump names the file it cannot open. A memo
larger than 16 MB, ASCII or accented Latin, converts with the program's peak
memory a small multiple of the memo's size; a number that is not finite fails
its record as an overflow of its field; reports show at most the first
kilobyte of a statement.

usage: hostile_e2e.py VARNHOLTWIZ JETDUMP WORKDIR [--no-memory-bound]
(--no-memory-bound: a sanitizer build, whose memory is not the program's own.)
Exit 0 when every check passes, 1 on a failure.
"""
import fcntl
import json
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dbfgen import write_dbf, write_people  # noqa: E402
from e2e_support import check, fresh, verdict  # noqa: E402
from e2e_support import program_env as env  # noqa: E402

ALREADY_EXISTS = "Database already exists"
GNU_TIME = "/usr/bin/time"


def run(cmd, work):
    """Runs cmd; returns exit code, standard error and peak memory in bytes.
    The peak is taken by GNU time, a small process: a child of this one would
    count this interpreter's pages from before its exec."""
    peak_file = os.path.join(work, "peak.txt")
    measured = os.path.exists(GNU_TIME)
    if measured:
        cmd = [GNU_TIME, "-f", "%M", "-o", peak_file, *cmd]
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env(work))
    peak = 0
    if measured:
        with open(peak_file) as f:
            peak = int(f.read().split()[-1]) * 1024
    return r.returncode, r.stderr.decode("latin-1"), peak


def write_memo_table(path, records):
    """A dBase III table with a memo NOTE and a number AMOUNT; records are
    (memo bytes, amount text). Equal memo texts share their blocks."""
    blocks = {}
    memo = bytearray(512)
    for note, _ in records:
        if note not in blocks:
            blocks[note] = len(memo) // 512
            memo += note + b"\x1a\x1a"
            memo += bytes(-len(memo) % 512)
    struct.pack_into("<I", memo, 0, len(memo) // 512)
    with open(path[:-4] + ".dbt", "wb") as f:
        f.write(memo)
    rows = [[b"%10d" % blocks[note], amount] for note, amount in records]
    write_dbf(path, [("NOTE", "M", 10, 0), ("AMOUNT", "N", 20, 2)], rows)
    # write_dbf writes a plain table's version byte: with a memo file it is 0x83.
    with open(path, "r+b") as f:
        f.write(b"\x83")


def causes(prog, jetdump, work):
    d = fresh(work, "causes")
    src = os.path.join(d, "p.dbf")
    write_people(src)
    good = os.path.join(d, "good.mdb")
    code, err, _ = run([prog, "/SILENT", src, good], work)
    if not check(code == 0, "a plain conversion works (%s)" % err):
        return

    def refused(target, words, what):
        code, err, _ = run([prog, "/SILENT", src, target], work)
        check(code == 1 and words in err and ALREADY_EXISTS not in err,
              "%s: exit %d, expected %r in: %s" % (what, code, words, err))

    # Another writer holds the database (the engine locks it with flock).
    with open(good, "r+b") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        refused(good, "already opened exclusively by another user", "locked database")

    not_access = "is not an Access database"
    folder = os.path.join(d, "folder.mdb")
    os.makedirs(folder)
    refused(folder, "'%s' %s" % (folder, not_access), "a folder")
    text = os.path.join(d, "text.mdb")
    with open(text, "w") as f:
        f.write("not a database\n" * 400)
    refused(text, "'%s' %s" % (text, not_access), "a text file")
    empty = os.path.join(d, "empty.mdb")
    open(empty, "w").close()
    refused(empty, "'%s' %s" % (empty, not_access), "an empty file")

    # Damaged: the catalog's definition page wiped, and a file cut short of a page.
    wiped = os.path.join(d, "wiped.mdb")
    shutil.copy(good, wiped)
    with open(wiped, "r+b") as f:
        f.seek(2 * 4096)
        f.write(bytes(4096))
    refused(wiped, "Cannot open database '%s'" % wiped, "a damaged catalog")
    cut = os.path.join(d, "cut.mdb")
    with open(good, "rb") as f, open(cut, "wb") as out:
        out.write(f.read()[:-100])
    refused(cut, "Cannot open database '%s'" % cut, "a file cut short")

    # jetdump names the file it cannot open, whatever the cause.
    for path in (text, wiped, folder):
        code, err, _ = run([jetdump, path], work)
        check(code == 1 and path in err, "jetdump names %s: %s" % (path, err))
    # A damaged page met while the rows are read (the last page holds the
    # table's rows): the engine's message quotes the file, not ''.
    rows_damaged = os.path.join(d, "rows.mdb")
    shutil.copy(good, rows_damaged)
    with open(rows_damaged, "r+b") as f:
        f.seek(os.path.getsize(good) - 4096 + 8)
        f.write(b"\xff" * 4000)
    code, err, _ = run([jetdump, rows_damaged], work)
    check(code == 1 and "Cannot open database '%s'" % rows_damaged in err,
          "jetdump fills the message with %s: %s" % (rows_damaged, err))

    # A read-only mount: only where a private mount namespace can be made (root).
    ro = os.path.join(d, "ro")
    os.makedirs(ro)
    script = ('mount -t tmpfs none "$1" && cp "$2" "$1/db.mdb" && mount -o remount,ro "$1" '
              '&& exec "$3" /SILENT "$4" "$1/db.mdb"')
    probe = subprocess.run(["unshare", "-m", "sh", "-c", 'mount -t tmpfs none "$1"', "-", ro],
                           capture_output=True)
    if probe.returncode != 0:
        print("read-only mount not tested: no private mount namespace here")
    else:
        code, err, _ = run(["unshare", "-m", "sh", "-c", script, "-", ro, good, prog, src], work)
        check(code == 1 and "'%s/db.mdb' is read-only" % ro in err and ALREADY_EXISTS not in err,
              "read-only mount: exit %d, %s" % (code, err))


def memory_base(prog, work, d):
    """Peak memory of the same conversion with small memos only."""
    small = os.path.join(d, "small.dbf")
    write_memo_table(small, [(b"short", "1.50"), (b"short", "2")])
    return run([prog, "/SILENT", small, os.path.join(d, "small.mdb")], work)[2]


def check_memory(peak, base, size, memory_bound, what):
    print("peak memory %.1f MB for a %.1f MB %s memo, %.1f MB without it"
          % (peak / 1e6, size / 1e6, what, base / 1e6))
    if memory_bound and peak == 0:
        print("peak memory not measured: no GNU time")
    elif memory_bound:
        # The statement, its UTF-8 form and the engine's copy of the value
        # (once each), the next record's memo read meanwhile; the stored form
        # goes to the file a page at a time. Non-ASCII text takes more bytes
        # in UTF-8 than in the table: about five times its size in all.
        check(peak - base < 6 * size, "peak memory %.1f MB for a %.1f MB %s memo over %.1f MB"
              % (peak / 1e6, size / 1e6, what, base / 1e6))


def dumped_rows(jetdump, db, table):
    out = subprocess.run([jetdump, db], capture_output=True)
    dump = json.loads(out.stdout) if out.returncode == 0 else {}
    rows = [t["rows"] for t in dump.get("tables", []) if t.get("name") == table]
    return rows[0] if rows else []


def huge_values(prog, jetdump, work, memory_bound):
    d = fresh(work, "huge")
    # Beyond the 16 MB a three-byte length holds, in bytes and in characters.
    size = 20 * 1000 * 1000
    huge = (b"0123456789abcdefghijklmnopqrstuvwxyz" * (size // 36 + 1))[:size]
    src = os.path.join(d, "big.dbf")
    write_memo_table(src, [(huge, "1.50"), (huge, "1e400"), (b"short", "-1e999"),
                           (b"fine", "2")])
    db = os.path.join(d, "big.mdb")
    code, err, peak = run([prog, "/SILENT", src, db], work)
    check(code == 1, "records refused: exit %d" % code)
    check(err.count("Numeric field overflow. The value of field 'AMOUNT' is not a finite number.")
          == 2 and "Too few parameters" not in err and "inf)" not in err and "nan" not in err,
          "non-finite numbers are overflows of their field: %s" % err[:3000])
    # The refused record's statement holds the 20 MB memo: only its first kilobyte shows.
    check(len(err) < 8192 and "bytes in all)" in err, "a huge statement is cut: %d bytes" % len(err))
    check_memory(peak, memory_base(prog, work, d), size, memory_bound, "ASCII")

    rows = dumped_rows(jetdump, db, "big")
    notes = sorted((r[0] or "")[:40] + "/%d" % len(r[0] or "") for r in rows)
    check(len(rows) == 2 and any(len(r[0] or "") == size and r[0] == huge.decode() for r in rows),
          "the huge memo reads back whole: %s" % notes)


def huge_non_ascii(prog, jetdump, work, memory_bound):
    """A memo of 20 million characters, every other one accented Latin in the
    table's code page (1252, as a table that names none is read), is stored as
    UTF-16 within the bound of an ASCII one and reads back whole."""
    d = fresh(work, "huge_latin")
    size = 20 * 1000 * 1000
    pattern = "éaübäcö ".encode("cp1252")
    huge = (pattern * (size // len(pattern) + 1))[:size]
    src = os.path.join(d, "latin.dbf")
    write_memo_table(src, [(huge, "1.50"), (b"short", "2")])
    db = os.path.join(d, "latin.mdb")
    code, err, peak = run([prog, "/SILENT", src, db], work)
    check(code == 0, "the Latin memo converts: exit %d: %s" % (code, err[:3000]))
    check_memory(peak, memory_base(prog, work, d), size, memory_bound, "Latin")

    rows = dumped_rows(jetdump, db, "latin")
    text = huge.decode("cp1252")
    notes = sorted((r[0] or "")[:20] + "/%d" % len(r[0] or "") for r in rows)
    check(len(rows) == 2 and any(r[0] == text for r in rows),
          "the huge Latin memo reads back whole: %s" % notes)


def missing_memo(prog, jetdump, work):
    """A table whose memo file is gone converts its records, and says which
    memo file it could not open; with the memo file there, nothing is said."""
    d = fresh(work, "missing_memo")
    src = os.path.join(d, "notes.dbf")
    write_memo_table(src, [(b"first note", "1"), (b"second", "2")])
    code, err, _ = run([prog, "/SILENT", src, os.path.join(d, "with.mdb")], work)
    check(code == 0 and "cannot be opened" not in err,
          "with its memo file: exit %d: %s" % (code, err[:500]))
    os.remove(src[:-4] + ".dbt")
    db = os.path.join(d, "without.mdb")
    code, err, _ = run([prog, "/SILENT", src, db], work)
    check(code == 0, "without its memo file the records convert: exit %d: %s" % (code, err[:500]))
    check(err.count('The memo file "%s" cannot be opened' % (src[:-4] + ".dbt")) == 1,
          "the missing memo file is named once: %r" % err[:500])
    rows = dumped_rows(jetdump, db, "notes")
    check(sorted(r[1] for r in rows) == [1, 2] and all(not r[0] for r in rows),
          "the records arrive with empty memos: %s" % rows)


def main():
    args = [a for a in sys.argv[1:] if a != "--no-memory-bound"]
    if len(args) != 3:
        print(__doc__)
        return 2
    prog, jetdump, work = (os.path.abspath(a) for a in args)
    os.makedirs(work, exist_ok=True)
    causes(prog, jetdump, work)
    huge_values(prog, jetdump, work, "--no-memory-bound" not in sys.argv)
    huge_non_ascii(prog, jetdump, work, "--no-memory-bound" not in sys.argv)
    missing_memo(prog, jetdump, work)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
