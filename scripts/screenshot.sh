#!/usr/bin/env bash
# Starts the notebook as `scripts/setup.sh run` does, on a virtual X server
# with fresh user settings, and saves a picture of the screen.
#   scripts/screenshot.sh [picture.png] [seconds to wait]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshot.png}")
wait=${2:-8}

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLARY_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" >/dev/null

settings=$(mktemp -d)
trap 'rm -rf "$settings"' EXIT
export XDG_CONFIG_HOME=$settings QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    cd samples
    ../build/release/src/quillary &
    app=$!
    sleep "$1"
    import -window root "$2"
    kill "$app"
' screenshot "$wait" "$out"
echo "$out"
