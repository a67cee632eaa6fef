#!/usr/bin/env python3
"""Word error rate of recognised text against the sentences spoken.

    wer.py SENTENCES HYPOTHESES   (one sentence a line, in the same order)

Words are compared in lower case without punctuation (apostrophes inside
words stay). Prints the total rate and the sentences with errors.
"""
import re
import sys


def words(line):
    return re.findall(r"[a-z0-9]+(?:'[a-z]+)?", line.lower())


def distance(ref, hyp):
    row = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        prev, row[0] = row[0], i
        for j, h in enumerate(hyp, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (r != h))
    return row[len(hyp)]


def main():
    refs = open(sys.argv[1]).read().splitlines()
    hyps = open(sys.argv[2]).read().splitlines()
    hyps += [""] * (len(refs) - len(hyps))
    errors = total = wrong = 0
    for ref, hyp in zip(refs, hyps):
        e = distance(words(ref), words(hyp))
        errors += e
        total += len(words(ref))
        wrong += e > 0
    print(f"word error rate {100.0 * errors / total:.1f} % ({errors} of {total} words; "
          f"{wrong} of {len(refs)} sentences with an error)")


if __name__ == "__main__":
    main()
