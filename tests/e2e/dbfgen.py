"""Writes small dBase III tables for the end-to-end suites."""
import struct


def write_dbf(path, fields, records, deleted=()):
    """fields: [(name, type, length, decimals)]; records: lists of stored texts."""
    record_length = 1 + sum(f[2] for f in fields)
    header_length = 32 + 32 * len(fields) + 1
    out = bytearray(struct.pack("<B3BIHH20x", 0x03, 124, 1, 1, len(records), header_length,
                                record_length))
    for name, typ, length, decimals in fields:
        out += struct.pack("<11sc4xBB14x", name.encode("latin-1"), typ.encode(), length, decimals)
    out += b"\r"
    for i, values in enumerate(records):
        out += b"*" if i in deleted else b" "
        for (name, typ, length, decimals), value in zip(fields, values):
            raw = value.encode("latin-1") if isinstance(value, str) else value
            raw = raw[:length]
            out += raw.rjust(length) if typ in "NF" else raw.ljust(length)
    out += b"\x1a"
    with open(path, "wb") as f:
        f.write(out)


PEOPLE_FIELDS = [("NAME", "C", 12, 0), ("AGE", "N", 3, 0), ("BORN", "D", 8, 0),
                 ("OK", "L", 1, 0)]
PEOPLE = [["Carla", "41", "19830105", "T"],
          ["Anton", "7", "20170912", "F"],
          ["Bea \"B\"", "", "        ", "?"]]


def write_people(path, records=PEOPLE):
    write_dbf(path, PEOPLE_FIELDS, records)
