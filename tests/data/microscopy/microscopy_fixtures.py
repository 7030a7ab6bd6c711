#!/usr/bin/python3
"""Small BioRad PIC, Igor IBW and NanoScope files built byte by byte.

    microscopy_fixtures.py OUTDIR [pic|ibw|nanoscope ...]

Writes every fixture of the named formats (all three by default) into OUTDIR.
Well-formed files are read back by independent readers in the tests
(netpbm's bioradtopgm, python3-igor, gwyddion); the malformed ones are named
after what they break. fuzz/make_seeds.sh takes its seeds from here too.
"""
import math
import os
import struct
import sys

# ---- BioRad PIC -------------------------------------------------------------


def pic_sample(x, y, image, depth):
    if depth == 8:
        return (x * 7 + y * 13 + image * 29) % 256
    return (x * 257 + y * 1031 + image * 4099 + 40000) % 65536


def pic_note(note_type, text, last=False):
    body = text.encode("latin-1")[:80].ljust(80, b"\0")
    # level, next-note flag, number, status, type, x, y, text
    return struct.pack("<hihhhhh", -1, 0 if last else 1, 0, 1, note_type, 0, 0) + body


def pic(width, height, images, depth=8, notes=(), header_images=None, extra=b""):
    count = images if header_images is None else header_images
    head = struct.pack("<hhhhhihh", width, height, count, 0, 255, 1 if notes else 0, 1 if depth == 8 else 0, 0)
    head += b"fixture.pic".ljust(32, b"\0")
    head += struct.pack("<hhh", 0, 7, 12345)  # merged, colour, file id
    head = head.ljust(76, b"\0")
    fmt = "<B" if depth == 8 else "<H"
    pixels = b"".join(
        struct.pack(fmt, pic_sample(x, y, i, depth)) for i in range(images) for y in range(height) for x in range(width)
    )
    tail = b"".join(pic_note(t, s, k == len(notes) - 1) for k, (t, s) in enumerate(notes))
    return head + pixels + tail + extra


LIVE = "Live Fri Jul 26 13:52:54 2002  BIORAD (tm) MRC-1024 confocal"
AXES = [
    (20, "AXIS_2 001 0.000000e+00 2.500000e-01 microns"),
    (20, "AXIS_3 001 0.000000e+00 3.000000e-01 microns"),
    (20, "AXIS_4 001 0.000000e+00 1.500000e+00 microns"),
    (20, "LENS_MAGNIFICATION = 60"),
]


def pic_fixtures():
    return {
        "grey8.pic": pic(5, 4, 1),
        "rgb3.pic": pic(5, 4, 3, notes=[(1, LIVE)] + AXES + [(21, "Scan rate 166 lines/s")]),
        "rgb2.pic": pic(6, 3, 2, notes=[(1, "Live Mon Dec 1 09:05:07 2003 one"), (1, "second line")]),
        "stack16.pic": pic(6, 3, 10, depth=16, notes=[(20, "AXIS_2 001 0.0 0.25 microns")]),
        "stack8-four.pic": pic(3, 2, 4, notes=[(1, "Recorded on Friday"), (21, "")]),
        # Malformed.
        "short-header.pic": pic(5, 4, 1)[:70],
        "images-past-end.pic": pic(5, 4, 1, header_images=3),
        "huge-size.pic": pic(2, 2, 1)[:76].replace(struct.pack("<hhh", 2, 2, 1), struct.pack("<HHH", 65535, 65535, 65535), 1),
        "no-pixels.pic": pic(0, 4, 1),
        "long-words.pic": pic(2, 2, 1, notes=[(1, "Live " + "W" * 60 + " " + "M" * 12 + " 1 2:3:4 5"),
                                              (20, "AXIS_2 = " + "9" * 70)]),
        "short-note.pic": pic(2, 2, 1, notes=[(20, "AXIS_2 001 0.0 0.5 microns")], extra=b"\1" * 50),
        "nan-axis.pic": pic(2, 2, 1, notes=[(20, "AXIS_2 001 0.0 nan microns")]),
    }


# ---- Igor binary wave, version 5 ----------------------------------------------

NT_CMPLX, NT_FP32, NT_FP64, NT_I8, NT_I16, NT_I32, NT_UNSIGNED = 1, 2, 4, 8, 0x10, 0x20, 0x40
IBW_FORMATS = {
    NT_FP32: "f", NT_FP64: "d", NT_I8: "b", NT_I16: "h", NT_I32: "i",
    NT_I8 | NT_UNSIGNED: "B", NT_I16 | NT_UNSIGNED: "H", NT_I32 | NT_UNSIGNED: "I",
}
NOTE = "Date: Fri, Jul 26, 2002\rTime: 13:52:54\rScanRate: 1.5\rComment: two: colons\r"


def ibw(values, dims, wave_type=NT_FP32, order="<", note=NOTE, formula=b"", points=None, note_size=None):
    fmt = IBW_FORMATS[wave_type & ~NT_CMPLX]
    data = b"".join(struct.pack(order + fmt, v) for v in values)
    note_bytes = note.encode("latin-1")
    npnts = len(values) // (2 if wave_type & NT_CMPLX else 1) if points is None else points
    wave = bytearray(320)
    struct.pack_into(order + "IIIih", wave, 0, 0, 3000000000, 3000000001, npnts, wave_type)
    struct.pack_into(order + "h", wave, 26, 1)  # whVersion
    wave[28:28 + 4] = b"wave"
    struct.pack_into(order + "4i", wave, 68, *(list(dims) + [0] * (4 - len(dims))))
    struct.pack_into(order + "4d", wave, 84, 1.0, 1.0, 1.0, 1.0)
    wfm_size = 320 + len(data)
    nsize = len(note_bytes) if note_size is None else note_size
    head = bytearray(struct.pack(order + "hhiii", 5, 0, wfm_size, len(formula), nsize) + bytes(48))
    # The checksum makes the 16-bit words of both headers, but for the
    # data pointer, add up to zero.
    words = struct.unpack(order + "190h", bytes(head) + bytes(wave[:316]))
    fix = (65536 - sum(words) % 65536) % 65536
    struct.pack_into(order + "h", head, 2, fix - 65536 if fix >= 32768 else fix)
    return bytes(head) + bytes(wave) + data + formula + note_bytes


def ibw_fixtures():
    ramp = [float(v) for v in range(24)]
    cube = [math.sin(v * 0.37) * 40 - 3 for v in range(6 * 4 * 5)]
    return {
        "f32-le.ibw": ibw([0.0, 1.0, 2.0, 3.0], [2, 2]),
        "f32-be.ibw": ibw([0.0, 1.0, 2.0, 3.0], [2, 2], order=">"),
        "f32-3d.ibw": ibw(cube, [6, 4, 5]),
        "f32-3d-be.ibw": ibw(cube, [6, 4, 5], order=">"),
        "f32-negative.ibw": ibw([-10.0 - v for v in range(12)], [4, 3], note="crlf line: yes\r\nother: 2\r\n"),
        "f32-constant.ibw": ibw([7.5] * 6, [3, 2], note=""),
        "f32-nan.ibw": ibw([float("nan"), 0.0, 2.0, float("inf"), -float("inf"), 1.0], [3, 2]),
        "f64.ibw": ibw([v * 1e300 for v in range(-3, 3)] + [-1e308, 1e308], [4, 2], wave_type=NT_FP64),
        "i16-be.ibw": ibw([v * 1000 - 12000 for v in range(24)], [6, 4], wave_type=NT_I16, order=">"),
        "u8.ibw": ibw([v * 10 for v in range(24)], [4, 6], wave_type=NT_I8 | NT_UNSIGNED),
        "i8.ibw": ibw([v * 5 - 60 for v in range(24)], [4, 6], wave_type=NT_I8),
        "u16.ibw": ibw([v * 2000 for v in range(24)], [4, 6], wave_type=NT_I16 | NT_UNSIGNED),
        "i32-be.ibw": ibw([v * 100000 - 1000000 for v in range(24)], [6, 4], wave_type=NT_I32, order=">"),
        "u32.ibw": ibw([v * 100000000 for v in range(24)], [6, 4], wave_type=NT_I32 | NT_UNSIGNED),
        "one-dimension.ibw": ibw(ramp[:5], [5], formula=b"x*2\0"),
        # Malformed or refused.
        "complex.ibw": ibw([1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0], [2, 2], wave_type=NT_FP32 | NT_CMPLX),
        "short-header.ibw": ibw([0.0] * 4, [2, 2])[:200],
        "points-past-end.ibw": ibw([0.0] * 4, [2, 2], points=0x7FFFFFFF)[:400],
        "note-past-end.ibw": ibw([0.0] * 4, [2, 2], note_size=0x7FFFFFF0),
        "dims-not-points.ibw": ibw([0.0] * 6, [4, 4]),
        "negative-dims.ibw": ibw([0.0] * 4, [-2, -2], points=4),
        # 111620 x 8681 x 49477 x 384773 is 2^64 + 4: wrapped, it claims the 4 points.
        "dims-wrapping.ibw": ibw([0.0] * 4, [111620, 8681, 49477, 384773], points=4),
        "unsigned-float.ibw": ibw([0.0] * 4, [2, 2])[:80] + struct.pack("<h", NT_FP32 | NT_UNSIGNED)
        + ibw([0.0] * 4, [2, 2])[82:],
        "text-wave.ibw": ibw([0.0] * 4, [2, 2])[:80] + struct.pack("<h", 0) + ibw([0.0] * 4, [2, 2])[82:],
    }


# ---- NanoScope ----------------------------------------------------------------


def nan_sample(x, y, image):
    return ((x * 3001 + y * 7919 + image * 15013) % 65536) - 32768


def nan_header(images, eol="\r\n", date="02:24:33 PM Fri Oct 06 2000", extra_image_lines=()):
    lines = [
        "\\*File list",
        "\\Version: 0x04220200",
        "\\Date: " + date,
        "\\Data length: 8192",
        "\\*Equipment list",
        "\\Microscope: D3000",
        "\\*Scanner list",
        "\\@Sens. Zscan: V 18.83000 nm/V",
        "\\*Ciao scan list",
        "\\Scan size: 5000 5000 nm",
        "\\Samps/line: 8",
        "\\Lines: 6",
    ]
    for k, image in enumerate(images):
        offset, w, h, name = image[:4]
        scan = image[4] if len(image) > 4 else "5000 5000 nm"
        lines += ["\\*Ciao image list"]
        if offset is not None:
            lines += ["\\Data offset: %d" % offset]
        lines += [
            "\\Data length: %d" % (2 * w * h),
            "\\Bytes/pixel: 2",
            "\\Samps/line: %d" % w,
            "\\Number of lines: %d" % h,
            "\\Scan size: " + scan,
            "\\@2:Image Data: S [Height] \"%s\"" % name,
            "\\@2:Z scale: V [Sens. Zscan] (0.006713867 V/LSB) 440.0000 V",
        ] + list(extra_image_lines)
    lines += ["\\*File list end"]
    return (eol.join(lines) + eol).encode("latin-1")


def nanoscope(images, eol="\r\n", end=b"\x1a", extra_image_lines=(), date="02:24:33 PM Fri Oct 06 2000",
              values=None):
    head = nan_header(images, eol, date, extra_image_lines) + end
    size = max((o or 0) + 2 * w * h for o, w, h, *_ in images)
    body = bytearray(max(size, 8192))
    body[: len(head)] = head
    for k, (offset, w, h, *_) in enumerate(images):
        if offset is None:
            continue
        samples = values if values is not None else [nan_sample(i % w, i // w, k) for i in range(w * h)]
        struct.pack_into("<%dh" % len(samples), body, offset, *samples)
    return bytes(body)


def nanoscope_fixtures():
    return {
        "two-images.nan": nanoscope([(8192, 8, 6, "Height"), (8192 + 96, 8, 6, "Deflection")]),
        # A zoomed second scan of another size: each page its own pixel size.
        "two-scan-sizes.nan": nanoscope([(8192, 8, 6, "Height", "5000 3000 nm"),
                                         (8192 + 96, 4, 10, "Height", "1.5 2.5 ~m")]),
        "lf-lines.nan": nanoscope([(4096, 5, 3, "Height")], eol="\n"),
        "cr-lines.nan": nanoscope([(4096, 5, 3, "Height")], eol="\r"),
        "no-end-mark.nan": nanoscope([(4096, 4, 2, "Height")], end=b""),
        # The image's data offset is the last line, right before the end mark
        # (the file keeps its length, so the data stay where they were).
        "last-line.nan": nanoscope([(4096, 4, 2, "Height")]).replace(b"\\Data offset: 4096\r\n", b"").replace(
            b"\\*File list end\r\n\x1a", b"\\*File list end\r\n\\Data offset: 4096\x1a\0\0"),
        "extremes.nan": nanoscope([(4096, 4, 1, "Height")], values=[-32768, -1, 0, 32767]),
        "incomplete-section.nan": nanoscope([(4096, 4, 2, "Height"), (None, 4, 2, "Phase")],
                                            extra_image_lines=["\\Frame direction: Down"]),
        "odd-rows.nan": nanoscope([(4096, 3, 5, "Height")]),
        # Malformed.
        "data-past-end.nan": nanoscope([(4096, 4, 2, "Height")])[:4100],
        "huge-size.nan": nanoscope([(4096, 4, 2, "Height")]).replace(b"Samps/line: 4", b"Samps/line: 2147483647"),
        "no-image.nan": nan_header([]) + b"\x1a",
        "infinite-scan.nan": nanoscope([(4096, 4, 2, "Height")]).replace(b"5000 5000 nm\r\n\\@2", b"inf inf nm\r\n\\@2"),
        "long-unit.nan": nanoscope([(4096, 4, 2, "Height")], date="1:2:3 PMX Wednesday October 6 2000",
                                   extra_image_lines=["\\Scan size: 1 2 " + "n" * 100]),
    }


FORMATS = {"pic": pic_fixtures, "ibw": ibw_fixtures, "nanoscope": nanoscope_fixtures}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name in sys.argv[2:] or FORMATS:
        for file_name, data in FORMATS[name]().items():
            with open(os.path.join(out, file_name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
