#!/usr/bin/python3
"""Joins the copies of table.py runs kept in several folders (--keep), for
example copies 0-3 of one run and 4-7 (--first-copy 4) of another, into one
table: word error rate over all the copies and its standard error across them.

    bench/say/merge.py --keep DIR [--keep DIR]... [--system NAME]... SENTENCES...

SENTENCES: the files in the order the runs were given them (":N" as in
table.py). NAME: the systems' names in the runs (default: every system found
in the first folder). A system missing from a folder is skipped there.
"""
import argparse
import glob
import math
import os
import re

from table import read_sentences
from wer import distance, words


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--keep', action='append', required=True)
    parser.add_argument('--system', action='append', default=[])
    parser.add_argument('sentences', nargs='+')
    a = parser.parse_args()
    systems = a.system or sorted({os.path.basename(p).split('-', 1)[1]
                                  for p in glob.glob(os.path.join(a.keep[0], '0-*'))})
    table = {}
    for f, arg in enumerate(a.sentences):
        refs = [words(s) for s in read_sentences(arg)]
        total = sum(len(r) for r in refs)
        for name in systems:
            rates = []
            for keep in a.keep:
                path = os.path.join(keep, '%d-%s' % (f, re.sub(r'[^A-Za-z0-9.+-]', '_', name)),
                                    'recognised.txt')
                if not os.path.exists(path):
                    continue
                lines = open(path).read().split('\n')
                for c in range(len(lines) // len(refs)):
                    part = lines[c * len(refs):(c + 1) * len(refs)]
                    rates.append(100.0 * sum(distance(r, words(h)) for r, h in zip(refs, part)) / total)
            if not rates:
                continue
            mean = sum(rates) / len(rates)
            spread = math.sqrt(sum((r - mean) ** 2 for r in rates) / max(1, len(rates) - 1))
            table[(name, f)] = '%.2f %% (± %.2f) [%d]' % (mean, spread / math.sqrt(len(rates)),
                                                         len(rates))
    print('| system | ' + ' | '.join(os.path.basename(s) for s in a.sentences) + ' |')
    print('|---|' + '---|' * len(a.sentences))
    for name in systems:
        print('| %s | %s |' % (name, ' | '.join(table.get((name, f), '-')
                                              for f in range(len(a.sentences)))))


if __name__ == '__main__':
    main()
