#!/usr/bin/env python3
"""A pitch continuum: the same word at five pitch levels, one WAV file each.

    python3 examples/python/pitch_continuum.py VOICE [OUTDIR]
        [--word "m a n o"] [--low 90] [--high 150] [--steps 5]

The word is a list of the voice's phone names; by default "mano" in the
voice's own names: "m a n o" (the demo voice build/dev/demo.db, the Italian
voices) or "m aa n ow" (the English ones). Its second phone, the stressed
vowel of the default word, carries a rise whose peak runs in equal steps from --low to --high Hz;
the word ends falling, and everything else stays the same.
Each step is written as OUTDIR/continuum_N.wav with Python's wave module, and
as OUTDIR/continuum_N.pho, the pho text that gives the same samples with the
sontra program:  sontra VOICE OUTDIR/continuum_N.pho out.wav
"""

import argparse
import sys
import wave
from pathlib import Path

import sontra


# The default word in the phone names of the demo voice and the Italian
# voices, then in those of the English voices.
DEFAULT_WORDS = ["m a n o", "m aa n ow"]


def word_records(phones, silence, peak_hz, base_hz):
    """Phone records of the word between two silences: the second phone (the
    first of a one-phone word) gets the peak, the last one falls."""
    durations = {len(phones) - 1: 160}
    records = [(silence, 150, [(50, base_hz)])]
    peak_index = 1 if len(phones) > 1 else 0
    for i, name in enumerate(phones):
        duration = durations.get(i, 110 if i == peak_index else 80)
        if i == peak_index:
            records.append((name, duration, [(20, base_hz), (60, peak_hz)]))
        elif i == len(phones) - 1:
            records.append((name, duration, [(80, round(base_hz * 0.85, 2))]))
        else:
            records.append((name, duration))
    records.append((silence, 150))
    return records


def pho_text(records):
    lines = []
    for name, duration, *pitch in records:
        # repr: the shortest text that reads back as the same number
        points = "".join(f" {position!r} {hz!r}" for position, hz in (pitch[0] if pitch else []))
        lines.append(f"{name} {duration!r}{points}")
    return "\n".join(lines) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("voice", help="the diphone database")
    parser.add_argument("outdir", nargs="?", default=".", help="where the files go")
    parser.add_argument("--word", help="phone names, blank-separated (default: \"mano\" in the "
                        "voice's names)")
    parser.add_argument("--low", type=float, default=90.0, help="lowest peak in Hz")
    parser.add_argument("--high", type=float, default=150.0, help="highest peak in Hz")
    parser.add_argument("--steps", type=int, default=5, help="number of pitch levels")
    args = parser.parse_args(argv)
    if args.steps < 2:
        parser.error("--steps must be at least 2")

    voice = sontra.Voice(args.voice)
    word = args.word
    if word is None:
        # "mano" in whichever names the voice has
        fitting = [w for w in DEFAULT_WORDS if all(p in voice.phone_names for p in w.split())]
        word = fitting[0] if fitting else DEFAULT_WORDS[0]
    phones = word.split()
    unknown = [p for p in phones if p not in voice.phone_names]
    if unknown:
        parser.error(f"the voice has no phone {' '.join(unknown)}; "
                     f"its phones: {' '.join(voice.phone_names)}")
    outdir = Path(args.outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    base_hz = round(args.low * 0.9, 2)
    for step in range(args.steps):
        peak = round(args.low + (args.high - args.low) * step / (args.steps - 1), 2)
        records = word_records(phones, voice.silence_phone, peak, base_hz)
        samples = voice.synthesize(records)
        name = outdir / f"continuum_{step + 1}"
        with wave.open(str(name.with_suffix(".wav")), "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(voice.sample_rate)
            out.writeframes(samples.astype("<i2").tobytes())
        name.with_suffix(".pho").write_text(pho_text(records))
        print(f"{name.with_suffix('.wav')}: peak {peak:.1f} Hz, "
              f"{len(samples) / voice.sample_rate:.3f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
