"""The installed result, as a user on a Debian machine gets it.

    installed_test.py PACKAGE.deb SOURCE_DIR WORK_DIR

Unpacks the package into a scratch root (no system change), then checks what
the package promises: the program converts a table, a C program compiles and
links against the installed header and library through pkg-config and converts
a table, every manual page renders without warnings, --help and the manual
page name the same options, the bash completion completes options and files,
the package's dependencies come from its binaries (Qt among them), and lintian
finds no errors. Exit 77 when a tool the check needs is missing.
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import dbfgen  # noqa: E402

# Absolute paths: some checks run with the scratch data folder as their cwd.
deb, source_dir, work = (os.path.abspath(a) for a in sys.argv[1:4])
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


for tool in ("dpkg-deb", "pkg-config", "cc", "man", "mdb-tables", "bash"):
    if not shutil.which(tool):
        print(f"skip: {tool} is not installed (scripts/setup.sh installs it)")
        sys.exit(77)

shutil.rmtree(work, ignore_errors=True)
root = os.path.join(work, "root")
os.makedirs(root)
r = run(["dpkg-deb", "-x", deb, root])
check(r.returncode == 0, f"dpkg-deb -x unpacks the package ({r.stderr.strip()})")

fields = {k: run(["dpkg-deb", "-f", deb, k]).stdout.strip() for k in ("Package", "Version", "Depends")}
check(fields["Package"] == "varnholt", f"package name is varnholt ({fields['Package']})")
check(re.search(r"libqt6widgets6", fields["Depends"]) is not None,
      f"Depends, computed from the binaries, names Qt ({fields['Depends']})")
check(re.search(r"libstdc\+\+6", fields["Depends"]) is not None, "Depends names the C++ runtime")

usr = os.path.join(root, "usr")
libdir = None
for dirpath, _, files in os.walk(usr):
    if "varnholtconv.pc" in files:
        libdir = os.path.dirname(dirpath)
check(libdir is not None, "the pkg-config file is installed")
if libdir is None:
    sys.exit(1)
names = sorted(os.listdir(libdir))
check("libvarnholtconv.so.1" in names and os.path.islink(os.path.join(libdir, "libvarnholtconv.so.1")),
      f"the SONAME link libvarnholtconv.so.1 is installed ({names})")
check(any(re.fullmatch(r"libvarnholtconv\.so\.1\.\d+\.\d+", n) for n in names), "the versioned library is installed")
check("libvarnholtconv.so" in names, "the development link libvarnholtconv.so is installed")
soname = run(["objdump", "-p", os.path.join(libdir, "libvarnholtconv.so.1")]).stdout if shutil.which("objdump") else ""
if soname:
    check("SONAME               libvarnholtconv.so.1" in soname, "the library's SONAME is libvarnholtconv.so.1")
for path in ("usr/bin/varnholtwiz", "usr/bin/dbfdump", "usr/bin/jetsql", "usr/bin/jetdump",
             "usr/include/varnholtconv.h", "usr/share/applications/varnholtwiz.desktop",
             "usr/share/bash-completion/completions/varnholtwiz",
             "usr/share/doc/varnholt/copyright", "usr/share/doc/varnholt/changelog.gz"):
    check(os.path.exists(os.path.join(root, path)), f"{path} is installed")

env = dict(os.environ, LD_LIBRARY_PATH=libdir)
env.pop("DISPLAY", None)
env.pop("WAYLAND_DISPLAY", None)
data = os.path.join(work, "data")
os.makedirs(data)

# The installed program converts a table headless.
dbfgen.write_people(os.path.join(data, "people.dbf"))
r = run([os.path.join(usr, "bin", "varnholtwiz"), "/SILENT", os.path.join(data, "people.dbf")], env=env)
mdb = os.path.join(data, "people.mdb")
check(r.returncode == 0 and os.path.exists(mdb), f"installed varnholtwiz converts a table (exit {r.returncode}, {r.stderr.strip()})")
if os.path.exists(mdb):
    rows = run(["mdb-export", mdb, "people"]).stdout.splitlines()
    check(len(rows) == 1 + len(dbfgen.PEOPLE), f"mdb-export reads every record back ({len(rows) - 1} rows)")

# A C program against the installed header and library, through pkg-config.
pc_env = dict(os.environ, PKG_CONFIG_SYSROOT_DIR=root,
              PKG_CONFIG_PATH=os.path.join(libdir, "pkgconfig"), PKG_CONFIG_LIBDIR="")
version = run(["pkg-config", "--modversion", "varnholtconv"], env=pc_env).stdout.strip()
check(version == fields["Version"], f"pkg-config --modversion prints the package's version ({version})")
flags = run(["pkg-config", "--cflags", "--libs", "varnholtconv"], env=pc_env).stdout.split()
program = os.path.join(work, "app.c")
with open(program, "w") as f:
    f.write('#include <stdio.h>\n#include <varnholtconv.h>\n'
            'int main(int argc, char** argv) {\n'
            '  int32_t rc = Varnholt_Converter(0, argc, argv);\n'
            '  printf("%d\\n", (int)rc);\n'
            '  return rc == VARNHOLT_RESULT_OK ? 0 : 1;\n}\n')
exe = os.path.join(work, "app")
r = run(["cc", program, "-o", exe] + flags)
check(r.returncode == 0, f"a C program compiles and links with pkg-config's flags ({' '.join(flags)}) {r.stderr.strip()}")
if r.returncode == 0:
    dbfgen.write_people(os.path.join(data, "lib.dbf"))
    target = os.path.join(data, "lib.accdb")
    r = run([exe, os.path.join(data, "lib.dbf"), target, "/VER=4"], env=env)
    check(r.returncode == 0 and r.stdout.strip() == "0" and os.path.exists(target),
          f"the linked program converts a table through the installed library ({r.stdout.strip()} {r.stderr.strip()})")
    r = run([exe], env=env)
    check(r.returncode == 1 and r.stdout.strip() == "1",
          f"without a source the library returns its code for it ({r.stdout.strip()})")

# Manual pages render without warnings.
pages = {"varnholtwiz": "man1/varnholtwiz.1.gz", "dbfdump": "man1/dbfdump.1.gz",
         "jetsql": "man1/jetsql.1.gz", "jetdump": "man1/jetdump.1.gz",
         "libvarnholtconv": "man3/libvarnholtconv.3.gz"}
rendered = {}
for name, rel in pages.items():
    path = os.path.join(usr, "share", "man", rel)
    if not os.path.exists(path):
        check(False, f"manual page {rel} is installed")
        continue
    r = run(["man", "-l", "--warnings=all", path], env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING=""))
    rendered[name] = r.stdout
    check(r.returncode == 0 and not r.stderr.strip() and "NAME" in r.stdout,
          f"man -l renders {rel} without warnings {r.stderr.strip()[:200]}")


# --help and the manual page name the same options: the keyword of each
# "/WORD" option up to its "=" or ":".
def option_words(text):
    words = set()
    for m in re.finditer(r"(?<![\w/.])/([A-Z][A-Z]+(?:\.[A-Z]+)*)(?=[=:\s|,\[]|$)", text):
        words.add(m.group(1))
    return words


help_text = run([os.path.join(usr, "bin", "varnholtwiz"), "--help"], env=env).stdout
man_text = rendered.get("varnholtwiz", "")
options_section = man_text.split("OPTIONS", 1)[-1].split("EXIT STATUS", 1)[0]
in_help, in_man = option_words(help_text), option_words(options_section)
check(len(in_help) > 20, f"--help names the options ({len(in_help)})")
check(in_help == in_man, "--help and the manual page name the same options"
      f" (only in --help: {sorted(in_help - in_man)}, only in the page: {sorted(in_man - in_help)})")
for flag in ("--help", "--version"):
    check(flag in help_text and flag in options_section, f"{flag} is in --help and in the page")

# Bash completion: options by prefix, values of /VER=, tables by extension.
completion = os.path.join(usr, "share", "bash-completion", "completions", "varnholtwiz")
for name in ("orders.DBF", "orders.txt", "old.mdb"):
    open(os.path.join(data, name), "w").close()


def complete(word):
    script = (f'shopt -s extglob; compopt() {{ :; }}; source "{completion}"; '
              f'COMP_WORDS=(varnholtwiz "$1"); COMP_CWORD=1; _varnholtwiz; printf "%s\\n" "${{COMPREPLY[@]}}"')
    return sorted(run(["bash", "-c", script, "bash", word], cwd=data).stdout.split())


check(complete("/SIL") == ["/SILENT"], f"/SIL completes to /SILENT ({complete('/SIL')})")
check(complete("/ve") == ["/VER="], f"/ve completes to /VER= ({complete('/ve')})")
check(complete("/VER=") == [f"/VER={n}" for n in range(5)], "/VER= offers 0 to 4")
files = complete("o")
check(files == ["old.mdb", "orders.DBF"], f"files complete by extension, any case ({files})")

# Debian's package checker: no errors.
if shutil.which("lintian"):
    r = run(["lintian", "--no-tag-display-limit", deb])
    errors = [line for line in r.stdout.splitlines() if line.startswith("E:")]
    print(r.stdout)
    check(not errors, f"lintian reports no errors ({len(errors)})")
else:
    print("note: lintian is not installed; its check was not run")

if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("installed result: every check passed")
