#!/usr/bin/env python3
"""Runs the model over vector folders and reports which ones differ."""
import json, os, shutil, sys, tempfile
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model206

HOME = b"https://sontra.example.org/"


def check(case):
    cj = json.load(open(os.path.join(case, 'case.json')))
    tmp = tempfile.mkdtemp()
    try:
        shutil.copytree(os.path.join(case, 'input'), tmp, dirs_exist_ok=True)
        stdin = b''
        if cj.get('stdin'):
            stdin = open(os.path.join(case, cj['stdin']), 'rb').read()
        st, so, se, files = model206.run(cj['argv'], tmp, stdin)
        exp = lambda n: open(os.path.join(case, 'expected', n), 'rb').read() if os.path.exists(os.path.join(case, 'expected', n)) else b''
        bad = []
        if st != cj['status']:
            bad.append('status %s != %s' % (st, cj['status']))
        if so != exp('stdout'):
            bad.append('stdout')
        if se != exp('stderr').replace(b'@HOMEPAGE@', HOME):
            bad.append('stderr %r vs %r' % (se[:200], exp('stderr')[:200]))
        if cj.get('output_file'):
            if files.get(cj['output_file'].encode(), b'') != exp('output'):
                bad.append('output')
        return bad
    finally:
        shutil.rmtree(tmp)


if __name__ == '__main__':
    n = 0
    for d in sys.argv[1:]:
        for c in sorted(os.listdir(d)):
            p = os.path.join(d, c)
            try:
                b = check(p)
            except Exception as e:
                import traceback; traceback.print_exc()
                b = ['exception %r' % e]
            if b:
                n += 1
                print(c, b)
    print('differ:', n)
