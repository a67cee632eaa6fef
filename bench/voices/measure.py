#!/usr/bin/env python3
"""Word error of voices on pho files from Festival's front end.

    measure.py [--runs R] [--jobs J] [--sontra PROG] FEST_DIR NAME=SPEC...

FEST_DIR is what festival_pho.py made. Each NAME=SPEC is one variant to
measure: SPEC is "festival" (Festival's own speech) or DB[:KIND][:OPTIONS]
where DB is a database, KIND is "plain" (default) or "cluster" (which pho
files to speak) and OPTIONS are extra sontra options separated by commas.
Every sentence is recognised by pocketsphinx, restricted to a loop over the
sentences' words (--open: its general language model) (Debian's pocketsphinx and
pocketsphinx-en-us; for measuring only) in R runs (default 5), each with
its own small perturbation: a gain of -2 to +2 dB and white noise 30 dB
below the speech, seeded by run and sentence so that every variant meets
the same perturbations. Prints per variant the word error rate (errors /
reference words) of each run and their mean, the sentences whose every
run was right, and the peak sample.
"""
import argparse
import math
import multiprocessing
import os
import random
import re
import struct
import subprocess
import tempfile
import wave


def words(text):
    text = text.lower().replace("'s", "s")
    return re.findall(r"[a-z]+", text)


def edit_distance(a, b):
    d = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        prev, d[0] = d[0], i
        for j in range(1, len(b) + 1):
            cur = min(d[j] + 1, d[j - 1] + 1, prev + (a[i - 1] != b[j - 1]))
            prev, d[j] = d[j], cur
    return d[len(b)]


def read_wav(path):
    with wave.open(path) as w:
        n = w.getnframes()
        rate = w.getframerate()
        data = struct.unpack('<%dh' % n, w.readframes(n))
    return list(data), rate


def write_wav(path, samples, rate):
    with wave.open(path, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack('<%dh' % len(samples), *samples))


def perturb(samples, run, sentence):
    rng = random.Random(run * 1000 + sentence)
    gain = 10 ** (rng.uniform(-2.0, 2.0) / 20.0)
    rms = math.sqrt(sum(x * x for x in samples) / max(1, len(samples)))
    noise = rms * 10 ** (-30.0 / 20.0)
    out = []
    for x in samples:
        v = x * gain + rng.gauss(0.0, noise)
        out.append(max(-32768, min(32767, int(round(v)))))
    return out


def grammar(fest):
    """A word loop over every word of the sentences: the recogniser chooses
    among the words that occur, in any order, so that errors come from the
    sound rather than from the language model's guesses."""
    path = os.path.join(fest, 'words.gram')
    vocabulary = set()
    for f in os.listdir(fest):
        if f.endswith('.txt'):
            vocabulary.update(words(open(os.path.join(fest, f)).read()))
    with open(path, 'w') as g:
        g.write('#JSGF V1.0;\ngrammar words;\npublic <s> = ( %s )* ;\n' %
                ' | '.join(sorted(vocabulary)))
    return path


def recognise(path, gram):
    command = ['pocketsphinx_continuous', '-infile', path, '-logfn', '/dev/null']
    if gram:
        # a word loop inserts short words in pauses and noise unless each
        # word costs something
        command += ['-jsgf', gram, '-wip', '1e-3']
    result = subprocess.run(command, capture_output=True, text=True)
    return ' '.join(result.stdout.split())


def job(args):
    variant, spec, fest, sentence, run, sontra, gram = args
    with tempfile.TemporaryDirectory() as tmp:
        if spec == 'festival':
            source = os.path.join(fest, '%d.festival.wav' % sentence)
        else:
            parts = spec.split(':')
            db, kind = parts[0], (parts[1] if len(parts) > 1 and parts[1] else 'plain')
            options = parts[2].split(',') if len(parts) > 2 and parts[2] else []
            source = os.path.join(tmp, 'out.wav')
            subprocess.run([sontra] + options + [db, os.path.join(fest, '%d.%s.pho' % (sentence, kind)),
                                                 source], check=True, capture_output=True)
        samples, rate = read_wav(source)
        peak = max(abs(x) for x in samples)
        noisy = os.path.join(tmp, 'noisy.wav')
        write_wav(noisy, perturb(samples, run, sentence), rate)
        hypothesis = recognise(noisy, gram)
    reference = words(open(os.path.join(fest, '%d.txt' % sentence)).read())
    return variant, run, sentence, edit_distance(reference, words(hypothesis)), len(reference), peak, hypothesis


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--jobs', type=int, default=4)
    parser.add_argument('--sontra', default='build/dev/sontra')
    parser.add_argument('--show', action='store_true', help='print every hypothesis')
    parser.add_argument('--open', action='store_true',
                        help="the recogniser's general language model instead of the word loop")
    parser.add_argument('fest')
    parser.add_argument('variants', nargs='+')
    a = parser.parse_args()
    sentences = sorted(int(f.split('.')[0]) for f in os.listdir(a.fest) if f.endswith('.txt'))
    variants = [v.split('=', 1) for v in a.variants]
    gram = None if a.open else grammar(a.fest)
    jobs = [(name, spec, a.fest, s, r, os.path.abspath(a.sontra), gram)
            for name, spec in variants for r in range(a.runs) for s in sentences]
    with multiprocessing.Pool(a.jobs) as pool:
        results = pool.map(job, jobs)
    for name, _ in variants:
        mine = [x for x in results if x[0] == name]
        rates = []
        for r in range(a.runs):
            errors = sum(x[3] for x in mine if x[1] == r)
            total = sum(x[4] for x in mine if x[1] == r)
            rates.append(100.0 * errors / total)
        always = sum(1 for s in sentences if all(x[3] == 0 for x in mine if x[2] == s))
        peak = max(x[5] for x in mine)
        print('%-14s WER %5.1f %%  (runs: %s)  sentences always right: %d/%d  peak %d' %
              (name, sum(rates) / len(rates), ' '.join('%.1f' % x for x in rates), always,
               len(sentences), peak))
        if a.show:
            for x in sorted(mine, key=lambda x: (x[2], x[1])):
                if x[1] == 0:
                    print('   %2d %d  %s' % (x[2], x[3], x[6]))


if __name__ == '__main__':
    main()
