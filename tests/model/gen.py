#!/usr/bin/env python3
"""Random cases for diff.py: a small database written byte by byte, a few
pho files, options and an output name, for either edition.

make_case(rng, edition) returns a dict with argv (str), stdin (bytes or
None) and files ({name: bytes}, the run's starting directory).  The
edition's policy (model.Edition) decides what it makes: the table layouts
and versions it reads, the options it has, the pho commands it knows.
"""
import math
import struct

import model


def pick(rng, items, weights=None):
    return rng.choices(items, weights=weights)[0] if weights else rng.choice(items)


def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


# Versions written for each table layout, by edition.
VERSIONS = {
    ("3.01d", "sixteen"): [b"2.01a", b"1.00x", b"2.00 ", b"10.00", b"0.9.1"],
    ("3.01d", "eight"): [b"2.02a", b"2.04z", b"3.01d", b"2.03b"],
    ("3.01d", "strings"): [b"3.01d", b"2.05a", b"3.00b", b"3.01", b"2.10 ", b"2.06a"],
    ("2.06a", "sixteen"): [b"2.01", b"1.00", b"2.01z", b"0.9.1", b"10.00"],
    ("2.06a", "eight"): [b"2.02", b"2.04", b"2.03b", b"2.04z"],
    ("2.06a", "strings"): [b"2.05", b"2.06a", b"2.05x", b"2.06"],
}
RARE_VERSIONS = [b"3.01e", b"2.06b", b"2.1\0\0", b"3.01d"]   # some above an edition's own

# names of phones; two bytes at most so that every layout can hold them
NAMES = [b"a", b"b", b"ch", b"e", b"\xe9", b"i", b"o", b"sh", b"ts", b"n", b"\xc3\xa4", b"\xff\x80", b"AA"]


def map_frames(types, by_value):
    """Frames the program gives a row of these period types."""
    n = 1
    prev_voiced = True
    for t in types:
        v = t in (2, 3) if by_value else bool(t & 2)
        if v and not prev_voiced:
            n += 1
        n += 1
        prev_voiced = t not in (0, 1) if by_value else v
    return n - 1 if prev_voiced else n


def waveform(rng, count, P):
    amp = pick(rng, [100, 3000, 12000, 30000], [1, 5, 3, 1])
    kind = rng.random()
    ph = rng.random() * 6.28
    out = []
    for i in range(count):
        if kind < 0.3:
            v = amp * math.sin(ph + 6.2831853 * (i % P) / P) + rng.randint(-50, 50)
        else:
            v = rng.gauss(0, amp)
        out.append(max(-32768, min(32767, int(v))))
    return out


def make_db(rng, ed):
    layouts = ["strings", "eight", "sixteen"] + (["coded"] if 3 in ed.decodable_kinds else [])
    layout = pick(rng, layouts, [5, 2, 2, 3][:len(layouts)])
    freq = pick(rng, [8000, 16000, 22050, 11025, 10000, 4000, 1000], [3, 4, 2, 1, 1, 1, 1])
    P = pick(rng, [2, 3, 4, 5, 8, 10, 16, 20, 32, 40, 160], [2, 2, 3, 1, 3, 1, 2, 1, 1, 1, 1])
    if freq == 1000 and P > 16:
        P = 8
    silence = pick(rng, [b"_", b"#", b"j", b"sil"], [8, 1, 1, 1])
    if layout != "strings" and len(silence) > 2:
        silence = b"_"
    phones = rng.sample(NAMES, rng.randint(1, 5))
    allp = [silence] + phones
    pairs = [(x, y) for x in allp for y in allp if (x, y) != (silence, silence)]
    rng.shuffle(pairs)
    keep_p = rng.choice([0.85, 0.97, 0.985, 1.0])
    keep = [pr for pr in pairs if rng.random() < keep_p]
    if silence == b"j":
        # the earlier edition calls a silence named "j" "_"
        keep = [(b"_", b"_")] + [(b"_", a) for a in phones] + [(a, b"_") for a in phones] + keep
    # the last main row gives the silence name
    keep.append((silence, silence) if rng.random() < 0.97 else (silence, phones[0]))
    if rng.random() < 0.05:
        keep.append((phones[0], silence))    # then another phone is the silence
    by_value = ed.voiced_by_value
    rows = []
    all_types = []
    for (l, r) in keep:
        N = pick(rng, [0, 1, 2, 3, 4, 6, 10, 20, 30, 70], [1, 3, 4, 4, 4, 3, 2, 1, 0.3, 0.05])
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
            types = [t | rng.choice([0, 4, 8, 16, 64, 128]) for t in types]
        frames = map_frames(types, by_value)
        while frames * P > 10000 or frames > 255:
            types = types[:-1]
            N -= 1
            frames = map_frames(types, by_value)
        L = N * P
        H = pick(rng, [0, L, L // 2, L + rng.randint(1, 5), rng.randint(0, max(L, 0))], [1, 1, 1, 0.3, 7])
        rows.append({"l": l, "r": r, "N": N, "types": types, "H": H, "frames": frames,
                     "first": len(all_types), "samples": waveform(rng, frames * P, max(P, 1))})
        all_types += types
    nb_period = len(all_types)
    copies = []
    if layout in ("strings", "eight") and rng.random() < 0.4:
        existing = set((r["l"], r["r"]) for r in rows)
        for _ in range(rng.randint(1, 3)):
            src = rng.choice(rows)
            nl = rng.choice(allp + [b"z", b"q"] * 4)
            nr = rng.choice(allp + [b"z", b"q"] * 4)
            sl, sr = (b"y", src["r"]) if rng.random() < 0.05 else (src["l"], src["r"])
            if (nl, nr) in existing and rng.random() < 0.8:
                continue
            existing.add((nl, nr))
            copies.append((sl, sr, nl, nr))
    if rng.random() < 0.02:
        version = pick(rng, RARE_VERSIONS)
    else:
        version = pick(rng, VERSIONS[(ed.name, "strings" if layout == "coded" else layout)])
    kind = {"strings": 1, "coded": 3, "eight": 0, "sixteen": 0}[layout]
    if kind not in ed.decodable_kinds or (model.vcmp(b"2.05", version) > 0 and rng.random() < 0.3):
        kind = 1    # the earlier edition's kind; a version below 2.05 reads as kind 0 in the current
    if rng.random() < 0.03:
        kind = rng.choice([0, 2, 3, 7])
    # data area
    if layout == "coded":
        data, positions = make_coded(rng, rows, P)
        for row, sp in zip(rows, positions):
            row["pos"] = sp
    else:
        data = bytearray()
        for row in rows:
            row["pos"] = len(data) // 2
            data += struct.pack("<%dh" % len(row["samples"]), *row["samples"])
    # table
    table = bytearray()
    if layout in ("strings", "coded"):
        for row in rows:
            table += row["l"] + b"\0" + row["r"] + b"\0" + le16(row["H"]) + bytes([row["N"], row["frames"]])
            if layout == "coded":
                table += le32(row["pos"])
        for (sl, sr, nl, nr) in copies:
            table += sl + b"\0" + sr + b"\0" + nl + b"\0" + nr + b"\0"
    elif layout == "eight":
        for row in rows:
            table += row["l"].ljust(2, b"\0") + row["r"].ljust(2, b"\0") + le16(row["H"]) + bytes([row["N"], row["frames"]])
        for (sl, sr, nl, nr) in copies:
            table += nl.ljust(2, b"\0") + nr.ljust(2, b"\0") + sl.ljust(2, b"\0") + sr.ljust(2, b"\0")
    else:
        for row in rows:
            table += (row["l"].ljust(2, b"\0") + row["r"].ljust(2, b"\0") + le32(row["pos"]) + le16(row["H"]) +
                      le16(row["first"]) + bytes([row["N"]]) + bytes(rng.randint(0, 255) for _ in range(3)))
    count = len(rows) + len(copies)
    if layout == "sixteen":
        count *= 16
    if layout == "sixteen":
        ptab = bytes(t & 0xFF for t in all_types)
    else:
        ptab = bytearray((nb_period + 3) // 4)
        for i, t in enumerate(all_types):
            ptab[i // 4] |= (t & 3) << (2 * (i % 4))
        ptab = bytes(ptab)
    # information strings
    info = b""
    im = rng.random()
    if im < 0.6:
        for _ in range(rng.randint(1, 3)):
            info += rng.choice([b"voice test", b"", b"\xffhidden", b"made here 2024", b"x" * 40]) + b"\0"
        if rng.random() < 0.2:
            info = info[:-1]
    elif im < 0.65:
        info = b"s\0" * rng.choice([9, 10])
    data_size = len(data)
    if layout != "coded" and rng.random() < 0.03:
        data = data[:max(0, len(data) - rng.randint(1, 200))]
        info = b""
    hdr = b"SONTRA" + version.ljust(5, b"\0")[:5] + le16(count)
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
        blob = blob[:rng.randint(0, len(hdr) - 1)]
    elif fault < 0.03:
        blob = blob[:len(hdr) - 2] + bytes([rng.choice([201, 255])]) + blob[len(hdr) - 1:]
    elif fault < 0.035:
        blob = blob[:len(hdr) + rng.randint(0, len(table))]
    return {"blob": blob, "silence": b"_" if silence == b"j" else silence, "phones": phones, "freq": freq,
            "P": P, "names": sorted(set([r["l"] for r in rows] + [r["r"] for r in rows] + [c[2] for c in copies]))}


def make_coded(rng, rows, P):
    """The coded data area: tables, code book, then each row's frames."""
    N = P
    B = min(pick(rng, [1, 2, P, max(1, P // 2), 3], [2, 2, 2, 2, 1]), N)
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
            frames_data += le16((K << 12) | (rng.randrange(G) << 8) | rng.randrange(Fc))
            for _ in range(K * n):
                frames_data += le16(((rng.randrange(S) << bits) | rng.randrange(Qn)) & 0xFFFF)
    return out + frames_data, positions


def fmt_num(rng, v):
    m = rng.random()
    if m < 0.35:
        return b"%d" % int(v)
    if m < 0.7:
        return ("%g" % v).encode()
    if m < 0.8:
        return ("%.2f" % v).encode()
    if m < 0.87:
        return ("%e" % v).encode()
    if m < 0.93:
        return float(v).hex().encode()
    return ("%.9g" % v).encode()


# numbers the reader takes, some only in part ("90e+" is 90, "nan(ab)" leaves "(ab)")
ODD_NUMBERS = [b"nan", b"inf", b"-0", b".5", b"1e2", b"0x1p6", b"-inf", b"1E1", b"+7.", b"0", b"-5", b"300",
               b"1e", b"90e+", b"0x.", b"0x1p", b"nan(ab)", b"INFINITY", b"1.e-"]
# and texts it does not take as a number
NOT_NUMBERS = [b"0x", b"infinit", b"-", b"."]


def command(rng, ed, db):
    """Text of a command line after the doubled comment string."""
    name = rng.choice(ed.commands)
    if rng.random() < 0.08:
        return pick(rng, [b" Foo", b" FLUSH", b" E =", b" RENAME a", b" T = x", b"; T = 2", b"t=2"])
    if name in ("T", "F"):
        value = pick(rng, [b"1.5", b"0.8", b"2", b"0.5", b"-1", b"1.25", b"x"])
        return pick(rng, [b" %s = %s", b"%s=%s", b" %s =%s"]) % (name.encode(), value)
    if name == "L":
        return b" L = " + pick(rng, [b"22050", b"8000", b"0x3e80", b"011025", b"16000"])
    if name == "RENAME":
        return b" RENAME " + rng.choice(db["names"]) + b" " + rng.choice(db["names"] + [b"Q", b"Zz", b"L" * 112])
    if name == "FLUSH":
        return b" FLUSH " + pick(rng, [b"//", b"%", b"##", b"f" * rng.choice([5, 99, 100, 150])])
    return b" E = " + pick(rng, [b"ON", b"OFF", b"off"], [3, 3, 1])


def phone_line(rng, db, names, base):
    name = rng.choice(names)
    if rng.random() < 0.015:
        name = rng.choice([b"zz", b"x", b"\xc3\xa9"])
    elif rng.random() < 0.005:
        name = b"n" * 300
    if rng.random() < 0.1:
        dur = pick(rng, ODD_NUMBERS + NOT_NUMBERS, [1] * len(ODD_NUMBERS) + [0.1] * len(NOT_NUMBERS))
    else:
        d = pick(rng, [rng.uniform(10, 150), 0.0, rng.uniform(0, 5), 80.0, rng.uniform(150, 300)], [6, 1, 1, 2, 1])
        if db["freq"] >= 16000 and db["P"] < 8:
            d = min(d, 60)
        dur = fmt_num(rng, round(d, rng.choice([0, 1, 3])))
    parts = [name, dur]
    npts = pick(rng, [0, 1, 2, 3, 17, 18, 19, 20], [4, 3, 2, 1, 0.02, 0.02, 0.02, 0.02])
    for _ in range(npts):
        pos = pick(rng, [0, 50, 100, rng.uniform(0, 100), rng.uniform(-20, 130)], [2, 2, 2, 4, 1])
        fq = base * rng.uniform(0.6, 1.6)
        p = fmt_num(rng, round(pos, rng.choice([0, 2])))
        f = fmt_num(rng, round(fq, rng.choice([0, 2])))
        if rng.random() < 0.01:
            f = pick(rng, [b"0", b"-100", b"1e6"] + ODD_NUMBERS + NOT_NUMBERS)
        if rng.random() < 0.4:
            parts.append(pick(rng, [b"(", b" ( "]) + p + pick(rng, [b",", b" , ", b", "]) + f + pick(rng, [b")", b" )"]))
        else:
            parts.append(p + b" " + f)
    line = pick(rng, [b" ", b"\t", b"  "], [8, 1, 1]).join(parts)
    if rng.random() < 0.1:
        line = pick(rng, [b"  ", b"\t"]) + line
    if rng.random() < 0.015:
        line = pick(rng, [name, line + b" ; note", line + b" 30", name + b" 100 (10, 120", line + b" x"])
    if rng.random() < 0.005:
        line += b" " * 200
    return line


def make_pho(rng, ed, db, comment):
    names = db["phones"] + [db["silence"]]
    base = pick(rng, [db["freq"] / db["P"], 100.0, 200.0, db["freq"] / db["P"] * 0.7], [3, 2, 1, 1])
    lines = []
    for _ in range(rng.randint(0, 12)):
        m = rng.random()
        if m < 0.05 and comment:
            lines.append(comment + b" a comment")
        elif m < 0.14:
            c = comment if comment and rng.random() < 0.85 else b";"
            lines.append(c + c + command(rng, ed, db))
        elif m < 0.17:
            lines.append(pick(rng, [b"#", b"# end", b"  #"]))
        elif m < 0.19:
            lines.append(pick(rng, [b"", b"   \t ", b"\t"]))
        elif m < 0.195:
            lines.append(rng.choice(names) + b" 20" + b" 50 120" * rng.randint(150, 200))
        else:
            lines.append(phone_line(rng, db, names, base))
    if rng.random() < 0.01:
        # a long run of phones without pitch
        run = [rng.choice(names) + b" " + pick(rng, [b"0", b"1", b"3"]) for _ in range(rng.randint(244, 252))]
        lines[rng.randint(0, len(lines)):0] = run
    eol = b"\r\n" if rng.random() < 0.1 else b"\n"
    text = eol.join(lines)
    if rng.random() < 0.8 and lines:
        text += eol
    return text


def make_case(rng, edition):
    ed = model.EDITIONS[edition] if isinstance(edition, str) else edition
    db = make_db(rng, ed)
    files = {"db.dat": db["blob"]}
    argv = []
    comment = b";"
    for _ in range(pick(rng, [0, 1, 2, 3, 4], [3, 3, 2, 1, 1])):
        o = pick(rng, ["-v", "-f", "-t", "-l", "-s", "-e", "-i", "-c", "-R", "-C", "-x", "-h"],
                 [4, 3, 3, 2, 3, 3, 2, 1.5, 1, 1, 0.2, 0.1])
        if o in ("-R", "-C") and not ed.list_options and rng.random() < 0.9:
            continue
        if o == "-v":
            argv += [o, pick(rng, ["0.5", "2", "-1", "1.5", "30", "0", "abc", "1e-60", " 0.8x", "0x1p-1", "inf",
                                   "0.25", "3"], [4, 3, 2, 2, 1, 0.3, 0.3, 0.2, 0.5, 0.5, 0.1, 2, 2])]
        elif o == "-f":
            argv += [o, pick(rng, ["0.8", "1.2", "1.25", "2", "0.5", "0", "-1", "0x1p-1", "-0"],
                             [3, 3, 2, 1, 1, 0.2, 0.2, 0.3, 0.2])]
        elif o == "-t":
            argv += [o, pick(rng, ["0.5", "1.5", "2", "0.25", "0", "x", "-1", " 3"], [3, 3, 1, 1, 0.2, 0.2, 0.2, 0.3])]
        elif o == "-l":
            argv += [o, pick(rng, [str(db["freq"]), "16000", "22050", "8000", "70000", "0", "65536", "12000x",
                                   "9000", "x"], [1, 2, 2, 2, 1, 0.2, 0.2, 0.5, 1, 0.2])]
        elif o == "-c":
            c = pick(rng, [b"%", b"//", b"#", b"", b"; ", b"% %"])
            argv += [o, c.decode()]
            comment = c
        elif o == "-R":
            a = rng.choice(db["phones"])
            lst = pick(rng, [b"a A", a + b" Z", b"a b b a", db["silence"] + b" S", b"a b c", b"a b a c", b"  ",
                             a + b" " + db["silence"]])
            argv += [o, lst.decode("latin-1")]
        elif o == "-C":
            a = rng.choice(db["phones"])
            lst = pick(rng, [a + b" B", b"a b b c", a + b" Z " + a + b" Y", db["silence"] + b" W", b"a b c"])
            argv += [o, lst.decode("latin-1")]
        else:
            argv.append(o)
    if rng.random() < 0.05:
        argv.append(pick(rng, ["-se", "-ie", "-v2", "-t0.5", "-sv", "--", "-esi"]))
        if argv[-1] == "-sv":
            argv.append("0.7")
    if rng.random() < 0.25 and "-e" not in argv:
        argv.append("-e")
    argv.append("db.dat")
    stdin = None
    for k in range(pick(rng, [0, 1, 2, 3], [0.3, 8, 2, 1])):
        m = rng.random()
        if m < 0.12 and stdin is None:
            stdin = make_pho(rng, ed, db, comment)
            argv.append("-")
        elif m < 0.14:
            argv.append("missing.pho")
        else:
            name = "p%d.pho" % k
            files[name] = make_pho(rng, ed, db, comment)
            argv.append(name)
    out = pick(rng, ["out.raw", "out.wav", "OUT.WAV", "out.au", "OUT.AU", "out.aif", "x.Aiff", "x.snd", "noext",
                     "-", "-.wav", "-.au", "-.aiff", "-x", "nodir/out.wav", ".wav", "p0.pho", "db.dat"],
               [3, 4, 1, 3, 1, 2, 2, 1, 1, 3, 2, 1, 1, 1, 0.2, 0.3, 0.2, 0.1])
    if rng.random() > 0.02:
        argv.append(out)
    elif rng.random() < 0.5:
        argv = ["-s", "-v"] if rng.random() < 0.5 else argv[:rng.randint(0, len(argv))]
    return {"argv": argv, "stdin": stdin, "files": files}
