"""What the end-to-end suites share: the list of failures, fresh folders, the
program's environment, and what mdbtools reads back from a database."""
import csv
import io
import os
import shutil
import subprocess

# Every check of a suite that fails adds its message here; the suite's main()
# prints them and exits 1 when there are any.
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def verdict():
    """Prints every failure and the count; the suite's exit code."""
    for f in failures:
        print("FAIL:", f)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


def fresh(work, name):
    """An empty folder work/name, emptied if a previous run left it."""
    folder = os.path.join(work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def program_env(work, ansi="1252", oem="850", lang=None):
    """The program's environment for a run in work: no display (the headless
    path must not need one), settings and data in work, the code pages fixed
    so that results do not depend on the machine's locale. With lang, LANG is
    set and nothing overrides it."""
    dropped = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}
    if lang is not None:
        dropped |= {"LC_ALL", "LC_CTYPE"}
    e = {k: v for k, v in os.environ.items() if k not in dropped}
    e.update(XDG_DATA_HOME=work, XDG_CONFIG_HOME=work, VARNHOLT_ANSI_CP=ansi,
             VARNHOLT_OEM_CP=oem)
    if lang is not None:
        e["LANG"] = lang
    return e


def mdb_tables(db):
    """The user tables mdbtools lists, sorted; None when it cannot read db."""
    r = subprocess.run(["mdb-tables", "-1", db], capture_output=True, text=True)
    return sorted(r.stdout.splitlines()) if r.returncode == 0 else None


def mdb_export(db, table, *options):
    """The header and the rows mdb-export gives for table ([] and [] when it
    gives nothing)."""
    r = subprocess.run(["mdb-export", *options, db, table], capture_output=True, text=True)
    rows = list(csv.reader(io.StringIO(r.stdout)))
    return (rows[0] if rows else []), rows[1:]
