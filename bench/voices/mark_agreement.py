#!/usr/bin/env python3
"""Agreement of estimated pitch marks with reference marks.

    mark_agreement.py [--rate HZ] [--tolerance MS] REFERENCE_DIR ESTIMATED_DIR

Both folders hold ascii EST pitch-mark files of the same names. Reference
marks count when they were measured, not filled in: a mark whose spacing from
the previous one is a whole number of samples (as in the festvox voices,
whose filled marks lie between samples). Prints the share of those marks
with an estimated mark on a pulse (second column 1) within the tolerance
(default 0.5 ms), and the share of estimated pulse marks near a measured
reference mark. Both figures are also given after removing the constant lag
between the two (the median signed distance within 2 ms): marks taken from
a laryngograph lead or lag the pulses of the speech wave by a fixed time,
which moves every grain alike and does not matter for the voice.
"""
import argparse
import bisect
import os


def read_marks(path):
    marks, header = [], True
    with open(path) as f:
        lines = f.read().splitlines()
    if not lines or not lines[0].startswith("EST_File"):
        header = False
    for line in lines:
        if header:
            header = line.strip() != "EST_Header_End"
            continue
        words = line.split()
        if words:
            marks.append((float(words[0]), int(float(words[1])) if len(words) > 1 else 1))
    return marks


def near(sorted_times, t, tolerance):
    i = bisect.bisect_left(sorted_times, t)
    return any(0 <= j < len(sorted_times) and abs(sorted_times[j] - t) <= tolerance for j in (i - 1, i))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rate", type=float, default=16000)
    ap.add_argument("--tolerance", type=float, default=0.5)
    ap.add_argument("reference")
    ap.add_argument("estimated")
    a = ap.parse_args()
    # Mark files hold times rounded to the microsecond: a distance of exactly
    # the tolerance (8 samples at 16 kHz for 0.5 ms) must not fall outside it.
    tol = a.tolerance / 1000.0 + 1e-6
    pairs = []
    for name in sorted(os.listdir(a.reference)):
        est_path = os.path.join(a.estimated, name)
        if not name.endswith(".pm") or not os.path.exists(est_path):
            continue
        ref = [t for t, _ in read_marks(os.path.join(a.reference, name))]
        real = []
        for i, t in enumerate(ref):
            d = (t - (ref[i - 1] if i else 0.0)) * a.rate
            if abs(d - round(d)) < 0.01:
                real.append(t)
        est = [t for t, v in read_marks(est_path) if v]
        pairs.append((real, est))
    lags = []
    for real, est in pairs:
        for t in real:
            i = bisect.bisect_left(est, t)
            d = [est[j] - t for j in (i - 1, i) if 0 <= j < len(est) and abs(est[j] - t) <= 0.002]
            if d:
                lags.append(min(d, key=abs))
    lags.sort()
    lag = lags[len(lags) // 2] if lags else 0.0
    score(pairs, tol, a.tolerance, 0.0, "as they are")
    score(pairs, tol, a.tolerance, lag, f"lag of {1000 * lag:+.2f} ms removed")


def score(pairs, tol, tolerance_ms, lag, label):
    measured = hit = pulses = matched = 0
    for real, est in pairs:
        est = [t - lag for t in est]
        measured += len(real)
        hit += sum(near(est, t, tol) for t in real)
        if real:
            # Estimated pulses inside the span the reference measured.
            inside = [t for t in est if real[0] - tol <= t <= real[-1] + tol]
            pulses += len(inside)
            matched += sum(near(real, t, tol) for t in inside)
    print(f"{label}: {measured} measured reference marks, {100.0 * hit / max(1, measured):.1f} % "
          f"with an estimated pulse within {tolerance_ms} ms; {pulses} estimated pulses in the measured "
          f"spans, {100.0 * matched / max(1, pulses):.1f} % near a reference mark")


if __name__ == "__main__":
    main()
