"""Files as a stopped acquisition or a copy broken off leaves them: written
whole by real writers, then cut with truncate; and what tifffile reads of
them, page by page.

    make_cut.py write KIND OUT
        tiff, bigtiff: tifffile, page by page (each directory before its
        data); tiff-tiffcp, bigtiff-tiffcp: the same copied by libtiff's
        tiffcp (each page's data before its directory); tiff-magick: the
        same written again by ImageMagick; fluoview (2 channels of 5 z),
        lsm (5 z of 3 channels, a thumbnail after each), stk (6 planes of
        one directory): tifffile, page by page, with the vendor's tags
    make_cut.py cut FILE EXPRESSION
        truncates FILE to the bytes a Python expression over tifffile's
        `pages` gives ("pages[4].dataoffsets[0] + 100": inside the data of
        the fifth page)
    make_cut.py pages KIND FILE OUT.planes
        the planes tifffile reads, the stack's pages in order, each page's
        channels one after the other, samples little-endian; zeros for a
        plane it cannot read or that the file lacks. Prints JSON: the
        planes it could not read ("unread") and those the file lacks
        ("missing"), numbered in that order
"""
import json
import os
import shutil
import struct
import subprocess
import sys

import numpy as np
import tifffile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_vendor import fluoview_description, mm_header  # noqa: E402

H, W = 16, 32
PAGES = 10
FV_C, FV_Z = 2, 5
LSM_Z, LSM_C = 5, 3
STK_PLANES = 6


def pattern(shape, dtype="uint16", seed=3):
    return np.random.default_rng(seed).integers(1, 250, size=shape, endpoint=True).astype(dtype)


def write_pages(out, pages, **options):
    with tifffile.TiffWriter(out, bigtiff=options.pop("bigtiff", False)) as tif:
        for k, page in enumerate(pages):
            extra = options.get("extratags", []) if k == 0 else []
            tif.write(page, photometric="minisblack", metadata=None,
                      **{key: v for key, v in options.items() if key != "extratags"}, extratags=extra)


def write(kind, out):
    base = kind.split("-")[0]
    if base in ("tiff", "bigtiff"):
        first = out + ".tifffile.tif" if "-" in kind else out
        write_pages(first, pattern((PAGES, H, W)), bigtiff=base == "bigtiff")
        if kind.endswith("-tiffcp"):
            subprocess.run(["tiffcp"] + (["-8"] if base == "bigtiff" else []) + [first, out], check=True)
        elif kind.endswith("-magick"):
            subprocess.run(["convert", first, "-define", "tiff:rows-per-strip=16", out], check=True)
    elif kind == "fluoview":
        planes = pattern((FV_C, FV_Z, H, W), "uint8")
        dims = [("X", W, 0.25, b"um"), ("Y", H, 0.5, b"um"), ("Z", FV_Z, 1.5, b"um"), ("Ch", FV_C, 0.0, b"")]
        with tifffile.TiffWriter(out) as tif:
            for c in range(FV_C):
                for z in range(FV_Z):
                    first = c == 0 and z == 0
                    extra = [(34361, "B", 1454, mm_header(dims), True),
                             (34362, "B", 64, struct.pack("<8d", *range(8)), True)] if first else []
                    tif.write(planes[c, z], photometric="minisblack", metadata=None, extratags=extra,
                              description=fluoview_description(FV_C) if first else None)
    elif kind == "lsm":
        planes = pattern((LSM_Z, LSM_C, H, W), "uint8")
        record = bytearray(512)
        struct.pack_into("<Iiiiiiiiii", record, 0, 0x00400494C, 512, W, H, LSM_Z, LSM_C, 1, 1, 3, 2)
        struct.pack_into("<ddd", record, 40, 2e-7, 2e-7, 1e-6)
        with tifffile.TiffWriter(out) as tif:
            for z in range(LSM_Z):
                extra = [(34412, "B", 512, bytes(record), True)] if z == 0 else []
                tif.write(planes[z], planarconfig="separate", photometric="minisblack", metadata=None,
                          extratags=extra)
                tif.write(np.zeros((2, 3, 3), "uint8"), photometric="rgb", subfiletype=1, metadata=None)
    elif kind == "stk":
        # One directory: plane 0 is its strip, the others follow it.
        planes = pattern((STK_PLANES, H, W))
        uic2 = struct.pack("<%di" % (6 * STK_PLANES), *([0, 1, 2459000, 0, 2459000, 0] * STK_PLANES))
        tifffile.imwrite(out, planes[0], photometric="minisblack", metadata=None,
                         extratags=[(33628, "I", 2, struct.pack("<2i", 15, 1), True), (33629, 5, STK_PLANES, uic2, True)])
        with tifffile.TiffFile(out) as tif:
            end = tif.pages[0].dataoffsets[0] + tif.pages[0].databytecounts[0]
            uic2 = tif.pages[0].tags[33629].offset
        if end != os.path.getsize(out):
            raise SystemExit("tifffile did not write the plane last")
        with open(out, "r+b") as f:
            # StkUIC2 counts planes of six values; tifffile counted its values.
            f.seek(uic2 + 4)
            f.write(struct.pack("<I", STK_PLANES))
            f.seek(0, os.SEEK_END)
            f.write(planes[1:].astype("<u2").tobytes())
    else:
        raise SystemExit("unknown kind " + kind)


def cut(path, expression):
    with tifffile.TiffFile(path) as tif:
        pages = tif.pages  # noqa: F841 (the expression's)
        size = int(eval(expression))
    os.truncate(path, size)


def page_planes(page, unread, missing, index, shape, dtype):
    """The page's planes (samples last for interleaved pages, first for
    separate ones), zeros where it cannot be read."""
    if page is None:
        missing.append(index)
        return np.zeros(shape, dtype)
    try:
        return page.asarray()
    except (ValueError, OSError):
        unread.append(index)
        return np.zeros(shape, dtype)


def pages(kind, path, out):
    unread, missing, planes = [], [], []
    with tifffile.TiffFile(path) as tif:
        if kind == "fluoview":
            # The stack's pages: channel c of page p in directory c x pages + p.
            listed = list(tif.pages)
            for p in range(FV_Z):
                for c in range(FV_C):
                    d = c * FV_Z + p
                    planes.append(page_planes(listed[d] if d < len(listed) else None, unread, missing, d,
                                              (H, W), "uint8"))
        elif kind == "lsm":
            images = [p for p in tif.pages if not p.subfiletype & 1]
            for z in range(LSM_Z):
                page = page_planes(images[z] if z < len(images) else None, unread, missing, z, (LSM_C, H, W),
                                   "uint8")
                planes.extend(page)
        elif kind == "stk":
            # tifffile reads the planes the file holds whole.
            with open(path, "rb") as f:
                data = f.read()
            first = tif.pages[0].dataoffsets[0]
            for p in range(STK_PLANES):
                at = first + p * H * W * 2
                if at + H * W * 2 <= len(data):
                    planes.append(np.frombuffer(data[at:at + H * W * 2], "<u2").reshape(H, W))
                else:
                    missing.append(p)
                    planes.append(np.zeros((H, W), "uint16"))
        else:
            for i, page in enumerate(tif.pages):
                planes.append(page_planes(page, unread, missing, i, (H, W), "uint16"))
    with open(out, "wb") as f:
        for plane in planes:
            f.write(np.ascontiguousarray(plane.astype(plane.dtype.newbyteorder("<"))).tobytes())
    print(json.dumps({"unread": unread, "missing": missing, "planes": len(planes)}))


def main():
    if sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "cut":
        cut(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "pages":
        pages(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        raise SystemExit("unknown command " + sys.argv[1])


if __name__ == "__main__":
    main()
