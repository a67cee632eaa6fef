#!/usr/bin/env python3
"""Text-to-speech speed of sontra-say against Flite's kal16 voice, and the
streaming latency of sontra-say.

    bench/say/speed.py [--voice DB] [--runs N] [--repeat K]

Speed: the same text (the Harvard sentences K times over, one process each,
text file to WAV file), wall time of whole runs, A and B in turn, median of
N; sontra-say with its default threads and with --jobs 1. Latency: lines
written one at a time to sontra-say's standard input (audio to a pipe): the
time from a line's end to the first bytes of its audio, median and maximum.
Flite (Debian package flite) is used for measuring only.
"""
import argparse
import os
import select
import shutil
import statistics
import subprocess
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def wall(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def latency(say, voice, lines):
    p = subprocess.Popen([say, "--voice", voice, "-o", "-.wav"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    fd = p.stdout.fileno()
    got = 0
    waits = []
    for line in lines:
        p.stdin.write((line + "\n").encode())
        p.stdin.flush()
        start = time.perf_counter()
        before = got
        while got <= before + (44 if before == 0 else 0):
            ready, _, _ = select.select([fd], [], [], 10)
            if not ready:
                break
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            got += len(chunk)
        waits.append(time.perf_counter() - start)
        # Take the rest of the line's audio before the next line.
        deadline = time.perf_counter() + 0.3
        while time.perf_counter() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                chunk = os.read(fd, 1 << 20)
                if not chunk:
                    break
                got += len(chunk)
    p.stdin.close()
    p.stdout.read()
    p.wait()
    return waits


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--voice", default=os.path.join(REPO, "build/dev/voices/kal.db"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    say = os.path.join(REPO, "build/dev/sontra-say")
    sentences = open(os.path.join(REPO, "bench/say/harvard.txt")).read().splitlines()
    if not shutil.which("flite"):
        raise SystemExit("speed: flite is missing (apt-get install flite)")
    with tempfile.TemporaryDirectory() as work:
        text = os.path.join(work, "text.txt")
        with open(text, "w") as f:
            f.write("\n".join(sentences * args.repeat) + "\n")
        out = os.path.join(work, "out.wav")
        commands = {
            "sontra-say": [say, "--voice", args.voice, "-f", text, "-o", out],
            "sontra-say --jobs 1": [say, "--voice", args.voice, "--jobs", "1", "-f", text, "-o", out],
            "flite -voice kal16": ["flite", "-voice", "kal16", "-f", text, "-o", out],
        }
        times = {name: [] for name in commands}
        for name, cmd in commands.items():
            wall(cmd)  # warm-up
        for _ in range(args.runs):
            for name, cmd in commands.items():
                times[name].append(wall(cmd))
        subprocess.run(commands["sontra-say"], check=True)
        seconds = (os.path.getsize(out) - 44) / 2 / 16000
        print(f"text: {len(sentences) * args.repeat} sentences, {seconds:.0f} s of sontra-say speech; "
              f"wall time of whole runs, median of {args.runs} (min-max):")
        flite = statistics.median(times["flite -voice kal16"])
        for name, t in times.items():
            m = statistics.median(t)
            print(f"  {name:22s} {m:7.3f} s ({min(t):.3f}-{max(t):.3f})  "
                  f"{1000 * m / (len(sentences) * args.repeat):6.2f} ms a sentence  "
                  f"{flite / m:5.2f}x Flite's speed")
    waits = latency(say, args.voice, sentences[:20])
    print(f"streaming: line end to its first audio, median {1000 * statistics.median(waits):.1f} ms, "
          f"max {1000 * max(waits):.1f} ms over {len(waits)} lines")


if __name__ == "__main__":
    main()
