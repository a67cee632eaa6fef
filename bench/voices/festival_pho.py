#!/usr/bin/env python3
"""Pho files from Festival's English front end, and Festival's own speech.

    festival_pho.py KAL_DIR SENTENCES OUT_DIR

KAL_DIR is the unpacked kal_diphone folder of festvox-kallpc16k (for
example build/dev/voices/festvox-kallpc16k/usr/share/festival/voices/english/
kal_diphone). For sentence n of SENTENCES (one per line) writes into OUT_DIR:
  n.festival.wav   Festival speaking it with the same kal recordings
  n.plain.pho      its phones, durations and pitch targets, plain names
  n.cluster.pho    the same with the cluster names Festival's kal voice
                   itself uses inside syllable onsets (s_ _t_ _r ...)
  n.txt            the sentence
Needs Debian's festival, festlex-cmu and festlex-poslex (for measuring only).
"""
import os
import subprocess
import sys


def scheme(kal_dir, sentences, out):
    lines = [
        '(set! kal_diphone_dir "%s/")' % kal_dir,
        '(load "%s/festvox/kal_diphone.scm")' % kal_dir,
        '(voice_kal_diphone)',
    ]
    for n, text in enumerate(sentences):
        quoted = text.replace('\\', '\\\\').replace('"', '\\"')
        lines += [
            '(set! utt (utt.synth (Utterance Text "%s")))' % quoted,
            '(utt.save.wave utt "%s/%d.festival.wav" \'riff)' % (out, n),
            '(format t "UTT %d\\n")' % n,
            '(mapcar (lambda (s) (format t "SEG %s %f %s %s\\n" (item.name s) (item.feat s "end") '
            '(item.feat s "us_diphone_left") (item.feat s "us_diphone_right"))) '
            '(utt.relation.items utt \'Segment))',
            '(mapcar (lambda (x) (format t "TGT %f %f\\n" (item.feat x "pos") (item.feat x "f0"))) '
            '(utt.relation.items utt \'Target))',
        ]
    return '\n'.join(lines) + '\n'


def pho(segments, targets, clusters):
    out = []
    start = 0.0
    for name, end, left, right in segments:
        label = name
        if clusters:
            l = left if left.endswith('_') else ''
            r = right if right.startswith('_') else ''
            if l and r:
                label = '_' + name + '_'
            elif l or r:
                label = l or r
        dur = (end - start) * 1000.0
        points = []
        for pos, f0 in targets:
            if f0 > 0 and start <= pos < end and dur > 0:
                points.append('%.0f %.1f' % (100.0 * (pos - start) / (end - start), f0))
        out.append(' '.join([label, '%.0f' % max(dur, 1.0)] + points))
        start = end
    return '\n'.join(out) + '\n'


def main():
    kal_dir, sentence_file, out = sys.argv[1:4]
    kal_dir = os.path.abspath(kal_dir)
    out = os.path.abspath(out)
    os.makedirs(out, exist_ok=True)
    sentences = [s.strip() for s in open(sentence_file) if s.strip()]
    script = os.path.join(out, 'make.scm')
    with open(script, 'w') as f:
        f.write(scheme(kal_dir, sentences, out))
    text = subprocess.run(['festival', '-b', script], capture_output=True, text=True).stdout
    utts = {}
    current = None
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == 'UTT':
            current = int(words[1])
            utts[current] = ([], [])
        elif words[0] == 'SEG' and current is not None:
            utts[current][0].append((words[1], float(words[2]), words[3], words[4]))
        elif words[0] == 'TGT' and current is not None:
            utts[current][1].append((float(words[1]), float(words[2])))
    for n, (segments, targets) in utts.items():
        with open(os.path.join(out, '%d.plain.pho' % n), 'w') as f:
            f.write(pho(segments, targets, False))
        with open(os.path.join(out, '%d.cluster.pho' % n), 'w') as f:
            f.write(pho(segments, targets, True))
        with open(os.path.join(out, '%d.txt' % n), 'w') as f:
            f.write(sentences[n] + '\n')
    print('%d sentences into %s' % (len(utts), out))


if __name__ == '__main__':
    main()
