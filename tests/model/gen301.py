#!/usr/bin/env python3
"""Random cases for diff301.py: small databases written byte by byte here,
pho files, options and output names.  make_case(rng) returns a dict with
argv, stdin, files and output_file."""
import struct


def pick(rng, items, weights=None):
    return rng.choices(items, weights=weights)[0] if weights else rng.choice(items)


def map_frames(types):
    n = 1
    p = True
    for t in types:
        v = bool(t & 2)
        if v and not p:
            n += 1
        n += 1
        p = v
    return n - 1 if p else n


def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def make_db(rng):
    layout = pick(rng, ["string", "coded", "eight", "sixteen"], [5, 3, 2, 2])
    freq = pick(rng, [8000, 16000, 22050, 11025, 10000, 1000], [3, 4, 2, 1, 1, 1])
    P = pick(rng, [2, 3, 4, 5, 8, 16, 40, 160], [2, 2, 3, 1, 3, 2, 1, 1])
    if freq == 1000 and P > 16:
        P = 8
    short_names = layout in ("eight", "sixteen")
    silence = pick(rng, [b"_", b"#", b"sil", b"_"], [6, 1, 1, 2])
    if short_names and len(silence) > 2:
        silence = b"_"
    phones = [b"a", b"b", b"ch", b"e", b"\xe9"]
    if short_names:
        phones = [p for p in phones if len(p) <= 2]
    phones = rng.sample(phones, rng.randint(1, len(phones)))
    allp = [silence] + phones
    pairs = [(x, y) for x in allp for y in allp]
    rng.shuffle(pairs)
    keep = [pr for pr in pairs if rng.random() < rng.choice([0.85, 0.97, 1.0])]
    if (silence, silence) in keep:
        keep.remove((silence, silence))
    if rng.random() < 0.97:
        keep.append((silence, silence))
    # the last main row gives the silence name: put a row starting with it last
    sil_rows = [pr for pr in keep if pr[0] == silence]
    if not sil_rows:
        keep.append((silence, phones[0]))
        sil_rows = [keep[-1]]
    keep.remove(sil_rows[-1])
    keep.append(sil_rows[-1])
    if rng.random() < 0.1:
        # the last main row names another phone, which is then the silence
        keep.append((phones[0], silence))
    amp = pick(rng, [3000, 12000, 30000, 100], [5, 3, 1, 1])
    rows = []
    all_types = []
    for (l, r) in keep:
        N = pick(rng, [0, 1, 2, 3, 4, 6, 10, 20, 70], [1, 3, 4, 4, 4, 3, 2, 1, 0.05])
        if (l, r) == keep[-1]:
            N = max(N, 1)
        if P >= 160 and N != 70:
            N = min(N, 4)
        mode = rng.random()
        if mode < 0.3:
            types = [rng.choice([2, 3]) for _ in range(N)]
        elif mode < 0.4:
            types = [rng.choice([0, 1]) for _ in range(N)]
        elif mode < 0.7:
            types = [2] * N
        else:
            types = [rng.randint(0, 3) for _ in range(N)]
        if layout == "sixteen" and rng.random() < 0.3:
            types = [t | rng.choice([0, 4, 8, 16, 128]) for t in types]
        frames = map_frames(types)
        while frames * P > 10000 or frames > 255:
            types = types[:-1]
            N -= 1
            frames = map_frames(types)
        L = N * P
        hmode = rng.random()
        if hmode < 0.1:
            H = 0
        elif hmode < 0.2:
            H = L
        elif hmode < 0.23:
            H = L + rng.randint(1, 5)
        else:
            H = rng.randint(0, max(L, 0))
        samples = [max(-32768, min(32767, int(rng.gauss(0, amp)))) for _ in range(frames * P)]
        rows.append({"l": l, "r": r, "N": N, "types": types, "H": H, "frames": frames, "samples": samples})
        all_types += types
    nb_period = len(all_types)
    copies = []
    if layout in ("string", "eight") and rng.random() < 0.3:
        for _ in range(rng.randint(1, 3)):
            src = rng.choice(rows)
            nl = rng.choice(allp + [b"z", b"q"] * 4)
            nr = rng.choice(allp + [b"z", b"q"] * 4)
            sl, sr = src["l"], src["r"]
            if rng.random() < 0.1:
                sl = b"y"
            copies.append((sl, sr, nl, nr))
    kind = {"string": 1, "coded": 3, "eight": 0, "sixteen": 0}[layout]
    if layout == "sixteen":
        version = pick(rng, [b"2.01a", b"1.00x", b"2.00 ", b"10.00"])
    elif layout == "eight":
        version = pick(rng, [b"2.02a", b"2.04z", b"3.01d"])
        if version == b"3.01d":
            kind = 0
        else:
            kind = rng.choice([0, 1, 3, 7])
    else:
        version = pick(rng, [b"3.01d", b"2.05a", b"3.00b", b"3.01", b"2.10 "], [5, 1, 2, 1, 1])
    # data area
    data = bytearray()
    coded_info = None
    if layout == "coded":
        data, positions = make_coded(rng, rows, P)
        for row, sp in zip(rows, positions):
            row["pos"] = sp
    else:
        pos = 0
        for row in rows:
            row["pos"] = pos
            for s in row["samples"]:
                data += struct.pack("<h", s)
            pos += len(row["samples"])
        if layout == "sixteen" and rng.random() < 0.3:
            # rows in a different order than their samples
            pass
    # table
    table = bytearray()
    if layout in ("string", "coded"):
        for row in rows:
            table += row["l"] + b"\0" + row["r"] + b"\0" + le16(row["H"]) + bytes([row["N"], row["frames"]])
            if kind != 1:
                table += le32(row["pos"])
        for (sl, sr, nl, nr) in copies:
            table += sl + b"\0" + sr + b"\0" + nl + b"\0" + nr + b"\0"
    elif layout == "eight":
        for row in rows:
            table += row["l"].ljust(2, b"\0") + row["r"].ljust(2, b"\0") + le16(row["H"]) + bytes([row["N"], row["frames"]])
        for (sl, sr, nl, nr) in copies:
            table += nl.ljust(2, b"\0") + nr.ljust(2, b"\0") + sl.ljust(2, b"\0") + sr.ljust(2, b"\0")
    else:
        fp = 0
        for row in rows:
            table += (row["l"].ljust(2, b"\0") + row["r"].ljust(2, b"\0") + le32(row["pos"]) + le16(row["H"]) +
                      le16(fp) + bytes([row["N"]]) + bytes(rng.randint(0, 255) for _ in range(3)))
            fp += row["N"]
    count = len(rows) + len(copies)
    if layout == "sixteen":
        count *= 16
    # period types
    if layout == "sixteen":
        ptab = bytes(all_types)
    else:
        ptab = bytearray((nb_period + 3) // 4)
        for i, t in enumerate(all_types):
            ptab[i // 4] |= (t & 3) << (2 * (i % 4))
        ptab = bytes(ptab)
    # information strings
    info = b""
    im = rng.random()
    if im < 0.3:
        pass
    elif im < 0.9:
        for _ in range(rng.randint(1, 3)):
            s = rng.choice([b"voice test", b"", b"\xffhidden", b"made here 2024", b"x" * 40])
            info += s + b"\0"
        if rng.random() < 0.2:
            info = info[:-1]
    elif im < 0.95:
        info = b"s\0" * 10
    else:
        info = b"s\0" * 9
    data_size = len(data)
    truncated = False
    if layout != "coded" and rng.random() < 0.03:
        data = data[:max(0, len(data) - rng.randint(1, 40))]
        info = b""
        truncated = True
    hdr = b"SONTRA" + version + le16(count)
    if nb_period < 65536 and nb_period != 0 and rng.random() < 0.6:
        hdr += le16(nb_period)
    else:
        hdr += le16(0) + le32(nb_period)
    hdr += le32(data_size) + le16(freq) + bytes([P, kind])
    blob = hdr + table + ptab + bytes(data) + info
    # rare header faults
    fault = rng.random()
    if fault < 0.01:
        blob = b"SONTRB" + blob[6:]
    elif fault < 0.02:
        blob = blob[:6] + b"3.01e" + blob[11:]
    elif fault < 0.03:
        blob = blob[:rng.randint(0, len(hdr) - 1)]
    elif fault < 0.035:
        blob = bytearray(blob)
        blob[len(hdr) - 2] = rng.choice([201, 255])
        blob = bytes(blob)
    elif fault < 0.045 and layout in ("string", "coded"):
        blob = bytearray(blob)
        blob[len(hdr) - 1] = rng.choice([2, 4, 9])
        blob = bytes(blob)
    return {"blob": blob, "silence": silence, "phones": phones, "freq": freq, "P": P, "rows": rows,
            "layout": layout, "short": short_names, "truncated": truncated}


def make_coded(rng, rows, P):
    N = P
    B = pick(rng, [1, 2, P, max(1, P // 2), 3], [2, 2, 2, 2, 1])
    if B > N:
        B = N
    n = N // B
    bits = rng.randint(0, 4)
    Q = 1 << bits
    if rng.random() < 0.02:
        Q = rng.choice([3, 0, -2, 6])
    S = rng.randint(1, 4)
    G = rng.randint(1, 4)
    Fc = rng.randint(1, 4)
    out = bytearray()
    out += le16(N) + le16(B) + le16(Q) + le16(S) + le16(G) + le16(Fc)
    for _ in range(G):
        out += struct.pack("<f", rng.choice([0.0, 0.5, 0.9, rng.uniform(0, 1)]))
    for _ in range(S):
        out += struct.pack("<f", rng.choice([1.0, 0.5, 2.0, rng.uniform(-3, 3)]))
    for _ in range(Fc):
        c2 = rng.uniform(-0.5, 0.8)
        c1 = rng.uniform(-0.9, 0.9) * (1 + c2)
        out += struct.pack("<hh", int(c1 * 10240), int(c2 * 10240))
    Qn = Q if Q > 0 else 1
    for _ in range(Qn * B if Q > 0 else 0):
        out += struct.pack("<h", int(rng.gauss(0, 2000)))
    positions = []
    frames_data = bytearray()
    for row in rows:
        positions.append(len(out) + len(frames_data))
        for _ in range(row["frames"]):
            K = rng.choice([0, 1, 1, 2, 3])
            g = rng.randrange(G)
            p = rng.randrange(Fc)
            frames_data += le16((K << 12) | (g << 8) | p)
            for _ in range(K * n):
                s = rng.randrange(S)
                c = rng.randrange(Qn)
                frames_data += le16(((s << bits) | c) & 0xFFFF)
    return out + frames_data, positions


def fmt_num(rng, v):
    m = rng.random()
    if m < 0.75:
        return ("%g" % v).encode()
    if m < 0.85:
        return ("%.3f" % v).encode()
    if m < 0.9:
        return ("%e" % v).encode()
    if m < 0.95:
        return float(v).hex().encode()
    return ("%.9g" % v).encode()


def make_pho(rng, db, commands=True):
    lines = []
    names = db["phones"] + [db["silence"]]
    SRP = db["freq"] / db["P"]
    nph = rng.randint(0, 8)
    base = pick(rng, [SRP, 100.0, 200.0, SRP * 0.7], [3, 2, 1, 1])
    for _ in range(nph):
        m = rng.random()
        if m < 0.04:
            lines.append(b"; a comment")
            continue
        if m < 0.07 and commands:
            lines.append(pick(rng, [b";; T = 1.5", b";;F=0.8", b";;T=2", b";; FLUSH //", b";;t=2", b";; T = x",
                                    b"; ; T = 2", b";; F = 1.2"]))
            continue
        if m < 0.09:
            lines.append(b"#")
            continue
        if m < 0.11:
            lines.append(b"   \t ")
            continue
        if m < 0.125:
            odd = pick(rng, [b"nan", b"inf", b"-0", b".5", b"1e2", b"0x1p6", b"-inf", b"1E1", b"+7.", b"0"])
            lines.append(rng.choice(names) + b" " + pick(rng, [b"50", odd]) + b" " + odd + b" " +
                         pick(rng, [b"120", odd, b"(50," + odd + b")"]))
            continue
        if m < 0.13:
            lines.append(rng.choice(names) + b" 20" + b" 50 120" * rng.randint(150, 200))
            continue
        if m < 0.135:
            lines.append(b";; FLUSH " + b"f" * rng.choice([5, 99, 100, 150]))
            continue
        name = rng.choice(names)
        if rng.random() < 0.015:
            name = b"zz"
        elif rng.random() < 0.01:
            name = b"n" * 300
        dur = pick(rng, [rng.uniform(10, 150), 0.0, rng.uniform(0, 5), 80.0, rng.uniform(150, 300)],
                   [6, 1, 1, 2, 1])
        if db["freq"] >= 16000 and db["P"] < 8:
            dur = min(dur, 60)
        parts = [name, fmt_num(rng, round(dur, rng.choice([0, 1, 3])))]
        npts = pick(rng, [0, 1, 2, 3], [4, 3, 2, 1])
        for _ in range(npts):
            pos = pick(rng, [0, 50, 100, rng.uniform(0, 100), rng.uniform(-20, 130)], [2, 2, 2, 4, 1])
            fq = base * rng.uniform(0.6, 1.6)
            if rng.random() < 0.01:
                fq = pick(rng, [0.0, -100.0, 1e6])
            p = fmt_num(rng, round(pos, rng.choice([0, 2])))
            f = fmt_num(rng, round(fq, rng.choice([0, 2])))
            if rng.random() < 0.4:
                parts.append(b"(" + p + b"," + b" " * rng.randint(0, 1) + f + b")")
            else:
                parts.append(p + b" " + f)
        sep = b" " if rng.random() < 0.8 else b"\t"
        line = sep.join(parts)
        if rng.random() < 0.1:
            line = b"  " + line
        if rng.random() < 0.015:
            line = pick(rng, [b"a", line + b" ; note", line + b" 30", b"a 100 (10, 120", line + b" x"])
        lines.append(line)
    if rng.random() < 0.01:
        unp = [rng.choice(names) + b" " + pick(rng, [b"0", b"1", b"3"]) for _ in range(rng.randint(244, 252))]
        lines = lines[:2] + unp + lines[2:]
    eol = b"\r\n" if rng.random() < 0.1 else b"\n"
    text = eol.join(lines)
    if rng.random() < 0.8 and lines:
        text += eol
    return text


def make_case(rng):
    db = make_db(rng)
    files = {"db.dat": db["blob"]}
    argv = []
    # options
    nopt = pick(rng, [0, 1, 2, 3, 4], [3, 3, 2, 1, 1])
    for _ in range(nopt):
        o = pick(rng, ["-v", "-f", "-t", "-l", "-s", "-e", "-i", "-c", "-R", "-C", "-x", "-h"],
                 [4, 3, 3, 2, 3, 3, 2, 1, 1, 1, 0.2, 0.1])
        if o == "-v":
            argv += ["-v", pick(rng, ["0.5", "2", "-1", "1.5", "30", "0", "abc", "1e-60", " 0.8x", "0x1p-1",
                                      "inf"], [4, 3, 2, 2, 1, 0.3, 0.3, 0.2, 0.5, 0.5, 0.1])]
        elif o == "-f":
            argv += ["-f", pick(rng, ["0.8", "1.2", "2", "0.5", "0", "-1"], [3, 3, 1, 1, 0.2, 0.2])]
        elif o == "-t":
            argv += ["-t", pick(rng, ["0.5", "1.5", "2", "0.25", "0", "x"], [3, 3, 1, 1, 0.2, 0.2])]
        elif o == "-l":
            argv += ["-l", pick(rng, [str(db["freq"]), "16000", "22050", "8000", "70000", "0", "65536", "12000x",
                                      "9000"], [1, 2, 2, 2, 1, 0.2, 0.2, 0.5, 1])]
        elif o == "-c":
            argv += ["-c", pick(rng, ["%", "//", "#", "", "; "])]
        elif o == "-R":
            a = rng.choice(db["phones"])
            lst = pick(rng, [b"a A", a + b" Z", b"a b b a", db["silence"] + b" S", b"a b c", b"a b a c", b"  ",
                             a + b" " + db["silence"]])
            argv += ["-R", lst.decode("latin-1")]
        elif o == "-C":
            a = rng.choice(db["phones"])
            lst = pick(rng, [a + b" B", b"a b b c", a + b" Z " + a + b" Y", db["silence"] + b" W", b"a b c"])
            argv += ["-C", lst.decode("latin-1")]
        else:
            argv.append(o)
    if rng.random() < 0.05:
        argv.append(pick(rng, ["-se", "-ie", "-v2", "-t0.5", "-sv", "--", "-esi"]))
        if argv[-1] == "-sv":
            argv.append("0.7")
    if rng.random() < 0.25 and "-e" not in argv:
        argv.append("-e")
    if rng.random() < 0.3 and len(argv) >= 2 and argv[-2] in ("-v",) and False:
        pass
    argv.append("db.dat")
    stdin = None
    npho = pick(rng, [0, 1, 2, 3], [0.3, 8, 2, 1])
    for k in range(npho):
        m = rng.random()
        if m < 0.1 and stdin is None:
            stdin = make_pho(rng, db)
            argv.append("-")
        elif m < 0.12:
            argv.append("missing.pho")
        else:
            name = "p%d.pho" % k
            files[name] = make_pho(rng, db)
            argv.append(name)
    out = pick(rng, ["out.raw", "out.wav", "OUT.WAV", "out.au", "out.aif", "x.Aiff", "x.snd", "-", "-.wav", "-.au",
                     "-x", "nodir/out.wav", ".wav"], [3, 4, 1, 3, 2, 2, 1, 3, 2, 1, 1, 0.2, 0.3])
    if rng.random() > 0.01:
        argv.append(out)
    elif rng.random() < 0.5:
        argv = ["-s", "-v"] if rng.random() < 0.5 else argv[:1]
    return {"argv": argv, "stdin": stdin, "files": files, "output_file": None}
