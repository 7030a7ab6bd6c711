#!/usr/bin/env bash
# Proves that speed work changed no result: builds the hash driver against
# the resampling, histogram and lookup-table sources of a git revision (default: main)
# and of the work tree, and compares what both print.
#   bench/equivalence/check.sh [REVISION]
set -euo pipefail
cd "$(dirname "$0")/../.."
rev=${1:-main}
lib=libsrc/libmorvo/ops
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for f in dresampleplane.cpp dlutapply.cpp dlevelhistogram.cpp; do
    git show "$rev:$lib/$f" > "$out/old_$f"
done
root=libsrc/libmorvo
common="$lib/dinterpolationfilter.cpp $lib/dlevellut.cpp"
# The work tree's routines split their work over the library's worker pool
# (all processors), so the comparison also covers the banded paths.
pool="$root/base/dthreadpool.cpp $root/base/dscratch.cpp"
flags="-std=c++20 -O3 -DNDEBUG -pthread -I$lib -I$root/base -I$root/codecs"
# An older revision may not have the pool; linking it unused does no harm.
g++ $flags bench/equivalence/driver.cpp "$out/old_dresampleplane.cpp" "$out/old_dlutapply.cpp" "$out/old_dlevelhistogram.cpp" $common $pool -o "$out/old"
g++ $flags bench/equivalence/driver.cpp $lib/dresampleplane.cpp $lib/dlutapply.cpp $lib/dlevelhistogram.cpp $common $pool -o "$out/new"
"$out/old" > "$out/old.txt"
"$out/new" > "$out/new.txt"
if diff -q "$out/old.txt" "$out/new.txt" > /dev/null; then
    echo "identical: $(wc -l < "$out/new.txt") cases against $rev"
else
    diff "$out/old.txt" "$out/new.txt" | head -20
    exit 1
fi
