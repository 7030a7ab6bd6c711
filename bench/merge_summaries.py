#!/usr/bin/python3
"""Merges the tables of several `morvo_bench --summary=FILE` runs into one.

    bench/merge_summaries.py table1.md table2.md table3.md > merged.md

Each row gives the range of its times over the runs, every run's ratio in
run order, and against its target "met in k of n" or "MISSED in k of n"; a
figure inside a check or a note becomes its range over the runs.
"""
import re
import sys

NUMBER = re.compile(r'\d+(?:\.\d+)?')


def short(x):
    return '%.0f' % x if x >= 100 else '%.3g' % x


def time_range(cells):
    values = []
    for cell in cells:
        try:
            values.append(float(cell.replace(',', '')))
        except ValueError:
            pass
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


def main(paths):
    if len(paths) < 2:
        sys.exit(__doc__)
    rows, notes = {}, {}
    for path in paths:
        # A case may name the same peer twice (one row per format): rows are
        # matched by case, peer and place among those alike.
        seen = {}
        with open(path, encoding='utf-8') as table:
            for line in table:
                line = line.rstrip('\n')
                if line.startswith('- '):
                    notes.setdefault(NUMBER.sub('#', line), []).append(line)
                    continue
                if not line.startswith('| '):
                    continue
                cells = [c.strip() for c in line.strip('|').split('|')]
                if cells[0] == 'case' or len(cells) < 7:
                    continue
                key = (cells[0], cells[2])
                seen[key] = seen.get(key, 0) + 1
                rows.setdefault(key + (seen[key],), []).append(cells)

    print('| case | ours ms | peer | peer ms | ours / peer, each run | target | result | checks |')
    print('|---|---:|---|---:|---|---|---|---|')
    met_everywhere = missed_somewhere = 0
    for key, runs in rows.items():
        results = [r[6] for r in runs]
        met, missed = results.count('met'), results.count('MISSED')
        if met + missed == 0:
            result = results[0]
        elif missed == 0:
            result = 'met in %d of %d' % (met, len(runs))
            met_everywhere += 1
        else:
            result = '**MISSED in %d of %d**' % (missed, len(runs))
            missed_somewhere += 1
        print('| %s | %s | %s | %s | %s | %s | %s | %s |' % (
            key[0], time_range([r[1] for r in runs]), runs[0][2], time_range([r[3] for r in runs]),
            ', '.join(r[4] for r in runs), runs[0][5], result,
            merged_text([r[7] for r in runs if len(r) > 7])))
    print()
    print('Rows with a target met in every run: %d; missed in at least one run: %d.'
          % (met_everywhere, missed_somewhere))
    print()
    for lines in notes.values():
        print(merged_text(lines))


if __name__ == '__main__':
    main(sys.argv[1:])
