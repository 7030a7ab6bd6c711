#!/usr/bin/env bash
# Rebuilds the seed corpora in fuzz/corpus/<format> from small files made by
# real tools (ImageMagick, libjpeg-turbo's tools, libtiff-tools, tifffile),
# the Go image test data, and the files the tests write (build/asan/tests/out,
# when the tests have run). Seeds are named after their source, one copy per
# content, and none above 64 KiB.
#   fuzz/make_seeds.sh [TEST-OUTPUT-DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
tests_out=${1:-build/asan/tests/out}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- ImageMagick and libjpeg-turbo ------------------------------------------
im() { convert "$@" 2>/dev/null || true; }
im -size 24x16 gradient:red-blue "$work/base.ppm"
im -size 24x16 plasma:fractal -seed 7 "$work/plasma.ppm"
im "$work/plasma.ppm" -colorspace Gray "$work/grey.pgm"
im "$work/plasma.ppm" -colors 16 "$work/few.png"
for bmp in BMP2 BMP3 BMP; do
    im "$work/plasma.ppm" "$bmp:$work/im-$bmp-rgb.bmp"
    im "$work/few.png" -type Palette "$bmp:$work/im-$bmp-palette.bmp"
done
im "$work/plasma.ppm" -compress RLE -colors 200 -type Palette "BMP3:$work/im-rle8.bmp"
im "$work/few.png" -compress RLE -type Palette -depth 4 "BMP3:$work/im-rle4.bmp"
im "$work/plasma.ppm" -monochrome "BMP3:$work/im-1bit.bmp"
im "$work/plasma.ppm" -alpha set -channel A -evaluate set 50% "BMP:$work/im-argb.bmp"
im "$work/plasma.ppm" -define bmp:subtype=RGB565 "BMP:$work/im-rgb565.bmp"
im "$work/plasma.ppm" -define bmp:subtype=ARGB4444 "BMP:$work/im-argb4444.bmp"
im "$work/plasma.ppm" -flip -define bmp:top-down=true "BMP:$work/im-topdown.bmp"

for q in 10 90; do
    cjpeg -quality "$q" "$work/plasma.ppm" > "$work/cj-q$q.jpg" || true
done
cjpeg -progressive "$work/plasma.ppm" > "$work/cj-progressive.jpg" || true
cjpeg -arithmetic "$work/plasma.ppm" > "$work/cj-arithmetic.jpg" || true
cjpeg -restart 1 -sample 2x2 "$work/plasma.ppm" > "$work/cj-restart-420.jpg" || true
cjpeg -grayscale "$work/plasma.ppm" > "$work/cj-grey.jpg" || true
cjpeg -rgb "$work/plasma.ppm" > "$work/cj-rgb.jpg" || true
cjpeg -precision 12 "$work/plasma.ppm" > "$work/cj-12bit.jpg" 2>/dev/null || rm -f "$work/cj-12bit.jpg"
im "$work/plasma.ppm" -colorspace CMYK "$work/im-cmyk.jpg"
im "$work/plasma.ppm" -set comment "a comment" "$work/im-comment.jpg"

im "$work/plasma.ppm" "$work/im-rgb8.png"
im "$work/plasma.ppm" -depth 16 "$work/im-rgb16.png"
im "$work/grey.pgm" "$work/im-grey8.png"
im "$work/grey.pgm" -depth 16 "$work/im-grey16.png"
im "$work/plasma.ppm" -alpha set "PNG32:$work/im-rgba.png"
im "$work/grey.pgm" -alpha set "PNG:$work/im-grey-alpha.png"
im "$work/few.png" -type Palette "PNG8:$work/im-palette.png"
im "$work/plasma.ppm" -monochrome "$work/im-1bit.png"
im "$work/plasma.ppm" -interlace PNG "$work/im-adam7.png"
im "$work/plasma.ppm" -set comment "a long comment that goes into a compressed text chunk" \
    -set Title "short" "$work/im-text.png"

# ---- libtiff-tools and tifffile -----------------------------------------------
im "$work/plasma.ppm" -compress None "$work/rgb.tif"
im "$work/grey.pgm" -compress None "$work/grey.tif"
im "$work/plasma.ppm" -monochrome -compress None "$work/bits.tif"
for opts in "-c none" "-c lzw" "-c lzw:2" "-c zip" "-c zip:2" "-c packbits" "-c jpeg" "-c none -p separate" \
    "-c lzw -t -w 16 -l 16" "-c none -r 3" "-8 -c none" "-8 -c zip -t -w 16 -l 16" "-B -c none"; do
    name=$(echo "$opts" | tr -d ' :-')
    tiffcp $opts "$work/rgb.tif" "$work/tc-rgb-$name.tif" 2>/dev/null || true
done
for opts in "-c g3" "-c g3:2d" "-c g4" "-c packbits" "-c none"; do
    name=$(echo "$opts" | tr -d ' :-')
    tiffcp $opts "$work/bits.tif" "$work/tc-bits-$name.tif" 2>/dev/null || true
done
tiffcp -c lzw "$work/grey.tif" "$work/rgb.tif" "$work/tc-two-pages.tif" 2>/dev/null || true
im "$work/plasma.ppm" -colorspace YCbCr -sampling-factor 2x2 -compress None "$work/im-ycbcr.tif"
im "$work/few.png" -type Palette -compress None "$work/im-palette.tif"
im "$work/plasma.ppm" -compress JPEG "$work/im-jpeg-ycbcr.tif"
im "$work/grey.pgm" -negate -define tiff:photometric=min-is-white -compress None "$work/im-miniswhite.tif"
/usr/bin/python3 - "$work" <<'PY'
import sys
import numpy as np
import tifffile
out = sys.argv[1]
rng = np.random.default_rng(3)
def w(name, data, **kw):
    tifffile.imwrite(f"{out}/tf-{name}.tif", data, **kw)
w("u16", rng.integers(0, 65535, (12, 10), dtype=np.uint16))
w("i16-be", rng.integers(-999, 999, (12, 10), dtype=np.int16), byteorder=">")
w("f32", rng.standard_normal((12, 10)).astype(np.float32))
w("f64-big", rng.standard_normal((8, 6)), bigtiff=True)
w("f16", rng.standard_normal((8, 6)).astype(np.float16))
w("u32", rng.integers(0, 2**32 - 1, (8, 6), dtype=np.uint32))
w("i8", rng.integers(-128, 127, (8, 6), dtype=np.int8))
w("u8-five", rng.integers(0, 255, (5, 8, 6), dtype=np.uint8), planarconfig="separate", photometric="minisblack")
w("u8-pages", rng.integers(0, 255, (3, 8, 6), dtype=np.uint8))
w("u8-pages-big", rng.integers(0, 255, (3, 8, 6), dtype=np.uint8), bigtiff=True)
w("u16-tiles", rng.integers(0, 65535, (32, 32), dtype=np.uint16), tile=(16, 16))
w("u16-tiles-big", rng.integers(0, 65535, (32, 32, 3), dtype=np.uint16), tile=(16, 16), bigtiff=True, photometric="rgb")
w("u8-deflate", rng.integers(0, 8, (16, 16), dtype=np.uint8), compression="zlib")
w("u8-deflate-pred", rng.integers(0, 8, (16, 16), dtype=np.uint8), compression="zlib", predictor=True)
w("bool", rng.integers(0, 2, (16, 20)).astype(bool))
w("ome", rng.integers(0, 255, (2, 8, 6), dtype=np.uint8), metadata={"axes": "ZYX"}, ome=True)
# OME-TIFF in several dimension orders, BigTIFF, RGB, and with sizes.
w("ome-tzc", rng.integers(0, 65535, (2, 3, 2, 8, 6), dtype=np.uint16), ome=True,
  metadata={"axes": "TZCYX", "PhysicalSizeX": 0.25, "PhysicalSizeY": 0.25, "TimeIncrement": 2.0})
w("ome-tcz-big", rng.integers(0, 255, (2, 2, 2, 8, 6), dtype=np.uint8), ome=True, bigtiff=True,
  metadata={"axes": "TCZYX"})
w("ome-czt-f32", rng.standard_normal((2, 2, 2, 6, 5)).astype(np.float32), ome=True, metadata={"axes": "CZTYX"})
w("ome-rgb", rng.integers(0, 255, (2, 8, 6, 3), dtype=np.uint8), ome=True, photometric="rgb",
  metadata={"axes": "ZYXS"})
w("ome-tiles", rng.integers(0, 255, (2, 32, 32), dtype=np.uint8), ome=True, tile=(16, 16), metadata={"axes": "CYX"})
# Today's schema: Channel names (one in UTF-8, wavelengths in two units), an acquisition date, planes.
w("ome-named", rng.integers(0, 255, (2, 2, 8, 6), dtype=np.uint8), ome=True,
  metadata={"axes": "ZCYX", "AcquisitionDate": "2021-03-04T10:15:00",
            "Channel": {"Name": ["DAPI", "GFP-\u03b1"], "ExcitationWavelength": [405, 0.488],
                        "ExcitationWavelengthUnit": ["nm", "\u00b5m"]},
            "Plane": {"PositionX": [1.5, 1.5, 2.5, 2.5], "PositionY": [0.0, 0.0, 1.0, 1.0]}})
w("res", rng.integers(0, 255, (8, 6), dtype=np.uint8), resolution=(2.5, 4.0), resolutionunit="CENTIMETER",
  description="a description", datetime="2024:01:02 03:04:05")
# Microscopy sub-formats: only their marker tags, over plain pages.
w("stk", rng.integers(0, 255, (8, 6), dtype=np.uint8), extratags=[(33629, 5, 2, (1, 2, 3, 4), True)])
w("psia", rng.integers(0, 255, (8, 6), dtype=np.uint8), extratags=[(50434, 1, 4, b"abcd", True)])
w("fluoview", rng.integers(0, 255, (8, 6), dtype=np.uint8), extratags=[(34361, 1, 8, b"fluoview", True)])
w("lsm", rng.integers(0, 255, (4, 8, 6), dtype=np.uint8), extratags=[(34412, 1, 8, b"lsm-info", True)])
PY

# ---- the microscopy vendors' variants ------------------------------------------
# Built byte by byte (tests/data/tiff/make_vendor.py), and the damaged vendor
# records the tests write (tst_tiff_vendor), each under its format.
vendor() { /usr/bin/python3 tests/data/tiff/make_vendor.py make "$1" "$2"; }
for kind in stk stk-packbits lsm lsm-clamped lsm-long lsm-long-ragged fluoview fluoview-one psia; do
    format=${kind%%-*}
    mkdir -p "fuzz/corpus/$format"
    vendor "$kind" "fuzz/corpus/$format/$kind.tif"
done
bad=$tests_out/tst_tiff_vendor
if [ -d "$bad" ]; then
    for f in "$bad"/bad-*; do
        case "$(basename "$f" | tr 'A-Z' 'a-z')" in
        *stk* | *plane-count*) format=stk ;;
        *psia*) format=psia ;;
        *fluoview*) format=fluoview ;;
        *lsm*) format=lsm ;;
        *) continue ;;
        esac
        cp "$f" "fuzz/corpus/$format/"
    done
fi

# ---- RAW: eight layout bytes (see fuzz_raw.cpp), then the file ----------------
/usr/bin/python3 - "$work" <<'PY'
import os, struct, sys
out = sys.argv[1]
def raw(name, flags, channels, width, height, offset, body):
    head = struct.pack("<BBHHH", flags, channels - 1, width - 1, height - 1, offset)
    open(f"{out}/raw-{name}.raw", "wb").write(head + body)
r = os.urandom
raw("u8", 2 << 1, 1, 8, 4, 0, r(32))
raw("u16-be", 3 << 1 | 1, 2, 5, 3, 16, r(16 + 60))
raw("u16-le-two-pages", 3 << 1, 1, 4, 4, 0, r(64))
raw("f32", 4 << 1 | 2 << 4, 3, 3, 3, 4, r(4 + 108))
raw("f64", 5 << 1 | 2 << 4, 1, 2, 2, 0, r(32))
raw("bits", 0, 1, 13, 3, 2, r(8))
raw("nibbles", 1 << 1, 2, 3, 5, 0, r(20))
raw("short", 2 << 1, 1, 64, 64, 0, r(100))
raw("negative-offset", 0x80 | 2 << 1, 1, 2, 2, 0, r(4))
PY

# ---- BioRad PIC, IBW and NanoScope: the tests' fixtures, good and malformed ---
/usr/bin/python3 tests/data/microscopy/microscopy_fixtures.py "$work"

# ---- sorting by magic --------------------------------------------------------
# ---- video (ffmpeg) ----------------------------------------------------------
# Three frames of 16x16 in each container and codec the video reader meets.
mkdir -p fuzz/corpus/video
vid() { ffmpeg -v error -y -f lavfi -i testsrc=size=16x16:rate=25:duration=0.12 "$@" || true; }
vid -c:v mpeg4 -vtag XVID fuzz/corpus/video/mpeg4.avi
vid -c:v ffv1 -pix_fmt bgr0 fuzz/corpus/video/ffv1.avi
vid -c:v mpeg4 fuzz/corpus/video/mpeg4.mkv
vid -c:v libx264 -pix_fmt yuv420p fuzz/corpus/video/h264.mp4
vid -c:v mpeg1video -f mpeg fuzz/corpus/video/mpeg1.mpg
vid -c:v mpeg2video fuzz/corpus/video/mpeg2.ts
vid -c:v mjpeg fuzz/corpus/video/mjpeg.mov
vid -c:v libtheora fuzz/corpus/video/theora.ogv
vid -c:v flv fuzz/corpus/video/flv1.flv
vid -c:v wmv2 fuzz/corpus/video/wmv2.wmv
vid -c:v libx264 -pix_fmt yuv420p -f h264 fuzz/corpus/video/h264.h264
vid -c:v libx265 -x265-params log-level=none -f hevc fuzz/corpus/video/hevc.hevc
vid -c:v mjpeg -bsf:v mjpegadump -f mjpeg fuzz/corpus/video/mjpega.mjpeg
# MPEG-4 with B-frames in a transport stream cut (at a programme table) in its
# last group of pictures: 5 packets, 6 frames that decode, so the page count
# grows as its last page is read.
if ffmpeg -v error -y -f lavfi -i testsrc=size=16x16:rate=25:duration=2.4 -c:v mpeg4 -bf 2 -g 30 \
    "$work/whole-mpeg4.ts"; then
    /usr/bin/python3 - "$work/whole-mpeg4.ts" fuzz/corpus/video/mid-gop-mpeg4.ts <<'PY'
import sys
b = open(sys.argv[1], "rb").read()
at = 98 * 188
while at + 188 <= len(b) and not (b[at] == 0x47 and (b[at + 1] & 0x5F) == 0x40 and b[at + 2] == 0):
    at += 188
open(sys.argv[2], "wb").write(b[at:])
PY
fi

/usr/bin/python3 - "$work" "$tests_out" <<'PY'
import hashlib, os, re, sys
work, tests_out = sys.argv[1], sys.argv[2]
go = ["/usr/share/gocode/src/golang.org/x/image/testdata", "/usr/share/go-1.19/src/image/testdata",
      "/usr/share/go-1.19/src/image/png/testdata", "/usr/share/go-1.19/src/image/png/testdata/pngsuite"]
limit = 64 * 1024

def kind(head, name, data=b""):
    if name.endswith(".raw") and os.path.basename(name).startswith("raw-"):
        return "raw"
    if head[:2] == b"BM":
        return "bmp"
    if head[:3] == b"\xff\xd8\xff":
        return "jpeg"
    if head[:8] == b"\x89PNG\r\n\x1a\n":
        return "png"
    if head[:4] in (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+"):
        # OME elements under any prefix.
        ome = re.search(rb"<(\w+:)?OME[\s>/]", data) and re.search(rb"<(\w+:)?Pixels[\s>/]", data)
        return "ometiff" if ome else "tiff"
    if head[:8] == b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1":
        return "oib"
    if head[54:56] == b"90":
        return "pic"
    if head[:2] in (b"\x05\0", b"\0\x05"):
        return "ibw"
    if head[:11] in (b"\\*File list", b"\\*Force fil"):
        return "nanoscope"
    if head.startswith(b"<!DOCTYPE qom>"):
        return "gobjectxml"
    return None

sources = [("make", work)] + [("go", d) for d in go]
# The program's tests (gobject XML) write beside the image library's.
for out in (tests_out, os.path.join(os.path.dirname(tests_out), "src", "out")):
    if os.path.isdir(out):
        sources += [(t, os.path.join(out, t)) for t in sorted(os.listdir(out))]
seen = set()
counts = {}
for label, folder in sources:
    if not os.path.isdir(folder):
        continue
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if not os.path.isfile(path) or os.path.getsize(path) > limit or os.path.getsize(path) == 0:
            continue
        data = open(path, "rb").read()
        k = kind(data[:64], path, data)
        digest = hashlib.sha1(data).hexdigest()
        if not k or digest in seen:
            continue
        seen.add(digest)
        target = os.path.join("fuzz/corpus", k)
        os.makedirs(target, exist_ok=True)
        base = name if label == "make" else f"{label}-{name}"
        open(os.path.join(target, base.replace(" ", "_")), "wb").write(data)
        counts[k] = counts.get(k, 0) + 1
for k in sorted(counts):
    print(f"{k}: {counts[k]} seeds")
PY

# ---- viewer link frames ------------------------------------------------------
# Streams of link frames in Qt 4.6's stream encoding, one of every payload
# type; the first byte of a seed is the harness's read size less one.
im -size 3x2 xc:teal "PNG24:$work/link-thumb.png"
/usr/bin/python3 - "$work/link-thumb.png" <<'PY'
import os, struct, sys
png = open(sys.argv[1], "rb").read()
out = "fuzz/corpus/linkframe"
os.makedirs(out, exist_ok=True)

def qstring(s):
    if s is None:
        return b"\xff\xff\xff\xff"
    b = s.encode("utf-16-be")
    return struct.pack(">I", len(b)) + b

def variant(type_id, value, null=0):
    return struct.pack(">IB", type_id, null) + value

def frame(name, payload):
    body = qstring(name) + payload
    return struct.pack(">i", len(body)) + body

none = variant(0, qstring(None), 1)
i32 = lambda v: variant(2, struct.pack(">i", v))
dbl = lambda v: variant(6, struct.pack(">d", v))
text = lambda s: variant(10, qstring(s))
strings = lambda l: variant(11, struct.pack(">I", len(l)) + b"".join(qstring(s) for s in l))
vlist = lambda l: variant(9, struct.pack(">I", len(l)) + b"".join(l))
seeds = {
    "page-and-end": frame("PAGE_CHANGED", i32(3)) + frame("OPERATION_END", none),
    "texts": frame("WARNING", text("careful")) + frame("LOCAL_FILE_NAME", text("")) + frame("ERROR", text(None)),
    "numbers": frame("SCALE_CHANGED", dbl(0.25)) + frame("SHOW_SCALEBAR", variant(1, b"\x01")),
    "geometry": frame("VISIBLE_AREA_CHANGED", variant(20, struct.pack(">4d", 1, 2, 3, 4)))
        + frame("IMAGE_SIZE", variant(21, struct.pack(">2i", 640, 480)))
        + frame("POSITION_CHANGED", variant(26, struct.pack(">2d", 1.5, -2))),
    "lists": frame("CHANNELS_LIST", strings(["red", "", "blue"]))
        + frame("LEVELS", vlist([i32(0), dbl(1.0), vlist([text("x"), none])])),
    "colour": frame("VIEW_CHAN_CHANGED", variant(67, struct.pack(">B5H", 1, 0xFFFF, 0xFFFF, 0, 0, 0)))
        + frame("VIEW_CHAN_CHANGED", variant(67, struct.pack(">B5H", 2, 0xFFFF, 12000, 30000, 40000, 0))),
    "thumbnail": frame("THUMBNAIL_CHANGED", variant(65, struct.pack(">i", 1) + png))
        + frame("THUMBNAIL_CHANGED", variant(65, struct.pack(">i", 0))),
    "image-file": frame("IMAGE_FILE", variant(12, struct.pack(">I", 22) + qstring("a.tif") + struct.pack(">I", 4) + b"II*\0"))
        + frame("BLOB", variant(12, b"\xff\xff\xff\xff")),
    # Generic messages of the other types the link carries.
    "values": frame("A", variant(3, struct.pack(">I", 4000000000))) + frame("B", variant(4, struct.pack(">q", -2**40)))
        + frame("C", variant(5, struct.pack(">Q", 2**64 - 1))) + frame("D", variant(7, struct.pack(">H", 0xB5)))
        + frame("E", variant(13, struct.pack(">I", 11) + b"\xff\x07"))
        + frame("F", variant(16, struct.pack(">IIb", 2454903, 51633000, 1)))
        + frame("G", variant(17, struct.pack(">I", 9) + b"vistrel:/")) + frame("H", variant(18, qstring("de_CH")))
        + frame("I", variant(23, struct.pack(">4i", 1, 2, 3, 4))) + frame("J", variant(25, struct.pack(">2i", 3, -4)))
        + frame("K", variant(71, struct.pack(">I2i2i", 2, 1, 2, 3, 4)))
        + frame("L", variant(81, struct.pack(">9d", 1, 0, 0, 0, 1, 0, 5, 6, 1))),
    "maps": frame("M", variant(8, struct.pack(">I", 2) + qstring("a") + i32(1) + qstring("b")
                              + variant(28, struct.pack(">I", 1) + qstring("c") + vlist([text("d")])))),
}
for step, (name, stream) in enumerate(sorted(seeds.items())):
    open(os.path.join(out, name), "wb").write(bytes([(step * 37) % 256]) + stream)
print(f"linkframe: {len(seeds)} seeds")
PY
