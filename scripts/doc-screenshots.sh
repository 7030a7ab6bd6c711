#!/usr/bin/env bash
# Refreshes the pictures of the help pages (doc/images/*.png): builds the
# notebook and its screenshot driver in Release, then opens the real windows
# on a copy of samples/ with the bundled templates, offscreen, and saves them.
#   scripts/doc-screenshots.sh [output folder, default doc/images]
# JOBS sets the build's parallel jobs (default: every processor).
# The copies go into a folder such as a user has, whose path the pictures
# show: QUILLARY_DOC_FOLDER, default /home/anna/samples. A folder under the
# build or source tree is refused; the copies are removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-doc/images}")
mkdir -p "$out"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "${JOBS:-$(nproc)}" --target quillary doc_screenshots >/dev/null

folder=$(realpath -m "${QUILLARY_DOC_FOLDER:-/home/anna/samples}")
case "$folder/" in
"$PWD"/*)
    echo "$folder lies in the source tree, whose path the pictures would show;" \
        "set QUILLARY_DOC_FOLDER to a folder such as a user has" >&2
    exit 1
    ;;
esac

# The driver keeps its own settings in the build folder, fresh every run.
QUILLARY_DOC_FOLDER=$folder QUILLARY_DOC_IMAGES=$out QT_QPA_PLATFORM=offscreen QT_FONT_DPI=96 \
    build/release/src/doc_screenshots -silent
du -ch "$out"/*.png | tail -1
