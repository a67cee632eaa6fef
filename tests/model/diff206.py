#!/usr/bin/env python3
"""Runs random cases through build/sontra206 and the independent model and
keeps every case whose status, standard output, standard error or output
file differ.

    diff206.py [--start S] [--count N] [--jobs J] [--binary PATH] [--keep DIR]

Each mismatch is saved as DIR/<seed>/ with case.json, input/ and expected/
(the model's results) plus actual/ (the program's), ready to be turned into
a regression vector.
"""
import argparse
import json
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen206      # noqa: E402
import model206    # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))


def run_binary(binary, case, folder, work):
    shutil.copytree(os.path.join(folder, 'input'), work, dirs_exist_ok=True)
    stdin = b''
    if case['stdin']:
        stdin = open(os.path.join(folder, case['stdin']), 'rb').read()
    argv = ['sontra206'] + case['argv']
    try:
        p = subprocess.run(argv, executable=binary, cwd=work, input=stdin,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900)
        status = p.returncode & 0xFF if p.returncode >= 0 else 128 - p.returncode
        so, se = p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        status, so, se = 'timed out', b'', b''
    out = b''
    if case['output_file']:
        fp = os.path.join(work, case['output_file'])
        if os.path.exists(fp):
            out = open(fp, 'rb').read()
    return status, so, se, out


def run_model(case, folder, work):
    shutil.copytree(os.path.join(folder, 'input'), work, dirs_exist_ok=True)
    stdin = b''
    if case['stdin']:
        stdin = open(os.path.join(folder, case['stdin']), 'rb').read()
    try:
        st, so, se, files = model206.run([a.encode('latin1') for a in case['argv']], work, stdin)
    except model206.Damaged as e:
        return 'damaged', b'', str(e).encode(), b''
    out = b''
    if case['output_file']:
        out = files.get(case['output_file'].encode(), b'')
    return st, so, se, out


def one(args):
    seed, binary, keep = args
    tmp = tempfile.mkdtemp(prefix='d206_')
    try:
        folder = os.path.join(tmp, 'case')
        case = gen206.make_case(seed, folder)
        m = run_model(case, folder, os.path.join(tmp, 'm'))
        if m[0] == 'damaged':
            return seed, 'skip', None
        b = run_binary(binary, case, folder, os.path.join(tmp, 'b'))
        what = [n for n, x, y in zip(('status', 'stdout', 'stderr', 'output'), m, b) if x != y]
        if not what:
            return seed, 'same', m[0]
        if b[0] == 'timed out':
            what = ['timed out']
        dest = os.path.join(keep, str(seed))
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)
        case['status'] = m[0]
        json.dump(case, open(os.path.join(dest, 'case.json'), 'w'), indent=1)
        shutil.copytree(os.path.join(folder, 'input'), os.path.join(dest, 'input'))
        if case['stdin']:
            shutil.copy(os.path.join(folder, case['stdin']), os.path.join(dest, case['stdin']))
        for sub, res in (('expected', m), ('actual', b)):
            os.makedirs(os.path.join(dest, sub))
            for name, data in zip(('stdout', 'stderr', 'output'), res[1:]):
                open(os.path.join(dest, sub, name), 'wb').write(data)
            open(os.path.join(dest, sub, 'status'), 'w').write(str(res[0]))
        return seed, 'differ', what
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--start', type=int, default=0)
    ap.add_argument('--count', type=int, default=200)
    ap.add_argument('--jobs', type=int, default=os.cpu_count())
    ap.add_argument('--binary', default=os.path.join(ROOT, 'build', 'sontra206'))
    ap.add_argument('--keep', default=os.path.join(ROOT, 'build', 'diff206'))
    a = ap.parse_args()
    os.makedirs(a.keep, exist_ok=True)
    binary = os.path.abspath(a.binary)
    stats = {}
    statuses = {}
    with multiprocessing.Pool(a.jobs) as pool:
        for seed, res, info in pool.imap_unordered(one, [(s, binary, a.keep) for s in range(a.start, a.start + a.count)]):
            stats[res] = stats.get(res, 0) + 1
            if res == 'differ':
                print(seed, info, flush=True)
            elif res == 'same':
                statuses[info] = statuses.get(info, 0) + 1
    print('results:', stats)
    print('statuses of agreeing runs:', dict(sorted(statuses.items(), key=lambda x: str(x[0]))))
    return 0 if set(stats) <= {'same'} else 1


if __name__ == '__main__':
    sys.exit(main())
