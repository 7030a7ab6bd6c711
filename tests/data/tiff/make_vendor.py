"""Builds the microscopy vendors' TIFF variants byte by byte (tifffile's writer
cannot place their private blocks), and reads them back with independent
readers for the tests to compare against.

    make_vendor.py make KIND OUT      KIND: stk, stk-packbits, lsm, lsm-clamped, lsm-nothumbs, lsm-short, lsm-long, lsm-long-ragged, fluoview, fluoview-one, psia
    make_vendor.py read KIND FILE     prints JSON of what tifffile (STK, LSM, Fluoview) or
                                      gwyddion (PSIA) read: geometry, pixels, metadata
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

SHORT, LONG, RATIONAL, BYTE, ASCII, UNDEFINED = 3, 4, 5, 1, 2, 7
SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1, 11: 4, 12: 8}


class Tiff:
    """A little-endian classic TIFF laid out in order: blobs first, then the
    directories. Entry values are (type, count, bytes) or (type, count,
    bytes, True) to force the value to an offset although it fits."""

    def __init__(self):
        self.data = bytearray(b"II*\0\0\0\0\0")
        self.ifds = []

    def blob(self, b):
        if len(self.data) % 2:
            self.data += b"\0"
        at = len(self.data)
        self.data += b
        return at

    def ifd(self):
        self.ifds.append({})
        return self.ifds[-1]

    def finish(self):
        for ifd in self.ifds:
            for tag, e in ifd.items():
                if len(e[2]) > 4 or (len(e) > 3 and e[3]):
                    ifd[tag] = (e[0], e[1], struct.pack("<I", self.blob(e[2])), True)
        if len(self.data) % 2:
            self.data += b"\0"
        at = len(self.data)
        offsets = []
        for ifd in self.ifds:
            offsets.append(at)
            at += 2 + 12 * len(ifd) + 4
        for i, ifd in enumerate(self.ifds):
            self.data += struct.pack("<H", len(ifd))
            for tag in sorted(ifd):
                t, n, v = ifd[tag][:3]
                self.data += struct.pack("<HHI", tag, t, n) + v.ljust(4, b"\0")
            self.data += struct.pack("<I", offsets[i + 1] if i + 1 < len(offsets) else 0)
        self.data[4:8] = struct.pack("<I", offsets[0])
        return bytes(self.data)


def shorts(*v):
    return (SHORT, len(v), struct.pack("<%dH" % len(v), *v))


def longs(*v):
    return (LONG, len(v), struct.pack("<%dI" % len(v), *v))


def ascii(text):
    b = text.encode("latin-1") + b"\0"
    return (ASCII, len(b), b)


def page_tags(ifd, w, h, bits, offsets, counts, samples=1, planar=1, photometric=1, compression=1, rps=None):
    ifd[256] = longs(w)
    ifd[257] = longs(h)
    ifd[258] = shorts(*([bits] * samples))
    ifd[259] = shorts(compression)
    ifd[262] = shorts(photometric)
    ifd[273] = longs(*offsets)
    ifd[277] = shorts(samples)
    ifd[278] = longs(rps or h)
    ifd[279] = longs(*counts)
    ifd[284] = shorts(planar)


def pattern(shape, dtype, seed):
    rng = np.random.default_rng(seed)
    info = np.iinfo(dtype)
    return rng.integers(info.min, info.max, size=shape, endpoint=True, dtype=dtype)


# ---- MetaMorph STK -------------------------------------------------------------

STK_W, STK_H, STK_N = 7, 5, 4
STK_JULIAN = 2454771  # 2008-10-31
STK_TIMES = [(14 * 3600 + 5 * 60 + 9) * 1000 + 120, (14 * 3600 + 6 * 60 + 11) * 1000, 0, 0]


def packbits(row):
    out = bytearray()
    for i in range(0, len(row), 128):
        chunk = row[i:i + 128]
        out += bytes([len(chunk) - 1]) + chunk
    return bytes(out)


def make_stk(packed):
    planes = pattern((STK_N, STK_H, STK_W), np.uint16, 11)
    t = Tiff()
    ifd = t.ifd()
    rps = 2
    if packed:
        offsets, counts = [], []
        for p in range(STK_N):
            for y in range(0, STK_H, rps):
                strip = packbits(planes[p, y:y + rps].astype("<u2").tobytes())
                offsets.append(t.blob(strip))
                counts.append(len(strip))
        page_tags(ifd, STK_W, STK_H, 16, offsets, counts, compression=32773, rps=rps)
    else:
        at = t.blob(planes.astype("<u2").tobytes())
        page_tags(ifd, STK_W, STK_H, 16, [at], [STK_W * STK_H * 2])
    ifd[270] = ascii("Acquired from Photometrics\r\nExposure: 100 ms\r\nBinning: 2 x 2")
    ifd[305] = ascii("MetaMorph 7.7")

    def text(s):
        # MetaMorph counts the text's NUL in its length
        b = s.encode("latin-1") + b"\0"
        return t.blob(struct.pack("<I", len(b)) + b)

    def pair(a, b):
        return t.blob(struct.pack("<ii", a, b))

    uic1 = [(0, 1), (1, 10), (2, 4000), (3, 1), (4, pair(1, 10)), (5, pair(3, 20)), (6, text("um")),
            (7, text("stack one")), (15, 2), (16, pair(STK_JULIAN, 3600 * 1000)), (26, 1)]
    ifd[33628] = (LONG, len(uic1), b"".join(struct.pack("<ii", a, b) for a, b in uic1))
    uic2 = b""
    for i in range(STK_N):
        # z distance 0/1: the planes are time points
        uic2 += struct.pack("<iiIIII", 0, 1, STK_JULIAN + (i // 2), STK_TIMES[i], STK_JULIAN, 0)
    ifd[33629] = (RATIONAL, STK_N, uic2, True)
    ifd[33630] = (RATIONAL, STK_N, b"".join(struct.pack("<ii", 488 + i, 1) for i in range(STK_N)), True)
    uic4 = struct.pack("<H", 28) + b"".join(struct.pack("<iiii", 100 + i, 10, 50, 10) for i in range(STK_N))
    uic4 += struct.pack("<H", 0)
    ifd[33631] = (LONG, STK_N, uic4, True)
    return t.finish()


# ---- Zeiss LSM -------------------------------------------------------------------

LSM_W, LSM_H, LSM_C, LSM_Z = 6, 4, 2, 3


def scan_entry(ident, kind, data=b""):
    return struct.pack("<III", ident, kind, len(data)) + data


def lsm_scan_info():
    text = lambda s: s.encode() + b"\0\0\0"
    e = scan_entry
    s = e(0x10000000, 0) + e(0x10000001, 2, text("my scan")) + e(0x10000004, 2, text("Plan-Apochromat 63x/1.40 Oil"))
    s += e(0x1000000B, 4, struct.pack("<i", LSM_W))
    s += e(0x20000000, 0)
    for track, gain in (("Track A", 650.0), ("Track B", 712.5)):
        s += e(0x40000000, 0) + e(0x4000000C, 2, text(track)) + e(0x60000000, 0) + e(0x70000000, 0)
        s += e(0x70000003, 5, struct.pack("<d", gain)) + e(0x70000014, 2, text("Ch" + track[-1]))
        s += e(0xFFFFFFFF, 0) + e(0xFFFFFFFF, 0) + e(0xFFFFFFFF, 0)
    s += e(0xFFFFFFFF, 0)
    s += e(0x30000000, 0) + e(0x50000000, 0) + e(0x50000001, 2, text("Argon/2")) + e(0xFFFFFFFF, 0)
    s += e(0xFFFFFFFF, 0)
    s += e(0xFFFFFFFF, 0)
    return s


def make_lsm(clamped, thumbnails=True, times=1, pages=LSM_Z, slices=LSM_Z):
    """`slices` z slices by `times` time points in the record, over `pages`
    image directories (fewer than the record states for lsm-short, more
    for lsm-long and lsm-long-ragged)."""
    planes = pattern((pages, LSM_C, LSM_H, LSM_W), np.uint8, 5)
    t = Tiff()
    scan_at = t.blob(lsm_scan_info())
    rec = bytearray(512)
    struct.pack_into("<Iiiiiiiiii", rec, 0, 0x00400494C, 512, LSM_W, LSM_H, slices, LSM_C, times, 1, 3, 2)
    struct.pack_into("<ddd", rec, 40, 2e-7, 2.5e-7, 1e-6)
    struct.pack_into("<d", rec, 112, 1.5)
    struct.pack_into("<I", rec, 124, scan_at)
    for z in range(pages):
        ifd = t.ifd()
        offsets = [t.blob(planes[z, c].tobytes()) for c in range(LSM_C)]
        counts = [LSM_W * LSM_H] * LSM_C
        if clamped and z == pages - 1:
            counts[-1] += 100000  # the last strip runs past the end of the file
        page_tags(ifd, LSM_W, LSM_H, 8, offsets, counts, samples=LSM_C, planar=2)
        # BitsPerSample at an offset, as the microscope writes it
        ifd[258] = (SHORT, LSM_C, struct.pack("<HH", 8, 8), True)
        if z == 0:
            ifd[34412] = (BYTE, 512, bytes(rec))
        if not thumbnails:
            continue
        thumb = t.ifd()
        at = t.blob(bytes(range(3 * 2 * 3)))
        page_tags(thumb, 3, 2, 8, [at], [18], samples=3, photometric=2)
        thumb[254] = longs(1)
    return t.finish()


# ---- Fluoview ----------------------------------------------------------------------

FV_W, FV_H, FV_Z = 5, 4, 3


def mm_header(dims):
    h = bytearray(1454)
    struct.pack_into("<hB", h, 0, 2, 1)
    h[3:3 + 9] = b"fv-sample"
    for i, (name, size, res, unit) in enumerate(dims):
        struct.pack_into("<16sidd64s", h, 284 + 100 * i, name.encode(), size, 0.0, res, unit)
    return bytes(h)


def fluoview_description(channels):
    lines = ["[Acquisition Parameters]", "Objective Lens=UPLAPO 60x", "Magnification=60.0", "Date=10-31-2008",
             "Time=14:05:09", "[Channel Parameters]"]
    dyes = ["FITC", "TRITC"]
    lines += ["Channel %d Dye=%s" % (c + 1, dyes[c]) for c in range(channels)]
    colours = [(255, 0, 0), (0, 255, 0)]
    for c in range(channels):
        lines.append("[LUT Ch%d]" % c)
        r, g, b = colours[c]
        lines += ["RGB %d=%d\t%d\t%d" % (i, r * i // 255, g * i // 255, b * i // 255) for i in range(256)]
    return "\r\n".join(lines) + "\r\n"


def make_fluoview(channels):
    planes = pattern((channels, FV_Z, FV_H, FV_W), np.uint8, 3)
    t = Tiff()
    dims = [("X", FV_W, 0.25, b"um"), ("Y", FV_H, 0.5, b"um"), ("Z", FV_Z, 1.5, b"\xb5m")]
    if channels > 1:
        dims.append(("Ch", channels, 0.0, b""))
    for c in range(channels):
        for z in range(FV_Z):
            ifd = t.ifd()
            at = t.blob(planes[c, z].tobytes())
            page_tags(ifd, FV_W, FV_H, 8, [at], [FV_W * FV_H])
            if c == 0 and z == 0:
                ifd[270] = ascii(fluoview_description(channels))
                ifd[34361] = (BYTE, 1454, mm_header(dims))
                ifd[34362] = (BYTE, 64, struct.pack("<8d", *range(8)))
    return t.finish()


# ---- PSIA ------------------------------------------------------------------------------

PSIA_W, PSIA_H = 8, 5


def utf16(text, units):
    return text.encode("utf-16-le")[:2 * units].ljust(2 * units, b"\0")


def psia_header():
    h = bytearray(580)
    struct.pack_into("<i", h, 0, 0)
    h[4:68] = utf16("Topography", 32)
    h[68:84] = utf16("AFM", 8)
    struct.pack_into("<diiiidid", h, 84, 0.5, 1, 0, PSIA_W, PSIA_H, 12.5, 0, 5.0)
    struct.pack_into("<iii", h, 128, 1, 0, 0)
    struct.pack_into("<dddddd", h, 140, 10.0, 6.25, 1.5, -2.0, 0.8, 3.25)
    h[188:204] = utf16("nm", 8)
    struct.pack_into("<ddddd", h, 204, 0.1, -0.2, 0.001, 1.0, 0.0)
    h[244:260] = utf16("um", 8)
    struct.pack_into("<iiii", h, 260, -1200, 3400, 17, 0)
    return bytes(h)


def make_psia():
    scan = pattern((PSIA_H, PSIA_W), np.int16, 9)
    t = Tiff()
    ifd = t.ifd()
    at = t.blob(bytes(range(3 * 2 * 3)))
    page_tags(ifd, 3, 2, 8, [at], [18], samples=3, photometric=2)
    ifd[50432] = longs(0x0E031301)
    ifd[50433] = longs(0x01000001)
    raw = scan.astype("<i2").tobytes()
    ifd[50434] = (BYTE, len(raw), raw)
    ifd[50435] = (BYTE, 580, psia_header())
    ifd[50436] = ascii("scanned on a Tuesday")
    ifd[50437] = (BYTE, 8, bytes(8))
    return t.finish()


MAKERS = {
    "stk": lambda: make_stk(False),
    "stk-packbits": lambda: make_stk(True),
    "lsm": lambda: make_lsm(False),
    "lsm-clamped": lambda: make_lsm(True),
    "lsm-nothumbs": lambda: make_lsm(False, thumbnails=False),
    "lsm-short": lambda: make_lsm(False, thumbnails=False, times=3, pages=6),
    "lsm-long": lambda: make_lsm(False, thumbnails=False, times=1, pages=6),
    "lsm-long-ragged": lambda: make_lsm(False, times=1, pages=6, slices=4),
    "fluoview": lambda: make_fluoview(2),
    "fluoview-one": lambda: make_fluoview(1),
    "psia": make_psia,
}


# ---- independent readers -------------------------------------------------------------------


def plain(value):
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, np.ndarray):
        return plain(value.tolist())
    if isinstance(value, bytes):
        return value.decode("latin-1")
    if isinstance(value, (np.integer,)):
        return int(value)
    if isinstance(value, (np.floating,)):
        return float(value)
    if isinstance(value, (int, float, str, bool)) or value is None:
        return value
    return str(value)


def read_tifffile(kind, path):
    import tifffile
    out = {}
    with tifffile.TiffFile(path) as tif:
        if kind.startswith("stk"):
            meta = tif.stk_metadata
            out["metadata"] = plain(meta)
            # tifffile keeps STK planes in the first page's series
            out["planes"] = plain(tif.series[0].asarray().reshape(-1, STK_H, STK_W))
        elif kind.startswith("lsm"):
            out["metadata"] = plain(tif.lsm_metadata)
            # the full-resolution directories, thumbnails (NewSubfileType 1) left out
            out["planes"] = plain([p.asarray() for p in tif.pages if not p.subfiletype & 1])
        else:
            out["metadata"] = plain(tif.fluoview_metadata)
            out["planes"] = plain([p.asarray() for p in tif.pages])
    return out


def gwy_objects(data):
    """A minimal reader of Gwyddion's .gwy container: objects as dicts."""
    pos = 0

    def cstring():
        nonlocal pos
        end = data.index(b"\0", pos)
        s = data[pos:end].decode("utf-8", "replace")
        pos = end + 1
        return s

    def obj():
        nonlocal pos
        name = cstring()
        size = struct.unpack_from("<I", data, pos)[0]
        pos += 4
        end = pos + size
        comps = {"__name__": name}
        while pos < end:
            key = cstring()
            kind = chr(data[pos])
            pos += 1
            comps[key] = value(kind)
        return comps

    scalar = {"b": ("<B", 1), "c": ("<c", 1), "i": ("<i", 4), "q": ("<q", 8), "d": ("<d", 8)}

    def value(kind):
        nonlocal pos
        if kind in scalar:
            fmt, n = scalar[kind]
            v = struct.unpack_from(fmt, data, pos)[0]
            pos += n
            return v
        if kind == "s":
            return cstring()
        if kind == "o":
            return obj()
        count = struct.unpack_from("<I", data, pos)[0]
        pos += 4
        return [value(kind.lower()) for _ in range(count)]

    assert data[:4] == b"GWYP"
    pos = 4
    return obj()


def read_gwyddion(path):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "out.gwy")
        env = dict(os.environ, HOME=d)
        subprocess.run(["gwyddion", "--convert-to-gwy=" + out, path], check=True, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        container = gwy_objects(open(out, "rb").read())
    field = container["/0/data"]
    return {"xres": field["xres"], "yres": field["yres"], "xreal": field["xreal"], "yreal": field["yreal"],
            "data": field["data"], "title": container.get("/0/data/title", "")}


def main():
    if sys.argv[1] == "make":
        open(sys.argv[3], "wb").write(MAKERS[sys.argv[2]]())
    elif sys.argv[1] == "read":
        kind, path = sys.argv[2], sys.argv[3]
        result = read_gwyddion(path) if kind == "psia" else read_tifffile(kind, path)
        json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
