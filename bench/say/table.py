#!/usr/bin/python3
"""Word error rates of sontra-say and of other synthesizers on the same text,
each output recognised in several slightly perturbed copies.

    bench/say/table.py [--voice kal] [--copies 8] [--first-copy 0] [--jobs 3] [--keep DIR]
                       [--system NAME=SYSTEM]... [SENTENCES[:N]]...

SENTENCES: files of one sentence a line (":N" takes the first N lines);
default: the first four Harvard lists (bench/say/harvard.txt:40),
bench/say/plain.txt and bench/say/heldout.txt (plain sentences kept for
checking a choice made on the others: tune nothing on them).
Systems (default: say, flite for kal, festival):

  say                 sontra-say --voice build/dev/voices/VOICE.db (--batch)
  say:ARGS            the same with more sontra-say arguments ("--rate 0.9")
  say:@DIR ARGS       DIR/sontra-say with DIR/voices/VOICE.db (another build)
  say:%FILE ARGS      sontra-say with the voice database FILE (its profile
                      beside it) instead of VOICE.db
  flite[:ARGS]        flite -voice kal16 (kal only), more flite arguments
                      after the colon ("--setf duration_stretch=1.0")
  festival            Festival's own pipeline with its VOICE_diphone voice
  pho:COMMAND         sontra-say --pho, each sentence's pho text piped through
                      COMMAND (a shell command), then spoken by sontra

NAME=SYSTEM names a system in the table (default: the system as written). With --keep
and --reuse, a system already measured there is not measured again. The
recogniser (PocketSphinx with its US English model, general language model)
is deterministic, so one recognition per output would hide its noise: every
output is recognised (pocketsphinx_batch, each copy of a system's outputs in
one run) in COPIES copies, each with its own lead-in of silence
(0 to 0.5 s), gain (-3 to +3 dB) and faint white noise (45 dB below the
speech), seeded by copy and sentence so that every system meets the same
perturbations. The copies of all the systems' outputs are recognised
together (COPIES x systems jobs over JOBS processes). Prints per system and
sentence file the word error rate over all copies and its standard error
across copies (words compared in lower case without punctuation, as
bench/say/wer.py does).

Flite, Festival (festival, festvox-kallpc16k, festvox-kdlpc16k, festlex-cmu,
festlex-poslex), pocketsphinx, pocketsphinx-en-us and python3-numpy come from
Debian and are installed for measuring only. The recogniser runs are slow
(about a second of CPU per sentence and copy): run this under nice, in the
background.
"""
import argparse
import math
import multiprocessing
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import wave

import numpy as np

from wer import distance, words  # the scoring of bench/say/wer.py

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def read_wav(path):
    with wave.open(path) as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2:
            sys.exit('table: %s is not 16-bit mono' % path)
        rate = w.getframerate()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(np.float64)
    return data, rate


def write_wav(path, samples, rate):
    with wave.open(path, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.clip(np.round(samples), -32768, 32767).astype('<i2').tobytes())


def perturbed(samples, rate, copy, sentence):
    rng = np.random.default_rng(copy * 100003 + sentence)
    lead = int(rng.uniform(0.0, 0.5) * rate)
    gain = 10.0 ** (rng.uniform(-3.0, 3.0) / 20.0)
    x = np.concatenate([np.zeros(lead), samples, np.zeros(rate // 5)]) * gain
    voiced = samples[np.abs(samples) > 100]
    rms = math.sqrt(float(np.mean(voiced ** 2))) if voiced.size else 1000.0
    return x + rng.normal(0.0, rms * gain * 10.0 ** (-45.0 / 20.0), x.size)


def recognise(job):
    """One copy of every output of a system: perturbed, then recognised in
    one run of the recogniser (its models are loaded once per run)."""
    wavs, copy, folder = job
    names = []
    for n, source in enumerate(wavs):
        samples, rate = read_wav(source)
        if rate != 16000:
            sys.exit('table: %s is at %d Hz; the recogniser wants 16000' % (source, rate))
        names.append('c%d-s%03d' % (copy, n))
        write_wav(os.path.join(folder, names[-1] + '.wav'), perturbed(samples, rate, copy, n), rate)
    control = os.path.join(folder, 'c%d.ctl' % copy)
    hypotheses = os.path.join(folder, 'c%d.hyp' % copy)
    with open(control, 'w') as c:
        c.write('\n'.join(names) + '\n')
    subprocess.run(['pocketsphinx_batch', '-adcin', 'yes', '-adchdr', '44', '-cepdir', folder,
                    '-cepext', '.wav', '-ctl', control, '-hyp', hypotheses, '-logfn', '/dev/null'],
                   check=True, capture_output=True)
    text = {}
    for line in open(hypotheses):
        words_part, _, tail = line.rstrip('\n').rpartition(' (')
        text[tail.split()[0]] = words_part
    for name in names:
        os.remove(os.path.join(folder, name + '.wav'))
    return [text.get(name, '') for name in names]


def make_say(spec_args, voice_db, say, sentences, folder):
    manifest = os.path.join(folder, 'manifest')
    with open(manifest, 'w') as m:
        for n, s in enumerate(sentences):
            m.write('s%03d\t%s\n' % (n, s))
    subprocess.run([say, '--voice', voice_db, '--jobs', '2'] + shlex.split(spec_args) +
                   ['--batch', manifest, '--outdir', folder], check=True)
    return [os.path.join(folder, 's%03d.wav' % n) for n in range(len(sentences))]


def make_flite(spec_args, sentences, folder):
    out = []
    for n, s in enumerate(sentences):
        path = os.path.join(folder, 's%03d.wav' % n)
        subprocess.run(['flite', '-voice', 'kal16'] + shlex.split(spec_args) + ['-t', s, '-o', path],
                       check=True)
        out.append(path)
    return out


def make_festival(voice, sentences, folder):
    lines = ['(voice_%s_diphone)' % voice]
    out = []
    for n, s in enumerate(sentences):
        path = os.path.join(folder, 's%03d.wav' % n)
        quoted = s.replace('\\', '\\\\').replace('"', '\\"')
        lines.append('(utt.save.wave (utt.synth (Utterance Text "%s")) "%s" \'riff)' % (quoted, path))
        out.append(path)
    script = os.path.join(folder, 'say.scm')
    with open(script, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    subprocess.run(['festival', '-b', script], check=True, capture_output=True)
    return out


def make_pho(command, voice_db, say, sontra, sentences, folder):
    out = []
    for n, s in enumerate(sentences):
        pho = subprocess.run([say, '--voice', voice_db, '--pho', s], check=True, capture_output=True,
                             text=True).stdout
        pho = subprocess.run(command, shell=True, input=pho, check=True, capture_output=True,
                             text=True).stdout
        pho_path = os.path.join(folder, 's%03d.pho' % n)
        with open(pho_path, 'w') as f:
            f.write(pho)
        path = os.path.join(folder, 's%03d.wav' % n)
        subprocess.run([sontra, voice_db, pho_path, path], check=True, capture_output=True)
        out.append(path)
    return out


def read_sentences(arg):
    path, _, count = arg.partition(':')
    lines = [line.strip() for line in open(path) if line.strip()]
    return lines[:int(count)] if count else lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--voice', default='kal', help='kal or ked (the peers\' voice as well)')
    parser.add_argument('--db', help='the sontra voice (default build/dev/voices/VOICE.db)')
    parser.add_argument('--build', default=os.path.join(REPO, 'build/dev'))
    parser.add_argument('--copies', type=int, default=8)
    parser.add_argument('--first-copy', type=int, default=0,
                        help='number the copies from here (copies 4-7 of a run that made 0-3: '
                             '--first-copy 4 --copies 4; bench/say/merge.py joins the two)')
    parser.add_argument('--jobs', type=int, default=3)
    parser.add_argument('--keep', help='keep the outputs and the recognised text here')
    parser.add_argument('--reuse', action='store_true',
                        help='take the recognised text of a system already measured in --keep')
    parser.add_argument('--system', action='append', default=[])
    parser.add_argument('sentences', nargs='*')
    a = parser.parse_args()
    db = os.path.abspath(a.db or os.path.join(a.build, 'voices', a.voice + '.db'))
    say = os.path.join(a.build, 'sontra-say')
    sontra = os.path.join(a.build, 'sontra')
    files = a.sentences or [os.path.join(REPO, 'bench/say/harvard.txt:40'),
                            os.path.join(REPO, 'bench/say/plain.txt'),
                            os.path.join(REPO, 'bench/say/heldout.txt')]
    systems = a.system or (['say'] + (['flite'] if a.voice == 'kal' else []) + ['festival'])
    systems = [s.split('=', 1) if '=' in s.split(':', 1)[0] else [s, s] for s in systems]
    work = a.keep or tempfile.mkdtemp(prefix='sontra-table-')
    os.makedirs(work, exist_ok=True)

    results = {}
    with multiprocessing.Pool(a.jobs) as pool:
        for f, arg in enumerate(files):
            sentences = read_sentences(arg)
            refs = [words(s) for s in sentences]

            def report(name, f, arg, copies):
                rates = []
                for part in copies:
                    errors = sum(distance(r, words(h)) for r, h in zip(refs, part))
                    rates.append(100.0 * errors / sum(len(r) for r in refs))
                mean = sum(rates) / len(rates)
                spread = math.sqrt(sum((r - mean) ** 2 for r in rates) / max(1, len(rates) - 1))
                results[(name, f)] = (mean, spread / math.sqrt(len(rates)))
                print('%-30s %-28s %6.2f %% (+- %.2f)' % (name, os.path.basename(arg), mean,
                                                          results[(name, f)][1]), flush=True)
            # every system's outputs first, then all their copies recognised
            # together, so that the pool is kept busy whatever the number of copies
            pending = []
            for name, spec in systems:
                kind, _, rest = spec.partition(':')
                folder = os.path.join(work, '%d-%s' % (f, re.sub(r'[^A-Za-z0-9.+-]', '_', name)))
                os.makedirs(folder, exist_ok=True)
                done = os.path.join(folder, 'recognised.txt')
                if a.reuse and os.path.exists(done):
                    lines = open(done).read().split('\n')
                    if len(lines) >= a.copies * len(sentences):
                        pending.append((name, done, [lines[c * len(sentences):(c + 1) * len(sentences)]
                                                     for c in range(a.copies)]))
                        continue
                if kind == 'say' and rest.startswith('@'):
                    # another build: its sontra-say and its voice (with the profile beside it)
                    build, _, rest = rest[1:].partition(' ')
                    wavs = make_say(rest, os.path.join(build, 'voices', a.voice + '.db'),
                                    os.path.join(build, 'sontra-say'), sentences, folder)
                elif kind == 'say' and rest.startswith('%'):
                    # another voice file, spoken by this build's sontra-say
                    voice_db, _, rest = rest[1:].partition(' ')
                    if not os.path.isfile(voice_db):
                        sys.exit('table: no voice file ' + voice_db)
                    wavs = make_say(rest, os.path.abspath(voice_db), say, sentences, folder)
                elif kind == 'say':
                    wavs = make_say(rest, db, say, sentences, folder)
                elif kind == 'flite':
                    wavs = make_flite(rest, sentences, folder)
                elif kind == 'festival':
                    wavs = make_festival(a.voice, sentences, folder)
                elif kind == 'pho':
                    wavs = make_pho(rest, db, say, sontra, sentences, folder)
                else:
                    sys.exit('table: unknown system ' + spec)
                pending.append((name, done, [(wavs, a.first_copy + c, folder)
                                          for c in range(a.copies)]))
            jobs = [job for _, _, part in pending for job in part if isinstance(job, tuple)]
            recognised = iter(pool.map(recognise, jobs, chunksize=1))
            for name, done, part in pending:
                if part and isinstance(part[0], tuple):
                    part = [next(recognised) for _ in part]
                    with open(done, 'w') as out:
                        for copy in part:
                            out.write('\n'.join(copy) + '\n')
                report(name, f, arg, part)
    print()
    print('| system | ' + ' | '.join(os.path.basename(f) for f in files) + ' |')
    print('|---|' + '---|' * len(files))
    for name, _ in systems:
        print('| %s | %s |' % (name, ' | '.join('%.2f %% (± %.2f)' % results[(name, f)]
                                              for f in range(len(files)))))
    if not a.keep:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
