#!/usr/bin/env python3
"""Speed of the English text front end and of text to WAV, against Flite's kal16
voice, with an earlier build of sontra-say beside it if given.

    bench/say/frontend.py [--voice DB] [--rounds N] [--baseline SAY] [--work DIR]
                          [--fresh] [--text 400|4000] [--no-callgrind] [--no-flite]

The texts and outputs go to --work, by default a new folder in the memory
file system (/dev/shm) where there is one: every program's output replaces
the last one's there, and on a disk that replacement waits for the disk
(a discard of the old file's blocks took 10 to 75 ms here), which would
measure the disk rather than the programs. With --fresh the last output is
removed before each run (not timed), so that every run writes a new file and
none pays for freeing the one before.

Texts: the Harvard sentences of bench/say/harvard.txt over and over to 400
sentences, and 4,000 distinct sentences written by bench/say/corpus.py
(--distinct: no sentence twice, so nothing gains from repeats).

- Text to WAV, a text file to a WAV file, one process a run: sontra-say with
  --jobs 1 and with its default threads, flite -voice kal16, and the baseline
  build the same two ways; the commands run in turn, round after round (N
  rounds, default 11), so that a busy machine slows them alike. Wall and CPU
  time: median and range; the speed ratio to Flite is Flite's median wall time
  over the program's.
- The file system's own share: the time to write as many bytes as the WAV
  into a new file of the folder (256 KB a write) and to rename a new file
  over an old one of that size (which frees the old one's storage), median
  of 11 each; no program can write its output in less.
- Front end instructions a sentence (valgrind's callgrind): sontra-say --pho
  --jobs 1 over the text less the same over one sentence, over the number of
  sentences (the pho text is all the front end: no synthesis).
- Start-up: one short sentence to a WAV file, wall and CPU time (median of
  31 runs) and callgrind's instruction count of the whole run.
- Writes: the write system calls of a 400-sentence run into a regular file
  (strace), where sontra-say flushes only at the end.

Flite (Debian package flite), valgrind and strace are used for measuring only.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))


def run_timed(cmd, fresh=None):
    """Wall and CPU seconds of one run of cmd (its children included); the
    file fresh, when given, removed first."""
    if fresh and os.path.exists(fresh):
        os.unlink(fresh)
    start = time.perf_counter()
    with subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) as p:
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
    wall = time.perf_counter() - start
    if p.returncode != 0:
        raise SystemExit(f"failed ({p.returncode}): {' '.join(cmd)}")
    return wall, usage.ru_utime + usage.ru_stime


def rounds(commands, n, fresh=None):
    times = {name: [] for name in commands}
    for cmd in commands.values():
        run_timed(cmd, fresh)  # warm-up
    for _ in range(n):
        for name, cmd in commands.items():
            times[name].append(run_timed(cmd, fresh))
    return times


def file_system_share(work, size, n=11):
    """Median seconds to write size bytes into a new file of work in 256 KB
    writes, and to rename a new file of that size over an old one."""
    chunk = b"\x01" * (256 * 1024)
    old, new = os.path.join(work, "fs-old"), os.path.join(work, "fs-new")

    def write(path):
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        left = size
        while left > 0:
            left -= os.write(fd, chunk[:min(left, len(chunk))])
        os.close(fd)

    writing, replacing = [], []
    for _ in range(n):
        for path in (old, new):
            if os.path.exists(path):
                os.unlink(path)
        start = time.perf_counter()
        write(old)
        writing.append(time.perf_counter() - start)
        write(new)
        start = time.perf_counter()
        os.replace(new, old)
        replacing.append(time.perf_counter() - start)
    os.unlink(old)
    return statistics.median(writing), statistics.median(replacing)


def spread(values):
    return f"{statistics.median(values):.3f} ({min(values):.3f}-{max(values):.3f})"


def callgrind_instructions(cmd):
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "cg.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + cmd,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])
    raise SystemExit("callgrind gave no total")


def write_calls(cmd):
    with tempfile.TemporaryDirectory() as work:
        log = os.path.join(work, "strace.log")
        subprocess.run(["strace", "-f", "-c", "-e", "trace=write", "-o", log] + cmd,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for line in open(log):
            fields = line.split()
            if fields and fields[-1] == "write":
                return int(fields[3])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--voice", default=os.path.join(REPO, "build/dev/voices/kal.db"))
    ap.add_argument("--say", default=os.path.join(REPO, "build/dev/sontra-say"))
    ap.add_argument("--baseline", help="another build's sontra-say, measured beside this one")
    ap.add_argument("--rounds", type=int, default=11)
    ap.add_argument("--work", help="folder for the texts and outputs, kept (default: a temporary one, removed)")
    ap.add_argument("--fresh", action="store_true", help="remove the last output before each run")
    ap.add_argument("--text", choices=["400", "4000"], help="time text to WAV on this text only")
    ap.add_argument("--no-callgrind", action="store_true")
    ap.add_argument("--no-flite", action="store_true")
    args = ap.parse_args()
    builds = {"sontra-say": args.say}
    if args.baseline:
        builds["baseline"] = args.baseline
    use_flite = not args.no_flite and shutil.which("flite")
    if not args.no_flite and not use_flite:
        print("flite is missing (apt-get install flite): measured without it", file=sys.stderr)

    if args.work:
        os.makedirs(args.work, exist_ok=True)
        measure(args, builds, use_flite, args.work)
        return
    memory = "/dev/shm"
    in_memory = os.path.isdir(memory) and os.access(memory, os.W_OK)
    work = tempfile.mkdtemp(prefix="sontra-frontend-bench-", dir=memory if in_memory else None)
    try:
        measure(args, builds, use_flite, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)  # the outputs would hold the memory


def measure(args, builds, use_flite, work):
    harvard = open(os.path.join(HERE, "harvard.txt")).read().splitlines()
    texts = {"400": os.path.join(work, "s400.txt"), "4000": os.path.join(work, "d4000.txt")}
    with open(texts["400"], "w") as f:
        f.write("\n".join(harvard[i % len(harvard)] for i in range(400)) + "\n")
    subprocess.run([sys.executable, os.path.join(HERE, "corpus.py"), "--count", "4000", "--seed", "4000",
                    "--distinct", texts["4000"]], check=True)
    out = os.path.join(work, "out.wav")
    print(f"rounds: {args.rounds}, interleaved; wall and CPU seconds: median (min-max); files in {work}"
          + ("; each output a new file" if args.fresh else "; each output replacing the last"))

    for label, text in texts.items():
        if args.text and label != args.text:
            continue
        commands = {}
        for name, say in builds.items():
            commands[f"{name} --jobs 1"] = [say, "--voice", args.voice, "--jobs", "1", "-f", text, "-o", out]
            commands[f"{name}"] = [say, "--voice", args.voice, "-f", text, "-o", out]
        if use_flite:
            commands["flite -voice kal16"] = ["flite", "-voice", "kal16", "-f", text, "-o", out]
        times = rounds(commands, args.rounds, out if args.fresh else None)
        flite = statistics.median(w for w, _ in times["flite -voice kal16"]) if use_flite else None
        print(f"\ntext to WAV, {label} sentences ({text}):")
        print("| command | wall s | CPU s | Flite's wall over this one's |")
        print("|---|---|---|---|")
        for name, t in times.items():
            walls = [w for w, _ in t]
            cpus = [c for _, c in t]
            ratio = f"{flite / statistics.median(walls):.1f}x" if flite else "-"
            if use_flite and name != "flite -voice kal16":
                pairs = [fw / w for (fw, _), w in zip(times["flite -voice kal16"], walls)]
                ratio += f" (rounds {min(pairs):.1f}-{max(pairs):.1f})"
            print(f"| {name} | {spread(walls)} | {spread(cpus)} | {ratio} |")
        writing, replacing = file_system_share(work, os.path.getsize(out))
        print(f"the file system's share ({os.path.getsize(out) / 1e6:.1f} MB): writing a new file "
              f"{1000 * writing:.1f} ms, renaming one over the last {1000 * replacing:.1f} ms"
              + (f"; 15 times Flite allows {1000 * flite / 15:.1f} ms" if flite else ""))

    if not args.no_callgrind and shutil.which("valgrind"):
        one = os.path.join(work, "one.txt")
        with open(one, "w") as f:
            f.write("The birch canoe slid on the smooth planks.\n")
        print("\nfront end instructions a sentence (sontra-say --pho --jobs 1, callgrind):")
        print("| build | 400 sentences | 4000 distinct sentences | start-up, one sentence to WAV |")
        print("|---|---|---|---|")
        for name, say in builds.items():
            pho = lambda t: [say, "--voice", args.voice, "--jobs", "1", "--pho", "-f", t, "-o",
                             os.path.join(work, "out.pho")]
            base = callgrind_instructions(pho(one))
            per = {}
            for label, text in texts.items():
                count = sum(1 for line in open(text) if line.strip())
                per[label] = (callgrind_instructions(pho(text)) - base) / count
            start = callgrind_instructions([say, "--voice", args.voice, "-o", out, "Hello there."])
            print(f"| {name} | {per['400'] / 1e6:.2f} M | {per['4000'] / 1e6:.2f} M | {start / 1e6:.1f} M |")

    start_cmds = {name: [say, "--voice", args.voice, "-o", out, "Hello there."] for name, say in builds.items()}
    times = rounds(start_cmds, 31)
    print("\nstart-up, one short sentence to WAV, 31 runs:")
    for name, t in times.items():
        print(f"  {name}: wall {1000 * statistics.median(w for w, _ in t):.1f} ms, "
              f"CPU {1000 * statistics.median(c for _, c in t):.1f} ms")

    if shutil.which("strace"):
        print("\nwrite calls, 400 sentences into a regular WAV file:")
        for name, say in builds.items():
            calls = write_calls([say, "--voice", args.voice, "-f", texts["400"], "-o", out])
            print(f"  {name}: {calls}")


if __name__ == "__main__":
    main()
