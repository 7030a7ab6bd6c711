#!/usr/bin/env python3
"""Prints the include edges between the folders of src/ and fails on a pair
that runs both ways (A includes B and B includes A), or on folders that
include each other round a longer cycle (A -> B -> C -> A), which would mean
the folders are one unit in fact.

    scripts/include_edges.py [ROOT]     ROOT defaults to the src/ of this checkout

An include is resolved as the compiler would find it in this tree, whether it
is written with quotes or angle brackets (every folder is on the include path
of its own target, so both find a header beside the including file): beside
the including file first, then as a path below any folder of ROOT. Headers
from outside ROOT (Qt, the system, the image library) are not edges.

    scripts/include_edges.py --self-test

plants each kind of two-way pair and a three-folder cycle in scratch copies
of ROOT and fails unless the check fails on every one of them.
"""
import io
import os
import re
import shutil
import sys
import tempfile
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"\n]+)"|<([^>\n]+)>)', re.MULTILINE)
SOURCE_SUFFIXES = ('.cpp', '.h', '.hpp', '.cc')


def sources(root):
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root)


def main():
    args = sys.argv[1:]
    if args[:1] == ['--self-test']:
        return self_test(args[1] if len(args) > 1 else default_root())
    return check(os.path.abspath(args[0] if args else default_root()))


def default_root():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src')


def check(root, out=sys.stdout, err=sys.stderr):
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
        for quoted, angled in INCLUDE.findall(text):
            included = quoted or angled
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
        print(f'{a} -> {b}  ({len(by)} file{"s" if len(by) != 1 else ""})', file=out)
    failed = False
    for line in unresolved:
        print(f'ambiguous include: {line}', file=err)
        failed = True
    for (a, b), by in sorted(edges.items()):
        if a < b and (b, a) in edges:
            failed = True
            print(f'two-way: {a} <-> {b}', file=err)
            print(f'  {a} -> {b}: {", ".join(sorted(by))}', file=err)
            print(f'  {b} -> {a}: {", ".join(sorted(edges[(b, a)]))}', file=err)
    for cycle in longer_cycles(edges):
        failed = True
        print(f'cycle: {" -> ".join(cycle + cycle[:1])}', file=err)
        for a, b in zip(cycle, cycle[1:] + cycle[:1]):
            print(f'  {a} -> {b}: {", ".join(sorted(edges[(a, b)]))}', file=err)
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


# Planted cases: folder -> {header: its text}. Each must make the check fail.
def planted_cases(edges_of_root):
    def header(*includes):
        return '#pragma once\n' + ''.join(f'#include {i}\n' for i in includes)

    cases = {
        'two-way, quoted both ways': {
            'zz_one': {'zz_one.h': header('"zz_two.h"')},
            'zz_two': {'zz_two.h': header('"zz_one.h"')}},
        'two-way, angle brackets both ways': {
            'zz_one': {'zz_one.h': header('<zz_two.h>')},
            'zz_two': {'zz_two.h': header('<zz_one.h>')}},
        'two-way, quoted one way and angled back': {
            'zz_one': {'zz_one.h': header('"zz_two/zz_two.h"')},
            'zz_two': {'zz_two.h': header('<zz_one/zz_one.h>')}},
        'three-folder cycle, both spellings': {
            'zz_one': {'zz_one.h': header('<zz_two.h>')},
            'zz_two': {'zz_two.h': header('"zz_three.h"')},
            'zz_three': {'zz_three.h': header('<zz_one.h>')}},
    }
    # A real edge of the tree, answered back with angle brackets.
    if edges_of_root:
        a, b, header_in_a = edges_of_root[0]
        cases[f'two-way on the tree: {b} answers {a} with angle brackets'] = {
            b: {'zz_back.h': header(f'<{header_in_a}>')}}
    return cases


def self_test(root):
    root = os.path.abspath(root)
    quiet = io.StringIO()
    if check(root, quiet, quiet) != 0:
        print('self-test: the tree itself fails the check', file=sys.stderr)
        return 1
    # One edge of the tree (a -> b) and a header of a, for b to answer with.
    edges = []
    for line in quiet.getvalue().splitlines():
        a, _, b = line.partition('  (')[0].partition(' -> ')
        if a != '.' and b != '.':
            names = sorted(n for n in os.listdir(os.path.join(root, a)) if n.endswith('.h'))
            if names:
                edges.append((a, b, f'{a}/{names[0]}'))
                break
    failures = 0
    for name, plant in planted_cases(edges).items():
        with tempfile.TemporaryDirectory() as scratch:
            copy = os.path.join(scratch, 'src')
            shutil.copytree(root, copy, ignore=shutil.ignore_patterns('build*', '.git'))
            for folder, headers in plant.items():
                os.makedirs(os.path.join(copy, folder), exist_ok=True)
                for header_name, text in headers.items():
                    with open(os.path.join(copy, folder, header_name), 'w') as f:
                        f.write(text)
            err = io.StringIO()
            result = check(copy, io.StringIO(), err)
            caught = result != 0 and ('two-way' in err.getvalue() or 'cycle' in err.getvalue())
            print(f'{"caught" if caught else "MISSED"}: {name}')
            if not caught:
                failures += 1
    print(f'self-test: {"every planted fault caught" if not failures else f"{failures} missed"}')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
