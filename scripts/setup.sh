#!/usr/bin/env bash
# One command for a fresh Debian 12 machine:
#   scripts/setup.sh run    install what is missing, build, start the notebook
#   scripts/setup.sh test   install what is missing, build with sanitizers, run every test
#   scripts/setup.sh bench  install what is missing, build in Release, run the benchmarks
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-test}

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev fonts-dejavu-core
    libtiff-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
    libbenchmark-dev libvips-dev libvips-tools libmagick++-6.q16-dev libgsf-1-dev
    libtiff-tools imagemagick ffmpeg netpbm gwyddion xvfb
    locales python3 python3-numpy python3-tifffile python3-olefile libgsf-bin python3-gi gir1.2-gsf-1 python3-pyftpdlib python3-igor openssl
    golang-golang-x-image-dev golang-1.19-src libjpeg-turbo-progs
    clang libclang-rt-14-dev poppler-utils
    qtkeychain-qt6-dev dbus gnome-keyring libsecret-tools
    libcurl4-openssl-dev libssl-dev python3-openssl curl
    acl attr bindfs fuse3 strace
    qt6-webengine-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
case "$mode" in
test)
    # Line tables are all the sanitizers' reports need; full debug information
    # would make each of the ~150 statically linked test programs some 170 MB.
    cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLARY_SANITIZE=ON \
        -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
    # The fuzzing build (clang, the library without Qt; fuzz/README.md) is
    # only configured here, so a change that breaks it cannot go unseen.
    cmake -S . -B build/fuzz -G Ninja -DQUILLARY_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
    cmake --build build/asan -j "$jobs"
    cd build/asan
    ctest --output-on-failure -j "$jobs"
    ;;
run)
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLARY_TESTS=OFF
    cmake --build build/release -j "$jobs"
    if [ -x build/release/src/quillary ]; then
        # The file tree opens on the current folder (until another is chosen),
        # and the templates come from build/release/src/cix.
        cd samples
        exec ../build/release/src/quillary
    else
        echo "The notebook is not built yet; the image library is." >&2
    fi
    ;;
bench)
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLARY_TESTS=OFF
    cmake --build build/release -j "$jobs"
    if [ -x build/release/bench/morvo_bench ]; then
        build/release/bench/morvo_bench
    else
        echo "No benchmarks are built yet." >&2
    fi
    ;;
*)
    echo "usage: $0 run|test|bench" >&2
    exit 2
    ;;
esac
