#!/usr/bin/python3
"""Prints the data fields of a Gwyddion .gwy file as JSON.

    read_gwy.py FILE.gwy

One entry per channel ("/N/data"), in channel order, with xres, yres,
xreal, yreal and data (row by row, as Gwyddion holds it). Gwyddion itself
makes the .gwy file from any format it reads (gwyddion --convert-to-gwy).
"""
import json
import struct
import sys

ARRAY_ITEM = {"C": 1, "I": 4, "Q": 8, "D": 8}
SCALAR = {"b": 1, "c": 1, "i": 4, "q": 8, "d": 8}


def cstring(data, pos):
    end = data.index(b"\0", pos)
    return data[pos:end].decode("latin-1"), end + 1


def read_object(data, pos):
    name, pos = cstring(data, pos)
    (size,) = struct.unpack_from("<I", data, pos)
    pos += 4
    end = pos + size
    items = {}
    while pos < end:
        key, pos = cstring(data, pos)
        kind = chr(data[pos])
        pos += 1
        if kind in SCALAR:
            fmt = {"b": "<?", "c": "<c", "i": "<i", "q": "<q", "d": "<d"}[kind]
            (items[key],) = struct.unpack_from(fmt, data, pos)
            pos += SCALAR[kind]
        elif kind == "s":
            items[key], pos = cstring(data, pos)
        elif kind == "o":
            items[key], pos = read_object(data, pos)
        elif kind in ARRAY_ITEM:
            (count,) = struct.unpack_from("<I", data, pos)
            pos += 4
            fmt = {"C": "B", "I": "i", "Q": "q", "D": "d"}[kind]
            items[key] = list(struct.unpack_from("<%d%s" % (count, fmt), data, pos))
            pos += count * ARRAY_ITEM[kind]
        elif kind == "S":
            (count,) = struct.unpack_from("<I", data, pos)
            pos += 4
            values = []
            for _ in range(count):
                value, pos = cstring(data, pos)
                values.append(value)
            items[key] = values
        elif kind == "O":
            (count,) = struct.unpack_from("<I", data, pos)
            pos += 4
            values = []
            for _ in range(count):
                value, pos = read_object(data, pos)
                values.append(value)
            items[key] = values
        else:
            raise ValueError("unknown component type %r" % kind)
    return {"class": name, "items": items}, end


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:4] != b"GWYP":
        raise SystemExit("not a .gwy file")
    top, _ = read_object(data, 4)
    fields = []
    n = 0
    while "/%d/data" % n in top["items"]:
        f = top["items"]["/%d/data" % n]["items"]
        fields.append({k: f[k] for k in ("xres", "yres", "xreal", "yreal", "data")})
        n += 1
    json.dump(fields, sys.stdout)


if __name__ == "__main__":
    main()
