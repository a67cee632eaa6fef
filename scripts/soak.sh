#!/usr/bin/env bash
# Soak: streams an hour of speech through sontra in a pipe, sentence by
# sentence with a flush line after each, and checks that
#   - every sentence's audio arrives after its flush line (within 2 s),
#   - the audio of the whole stream is byte for byte that of a batch run of
#     the same pho file (no utterance lost, none repeated),
#   - resident memory stays flat (sampled through the run),
#   - a reader that goes away mid-stream ends the run at once with a
#     non-zero status (by SIGPIPE, or with the write-error report when
#     SIGPIPE is ignored), neither hanging nor crashing.
#
#   scripts/soak.sh [--minutes M] [--build-dir DIR] [--program PATH]
#
# M is the speech length (default 60). Inputs are the benchmark's synthetic
# voice (about 7 MB) and pho stream, made by sontra_bench --make-inputs.
# Exit status 0 when every check holds.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
minutes=60
build="$repo/build"
program=""
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "soak.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ ! -x "$build/bench/sontra_bench" ] || [ ! -x "$build/sontra" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)" --target sontra sontra_bench >/dev/null
fi
[ -n "$program" ] || program="$build/sontra"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/sontra_bench" --make-inputs "$work" --minutes "$minutes"

python3 - "$program" "$work" <<'PY'
import hashlib, os, select, subprocess, sys, time

program, work = sys.argv[1], sys.argv[2]
voice, pho = f"{work}/synthetic.db", f"{work}/speech.pho"

# The batch run: the reference audio.
batch = subprocess.run([program, voice, pho, "-"], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
if batch.returncode != 0:
    sys.exit(f"soak: the batch run failed with status {batch.returncode}")
reference = batch.stdout

# Sentences as the pipe will carry them: everything up to and including each
# flush line.
text = open(pho, "rb").read()
sentences, start = [], 0
while True:
    end = text.find(b"\n#\n", start)
    if end < 0:
        break
    sentences.append(text[start:end + 3])
    start = end + 3
tail = text[start:]

child = subprocess.Popen([program, voice, "-", "-"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
out_fd = child.stdout.fileno()
received = bytearray()

def read_until_quiet(quiet, limit):
    """Reads until no byte came for `quiet` s, or `limit` s passed."""
    deadline = time.monotonic() + limit
    got = 0
    while time.monotonic() < deadline:
        ready, _, _ = select.select([out_fd], [], [], quiet)
        if not ready:
            break
        chunk = os.read(out_fd, 1 << 20)
        if not chunk:
            break
        received.extend(chunk)
        got += len(chunk)
    return got

def rss_kb(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0

samples = []   # (sentence, audio seconds so far, RSS in kB)
missing = []
step = max(1, len(sentences) // 12)
for number, sentence in enumerate(sentences, 1):
    child.stdin.write(sentence)
    # The flush line has been written: this sentence's audio must come.
    if read_until_quiet(0.005, 2.0) == 0:
        # Nothing yet: wait longer once before calling it missing.
        if read_until_quiet(0.2, 2.0) == 0:
            missing.append(number)
    if number % step == 0 or number == len(sentences):
        samples.append((number, len(received) / 2 / 16000, rss_kb(child.pid)))
peak = rss_kb(child.pid, "VmHWM")
child.stdin.write(tail)
child.stdin.close()
read_until_quiet(1.0, 60.0)
status = child.wait()

print(f"soak: {len(sentences)} sentences, {len(received) / 2 / 16000 / 60:.1f} minutes of audio")
print("  sentence   audio (s)   RSS (kB)")
for number, seconds, rss in samples:
    print(f"  {number:8d} {seconds:11.1f} {rss:10d}")
rss_values = [rss for _, _, rss in samples]
growth = rss_values[-1] - rss_values[0]
print(f"  peak RSS {peak} kB; RSS change from first to last sample {growth:+d} kB")

failures = []
if status != 0:
    failures.append(f"the pipeline run ended with status {status}")
if missing:
    failures.append(f"{len(missing)} sentences gave no audio after their flush line "
                    f"(first: {missing[:5]})")
if bytes(received) != reference:
    failures.append(f"pipeline audio differs from the batch run "
                    f"({len(received)} bytes against {len(reference)}; sha1 "
                    f"{hashlib.sha1(received).hexdigest()[:12]} against "
                    f"{hashlib.sha1(reference).hexdigest()[:12]})")
# Flat: the last sample within 256 kB of the first (allocator noise).
if growth > 256:
    failures.append(f"RSS grew by {growth} kB over the run")
# A reader that closes the pipe after 64 kB, with SIGPIPE as it comes and
# ignored.
import signal
for ignore in (False, True):
    def setup(ignore=ignore):
        signal.signal(signal.SIGPIPE, signal.SIG_IGN if ignore else signal.SIG_DFL)
    quitter = subprocess.Popen([program, voice, pho, "-"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, preexec_fn=setup)
    quitter.stdout.read(65536)
    quitter.stdout.close()
    try:
        err = quitter.stderr.read()
        code = quitter.wait(timeout=10)
    except subprocess.TimeoutExpired:
        quitter.kill()
        failures.append(f"closed pipe (SIGPIPE {'ignored' if ignore else 'default'}): the run hung")
        continue
    expected = (code == 184 and err == b"Error writing the audio output\n") if ignore else code == -signal.SIGPIPE
    print(f"  closed pipe, SIGPIPE {'ignored' if ignore else 'default'}: status {code} {err[:60]!r}")
    if not expected:
        failures.append(f"closed pipe (SIGPIPE {'ignored' if ignore else 'default'}): status {code}, {err[:80]!r}")

for failure in failures:
    print(f"soak: FAILED: {failure}")
if not failures:
    print("soak: every sentence arrived, the audio matches the batch run, RSS is flat")
sys.exit(1 if failures else 0)
PY
