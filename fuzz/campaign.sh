#!/usr/bin/env bash
# Builds the harnesses with clang and runs one reader's campaign:
#   fuzz/campaign.sh FORMAT [SECONDS] [WORKERS]
# The working corpus (seeded from fuzz/corpus/FORMAT) and whatever the run
# finds stay under build/fuzz/work/FORMAT; copy a reproducer to
# fuzz/crashes/FORMAT with its fix. Defaults: 600 seconds, 4 workers.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${1:?usage: fuzz/campaign.sh FORMAT [SECONDS] [WORKERS]}
seconds=${2:-600}
workers=${3:-4}
dict=()
timeout=5
case "$format" in
raw) max_len=16384 ;;
bmp) max_len=32768 ;;
gobjectxml) max_len=65536 dict=(-dict=../../../../fuzz/gobjectxml.dict) ;;
xmlnesting) max_len=65536 dict=(-dict=../../../../fuzz/xmlnesting.dict) ;;
ometiff) max_len=65536 dict=(-dict=../../../../fuzz/ometiff.dict) ;;
# The harness decodes every page twice, uninstrumented FFmpeg under an
# instrumented caller: a valid clip of large frames takes seconds of CPU.
video) max_len=65536 timeout=20 ;;
*) max_len=65536 ;;
esac

cmake -S . -B build/fuzz -G Ninja -DQUILLARY_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ > /dev/null
cmake --build build/fuzz -j "$workers" --target "fuzz_$format" > /dev/null

# Qt's font lookup keeps allocations in fontconfig that are never freed.
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
work=build/fuzz/work/$format
mkdir -p "$work/corpus" "$work/artifacts"
cd "$work"
exec ../../fuzz/"fuzz_$format" corpus ../../../../fuzz/corpus/"$format" \
    -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -rss_limit_mb=2048 -timeout="$timeout" -max_len="$max_len" -max_total_time="$seconds" \
    -artifact_prefix=artifacts/ -print_final_stats=1 "${dict[@]}"
