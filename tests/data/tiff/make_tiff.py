"""Makes TIFF fixtures with tifffile, and beside each the planes a reader
must produce: every page's channels one after the other, each plane rows of
ceil(depth x width / 8) bytes, samples little-endian, 1-bit rows packed.

    make_tiff.py KIND OUT.tif OUT.planes [IMWRITE-OPTIONS-AS-JSON]
    make_tiff.py planes IN.tif OUT.planes   (what tifffile reads, same layout)
"""
import json
import sys

import numpy as np
import tifffile

H, W = 23, 37


def pattern(dtype, shape, seed=7):
    rng = np.random.default_rng(seed)
    dt = np.dtype(dtype)
    if dt.kind == "f":
        return (rng.standard_normal(shape) * 1000).astype(dt)
    info = np.iinfo(dt)
    return rng.integers(info.min, info.max, size=shape, endpoint=True, dtype=dt)


def smooth(shape):
    y, x = np.mgrid[0:shape[0], 0:shape[1]]
    planes = [x * 255 // (shape[1] - 1), y * 255 // (shape[0] - 1), (x + y) * 255 // (shape[0] + shape[1] - 2)]
    return np.stack(planes, axis=-1).astype(np.uint8)


# kind: (array, how the channels lie: "last" interleaved, "first" separate,
#        "none" one channel, "pages" pages of one channel)
KINDS = {
    "u8rgb": lambda: (pattern(np.uint8, (H, W, 3)), "last"),
    "u8rgbsmooth": lambda: (smooth((H, W)), "last"),
    "u16rgb": lambda: (pattern(np.uint16, (H, W, 3)), "last"),
    "u16rgbsep": lambda: (pattern(np.uint16, (3, H, W)), "first"),
    "u8rgbsep": lambda: (pattern(np.uint8, (3, H, W)), "first"),
    "u8grey": lambda: (pattern(np.uint8, (H, W)), "none"),
    "u16grey": lambda: (pattern(np.uint16, (H, W)), "none"),
    "i8grey": lambda: (pattern(np.int8, (H, W)), "none"),
    "i16grey": lambda: (pattern(np.int16, (H, W)), "none"),
    "u32grey": lambda: (pattern(np.uint32, (H, W)), "none"),
    "i32grey": lambda: (pattern(np.int32, (H, W)), "none"),
    "f32grey": lambda: (pattern(np.float32, (H, W)), "none"),
    "f64grey": lambda: (pattern(np.float64, (H, W)), "none"),
    "f32rgb": lambda: (pattern(np.float32, (H, W, 3)), "last"),
    "bits1": lambda: (pattern(np.uint8, (H, W)) > 127, "none"),
    "u8two": lambda: (pattern(np.uint8, (H, W, 2)), "last"),
    "u8five": lambda: (pattern(np.uint8, (5, H, W)), "first"),
    "u16pages": lambda: (pattern(np.uint16, (3, H, W)), "pages"),
    "u8tinysep": lambda: (pattern(np.uint8, (2, 4, 5)), "first"),
}


def plane_bytes(plane):
    if plane.dtype == np.bool_:
        return np.packbits(plane, axis=1).tobytes()
    return plane.astype(plane.dtype.newbyteorder("<")).tobytes()


def planes_of(array, layout):
    if layout == "last":
        return [array[..., c] for c in range(array.shape[-1])]
    if layout in ("first", "pages"):
        return [array[c] for c in range(array.shape[0])]
    return [array]


def main():
    if sys.argv[1] == "planes":
        with tifffile.TiffFile(sys.argv[2]) as tif:
            out = b""
            for page in tif.pages:
                a = page.asarray()
                sep = page.planarconfig == 2 and page.samplesperpixel > 1
                layout = "none" if page.samplesperpixel == 1 else ("first" if sep else "last")
                out += b"".join(plane_bytes(p) for p in planes_of(a, layout))
        open(sys.argv[3], "wb").write(out)
        return
    array, layout = KINDS[sys.argv[1]]()
    options = json.loads(sys.argv[4]) if len(sys.argv) > 4 else {}
    if layout == "first":
        options.setdefault("planarconfig", "separate")
    if layout == "last" and array.shape[-1] == 3:
        options.setdefault("photometric", "rgb")
    if layout in ("none", "pages"):
        options.setdefault("photometric", "minisblack")
    if layout == "last" and array.shape[-1] == 2:
        options.setdefault("photometric", "minisblack")
        options.setdefault("extrasamples", ["unspecified"])
    tifffile.imwrite(sys.argv[2], array, **options)
    open(sys.argv[3], "wb").write(b"".join(plane_bytes(p) for p in planes_of(array, layout)))


if __name__ == "__main__":
    main()
