#!/usr/bin/python3
"""Changes the prosody of sontra-say's pho text, to try settings before a
voice profile holds them (a filter for table.py's pho:COMMAND systems).

    pho_prosody.py [--stretch S] [--f0-mean HZ --f0-spread HZ] [--from-mean HZ
                   --from-spread HZ] [--pause-edge MS] [--pause-phrase MS]
                   [--final F] < PHO > PHO

--stretch multiplies every duration (pauses too, unless set); the F0 options
map every pitch point linearly from the front end's model (mean 105 Hz,
spread 14 Hz unless --from-* say otherwise) to the new mean and spread, as the
model itself does; --pause-edge sets the pauses that open and close each
sentence, --pause-phrase those inside it; --final multiplies the durations of
the last syllable before each pause (its vowel and what follows it).
"""
import argparse
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--stretch', type=float, default=1.0)
    p.add_argument('--f0-mean', type=float)
    p.add_argument('--f0-spread', type=float)
    p.add_argument('--from-mean', type=float, default=105.0)
    p.add_argument('--from-spread', type=float, default=14.0)
    p.add_argument('--pause-edge', type=int)
    p.add_argument('--pause-phrase', type=int)
    p.add_argument('--final', type=float, default=1.0)
    p.add_argument('--vowels', default='aa ae ah ao aw ax axr ay eh er ey ih iy ow oy uh uw')
    a = p.parse_args()
    vowels = set(a.vowels.split())
    mean = a.f0_mean if a.f0_mean is not None else a.from_mean
    spread = a.f0_spread if a.f0_spread is not None else a.from_spread

    lines = sys.stdin.read().split('\n')
    phones = []  # [line index, fields] of phone lines, per sentence
    sentences = [[]]
    for i, line in enumerate(lines):
        if not line or line[0] == ';':
            continue
        if line[0] == '#':
            sentences.append([])
            continue
        sentences[-1].append(i)
    out = list(lines)
    for sentence in sentences:
        fields = [lines[i].split() for i in sentence]
        durs = [float(f[1]) * a.stretch for f in fields]
        for k, f in enumerate(fields):
            if f[0] in ('pau', '_'):
                edge = k == 0 or k == len(fields) - 1
                value = a.pause_edge if edge else a.pause_phrase
                if value is not None:
                    durs[k] = float(value)
                elif not edge and k + 1 < len(fields):
                    pass
                # the last syllable before a pause inside or at the end
                if k > 0 and a.final != 1.0:
                    j = k - 1
                    while j > 0 and fields[j][0] not in vowels and fields[j][0] not in ('pau', '_'):
                        j -= 1
                    if fields[j][0] in vowels:
                        for m in range(j, k):
                            durs[m] *= a.final
        for k, (i, f) in enumerate(zip(sentence, fields)):
            points = f[2:]
            new = [f[0], str(int(round(durs[k])))]
            for q in range(0, len(points) - 1, 2):
                hz = float(points[q + 1])
                hz = mean + (hz - a.from_mean) * spread / a.from_spread
                new += [points[q], str(int(round(hz)))]
            out[i] = ' '.join(new)
    sys.stdout.write('\n'.join(out))


if __name__ == '__main__':
    main()
