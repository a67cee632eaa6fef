#!/usr/bin/python3
"""Pitch following and spectral distance to Festival's rendering.

    compare.py [--sontra PROG] FEST_DIR NAME=SPEC...

FEST_DIR and SPEC as for measure.py (SPEC "festival" or DB[:KIND][:OPTIONS]).
For each variant and sentence: the pitch of the output (autocorrelation,
10 ms steps) against the pho file's pitch targets, as the median distance
in semitones over voiced frames; and the distance of its LPC envelope
(order 16, 32 ms frames, levels removed) to Festival's speech of the same
pho timing, as the median over frames loud in both. Prints per variant the
sentences whose pitch is followed (median within one semitone), the median
pitch distance, the median envelope distance, and the peak and rms level.
Needs numpy (Debian python3-numpy; for measuring only).
"""
import argparse
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 16000


def read_wav(path):
    with wave.open(path) as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(np.float64)


def render(spec, fest, n, sontra, tmp):
    if spec == 'festival':
        return read_wav(os.path.join(fest, '%d.festival.wav' % n))
    parts = spec.split(':')
    kind = parts[1] if len(parts) > 1 and parts[1] else 'plain'
    options = parts[2].split(',') if len(parts) > 2 and parts[2] else []
    out = os.path.join(tmp, 'o.wav')
    subprocess.run([sontra] + options + [parts[0], os.path.join(fest, '%d.%s.pho' % (n, kind)), out],
                   check=True, capture_output=True)
    return read_wav(out)


def targets(pho):
    """(time in s, Hz) of every pitch point of a pho file."""
    points, start = [], 0.0
    for line in open(pho):
        w = line.split()
        if not w or line.startswith(';'):
            continue
        dur = float(w[1]) / 1000.0
        for i in range(2, len(w) - 1, 2):
            points.append((start + dur * float(w[i]) / 100.0, float(w[i + 1])))
        start += dur
    return points


def pitch_track(x):
    frame, hop = 640, 160
    lags = np.arange(RATE // 250, RATE // 55)
    times, f0 = [], []
    for s in range(0, len(x) - frame - lags[-1], hop):
        a = x[s:s + frame]
        if np.sqrt(np.mean(a * a)) < 300:
            continue
        best, best_lag = 0.0, 0
        for lag in lags:
            b = x[s + lag:s + lag + frame]
            r = np.dot(a - a.mean(), b - b.mean()) / (np.std(a) * np.std(b) * frame + 1e-9)
            if r > best:
                best, best_lag = r, lag
        if best > 0.7:
            times.append((s + frame / 2) / RATE)
            f0.append(RATE / best_lag)
    return np.array(times), np.array(f0)


def envelope(frame, order=16, bins=128):
    w = frame * np.hanning(len(frame))
    r = np.array([np.dot(w[:len(w) - k], w[k:]) for k in range(order + 1)])
    r[0] = r[0] * (1 + 1e-9) + 1e-9
    a = np.zeros(order + 1)
    a[0] = 1.0
    err = r[0]
    for i in range(1, order + 1):
        k = -(r[i] + np.dot(a[1:i], r[i - 1:0:-1])) / err
        a[1:i] = a[1:i] + k * a[i - 1:0:-1]
        a[i] = k
        err *= 1 - k * k
    spectrum = np.abs(np.fft.rfft(a, 2 * bins))[:bins]
    db = -20 * np.log10(spectrum + 1e-12)
    return db - db.mean()


def envelope_distance(x, ref):
    frame, hop = 512, 160
    n = min(len(x), len(ref)) - frame
    out = []
    for s in range(0, n, hop):
        a, b = x[s:s + frame], ref[s:s + frame]
        if np.sqrt(np.mean(a * a)) < 500 or np.sqrt(np.mean(b * b)) < 500:
            continue
        out.append(np.sqrt(np.mean((envelope(a) - envelope(b)) ** 2)))
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--sontra', default='build/dev/sontra')
    p.add_argument('fest')
    p.add_argument('variants', nargs='+')
    a = p.parse_args()
    sentences = sorted(int(f.split('.')[0]) for f in os.listdir(a.fest) if f.endswith('.txt'))
    for item in a.variants:
        name, spec = item.split('=', 1)
        followed, pitch_medians, distances, peak, energy, count = 0, [], [], 0, 0.0, 0
        with tempfile.TemporaryDirectory() as tmp:
            for n in sentences:
                x = render(spec, a.fest, n, os.path.abspath(a.sontra), tmp)
                ref = read_wav(os.path.join(a.fest, '%d.festival.wav' % n))
                peak = max(peak, int(np.max(np.abs(x))))
                energy += float(np.sum(x * x))
                count += len(x)
                pts = targets(os.path.join(a.fest, '%d.plain.pho' % n))
                t, f0 = pitch_track(x)
                if len(t) and pts:
                    want = np.interp(t, [q[0] for q in pts], [q[1] for q in pts])
                    med = float(np.median(np.abs(12 * np.log2(f0 / want))))
                    pitch_medians.append(med)
                    followed += med < 1.0
                if spec != 'festival':
                    distances += envelope_distance(x, ref)
        rms = np.sqrt(energy / max(count, 1))
        print('%-16s pitch followed %2d/%d (median %.2f st)  envelope to Festival %s  '
              'peak %5d  rms %.0f (%.1f dB)' %
              (name, followed, len(sentences), float(np.median(pitch_medians)),
               '%.2f dB' % float(np.median(distances)) if distances else '   -   ',
               peak, rms, 20 * np.log10(rms / 32768)))
        sys.stdout.flush()


if __name__ == '__main__':
    main()
