"""OME-TIFF fixtures with tifffile, and what tifffile reads from OME-TIFF
files. Planes files hold every (z, t) page, z fastest, each page's channels
one after the other, samples little-endian.

    make_ome.py write OUT.tif OUT.planes OPTIONS-AS-JSON
        options: axes (e.g. "TZCYX"), sizes {"T": 2, ...}, dtype, bigtiff,
        metadata (passed to tifffile, e.g. PhysicalSizeX), rgb, replace
        (pairs of texts changed in the description afterwards), latin1
        (the description stored in ISO-8859-1), layout (the description
        written again, see relayout)
    make_ome.py pages OUT.tif DESCRIPTION HEIGHT...
        one 8-bit page per height under a description of our choosing
    make_ome.py compose FOLDER OUT.planes SET-AS-JSON
        OME-TIFF files whose directories hold the planes in an order of
        our choosing, each file described by the whole set with TiffData
        (see compose); OUT.planes holds the first image's planes
    make_ome.py long FOLDER PLANES
        a set split by time into t0.ome.tif (time point 0) and t1.ome.tif
        (the next PLANES time points, one directory each), of one-byte
        planes of 1 x 1 pixel, each file described by the whole set
    make_ome.py read IN.tif OUT.planes
        prints what tifffile found as JSON: axes and shape (T, Z, C, Y, X,
        singletons kept; pages it places in no stack as Z), the frames it
        could not read (zeros in OUT.planes, "unread"), PhysicalSize*,
        TimeIncrement, channel names and wavelengths, the acquisition
        date, and the description as tifffile's XML parser reads it
"""
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

import numpy as np
import tifffile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_tiff import pattern  # noqa: E402

H, W = 19, 27


def tzc_planes(data, axes):
    """data in axes order -> bytes of (t, z, c) planes."""
    for a in "TZC":
        if a not in axes:
            data = data[np.newaxis]
            axes = a + axes
    order = [axes.index(a) for a in "TZCYX"]
    data = np.transpose(data, order)
    return np.ascontiguousarray(data.astype(data.dtype.newbyteorder("<"))).tobytes()


def write(out, planes_out, opts):
    axes = opts["axes"]
    sizes = dict(opts.get("sizes", {}))
    sizes.setdefault("Y", H)
    sizes.setdefault("X", W)
    if opts.get("rgb"):
        sizes.setdefault("S", 3)
    shape = [sizes[a] for a in axes]
    data = pattern(opts.get("dtype", "uint16"), shape, seed=11)
    metadata = {"axes": axes}
    metadata.update(opts.get("metadata", {}))
    tifffile.imwrite(out, data, ome=True, bigtiff=opts.get("bigtiff", False), metadata=metadata,
                     photometric="rgb" if opts.get("rgb") else "minisblack")
    if opts.get("replace"):
        description = tifffile.TiffFile(out).pages[0].description
        for old, new in opts["replace"]:
            if old not in description:
                raise SystemExit("not in the description: " + old)
            description = description.replace(old, new)
        tifffile.tiffcomment(out, description)
    if opts.get("latin1"):
        # As older writers store it: ISO-8859-1, declared so.
        with tifffile.TiffFile(out) as tif:
            description = tif.pages[0].description
        tifffile.tiffcomment(out, description.replace('encoding="UTF-8"', 'encoding="ISO-8859-1"')
                             .encode("latin-1"))
    if opts.get("layout"):
        with tifffile.TiffFile(out) as tif:
            description = tif.pages[0].description
        tifffile.tiffcomment(out, relayout(description, opts["layout"]).encode("ascii"))
    if opts.get("rgb"):
        # Samples are the page's channels.
        data = np.moveaxis(data, axes.index("S"), -3)
        axes = axes.replace("S", "").replace("YX", "CYX")
    with open(planes_out, "wb") as f:
        f.write(tzc_planes(data, axes))


OME_PREFIX = "ome"
FOREIGN = "http://example.org/not-ome"


def relayout(description, how):
    """The same document written another way, as XML allows, in ASCII:
    "lines" parts attributes by line breaks and tabs and indents elements,
    "single" quotes values with apostrophes, "prefix" names the OME
    namespace by the prefix ome: with no default namespace, "entities"
    writes every character of a value or text that is not a letter as a
    reference (&#NN;, &#xNN; or a named entity, by turns), and "foreign"
    puts elements named Image, Pixels and Channel of other namespaces (a
    prefix and a default one) in an annotation ahead of the image."""
    root = ET.fromstring(description)
    ome = root.tag[1:].split("}")[0]
    prefixes = {ome: OME_PREFIX if "prefix" in how else "",
                "http://www.w3.org/2001/XMLSchema-instance": "xsi", FOREIGN: "x"}
    quote = "'" if "single" in how else '"'
    named = {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;"}
    turn = [0]

    def escape(text):
        out = []
        for c in text:
            if ord(c) > 127 or ("entities" in how and not c.isalpha()):
                turn[0] += 1
                if c in named and turn[0] % 3 == 0:
                    out.append(named[c])
                else:
                    out.append("&#%d;" % ord(c) if turn[0] % 2 else "&#x%X;" % ord(c))
            elif c in named and (c != "'" or quote == "'") and (c != '"' or quote == '"'):
                out.append(named[c])
            elif c in "\t\n\r":
                out.append("&#%d;" % ord(c))
            else:
                out.append(c)
        return "".join(out)

    def qname(tag):
        uri, local = tag[1:].split("}") if tag.startswith("{") else ("", tag)
        return (prefixes[uri] + ":" if prefixes.get(uri) else "") + local

    def write(e, depth, declarations):
        pad = "\n" + "\t" * depth if "lines" in how else ""
        parts = [qname(e.tag)] + declarations
        parts += ["%s=%s%s%s" % (qname(k), quote, escape(v), quote) for k, v in e.attrib.items()]
        space = "\n" + "\t" * (depth + 1) if "lines" in how else " "
        head = pad + "<" + space.join(parts)
        children = list(e)
        if not children and not e.text:
            return head + "/>"
        inner = escape(e.text or "") + "".join(write(c, depth + 1, []) + escape((c.tail or "").strip())
                                                for c in children)
        return head + ">" + inner + (pad if children else "") + "</" + qname(e.tag) + ">"

    declarations = ["xmlns%s=%s%s%s" % (":" + p if p else "", quote, uri, quote)
                    for uri, p in prefixes.items() if uri != FOREIGN]
    if "foreign" in how:
        annotations = ET.Element("{%s}StructuredAnnotations" % ome)
        value = ET.SubElement(ET.SubElement(annotations, "{%s}XMLAnnotation" % ome, {"ID": "Annotation:0"}),
                              "{%s}Value" % ome)
        image = ET.SubElement(value, "{%s}Image" % FOREIGN, {"ID": "Image:9"})
        ET.SubElement(image, "{%s}Pixels" % FOREIGN, {"SizeZ": "7", "SizeC": "5", "PhysicalSizeX": "9"})
        root.insert(0, annotations)
        declarations.append("xmlns:x=%s%s%s" % (quote, FOREIGN, quote))
    text = '<?xml version="1.0" encoding="UTF-8"?>' + write(root, 0, declarations)
    if "foreign" in how:
        # And the same names in another default namespace.
        other = ('<Pixels xmlns=%s%s%s SizeZ="7" SizeC="5"><Channel Name="not a channel"/></Pixels>'
                 % (quote, FOREIGN, quote))
        text = text.replace("<x:Image", other + "<x:Image", 1)
    return text


def uncompressed(path):
    """tifffile needs imagecodecs for LZW, which Debian lacks: libtiff's
    tiffcp decodes such files first, keeping every directory and tag."""
    with tifffile.TiffFile(path) as tif:
        if all(p.compression == 1 for p in tif.pages):
            return path
        big = tif.is_bigtiff
    out = path + ".none.tif"
    subprocess.run(["tiffcp", "-c", "none"] + (["-8"] if big else []) + [path, out], check=True)
    return out


def read(path, planes_out):
    with tifffile.TiffFile(uncompressed(path)) as tif:
        if not tif.is_ome:
            raise SystemExit("tifffile does not see an OME-TIFF file")
        series = tif.series[0]
        axes = series.get_axes(False)
        shape = series.get_shape(False)
        unread = []
        whole = len(series) == int(np.prod(shape)) // int(np.prod(series.keyframe.shape))
        if whole:
            try:
                data = series.asarray().reshape(shape)
            except ValueError:
                # A page cut short (tifffile: "failed to read"): the pages
                # one by one, zeros for those it cannot read.
                whole = False
        if not whole:
            # Fewer pages than the shape holds (an acquisition stopped
            # early): tifffile's frames in order, zeros past the last,
            # as its series pages stand for the missing ones.
            frame = series.keyframe.shape
            frames = int(np.prod(shape)) // int(np.prod(frame))
            data = np.zeros((frames,) + frame, series.dtype)
            for i in range(min(len(series), frames)):
                page = series.pages[i]
                if page is None:
                    continue
                try:
                    data[i] = page.asarray()
                except ValueError:
                    unread.append(i)
            data = data.reshape(shape)
        description = tif.pages[0].description
    if "S" in axes and shape[axes.index("S")] > 1:
        # Samples are the page's channels.
        data = np.moveaxis(data, axes.index("S"), -1)
        axes = axes.replace("S", "") + "S"
        if "C" in axes:
            data = data.squeeze(axes.index("C"))
            axes = axes.replace("C", "")
        data = np.moveaxis(data, -1, -3)
        axes = axes[:-3] + "CYX"
    # Pages tifffile does not place in a stack (no TiffData) are a z series
    # in the file's order.
    axes = axes.replace("I", "Z") if "Z" not in axes else axes
    keep = "".join(a for a in axes if a in "TZCYX")
    data = data.reshape([s for a, s in zip(axes, data.shape) if a in "TZCYX"])
    shape = data.shape
    with open(planes_out, "wb") as f:
        f.write(tzc_planes(data, keep))
    root = ET.fromstring(description)
    ome = root.tag.split("}")[0] + "}"
    pixels = next(e for e in root.iter() if e.tag == ome + "Pixels")
    found = {"axes": keep, "shape": [int(s) for s in shape], "unread": unread}
    for key in ("PhysicalSizeX", "PhysicalSizeY", "PhysicalSizeZ", "TimeIncrement", "PixelType",
                "DimensionOrder"):
        if key in pixels.attrib:
            found[key] = pixels.attrib[key]
    found["custom"] = {e.attrib["Name"]: e.attrib["Value"] for e in root.iter()
                       if e.tag.endswith("OriginalMetadata")}
    found["channels"] = {e.attrib["ID"]: e.attrib.get("Name", "") for e in root.iter()
                         if e.tag.endswith("LogicalChannel")}
    # Today's schema: the first image's Channel elements in order, and its
    # acquisition date.
    found["channelNames"] = [e.attrib.get("Name", "") for e in pixels if e.tag == ome + "Channel"]
    found["channelWavelengths"] = [e.attrib.get("ExcitationWavelength", "") for e in pixels
                                   if e.tag == ome + "Channel"]
    dates = [e.text for e in root.iter() if e.tag.endswith("}AcquisitionDate")]
    if dates:
        found["AcquisitionDate"] = dates[0]
    print(json.dumps(found))


def pages(out, description, heights):
    with tifffile.TiffWriter(out) as tif:
        for i, h in enumerate(heights):
            tif.write(pattern("uint8", (int(h), W), seed=i), description=description if i == 0 else None,
                      photometric="minisblack", metadata=None)


def dimension_index(order, sizes, z, c, t):
    """A plane's number in DimensionOrder (the letters after XY, fastest
    first)."""
    at = {"Z": z, "C": c, "T": t}
    n = 0
    for axis in reversed(order[2:]):
        n = n * sizes[axis] + at[axis]
    return n


def compose(folder, planes_out, spec):
    """spec: images, each {"sizes": {"Z", "C", "T"}, "order"} in the order
    the description lists them ("samples": 3 makes an RGB image, whose
    channels are the samples of one directory: its planes are [image, z,
    0, t]); files, each {"name", "filler": pages ahead of the planes,
    "planes": [[image, z, c, t], ...] in directory order}. Every file
    carries the description of all images; a TiffData stands for each run
    of planes whose directories and numbers in DimensionOrder both advance
    by one ("runs": false: one for each plane), with a UUID naming the file
    when there are several files ("uuids": true: also for one). "uuid":
    false writes them without the file's own UUID. "description" (pairs of
    texts) changes the description afterwards. "described": [names] gives
    the whole description to those files alone, and the others a
    BinaryOnly one that points to the first of them, as large sets are
    written. "height" and "width" give the planes' size (19 x 27 else).
    "tiffdata": "none" writes no TiffData (DimensionOrder alone places the
    planes), "empty" one <TiffData/> for each image (all the file holds)."""
    images = spec["images"]
    h, w = spec.get("height", H), spec.get("width", W)
    data = []
    for i, image in enumerate(images):
        sz = image["sizes"]
        samples = image.get("samples", 1)
        shape = (sz.get("T", 1), sz.get("Z", 1), sz.get("C", 1), h, w) + ((samples,) if samples > 1 else ())
        data.append(pattern("uint16", shape, seed=20 + i))
    uuids = {f["name"]: "urn:uuid:%08d-0000-4000-8000-%012d" % (k, k) for k, f in enumerate(spec["files"])}
    runs = {i: [] for i in range(len(images))}
    for f in spec["files"]:
        directory = f.get("filler", 0)
        for image, z, c, t in f["planes"]:
            sizes = dict({"Z": 1, "C": 1, "T": 1}, **images[image]["sizes"])
            if images[image].get("samples", 1) > 1:
                sizes["C"] = 1
            number = dimension_index(images[image]["order"], sizes, z, c, t)
            last = runs[image][-1] if runs[image] else None
            if (spec.get("runs", True) and last and last["file"] == f["name"]
                    and last["ifd"] + last["count"] == directory and last["number"] + last["count"] == number):
                last["count"] += 1
            else:
                runs[image].append({"file": f["name"], "ifd": directory, "number": number, "z": z, "c": c, "t": t,
                                    "count": 1})
            directory += 1
    several = len(spec["files"]) > 1 or spec.get("uuids", False)

    def description(own):
        xml = ['<?xml version="1.0" encoding="UTF-8"?>',
               '<OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06"%s>'
               % (' UUID="%s"' % uuids[own] if spec.get("uuid", True) else "")]
        for i, image in enumerate(images):
            sizes = dict({"Z": 1, "C": 1, "T": 1}, **image["sizes"])
            samples = image.get("samples", 1)
            xml.append('<Image ID="Image:%d"><Pixels ID="Pixels:%d" DimensionOrder="%s" Type="uint16" SizeX="%d" '
                       'SizeY="%d" SizeC="%d" SizeZ="%d" SizeT="%d">'
                       % (i, i, image["order"], w, h, sizes["C"] * samples, sizes["Z"], sizes["T"]))
            for c in range(sizes["C"]):
                xml.append('<Channel ID="Channel:%d:%d" SamplesPerPixel="%d"/>' % (i, c, samples))
            kind = spec.get("tiffdata")
            if kind == "empty":
                xml.append("<TiffData/>")
            for r in runs[i] if kind is None else []:
                uuid = ('<UUID FileName="%s">%s</UUID>' % (r["file"], uuids[r["file"]])) if several else ""
                xml.append('<TiffData IFD="%d" FirstZ="%d" FirstC="%d" FirstT="%d" PlaneCount="%d"%s'
                           % (r["ifd"], r["z"], r["c"], r["t"], r["count"], ">" + uuid + "</TiffData>" if uuid
                              else "/>"))
            xml.append("</Pixels></Image>")
        xml.append("</OME>")
        text = "".join(xml)
        for old, new in spec.get("description", []):
            text = text.replace(old, new)
        return text

    described = spec.get("described", [f["name"] for f in spec["files"]])

    def binary_only(own):
        return ('<?xml version="1.0" encoding="UTF-8"?><OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06" '
                'UUID="%s"><BinaryOnly MetadataFile="%s" UUID="%s"/></OME>'
                % (uuids[own], described[0], uuids[described[0]]))

    for f in spec["files"]:
        text = description(f["name"]) if f["name"] in described else binary_only(f["name"])
        path = os.path.join(folder, f["name"])
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with tifffile.TiffWriter(path) as tif:
            pages = [np.zeros((h, w), "uint16")] * f.get("filler", 0)
            pages += [data[image][t, z, c] for image, z, c, t in f["planes"]]
            for k, page in enumerate(pages):
                tif.write(page, description=text if k == 0 else None,
                          photometric="rgb" if page.ndim == 3 else "minisblack", metadata=None)
    with open(planes_out, "wb") as out:
        out.write(np.ascontiguousarray(data[0].astype("<u2")).tobytes())


def long_set(folder, planes):
    """More directories in one file than a 16-bit count holds."""
    uuids = ["urn:uuid:00000000-0000-4000-8000-%012d" % k for k in range(2)]

    def description(own):
        return ('<?xml version="1.0" encoding="UTF-8"?>'
                '<OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06" UUID="%s">'
                '<Image ID="Image:0"><Pixels ID="Pixels:0" DimensionOrder="XYZCT" Type="uint8" SizeX="1" SizeY="1" '
                'SizeC="1" SizeZ="1" SizeT="%d"><Channel ID="Channel:0:0" SamplesPerPixel="1"/>'
                '<TiffData IFD="0" FirstT="0" PlaneCount="1"><UUID FileName="t0.ome.tif">%s</UUID></TiffData>'
                '<TiffData IFD="0" FirstT="1" PlaneCount="%d"><UUID FileName="t1.ome.tif">%s</UUID></TiffData>'
                '</Pixels></Image></OME>' % (uuids[own], planes + 1, uuids[0], planes, uuids[1]))

    data = (np.arange(planes + 1) * 7 % 251).astype("uint8").reshape(-1, 1, 1)
    os.makedirs(folder, exist_ok=True)
    with tifffile.TiffWriter(os.path.join(folder, "t0.ome.tif")) as tif:
        tif.write(data[0], description=description(0), photometric="minisblack", metadata=None)
    with tifffile.TiffWriter(os.path.join(folder, "t1.ome.tif")) as tif:
        for t in range(1, planes + 1):
            tif.write(data[t], description=description(1) if t == 1 else None, photometric="minisblack",
                      metadata=None, contiguous=True)


def main():
    if sys.argv[1] == "pages":
        pages(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3], json.loads(sys.argv[4]))
    elif sys.argv[1] == "compose":
        compose(sys.argv[2], sys.argv[3], json.loads(sys.argv[4]))
    elif sys.argv[1] == "long":
        long_set(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "read":
        read(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit("unknown command " + sys.argv[1])


if __name__ == "__main__":
    main()
