#!/usr/bin/python3
"""Merges the tables of several `morvo_bench --summary=FILE` runs into one.

    bench/merge_summaries.py table1.md table2.md table3.md > merged.md

The machine facts above each table become one list, each figure its range
over the runs. Each row gives the range of its times over the runs, every
run's ratio in run order, and its result: the median of the runs' ratios
(of ours' times for a row in seconds) judged at the row's own target, "met"
or "**MISSED**", with how many runs met it on their own. A figure inside a
check or a note becomes its range over the runs.
"""
import re
import statistics
import sys

NUMBER = re.compile(r'\d+(?:\.\d+)?')
TARGET = re.compile(r'^(<=|>=)\s*(\d+(?:\.\d+)?)\s*(s?)$')


def short(x):
    return '%.0f' % x if x >= 100 else '%.3g' % x


def number(cell):
    try:
        return float(cell.replace(',', ''))
    except ValueError:
        return None


def time_range(cells):
    values = [v for v in (number(c) for c in cells) if v is not None]
    if not values:
        return cells[0] if cells else '-'
    lo, hi = short(min(values)), short(max(values))
    return lo if lo == hi else lo + '–' + hi


def merged_text(texts):
    """One text whose numbers are ranges, where the runs differ only in numbers."""
    texts = [t for t in texts if t]
    if not texts:
        return ''
    shapes = {NUMBER.sub('#', t) for t in texts}
    if len(shapes) != 1:
        return texts[0] + ' (first run)'
    parts = shapes.pop().split('#')
    numbers = [NUMBER.findall(t) for t in texts]
    out = parts[0]
    for i, part in enumerate(parts[1:]):
        values = [n[i] for n in numbers]
        lo, hi = min(values, key=float), max(values, key=float)
        out += (lo if lo == hi else lo + '–' + hi) + part
    return out


def parse_target(text):
    """('<=' or '>=', value, in seconds) of a target cell, or None."""
    found = TARGET.match(text.strip())
    if not found:
        return None
    return found.group(1), float(found.group(2)), found.group(3) == 's'


def meets(target, figure):
    sign, value, _ = target
    return figure <= value if sign == '<=' else figure >= value


def read_table(path):
    """The facts, the rows (each a dict by column name) and the notes of one run."""
    facts, rows, notes = [], [], []
    header = None
    with open(path, encoding='utf-8') as table:
        for line in table:
            line = line.rstrip('\n')
            if line.startswith('- '):
                (notes if header else facts).append(line)
                continue
            if not line.startswith('| '):
                continue
            cells = [c.strip() for c in line.strip().strip('|').split('|')]
            if cells[0] == 'case':
                header = cells
                continue
            if header is None or set(''.join(cells)) <= set('-: '):
                continue
            rows.append(dict(zip(header, cells + [''] * (len(header) - len(cells)))))
    return facts, rows, notes


def judge(runs):
    """The merged result of a row over its runs, and 'met', 'missed' or None."""
    targets = {r.get('target', '-') for r in runs}
    failed = [r['result'] for r in runs if r.get('result', '').startswith('FAILED')]
    if failed:
        return '**' + failed[0] + '**', 'missed'
    parsed = [parse_target(t) for t in targets]
    if None in parsed or not parsed:
        return runs[0].get('result', '-'), None
    if len(parsed) > 1:
        # Each run at its own target (a target that follows the core count).
        per_run = []
        for r in runs:
            t = parse_target(r['target'])
            figure = number(r['ours ms'] if t[2] else r['ratio'])
            if figure is not None:
                per_run.append(meets(t, figure / 1000 if t[2] else figure))
        ok = per_run.count(True) * 2 > len(per_run)
        text = ('met' if ok else '**MISSED**') + ' (each run at its own target: %s; met in %d of %d runs)' % (
            ', '.join(sorted(targets)), per_run.count(True), len(per_run))
        return text, 'met' if ok else 'missed'
    target = parsed[0]
    column = 'ours ms' if target[2] else 'ratio'
    figures = [v for v in (number(r.get(column, '')) for r in runs) if v is not None]
    if not figures:
        return '-', None
    scale = 1000 if target[2] else 1
    ok = meets(target, statistics.median(figures) / scale)
    met_runs = sum(meets(target, f / scale) for f in figures)
    unsettled = sum('unsettled' in r.get('result', '') for r in runs)
    text = ('met' if ok else '**MISSED**') + ' (met in %d of %d runs%s)' % (
        met_runs, len(figures), '; unsettled in %d' % unsettled if unsettled else '')
    return text, 'met' if ok else 'missed'


def main(paths):
    if len(paths) < 2:
        sys.exit(__doc__)
    facts, rows, notes = {}, {}, {}
    for path in paths:
        run_facts, run_rows, run_notes = read_table(path)
        for line in run_facts:
            facts.setdefault(NUMBER.sub('#', line), []).append(line)
        for line in run_notes:
            notes.setdefault(NUMBER.sub('#', line), []).append(line)
        # A case may name the same peer twice (one row per format): rows are
        # matched by case, peer and place among those alike.
        seen = {}
        for row in run_rows:
            key = (row['case'], row.get('peer', ''))
            seen[key] = seen.get(key, 0) + 1
            rows.setdefault(key + (seen[key],), []).append(row)

    if facts:
        print('Machine facts, each figure\'s range over the %d runs (a row\'s "hangs on" names those its ratio '
              'depends on as much as on our code):' % len(paths))
        print()
        for lines in facts.values():
            print(merged_text(lines))
        print()
    print('| case | ours ms | peer | peer ms | ours / peer, each run | target | result | hangs on | checks |')
    print('|---|---:|---|---:|---|---|---|---|---|')
    counts = {'met': 0, 'missed': 0}
    machine = {'met': 0, 'missed': 0}
    for key, runs in rows.items():
        result, verdict = judge(runs)
        hangs = runs[0].get('hangs on', '-') or '-'
        if verdict:
            counts[verdict] += 1
            if hangs != '-':
                machine[verdict] += 1
        print('| %s | %s | %s | %s | %s | %s | %s | %s | %s |' % (
            key[0], time_range([r.get('ours ms', '-') for r in runs]), runs[0].get('peer', '-'),
            time_range([r.get('peer ms', '-') for r in runs]), ', '.join(r.get('ratio', '-') for r in runs),
            runs[0].get('target', '-'), result, hangs, merged_text([r.get('checks', '') for r in runs])))
    print()
    print('Rows with a target, judged on the median of the runs\' ratios at their own target: met %d, MISSED %d '
          '(of these, rows that hang on a machine fact: met %d, MISSED %d).'
          % (counts['met'], counts['missed'], machine['met'], machine['missed']))
    print()
    for lines in notes.values():
        print(merged_text(lines))


if __name__ == '__main__':
    main(sys.argv[1:])
