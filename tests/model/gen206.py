#!/usr/bin/env python3
"""Random cases for the earlier edition: a small database written byte by
byte, a few pho files and a command line.

make_case(seed, folder) fills folder/input and returns the case record
(program, argv, stdin, output_file) in the layout of tests/vectors.
"""
import json
import os
import random
import struct
import sys

WIDE = [b'a', b'e', b'i', b'o', b'u', b'sh', b'ts', b'n', b'\xe9', b'\xc3\xa4', b'\xff\x80', b'ng', b'AA']
NARROW = [b'a', b'e', b'i', b'o', b'u', b'sh', b'ts', b'n', b'\xe9', b'\xc3\xa4', b'\xff\x80', b'ng', b'AA']


def types_for(rng, n, layout):
    out = []
    for _ in range(n):
        if layout == 16 and rng.random() < 0.15:
            out.append(rng.choice([4, 5, 6, 7, 0x42]))
        else:
            out.append(rng.choice([0, 1, 2, 2, 2, 3, 2]))
    return out


def frame_count(types):
    n = 1
    prev_unv = False
    for t in types:
        if t in (2, 3) and prev_unv:
            n += 1
        n += 1
        prev_unv = t in (0, 1)
    return n if prev_unv else n - 1


def waveform(rng, count, P, amp):
    out = []
    ph = rng.random() * 6.28
    kind = rng.random()
    for i in range(count):
        if kind < 0.5:
            import math
            v = amp * math.sin(ph + 6.2831853 * (i % P) / P) + rng.randint(-50, 50)
        else:
            v = rng.randint(-amp, amp)
        out.append(max(-32768, min(32767, int(v))))
    return out


def make_db(rng):
    layout = rng.choice([0, 0, 0, 8, 8, 16])
    P = rng.choice([2, 3, 4, 5, 8, 10, 16, 16, 20, 32, 40, 160])
    freq = rng.choice([8000, 16000, 16000, 22050, 11025, 4000, 1000])
    if rng.random() < 0.02:
        P = rng.choice([201, 255])
    names = WIDE if layout == 0 else NARROW
    k = rng.randint(2, 5)
    phones = rng.sample(names, k)
    sil = rng.choice([b'_'] * 6 + ([b'#', b'j', b'sil'] if layout == 0 else [b'j', b'#']))
    pairs = []
    for a in phones + [sil]:
        for b in phones + [sil]:
            if (a, b) == (sil, sil):
                continue
            if rng.random() < 0.985:
                pairs.append((a, b))
    rng.shuffle(pairs)
    if sil == b'j':
        pairs.insert(0, (b'_', b'_'))
        for a in phones:
            pairs.insert(0, (b'_', a))
            pairs.insert(0, (a, b'_'))
    if rng.random() < 0.97:
        pairs.append((sil, sil))       # last main row: the silence
    else:
        pairs.append((sil, phones[0]))
    maxN = 12 if P > 20 else 30
    if P == 160:
        maxN = 6
    rows = []
    all_types = []
    samples = []
    for (a, b) in pairs:
        N = rng.choice([0, 1, 2, 3, 4, 5, 6, 8]) if rng.random() < 0.8 else rng.randint(0, maxN)
        if P == 160 and rng.random() < 0.01:
            N = 70                  # more than 10000 samples
        if (a, b) == pairs[-1] and N == 0:
            N = rng.randint(1, 4)
        types = types_for(rng, N, layout)
        fc = frame_count(types)
        L = N * P
        H = rng.choice([0, L, L // 2, rng.randint(0, max(L, 0)), rng.randint(0, max(L, 0))])
        first = len(all_types)
        pos = len(samples)
        amp = rng.choice([1000, 8000, 20000, 32000])
        samples += waveform(rng, fc * P, P, amp)
        all_types += types
        rows.append(dict(left=a, right=b, H=H, N=N, fc=fc, first=first, pos=pos))
    nb = len(all_types)
    copies = []
    if layout != 16 and rng.random() < 0.5:
        for _ in range(rng.randint(1, 3)):
            src = rng.choice(rows)
            nl = rng.choice(names + [b'x', b'y'])
            nr = rng.choice(names + [b'x', b'y', sil])
            if rng.random() < 0.05:
                copies.append((b'q', b'q', nl, nr))          # missing source
            else:
                copies.append((src['left'], src['right'], nl, nr))
    # avoid duplicate main diphones that would make copy errors unintended
    existing = set((r['left'], r['right']) for r in rows)
    good = []
    for c in copies:
        if (c[2], c[3]) in existing and rng.random() < 0.9:
            continue
        existing.add((c[2], c[3]))
        good.append(c)
    copies = good
    if layout == 16 and nb == 0:
        rows[-1]['N'] = 1
        rows[-1]['fc'] = 1
    if nb == 0:
        return make_db(rng)
    table = bytearray()
    for r in rows:
        if layout == 0:
            table += r['left'] + b'\0' + r['right'] + b'\0' + struct.pack('<hBB', r['H'], r['N'], r['fc'])
        elif layout == 8:
            table += r['left'].ljust(2, b'\0') + r['right'].ljust(2, b'\0') + struct.pack('<hBB', r['H'], r['N'], r['fc'])
        else:
            table += (r['left'].ljust(2, b'\0') + r['right'].ljust(2, b'\0')
                      + struct.pack('<ihHB', r['pos'], r['H'], r['first'], r['N']) + b'\x07\x07\x07')
    for (sl, sr, nl, nr) in copies:
        if layout == 0:
            table += sl + b'\0' + sr + b'\0' + nl + b'\0' + nr + b'\0'
        else:
            table += nl.ljust(2, b'\0') + nr.ljust(2, b'\0') + sl.ljust(2, b'\0') + sr.ljust(2, b'\0')
    count = len(rows) + len(copies)
    if layout == 16:
        count *= 16
    if layout == 16:
        ptab = bytes(t & 0xFF for t in all_types)
    else:
        ptab = bytearray((nb + 3) // 4)
        for i, t in enumerate(all_types):
            ptab[i // 4] |= (t & 3) << (2 * (i % 4))
        ptab = bytes(ptab)
    data = struct.pack('<%dh' % len(samples), *samples)
    if rng.random() < 0.03:
        data = data[:max(0, len(data) - rng.randint(1, 200))]
    data_size = len(data)
    if layout == 16:
        version = rng.choice([b'2.01', b'1.00', b'2.01z', b'0.9.1'])
    elif layout == 8:
        version = rng.choice([b'2.02', b'2.04', b'2.03b', b'2.04z'])
    else:
        version = rng.choice([b'2.05', b'2.06a', b'2.05x', b'2.06'])
    if rng.random() < 0.02:
        version = rng.choice([b'3.01d', b'2.06b', b'2.1'])
    version = version.ljust(5, b'\0')
    kind = 1
    if rng.random() < 0.03:
        kind = rng.choice([0, 2, 3, 7])
    hdr = b'SONTRA' + version + struct.pack('<h', count)
    if nb < 65536 and rng.random() < 0.7:
        hdr += struct.pack('<H', nb)
    else:
        hdr += struct.pack('<Hi', 0, nb)
    hdr += struct.pack('<ihBB', data_size, freq, P, kind)
    if rng.random() < 0.01:
        hdr = b'SONTRB' + hdr[6:]
    info = b''
    r = rng.random()
    if r < 0.3:
        pass
    elif r < 0.9:
        for _ in range(rng.randint(1, 3)):
            info += rng.choice([b'voice test', b'\xffhidden', b'', b'made by gen']) + b'\0'
    elif r < 0.92:
        info = b'x\0' * 10
    else:
        info = b'unterminated'
    body = hdr + table + ptab + data + info
    meta = dict(layout=layout, P=P, freq=freq, phones=phones, sil=sil,
                names=sorted(set([r['left'] for r in rows] + [r['right'] for r in rows] + [c[2] for c in copies] + [c[3] for c in copies])))
    return body, meta


def num(rng, lo, hi):
    v = rng.uniform(lo, hi)
    r = rng.random()
    if r < 0.5:
        return b'%d' % int(v)
    if r < 0.8:
        return b'%.2f' % v
    if r < 0.9:
        return (b'%g' % v)
    return b'%.1f' % v


def pho_file(rng, meta, flags):
    lines = []
    names = meta['phones'] + [meta['sil'] if meta['sil'] != b'j' else b'_']
    nl = rng.randint(0, 14)
    eol = b'\r\n' if rng.random() < 0.1 else b'\n'
    comment = flags['comment']
    for _ in range(nl):
        r = rng.random()
        if r < 0.68:
            name = rng.choice(names)
            if rng.random() < 0.015:
                name = rng.choice([b'zz', b'x', b'\xc3\xa9'])
            dr = rng.random()
            if dr < 0.7:
                dur = num(rng, 0, 150)
            else:
                dur = rng.choice([b'0', b'-0', b'.5', b'1e2', b'0x1p5', b'2', b'300', b'-5', b'1E1'])
            line = (b'\t' if rng.random() < 0.1 else b'') + name + rng.choice([b' ', b'  ', b'\t']) + dur
            npairs = rng.choice([0, 0, 1, 1, 2, 3])
            if rng.random() < 0.02:
                npairs = rng.choice([17, 18, 19, 20])
            for _ in range(npairs):
                pos = num(rng, 0, 100) if rng.random() < 0.9 else rng.choice([b'-10', b'150', b'100', b'0'])
                fq = num(rng, 40, 400) if rng.random() < 0.97 else rng.choice([b'1e4', b'5', b'inf', b'nan'])
                if rng.random() < 0.5:
                    line += b' ' + pos + b' ' + fq
                else:
                    line += rng.choice([b' (', b'(', b' ( ']) + pos + rng.choice([b',', b' , ', b', ']) + fq + rng.choice([b')', b' )'])
            if rng.random() < 0.007:
                line += rng.choice([b' ; note', b' 30', b' (10, 120'])
            if rng.random() < 0.005:
                line = name
            if rng.random() < 0.02:
                line += b' ' * 200
            lines.append(line)
        elif r < 0.74 and comment:
            lines.append(comment + b' a comment')
        elif r < 0.86 and comment:
            c = rng.random()
            if c < 0.25:
                cmd = b' T = ' + rng.choice([b'1.5', b'0.5', b'2', b'x', b'-1'])
            elif c < 0.45:
                cmd = rng.choice([b'F=0.8', b' F = 1.25', b'F = 2'])
            elif c < 0.55:
                cmd = b' L = ' + rng.choice([b'22050', b'8000', b'0x3e80', b'011025', b'16000'])
            elif c < 0.7:
                a = rng.choice(meta['names'])
                b = rng.choice(meta['names'] + [b'Q', b'Zz'])
                cmd = b' RENAME ' + a + b' ' + b
            elif c < 0.8:
                cmd = b' FLUSH ' + rng.choice([b'//', b'%', b'##'])
            elif c < 0.93:
                cmd = b' E = ' + rng.choice([b'ON', b'OFF', b'ON', b'OFF', b'OFF', b'ON', b'off'])
            elif rng.random() < 0.3:
                cmd = rng.choice([b' Foo', b' FLUSH', b' E =', b' RENAME a'])
            else:
                cmd = b' T = 1'
            lines.append(comment + comment + cmd)
        elif r < 0.92:
            lines.append(rng.choice([b'#', b'# end', b'  #']))
        else:
            lines.append(rng.choice([b'', b'   ', b'\t']))
    if rng.random() < 0.01:
        # a long run of phones without pitch
        n = rng.choice([246, 247, 248, 249, 250])
        run = [rng.choice(names) + b' 0' for _ in range(n)]
        if rng.random() < 0.5:
            run.append(rng.choice(names) + b' 10 50 100')
        lines[rng.randint(0, len(lines)):0] = run
    data = eol.join(lines)
    if rng.random() < 0.8:
        data += eol
    return data


def make_case(seed, folder):
    rng = random.Random(seed)
    inp = os.path.join(folder, 'input')
    os.makedirs(inp, exist_ok=True)
    body, meta = make_db(rng)
    with open(os.path.join(inp, 'voice.db'), 'wb') as fh:
        fh.write(body)
    argv = []
    flags = {'comment': b';'}
    r = rng.random()
    if rng.random() < 0.25:
        argv += [b'-v', rng.choice([b'0.5', b'2', b'-1', b'1.5', b'4', b'0.25', b'3'] * 3 + [b'0', b'x', b'1e-60'])]
    if rng.random() < 0.2:
        argv += [b'-f', rng.choice([b'0.8', b'1.25', b'2', b'0x1p-1', b'-0'])]
    if rng.random() < 0.2:
        argv += [b'-t', rng.choice([b'0.5', b'1.5', b'2', b'-1', b' 3'])]
    if rng.random() < 0.1:
        argv += [b'-l', rng.choice([b'22050', b'8000', b'70000', b'12000'] * 3 + [b'0', b'x'])]
    if rng.random() < 0.15:
        c = rng.choice([b'%', b'//', b'#', b'', b'% %', b'; '])
        argv += [b'-c', c]
        flags['comment'] = c
    for o in (b'-s', b'-e', b'-i'):
        if rng.random() < 0.25:
            argv.append(o)
    if rng.random() < 0.01:
        argv.append(b'-h')
    if rng.random() < 0.015:
        argv.append(rng.choice([b'-R', b'-x']))
    argv.append(b'voice.db')
    npho = rng.choice([1, 1, 1, 2, 3])
    stdin = None
    for i in range(npho):
        if stdin is None and rng.random() < 0.15:
            data = pho_file(rng, meta, flags)
            with open(os.path.join(folder, 'stdin'), 'wb') as fh:
                fh.write(data)
            stdin = 'stdin'
            argv.append(b'-')
        else:
            n = b'p%d.pho' % i
            with open(os.path.join(inp, n.decode()), 'wb') as fh:
                fh.write(pho_file(rng, meta, flags))
            argv.append(n)
    if rng.random() < 0.01:
        argv.insert(-1, b'missing.pho')
    out = rng.choice([b'out.raw', b'out.wav', b'OUT.AU', b'x.aif', b'y.Aiff', b'noext', b'-', b'-.wav', b'-.au', b'-.aiff'])
    if rng.random() < 0.02:
        argv = argv[:rng.randint(0, len(argv))]
    else:
        argv.append(out)
    output_file = out.decode() if argv and argv[-1] == out and not out.startswith(b'-') else None
    case = dict(program='sontra206', argv=[a.decode('latin1') for a in argv], stdin=stdin, output_file=output_file)
    return case


if __name__ == '__main__':
    seed = int(sys.argv[1])
    folder = sys.argv[2]
    c = make_case(seed, folder)
    json.dump(c, open(os.path.join(folder, 'case.json'), 'w'), indent=1)
