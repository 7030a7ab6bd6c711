#!/usr/bin/env bash
# Makes the small microscopy-like images of samples/ with ImageMagick. The
# committed files came from this script; re-running it gives similar images.
set -euo pipefail
cd "$(dirname "$0")/../samples"
RANDOM=4242

# Random filled ellipses: "draw" primitives for n blobs in a w x h image.
blobs() {
    local n=$1 w=$2 h=$3 rmin=$4 rmax=$5 out=""
    for ((i = 0; i < n; i++)); do
        local x=$((RANDOM % w)) y=$((RANDOM % h))
        local rx=$((rmin + RANDOM % (rmax - rmin + 1))) ry=$((rmin + RANDOM % (rmax - rmin + 1)))
        local g=$((120 + RANDOM % 136))
        out+="fill rgb($g,$g,$g) ellipse $x,$y $rx,$ry 0,360 "
    done
    echo "$out"
}

# Nuclei stained with a DNA dye: 16-bit grey TIFF, 0.325 um pixels (1 cm = 30769 px).
convert -size 160x160 xc:black -draw "$(blobs 18 160 160 7 12)" -blur 0x2.5 \
    -evaluate add 6% -seed 7 -attenuate 0.4 +noise Gaussian -colorspace Gray -alpha off -depth 16 \
    -define quantum:format=unsigned -compress zip -units PixelsPerCentimeter -density 30769.2 \
    nuclei-dapi.tif
# The same as OME-TIFF, whose pixel sizes in micrometres the notebook shows
# as the Pixel size; the resolution tags stay for other readers.
/usr/bin/python3 - nuclei-dapi.tif <<'EOF'
import sys, tifffile
data = tifffile.imread(sys.argv[1])
tifffile.imwrite(sys.argv[1], data, ome=True, photometric="minisblack", compression="zlib",
                 resolution=(30769.2, 30769.2), resolutionunit="CENTIMETER",
                 metadata={"axes": "YX", "PhysicalSizeX": 0.325, "PhysicalSizeXUnit": "\u00b5m",
                           "PhysicalSizeY": 0.325, "PhysicalSizeYUnit": "\u00b5m"})
EOF

# Two-channel fluorescence (membranes green, nuclei blue): 8-bit RGB PNG, 0.65 um pixels.
convert -size 160x160 xc:black -seed 11 +noise Random -channel G -separate +channel -blur 0x5 \
    -auto-level -threshold 50% -morphology EdgeIn Diamond:1 -blur 0x0.8 -auto-level membranes.png
convert -size 160x160 xc:black -draw "$(blobs 14 160 160 6 10)" -blur 0x2 -colorspace Gray nuclei.png
convert xc:black[160x160!] membranes.png nuclei.png -channel RGB -combine -alpha off -depth 8 \
    -units PixelsPerCentimeter -density 15384.6 -define png:color-type=2 cells-membrane.png
rm -f membranes.png nuclei.png

# A stained tissue section in brightfield (pink stroma, purple nuclei): JPEG, 0.5 um pixels.
convert -size 256x192 xc:'#f3d6e4' -seed 5 -attenuate 0.6 +noise Gaussian -blur 0x3 \
    -fill '#5b3a8c' -draw "$(blobs 45 256 192 3 6 | sed 's/fill rgb([0-9,]*)//g')" -blur 0x1 \
    -quality 82 -units PixelsPerCentimeter -density 20000 he-section.jpg

# Fluorescent beads for calibration: 8-bit grey BMP, 0.1 um pixels (10,000,000 px/m).
convert -size 128x128 xc:black -draw "$(blobs 9 128 128 2 3)" -blur 0x1.5 -auto-level \
    -seed 3 -attenuate 0.3 +noise Gaussian -colorspace Gray -alpha off -type Palette \
    -compress none -units PixelsPerCentimeter -density 100000 BMP3:beads.bmp

ls -l
