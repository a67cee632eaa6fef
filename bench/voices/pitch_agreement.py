#!/usr/bin/python3
"""Whether two voices follow the same pitch on the same pho files.

    pitch_agreement.py [--build DIR] [--sentences FILE] DB_A DB_B

Speaks every kal example pho file (examples/kal_*.pho) and the pho text
sontra-say makes with DB_A for each sentence of FILE (default
bench/voices/sentences.txt) through sontra with both voices, tracks the
pitch of both outputs (compare.py's tracker: autocorrelation, 10 ms steps)
and prints per utterance: the median distance in semitones of each output's
pitch to the pho file's pitch targets, the median distance between the two
outputs' pitch over the frames voiced in both, and the share of DB_A's
voiced frames that DB_B voices too. An utterance's pitch counts as followed
when its median distance to the targets is under one semitone, and the two
agree when their median distance is under one semitone. Needs numpy (for
measuring only).
"""
import argparse
import glob
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import pitch_track, read_wav, targets  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def track(sontra, db, pho, out):
    subprocess.run([sontra, db, pho, out], check=True, capture_output=True)
    return pitch_track(read_wav(out))


def pitch_points(pho, tmp):
    """compare.targets over the phone lines only (a pho text may hold flush marks)."""
    clean = os.path.join(tmp, 'phones.pho')
    with open(pho) as f, open(clean, 'w') as out:
        out.writelines(line for line in f if len(line.split()) >= 2 or line.startswith(';'))
    return targets(clean)


def to_targets(t, f0, points):
    if not len(t) or not points:
        return float('nan')
    want = np.interp(t, [q[0] for q in points], [q[1] for q in points])
    return float(np.median(np.abs(12 * np.log2(f0 / want))))


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--build', default=os.path.join(REPO, 'build/dev'))
    p.add_argument('--sentences', default=os.path.join(REPO, 'bench/voices/sentences.txt'))
    p.add_argument('a')
    p.add_argument('b')
    a = p.parse_args()
    sontra, say = os.path.join(a.build, 'sontra'), os.path.join(a.build, 'sontra-say')
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        phos = [(os.path.basename(f), f) for f in sorted(glob.glob(os.path.join(REPO, 'examples/kal_*.pho')))]
        for n, line in enumerate(open(a.sentences).read().splitlines(), 1):
            if not line.strip():
                continue
            pho = os.path.join(tmp, '%d.pho' % n)
            text = subprocess.run([say, '--voice', a.a, '--pho', line], check=True, capture_output=True,
                                  text=True).stdout
            with open(pho, 'w') as f:
                f.write(text)
            phos.append(('sentence %d' % n, pho))
        for name, pho in phos:
            points = pitch_points(pho, tmp)
            ta, fa = track(sontra, a.a, pho, os.path.join(tmp, 'a.wav'))
            tb, fb = track(sontra, a.b, pho, os.path.join(tmp, 'b.wav'))
            common = np.intersect1d(np.round(ta, 4), np.round(tb, 4))
            ia = np.isin(np.round(ta, 4), common)
            ib = np.isin(np.round(tb, 4), common)
            between = float(np.median(np.abs(12 * np.log2(fb[ib] / fa[ia])))) if len(common) else float('nan')
            shared = len(common) / max(1, len(ta))
            rows.append((name, to_targets(ta, fa, points), to_targets(tb, fb, points), between, shared))
            print('%-26s to targets A %5.2f st  B %5.2f st   A-B %5.2f st  on %3.0f %% of A\'s voiced frames'
                  % (name, rows[-1][1], rows[-1][2], between, 100 * shared), flush=True)
    n = len(rows)
    fa = sum(r[1] < 1.0 for r in rows)
    fb = sum(r[2] < 1.0 for r in rows)
    agree = sum(r[3] < 1.0 for r in rows)
    print('pitch followed: A %d/%d, B %d/%d; A and B within a semitone of each other on %d/%d '
          '(median A-B %.2f st, worst %.2f st; B voices %.0f %% of A\'s voiced frames)'
          % (fa, n, fb, n, agree, n, float(np.nanmedian([r[3] for r in rows])),
             float(np.nanmax([r[3] for r in rows])), 100 * float(np.mean([r[4] for r in rows]))))


if __name__ == '__main__':
    main()
