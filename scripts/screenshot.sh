#!/usr/bin/env bash
# Starts the notebook as `scripts/setup.sh run` does, on a virtual X server
# with fresh user settings, and saves a picture of the screen. Further
# arguments go to the notebook (a "x.tif.qix" opens that image and its folder).
#   scripts/screenshot.sh [picture.png] [seconds to wait] [notebook argument...]
# JOBS sets the build's parallel jobs (default: every processor), SCREEN the
# virtual screen (default 1280x1024), BUILD an existing build folder to use
# instead of build/release (only the notebook is built there).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshot.png}")
wait=${2:-8}
shift $(( $# < 2 ? $# : 2 ))
screen=${SCREEN:-1280x1024}

if [ -n "${BUILD:-}" ]; then
    build=$(realpath "$BUILD")
    cmake --build "$build" -j "${JOBS:-$(nproc)}" --target quillary >/dev/null
else
    build=$PWD/build/release
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLARY_TESTS=OFF >/dev/null
    cmake --build build/release -j "${JOBS:-$(nproc)}" >/dev/null
fi

settings=$(mktemp -d)
trap 'rm -rf "$settings"' EXIT
export XDG_CONFIG_HOME=$settings QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 ${screen}x24" bash -c '
    cd samples
    wait=$1 out=$2 build=$3
    shift 3
    "$build/src/quillary" "$@" &
    app=$!
    sleep "$wait"
    import -window root "$out"
    kill "$app"
' screenshot "$wait" "$out" "$build" "$@"
echo "$out"
