#!/usr/bin/env python3
"""Prints the include edges between the folders of src/ and fails on a pair
that runs both ways (A includes B and B includes A), or on folders that
include each other round a longer cycle (A -> B -> C -> A), which would mean
the folders are one unit in fact.

    scripts/include_edges.py [ROOT]     ROOT defaults to the src/ of this checkout

An include is resolved as the compiler would find it in this tree: beside the
including file first, then as a path below any folder of ROOT. Headers from
outside ROOT (Qt, the image library) are not edges.
"""
import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = ('.cpp', '.h', '.hpp', '.cc')


def sources(root):
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), '..', 'src'))
    files = list(sources(root))
    by_suffix = defaultdict(list)
    for path in files:
        parts = path.split(os.sep)
        for i in range(len(parts)):
            by_suffix['/'.join(parts[i:])].append(path)

    edges = defaultdict(set)   # (from folder, to folder) -> including files
    unresolved = []
    for path in files:
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            text = f.read()
        here = os.path.dirname(path)
        for included in INCLUDE.findall(text):
            beside = os.path.normpath(os.path.join(here, included))
            if beside in files:
                target = beside
            else:
                found = by_suffix.get(included, [])
                if not found:
                    continue            # outside ROOT
                if len(found) > 1:
                    unresolved.append(f'{path}: "{included}" names {", ".join(found)}')
                    continue
                target = found[0]
            there = os.path.dirname(target)
            if there != here:
                edges[(here or '.', there or '.')].add(path)

    for (a, b), by in sorted(edges.items()):
        print(f'{a} -> {b}  ({len(by)} file{"s" if len(by) != 1 else ""})')
    failed = False
    for line in unresolved:
        print(f'ambiguous include: {line}', file=sys.stderr)
        failed = True
    for (a, b), by in sorted(edges.items()):
        if a < b and (b, a) in edges:
            failed = True
            print(f'two-way: {a} <-> {b}', file=sys.stderr)
            print(f'  {a} -> {b}: {", ".join(sorted(by))}', file=sys.stderr)
            print(f'  {b} -> {a}: {", ".join(sorted(edges[(b, a)]))}', file=sys.stderr)
    for cycle in longer_cycles(edges):
        failed = True
        print(f'cycle: {" -> ".join(cycle + cycle[:1])}', file=sys.stderr)
        for a, b in zip(cycle, cycle[1:] + cycle[:1]):
            print(f'  {a} -> {b}: {", ".join(sorted(edges[(a, b)]))}', file=sys.stderr)
    return 1 if failed else 0


def longer_cycles(edges):
    """One cycle through three or more folders for each group of folders
    that reach each other but hold no two-way pair (those are reported
    already)."""
    after = defaultdict(set)
    for a, b in edges:
        after[a].add(b)

    def reach(start):
        seen, todo = set(), [start]
        while todo:
            for nxt in after[todo.pop()]:
                if nxt not in seen:
                    seen.add(nxt)
                    todo.append(nxt)
        return seen

    reached = {folder: reach(folder) for folder in sorted(after)}
    grouped = set()
    for folder in sorted(reached):
        if folder in grouped or folder not in reached[folder]:
            continue
        group = {f for f in reached[folder] if folder in reached.get(f, ())}
        grouped |= group
        if any((b, a) in edges for a, b in edges if a in group and b in group):
            continue
        # The shortest way back to the start, within the group.
        paths, todo = {folder: [folder]}, [folder]
        while todo:
            here = todo.pop(0)
            for nxt in sorted(after[here] & group):
                if nxt == folder:
                    yield paths[here]
                    todo = []
                    break
                if nxt not in paths:
                    paths[nxt] = paths[here] + [nxt]
                    todo.append(nxt)


if __name__ == '__main__':
    sys.exit(main())
