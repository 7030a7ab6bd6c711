#!/usr/bin/env python3
"""Prints the include edges between the folders of src/ and fails on a pair
that runs both ways (A includes B and B includes A), or on folders that
include each other round a longer cycle (A -> B -> C -> A), which would mean
the folders are one unit in fact.

    scripts/include_edges.py [--build BUILD] [ROOT]

ROOT defaults to the src/ of this checkout, BUILD to its build/asan. Each
include is resolved as the compiler finds it: with the include folders the
build's compile_commands.json gives the including file's target, in the
compiler's order (a quoted include beside the including file first, then
-iquote, -I and -isystem folders; an angled one from -I on), so a path such
as "../other/x.h" that the compiler reaches through another folder on the
include path is the edge it really is. A header uses the include folders of
the target whose sources share its folder. What resolves outside ROOT (Qt,
the system, the libraries, generated headers) is not an edge. A database
that compiles no file of ROOT (empty, or another checkout's) fails the
check, saying so: every include would go unresolved and nothing be checked.
So does one that leaves out some of ROOT's source files (a build of part of
the tree, or configured before they were added), saying how many and which:
their includes would be resolved with the wrong folders, or not at all.

    scripts/include_edges.py --self-test [--build BUILD] [ROOT]

plants each kind of two-way pair and a three-folder cycle in scratch copies
of ROOT, and gives it databases that cover no file of ROOT (empty, another
checkout's, not one at all) or one file of it only, and fails unless the
check fails on every one of them.
"""
import io
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"\n]+)"|<([^>\n]+)>)', re.MULTILINE)
SOURCE_SUFFIXES = ('.c', '.cc', '.cpp', '.cxx', '.h', '.hh', '.hpp', '.hxx', '.inl', '.ipp', '.tpp')
# The files a build compiles itself; the others are included.
COMPILED_SUFFIXES = ('.c', '.cc', '.cpp', '.cxx')


class DatabaseError(Exception):
    """The build's compile_commands.json cannot say how ROOT is compiled."""


class IncludePaths:
    """The include folders of each source file and each folder of ROOT, as
    (quoted, angled) lists of absolute folders in the compiler's order."""

    def __init__(self, by_file, by_folder):
        self.by_file = by_file          # path below ROOT -> (quoted, angled)
        self.by_folder = by_folder      # folder below ROOT -> (quoted, angled)

    @staticmethod
    def from_build(build, root):
        database = os.path.join(build, 'compile_commands.json')
        try:
            with open(database, encoding='utf-8') as f:
                entries = json.load(f)
        except OSError as error:
            raise DatabaseError(f'cannot read {database} ({error.strerror}); '
                                'configure the build first or name it with --build') from None
        except ValueError as error:
            raise DatabaseError(f'{database} is no compilation database ({error})') from None
        if not isinstance(entries, list):
            raise DatabaseError(f'{database} is no compilation database (not a list of entries)')
        by_file, by_folder = {}, defaultdict(lambda: ([], []))
        others = []
        for entry in entries:
            try:
                directory = entry['directory']
                path = os.path.normpath(os.path.join(directory, entry['file']))
                args = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
            except (KeyError, TypeError, ValueError):
                raise DatabaseError(f'{database} holds an entry without directory, file and '
                                    f'command: {str(entry)[:200]}') from None
            rel = os.path.relpath(path, root)
            if rel.startswith('..') or not os.path.isfile(path):
                # Generated files of the build itself say nothing of whose it is.
                if os.path.relpath(path, build).startswith('..'):
                    others.append(path)
                continue
            lists = include_lists(args, directory)
            by_file[rel] = lists
            # A folder of two targets: its headers may be reached with either's folders.
            quoted, angled = by_folder[os.path.dirname(rel)]
            quoted.extend(d for d in lists[0] if d not in quoted)
            angled.extend(d for d in lists[1] if d not in angled)
        # Without one, every include would go unresolved and the check pass on nothing.
        if not by_file:
            if not entries:
                why = 'holds no entries'
            else:
                example = f' such as {others[0]}' if others else ''
                why = (f'compiles no file below {root} (its {len(entries)} entries compile files'
                       f'{example}: the database of another checkout, or of this one before it moved)')
            raise DatabaseError(f'{database} {why}; configure the build of this checkout '
                                'and name it with --build')
        compiled = [path for path in sources(root) if path.endswith(COMPILED_SUFFIXES)]
        missing = [path for path in compiled if path not in by_file]
        if missing:
            shown = ', '.join(missing[:5]) + (f' and {len(missing) - 5} more' if len(missing) > 5 else '')
            raise DatabaseError(f'{database} compiles {len(compiled) - len(missing)} of the {len(compiled)} '
                                f'source files below {root}: {len(missing)} are missing ({shown}); '
                                'configure the build of the whole tree again and name it with --build')
        return IncludePaths(by_file, dict(by_folder))

    def of(self, path):
        if path in self.by_file:
            return self.by_file[path]
        folder = os.path.dirname(path)
        while folder not in self.by_folder and folder:
            folder = os.path.dirname(folder)
        return self.by_folder.get(folder, ([], []))

    def moved(self, old_root, new_root):
        """The same paths for a copy of ROOT at new_root."""
        def move(d):
            rel = os.path.relpath(d, old_root)
            return d if rel.startswith('..') else os.path.normpath(os.path.join(new_root, rel))

        def move_lists(lists):
            return [move(d) for d in lists[0]], [move(d) for d in lists[1]]
        return IncludePaths({k: move_lists(v) for k, v in self.by_file.items()},
                            {k: move_lists(v) for k, v in self.by_folder.items()})


def include_lists(args, directory):
    found = {'-iquote': [], '-I': [], '-isystem': [], '-idirafter': []}
    i = 0
    while i < len(args):
        for option in found:
            if args[i].startswith(option):
                value = args[i][len(option):]
                if not value and i + 1 < len(args):
                    i += 1
                    value = args[i]
                found[option].append(os.path.normpath(os.path.join(directory, value)))
                break
        i += 1
    searched = found['-I'] + found['-isystem'] + found['-idirafter']
    return found['-iquote'] + searched, searched


def sources(root):
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root)


def resolve(root, path, included, quoted, paths):
    """The file below ROOT the compiler takes for this include, or None."""
    folders = paths.of(path)[0 if quoted else 1]
    if quoted:
        folders = [os.path.join(root, os.path.dirname(path))] + folders
    for folder in folders:
        candidate = os.path.normpath(os.path.join(folder, included))
        if os.path.isfile(candidate):
            rel = os.path.relpath(candidate, root)
            return None if rel.startswith('..') else rel
    return None


def main():
    args = sys.argv[1:]
    self_testing = args[:1] == ['--self-test']
    if self_testing:
        args = args[1:]
    build = None
    if args[:1] == ['--build'] and len(args) > 1:
        build, args = args[1], args[2:]
    root = os.path.abspath(args[0] if args else default_root())
    if build is None:
        build = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'build', 'asan')
    try:
        paths = IncludePaths.from_build(os.path.abspath(build), root)
    except DatabaseError as error:
        print(f'include_edges: {error}', file=sys.stderr)
        return 2
    if self_testing:
        return self_test(root, paths, os.path.abspath(build))
    return check(root, paths)


def default_root():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src')


def check(root, paths, out=sys.stdout, err=sys.stderr):
    edges = defaultdict(set)   # (from folder, to folder) -> including files
    for path in sources(root):
        with open(os.path.join(root, path), encoding='utf-8', errors='replace') as f:
            text = f.read()
        here = os.path.dirname(path)
        for in_quotes, in_angles in INCLUDE.findall(text):
            target = resolve(root, path, in_quotes or in_angles, bool(in_quotes), paths)
            if target is None:
                continue
            there = os.path.dirname(target)
            if there != here:
                edges[(here or '.', there or '.')].add(path)

    for (a, b), by in sorted(edges.items()):
        print(f'{a} -> {b}  ({len(by)} file{"s" if len(by) != 1 else ""})', file=out)
    failed = False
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


def header(*includes):
    return '#pragma once\n' + ''.join(f'#include {i}\n' for i in includes)


def planted_cases(root, paths, tree_edges):
    """Folder -> {header: its text}; each must make the check fail. A new
    folder is a target with its own folder, every planted folder and ROOT
    on its include path."""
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
        'two-way through a .hh header': {
            'zz_one': {'zz_one.hh': header('"zz_two.h"')},
            'zz_two': {'zz_two.h': header('"zz_one.hh"')}},
        'three-folder cycle, both spellings': {
            'zz_one': {'zz_one.h': header('<zz_two.h>')},
            'zz_two': {'zz_two.h': header('"zz_three.h"')},
            'zz_three': {'zz_three.h': header('<zz_one.h>')}},
        # Template definitions kept apart from their header are includes too.
        'two-way through an .ipp file': {
            'zz_one': {'zz_one.h': header('"zz_one.ipp"'), 'zz_one.ipp': '#include "zz_two.h"\n'},
            'zz_two': {'zz_two.h': header('"zz_one.h"')}},
        'three-folder cycle through an .ipp file': {
            'zz_one': {'zz_one.ipp': '#include <zz_two.h>\n'},
            'zz_two': {'zz_two.h': header('"zz_three.h"')},
            'zz_three': {'zz_three.h': header('"zz_one.ipp"')}},
    }
    # A real edge of the tree (a -> b) answered back from b by a relative
    # path that the compiler reaches only through another folder on b's
    # include path, as "../formelements/x.h" from viewer/window would be.
    for a, b in tree_edges:
        back = relative_through_another_folder(root, paths, b, a)
        if back:
            cases[f'two-way on the tree: {b} answers {a} with "{back}"'] = {
                b: {'zz_back.h': header(f'"{back}"')}}
            break
    return cases


def relative_through_another_folder(root, paths, b, a):
    """A spelling of a header of folder a, written in folder b, that does
    not resolve beside b but does through one of b's include folders."""
    names = sorted(n for n in os.listdir(os.path.join(root, a)) if n.endswith('.h'))
    if not names:
        return None
    wanted = os.path.join(a, names[0])
    beside = os.path.join(root, b)
    for folder in paths.of(os.path.join(b, 'zz_back.h'))[0]:
        if folder == beside or os.path.relpath(folder, root).startswith('..'):
            continue
        spelling = os.path.relpath(os.path.join(root, wanted), folder)
        if not spelling.startswith('..') or os.path.isfile(os.path.join(beside, spelling)):
            continue
        if resolve(root, os.path.join(b, 'zz_back.h'), spelling, True, paths) == wanted:
            return spelling
    return None


def database_cases(root, build, scratch):
    """Name -> (build folder, ROOT, what the failure must say): each a
    database that says nothing of how ROOT is compiled."""
    def database(name, text):
        folder = os.path.join(scratch, name)
        os.makedirs(folder)
        with open(os.path.join(folder, 'compile_commands.json'), 'w') as f:
            f.write(text)
        return folder
    moved = os.path.join(scratch, 'moved', 'src')
    shutil.copytree(root, moved, ignore=shutil.ignore_patterns('build*', '.git'))
    # The build's own database with the entry of one file of ROOT alone.
    with open(os.path.join(build, 'compile_commands.json'), encoding='utf-8') as f:
        entries = json.load(f)
    one = [entry for entry in entries
           if not os.path.relpath(os.path.normpath(os.path.join(entry['directory'], entry['file'])),
                                  root).startswith('..')][:1]
    return {
        'a database of one file of the tree': (database('one-file', json.dumps(one)), root, 'are missing'),
        'an empty database': (database('empty', '[]'), root, 'holds no entries'),
        # The build's own database, read for a checkout elsewhere: the
        # database of another clone as far as that one is concerned.
        'the database of another checkout': (build, moved, 'compiles no file below'),
        'a file that is no database': (database('garbage', '{"directory": '), root,
                                       'is no compilation database'),
    }


def self_test(root, paths, build):
    quiet = io.StringIO()
    if check(root, paths, quiet, quiet) != 0:
        print('self-test: the tree itself fails the check', file=sys.stderr)
        return 1
    tree_edges = []
    for line in quiet.getvalue().splitlines():
        a, _, b = line.partition('  (')[0].partition(' -> ')
        if a != '.' and b != '.':
            tree_edges.append((a, b))
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for name, (database, checked, says) in database_cases(root, build, scratch).items():
            run = subprocess.run([sys.executable, os.path.abspath(__file__), '--build', database, checked],
                                 capture_output=True, text=True)
            caught = run.returncode != 0 and says in run.stderr
            print(f'{"caught" if caught else "MISSED"}: {name}' + ('' if caught else f' ({run.stderr.strip()})'))
            if not caught:
                failures += 1
    cases = planted_cases(root, paths, tree_edges)
    if not any(name.startswith('two-way on the tree') for name in cases):
        print('MISSED: no edge of the tree could be answered by a relative path')
        failures += 1
    for name, plant in cases.items():
        with tempfile.TemporaryDirectory() as scratch:
            copy = os.path.join(scratch, 'src')
            shutil.copytree(root, copy, ignore=shutil.ignore_patterns('build*', '.git'))
            moved = paths.moved(root, copy)
            planted = [os.path.join(copy, folder) for folder in plant
                       if folder not in moved.by_folder]
            for folder, headers in plant.items():
                os.makedirs(os.path.join(copy, folder), exist_ok=True)
                if folder not in moved.by_folder:
                    moved.by_folder[folder] = (planted + [copy], planted + [copy])
                for header_name, text in headers.items():
                    with open(os.path.join(copy, folder, header_name), 'w') as f:
                        f.write(text)
            err = io.StringIO()
            result = check(copy, moved, io.StringIO(), err)
            caught = result != 0 and ('two-way' in err.getvalue() or 'cycle' in err.getvalue())
            print(f'{"caught" if caught else "MISSED"}: {name}')
            if not caught:
                failures += 1
    print(f'self-test: {"every planted fault caught" if not failures else f"{failures} missed"}')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
