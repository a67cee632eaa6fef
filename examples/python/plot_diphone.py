#!/usr/bin/env python3
"""Plots one diphone of a voice: its waveform at the voice's own pitch, its
periods (voiced ones shaded) and pitch marks, and the phone boundary.

    python3 examples/python/plot_diphone.py VOICE LEFT-RIGHT OUT.png

Needs matplotlib (Debian: python3-matplotlib); draws without a display.
"""

import argparse
import sys

import matplotlib

matplotlib.use("Agg")  # a file, never a window
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import sontra  # noqa: E402


def plot(voice, left, right, out):
    d = voice.diphone(left, right)
    p = d.period_length
    t = np.arange(len(d.rendered)) * 1000.0 / d.sample_rate  # ms
    ms = 1000.0 / d.sample_rate
    fig, (wave_ax, frame_ax) = plt.subplots(2, 1, figsize=(10, 6), constrained_layout=True)
    wave_ax.plot(t, d.rendered, linewidth=0.6, color="black")
    for j, voiced in enumerate(d.voiced):
        # Period j's pulse is at marks[j]; the period is the P samples before it.
        start = d.marks[j] - p
        wave_ax.axvspan(start * ms, d.marks[j] * ms, color="tab:orange" if voiced else "tab:blue",
                        alpha=0.15, linewidth=0)
        wave_ax.axvline(d.marks[j] * ms, color="tab:red", linewidth=0.5)
    wave_ax.axvline(d.boundary * ms, color="tab:green", linewidth=2, label="phone boundary")
    wave_ax.set_title(f"{d.left}-{d.right}: {len(d.types)} periods of {p} samples, "
                      f"{int(d.voiced.sum())} voiced (orange), marks in red")
    wave_ax.set_xlabel("ms at the voice's own pitch")
    wave_ax.legend(loc="upper right")
    frame_ax.imshow(d.frames.T, aspect="auto", cmap="coolwarm", origin="lower",
                    vmin=-np.abs(d.frames).max(initial=1), vmax=np.abs(d.frames).max(initial=1))
    frame_ax.set_title("stored frames (one column each)")
    frame_ax.set_xlabel("frame")
    frame_ax.set_ylabel("sample")
    fig.savefig(out, dpi=100)
    plt.close(fig)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("voice")
    ap.add_argument("diphone", help="LEFT-RIGHT")
    ap.add_argument("out")
    a = ap.parse_args()
    if "-" not in a.diphone[1:-1]:
        ap.error("the diphone is LEFT-RIGHT")
    dash = a.diphone.index("-", 1)
    try:
        plot(sontra.Voice(a.voice), a.diphone[:dash], a.diphone[dash + 1:], a.out)
    except sontra.Error as e:
        print(f"plot_diphone: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
