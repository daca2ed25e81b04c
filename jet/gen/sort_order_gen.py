#!/usr/bin/env python3
"""Derives the engine's compact text-key tables from the published code tables.

Usage: sort_order_gen.py SORT_ORDER_DIR OUTPUT.cpp

SORT_ORDER_DIR holds index_codes_*.txt and index_mappings_ext_gen_97.txt (one
line per character: a class letter and hex fields). The output is a C++ source
with one byte program per sort order that jet/sort_order.cpp expands at first
use into a 65,536-entry table. The program is a sequence of operations, each
covering the next code points in order:

  0x00 n       n+1 ignored characters (n < 256)
  0x01 n       n+1 simple characters whose inline bytes are the previous
               character's inline bytes plus one (big-endian, same length)
  0x10|class   one character with explicit fields:
               S/G: len bytes          U: len bytes        P: modifier
               I:   len bytes len bytes
               Z:   len bytes len bytes crazy-code (2 or 3)

Surrogates (U+D800..U+DFFF) are not in the ext files; they are emitted as
ignored and keyed by computation at run time.
"""
import os
import sys

CLASSES = {"S": 0, "I": 1, "U": 2, "P": 3, "Z": 4, "G": 5}


def hexbytes(field):
    if field == "":
        return b""
    if len(field) % 2:
        field = "0" + field
    return bytes.fromhex(field)


def parse_line(line):
    line = line.rstrip("\r\n")
    cls = line[0]
    fields = line[1:].split(",") if len(line) > 1 else []
    if cls == "X":
        return ("X",)
    if cls in "SGU":
        assert len(fields) == 1, line
        return (cls, hexbytes(fields[0]))
    if cls == "I":
        assert len(fields) == 2, line
        return (cls, hexbytes(fields[0]), hexbytes(fields[1]))
    if cls == "P":
        b = hexbytes(fields[0])
        assert len(b) == 1, line
        return (cls, b)
    if cls == "Z":
        assert len(fields) == 3 and fields[2] in ("1", ""), line
        # The third field marks the "crazy" code: 1 gives code 2, empty gives 3.
        return (cls, hexbytes(fields[0]), hexbytes(fields[1]), 2 if fields[2] == "1" else 3)
    raise ValueError("unknown class in line: " + line)


def read_lines(path):
    with open(path, encoding="ascii") as f:
        return [l for l in f.read().split("\n") if l != ""]


def full_table(base_path, ext_path):
    entries = [parse_line(l) for l in read_lines(base_path)]
    assert len(entries) == 256, base_path
    if ext_path is None:
        entries += [("X",)] * (65536 - 256)
        return entries
    ext = read_lines(ext_path)
    it = iter(ext)
    for cp in range(256, 65536):
        if 0xD800 <= cp <= 0xDFFF:
            entries.append(("X",))
        else:
            entries.append(parse_line(next(it)))
    assert next(it, None) is None, "extra lines in " + ext_path
    return entries


def general97_table(base_path, mappings_path):
    base = [parse_line(l) for l in read_lines(base_path)]
    assert len(base) == 256
    entries = base + [("X",)] * (65536 - 256)
    for line in read_lines(mappings_path):
        src, slot = (int(x) for x in line.split(","))
        entries[src] = base[slot]
    return entries


def increment(b):
    n = int.from_bytes(b, "big") + 1
    if n >= 1 << (8 * len(b)):
        return None
    return n.to_bytes(len(b), "big")


def compile_program(entries):
    out = bytearray()
    i = 0
    prev_inline = None
    while i < len(entries):
        e = entries[i]
        if e[0] == "X":
            n = 1
            while i + n < len(entries) and entries[i + n][0] == "X" and n < 256:
                n += 1
            out += bytes([0x00, n - 1])
            i += n
            continue
        if e[0] == "S" and prev_inline is not None and increment(prev_inline) == e[1]:
            n = 1
            cur = e[1]
            while (i + n < len(entries) and n < 256 and entries[i + n][0] == "S"
                   and increment(cur) == entries[i + n][1]):
                cur = entries[i + n][1]
                n += 1
            out += bytes([0x01, n - 1])
            prev_inline = cur
            i += n
            continue
        cls = e[0]
        out.append(0x10 | CLASSES[cls])
        if cls in "SGU":
            out += bytes([len(e[1])]) + e[1]
        elif cls == "P":
            out += e[1]
        elif cls == "I":
            out += bytes([len(e[1])]) + e[1] + bytes([len(e[2])]) + e[2]
        elif cls == "Z":
            out += bytes([len(e[1])]) + e[1] + bytes([len(e[2])]) + e[2] + bytes([e[3]])
        if cls in "SGIZ":
            prev_inline = e[1]
        i += 1
    return bytes(out)


def c_array(name, data):
    lines = ["extern const unsigned char %s[] = {" % name]
    for k in range(0, len(data), 20):
        lines.append("    " + ",".join("0x%02x" % b for b in data[k:k + 20]) + ",")
    lines.append("};")
    lines.append("extern const size_t %sSize = sizeof(%s);" % (name, name))
    return "\n".join(lines)


def main():
    src, dst = sys.argv[1], sys.argv[2]
    p = lambda name: os.path.join(src, name)
    programs = [
        ("kGeneral97Program", general97_table(p("index_codes_gen_97.txt"),
                                              p("index_mappings_ext_gen_97.txt"))),
        ("kGeneralLegacyProgram", full_table(p("index_codes_genleg.txt"),
                                             p("index_codes_ext_genleg.txt"))),
        ("kGeneralProgram", full_table(p("index_codes_gen.txt"), p("index_codes_ext_gen.txt"))),
    ]
    parts = [
        "// Generated by jet/gen/sort_order_gen.py from the General sort orders' code",
        "// tables (see NOTICE). Do not edit; rerun the generator instead.",
        "#include <cstddef>",
        "",
        "namespace jet::sort_tables {",
        "",
    ]
    for name, entries in programs:
        parts.append(c_array(name, compile_program(entries)))
        parts.append("")
    parts.append("}  // namespace jet::sort_tables")
    with open(dst, "w", encoding="ascii") as f:
        f.write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
