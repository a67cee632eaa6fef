#!/usr/bin/env python3
"""Independent model of the current edition of sontra.

Written from the program's documented behaviour, without looking at the C++
sources, so that random runs of both can be compared byte for byte (see
diff301.py).  Every 32-bit float operation is rounded to single precision
through struct, in the order the program's documentation gives.

Use as a module: run(argv, cwd, stdin_bytes) -> dict with status, stdout,
stderr, output (bytes of the output file or None) and output_name.
Or from the command line: model301.py [--stdin FILE] ARG... (run in the
current directory; prints a summary).
"""
import math
import os
import struct
import sys
from fractions import Fraction

from model_common import (INF, NAN, F, ddiv, fdiv, fmul, fadd, fsub, trunc32, s32, cdiv,
                          Row, Index as _Index, match_pattern, Slot, audio_type, audio_header)

HOMEPAGE = "https://sontra.example.org/"
EDITION = "3.01d"
PROG = "sontra"


# ----------------------------------------------------------------------------
# C integers

def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


def fraction_to_f32(fr, negative):
    if fr == 0:
        return -0.0 if negative else 0.0
    a = fr
    e = a.numerator.bit_length() - a.denominator.bit_length()
    # make 2^e <= a < 2^(e+1)
    if Fraction(2) ** e > a:
        e -= 1
    elif Fraction(2) ** (e + 1) <= a:
        e += 1
    if e < -126:
        q = -149
    else:
        q = e - 23
    scaled = a / (Fraction(2) ** q)
    m = scaled.numerator // scaled.denominator
    rem = scaled - m
    if rem > Fraction(1, 2) or (rem == Fraction(1, 2) and m % 2 == 1):
        m += 1
    val = Fraction(m) * (Fraction(2) ** q)
    if val >= Fraction(2) ** 128:
        r = INF
    else:
        r = float(val)
    return -r if negative else r


# ----------------------------------------------------------------------------
# number scanning in the manner of the C library

def isspace(c):
    return c in (32, 9, 10, 11, 12, 13)


def _exponent(s, k, n, letters):
    """An exponent part at k (letter, optional sign, digits): its value and
    the position after it; (0, k) when no digit follows the sign."""
    if k < n and s[k] in letters:
        k2 = k + 1
        if k2 < n and s[k2] in b"+-":
            k2 += 1
        k3 = k2
        while k3 < n and s[k3] in b"0123456789":
            k3 += 1
        if k3 > k2:
            return int(s[k + 1:k3]), k3
    return 0, k


def scan_number(s, i):
    """Longest number prefix at s[i:] (no white space skipping).
    Returns (kind, text, end) or None.  kind: 'dec', 'hex', 'inf', 'nan'."""
    n = len(s)
    j = i
    neg = False
    if j < n and s[j] in b"+-":
        neg = s[j] == ord("-")
        j += 1
    low = s[j:j + 8].lower()
    if low.startswith(b"inf"):
        if low.startswith(b"infinity"):
            return ("inf", neg, None, j + 8)
        return ("inf", neg, None, j + 3)
    if low.startswith(b"nan"):
        k = j + 3
        if k < n and s[k] == ord("("):
            m = k + 1
            while m < n and (chr(s[m]).isalnum() or s[m] == ord("_")) and s[m] < 128:
                m += 1
            if m < n and s[m] == ord(")"):
                k = m + 1
        return ("nan", neg, None, k)
    if s[j:j + 2].lower() == b"0x":
        k = j + 2
        hexd = b"0123456789abcdefABCDEF"
        mant_start = k
        while k < n and s[k] in hexd:
            k += 1
        digits = k - mant_start
        if k < n and s[k] == ord("."):
            k2 = k + 1
            while k2 < n and s[k2] in hexd:
                k2 += 1
            digits += k2 - k - 1
            if digits > 0:
                k = k2
        if digits == 0:
            # only the leading 0 is a number
            return ("dec", neg, b"0", j + 1)
        mant = s[mant_start:k]
        exp, k = _exponent(s, k, n, b"pP")
        return ("hex", neg, (mant, exp), k)
    k = j
    while k < n and s[k] in b"0123456789":
        k += 1
    digits = k - j
    if k < n and s[k] == ord("."):
        k2 = k + 1
        while k2 < n and s[k2] in b"0123456789":
            k2 += 1
        digits += k2 - k - 1
        if digits > 0:
            k = k2
    if digits == 0:
        return None
    mant = s[j:k]
    exp, k = _exponent(s, k, n, b"eE")
    return ("dec", neg, (mant, exp), k)


def number_fraction(kind, data):
    if kind == "dec":
        if isinstance(data, bytes):
            return Fraction(int(data))
        mant, exp = data
        if b"." in mant:
            a, b = mant.split(b".")
        else:
            a, b = mant, b""
        digits = (a + b) or b"0"
        v = int(digits)
        e10 = exp - len(b)
        if v == 0:
            return Fraction(0)
        if e10 > 400:
            return None  # overflow
        if e10 < -500:
            return Fraction(0)
        return Fraction(v) * (Fraction(10) ** e10)
    mant, exp = data
    if b"." in mant:
        a, b = mant.split(b".")
    else:
        a, b = mant, b""
    v = int((a + b) or b"0", 16)
    e2 = exp - 4 * len(b)
    if v == 0:
        return Fraction(0)
    if e2 > 2000:
        return None
    if e2 < -2000:
        return Fraction(0)
    return Fraction(v) * (Fraction(2) ** e2)


def scan_float32(s, i):
    """scanf %f: skips white space, returns (float value, end) or None."""
    while i < len(s) and isspace(s[i]):
        i += 1
    r = scan_number(s, i)
    if r is None:
        return None
    kind, neg, data, end = r
    if kind == "inf":
        return (-INF if neg else INF, end)
    if kind == "nan":
        return (NAN, end)
    fr = number_fraction(kind, data)
    if fr is None:
        return (-INF if neg else INF, end)
    return (fraction_to_f32(fr, neg), end)


def strtod(s):
    i = 0
    while i < len(s) and isspace(s[i]):
        i += 1
    r = scan_number(s, i)
    if r is None:
        return 0.0
    kind, neg, data, end = r
    if kind == "inf":
        return -INF if neg else INF
    if kind == "nan":
        return NAN
    fr = number_fraction(kind, data)
    if fr is None:
        v = INF
    elif fr == 0:
        v = 0.0
    else:
        try:
            v = fr.numerator / fr.denominator  # correctly rounded
        except OverflowError:
            v = INF
    return -v if neg else v


def strtol(s):
    i = 0
    while i < len(s) and isspace(s[i]):
        i += 1
    neg = False
    if i < len(s) and s[i] in b"+-":
        neg = s[i] == ord("-")
        i += 1
    j = i
    while j < len(s) and s[j] in b"0123456789":
        j += 1
    if j == i:
        return 0
    v = int(s[i:j])
    if neg:
        v = -v
    return max(-(1 << 63), min((1 << 63) - 1, v))


# ----------------------------------------------------------------------------
# run-time plumbing

# the most samples an output may hold: every header can count them
MAX_SAMPLES = (0xFFFFFFFF - 46) // 2


class Exit(Exception):
    def __init__(self, status):
        Exception.__init__(self, status)
        self.status = status


class Run:
    def __init__(self, cwd, stdin_bytes):
        self.cwd = cwd
        self.stdin = stdin_bytes if stdin_bytes is not None else b""
        self.stdin_pos = 0
        self.out = bytearray()
        self.err = bytearray()
        self.file = None  # bytearray of the output file when it is a file
        self.to_stdout = False
        self.file_name = None
        self.finish = None  # rewrites the header once it has been written

    def fatal(self, code, msg):
        self.err += msg
        raise Exit(code & 0xFF)

    def warn(self, code, msg):
        self.err += msg

    def write_out(self, data):
        if self.to_stdout:
            self.out += data
        elif self.file is not None:
            self.file += data

    def path(self, name):
        return os.path.join(self.cwd, name.decode("latin-1"))


def b(x):
    return x if isinstance(x, bytes) else str(x).encode()


# ----------------------------------------------------------------------------
# database

class Stream:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.eof = False

    def read(self, n):
        chunk = self.data[self.pos:self.pos + n]
        self.pos += len(chunk)
        if len(chunk) < n:
            self.eof = True
        return chunk

    def seek(self, p):
        self.pos = p
        self.eof = False

    def zstring(self):
        out = bytearray()
        while True:
            c = self.read(1)
            if not c:
                return bytes(out)
            if c == b"\0":
                return bytes(out)
            out += c

    def le16(self):
        c = self.read(2)
        if len(c) < 2:
            raise Damaged()
        return s16(c[0] | (c[1] << 8))

    def le16u(self):
        return self.le16() & 0xFFFF

    def le32(self):
        c = self.read(4)
        if len(c) < 4:
            raise Damaged()
        return s32(c[0] | (c[1] << 8) | (c[2] << 16) | (c[3] << 24))

    def u8(self):
        c = self.read(1)
        if len(c) < 1:
            raise Damaged()
        return c[0]


class Damaged(Exception):
    def __init__(self, what="diphone table cut short"):
        Exception.__init__(self, what)
        self.what = what


def hash_diphone(left, right):
    h = 0
    for k, c in enumerate(left + right):
        if c >= 128:
            c -= 256
        h = (h + (c << (8 * (k % 4)))) & 0xFFFFFFFF
    return s32(h)


class Index(_Index):
    hash = staticmethod(hash_diphone)

    def search(self, left, right):
        i = self.find(left, right)
        return None if i < 0 else self.entry[i]


def vcmp(a, b_):
    a = a.split(b"\0")[0]
    b_ = b_.split(b"\0")[0]
    return (a > b_) - (a < b_)


class Database:
    pass


def open_database(run, path, rlist, clist):
    db = Database()
    db.path = path
    try:
        with open(run.path(path), "rb") as fh:
            data = fh.read()
    except OSError:
        run.fatal(-40, b"FATAL ERROR : cannot find file " + path + b" !\n")
    st = Stream(data)
    db.stream = st
    msg41 = (b"Binary number format error\nYou are probably using a version of " + path +
             b" incompatible\nwith your machine architecture.\n"
             b"Get the right one from the SONTRA project homepage :\n   " + HOMEPAGE.encode() + b"\n")
    if data[:6] != b"SONTRA":
        run.fatal(-41, msg41)
    st.pos = 6
    try:
        db.version = st.read(5)
        if len(db.version) < 5:
            raise Damaged()
        db.diphone_count = st.le16()
        short = st.le16u()
        if short != 0:
            db.nb_period = short
        else:
            db.nb_period = st.le32()
        db.data_size = st.le32()
        db.freq = st.le16()
        db.P = st.u8()
        db.kind = st.u8()
    except Damaged:
        run.fatal(-41, msg41)
    if vcmp(db.version, EDITION.encode()) > 0:
        run.fatal(-42, b"This program is not compatible with your database\n"
                       b"Get the last version of sontra at www address :\n    " + HOMEPAGE.encode() + b"\n")
    if db.P > 200:
        run.fatal(-61, b"FATAL ERROR: Period %d too long\n" % db.P)
    if vcmp(b"2.05", db.version) > 0:
        db.kind = 0
    msg60 = (b"This program can't decode your database\n"
             b"Get the last version of sontra at www address :\n    " + HOMEPAGE.encode() + b"\n")
    try:
        if db.kind == 0:
            init_old(run, db)
        elif db.kind == 1:
            read_table(run, db)
            read_period_types(db)
            read_info(run, db)
        elif db.kind == 3:
            read_table(run, db)
            read_period_types(db)
            read_info(run, db)
            read_coded_tables(run, db)
        else:
            run.fatal(-60, msg60)
        # a rate or a position that can only give garbage: damaged
        if db.freq <= 0:
            raise Damaged("sample rate 0 or below")
        for e in db.index.entry:
            if e is not None and e.sample_pos < 0:
                raise Damaged("negative sample position")
        for e in db.index.entry:
            if e is None:
                continue
            if e.first_period < 0 or e.first_period + e.nb_period > db.nb_period:
                raise Damaged("diphone periods outside the period-type table")
            fc = map_periods(db, e, [0] * 300)
            if fc > 255 and fc * db.P <= 10000:
                raise Damaged("diphone with more than 255 frames")
    except Damaged as e:
        run.fatal(-71, b"FATAL ERROR: database " + path + b" is damaged (" + e.what.encode() + b")\n")
    # renaming and cloning
    if rlist is not None:
        m = find_list(rlist, db.silence)
        if m is not None:
            db.silence = m
        if rlist:
            old = db.index
            new = Index(old.size)
            for e in old.entry:
                if e is None:
                    continue
                ml = find_list(rlist, e.left)
                mr = find_list(rlist, e.right)
                if ml is not None:
                    e.left = ml
                if mr is not None:
                    e.right = mr
                new.add(e)
            db.index = new
    if clist is not None:
        for k in range(0, len(clist), 2):
            frm, to = clist[k], clist[k + 1]
            old = db.index
            cnt = 0
            for e in old.entry:
                if e is None:
                    continue
                cnt += (e.left == frm) + (e.right == frm) + (e.left == frm and e.right == frm)
            new = Index(s16(old.size + cnt))
            for e in old.entry:
                if e is None:
                    continue
                new.add(e)
                if e.left == frm:
                    new.add(e.copy(to, e.right))
                if e.right == frm:
                    new.add(e.copy(e.left, to))
                if e.left == frm and e.right == frm:
                    new.add(e.copy(to, to))
            db.index = new
    return db


def find_list(lst, name):
    for k in range(0, len(lst), 2):
        if lst[k] == name:
            return lst[k + 1]
    return None


def read_table(run, db):
    st = db.stream
    db.index = Index(db.diphone_count)
    F_ = 0
    W = 0
    rows = 0
    last = None
    while F_ != db.nb_period and rows < db.diphone_count:
        left = st.zstring()
        right = st.zstring()
        r = Row(left, right)
        r.boundary = st.le16()
        r.nb_period = st.u8()
        p = st.u8()
        r.first_period = F_
        F_ += r.nb_period
        if db.kind == 1:
            r.sample_pos = W
            W += p * db.P
        else:
            r.sample_pos = st.le32()
        if st.eof:
            raise Damaged()
        db.index.add(r)
        rows += 1
        last = r
    if last is None:
        raise Damaged("no main row in the diphone table")
    db.silence = last.left
    faulty = False
    while rows < db.diphone_count:
        sl = st.zstring()
        sr = st.zstring()
        src = db.index.search(sl, sr)
        rows += 1
        save = st.pos
        st.zstring()
        st.zstring()
        if st.eof:
            raise Damaged()
        st.pos = save
        if src is None:
            run.warn(-64, b"Fatal error: Can't duplicate " + sl + b"-" + sr + b" segment\n")
            faulty = True
            st.zstring()
            st.zstring()
            continue
        nl = st.zstring()
        nr = st.zstring()
        c = src.copy(nl, nr)
        if db.index.search(nl, nr) is not None:
            run.warn(-64, b"Fatal error: duplicate " + nl + b"-" + nr + b" segment allready exist\n")
            faulty = True
        db.index.add(c)
    if faulty:
        run.fatal(-64, b"Fatal error: No recovery\n")


def name2(bs):
    return bs.split(b"\0")[0]


def init_old(run, db):
    st = db.stream
    run.warn(-80, b"Think of upgrading your database!\n")
    oldest = vcmp(b"2.02", db.version) > 0
    if oldest:
        db.diphone_count = (db.diphone_count & 0xFFFF) >> 4
    db.index = Index(db.diphone_count)
    rows = 0
    last = None
    if oldest:
        if db.nb_period != 0:
            while rows < db.diphone_count:
                blk = st.read(16)
                if len(blk) < 16:
                    raise Damaged()
                r = Row(name2(blk[0:2]), name2(blk[2:4]))
                r.sample_pos = s32(struct.unpack("<I", blk[4:8])[0])
                r.boundary = s16(blk[8] | blk[9] << 8)
                r.first_period = blk[10] | blk[11] << 8
                r.nb_period = blk[12]
                db.index.add(r)
                rows += 1
                last = r
    else:
        F_ = 0
        W = 0
        if db.nb_period != 0:
            while F_ != db.nb_period and rows < db.diphone_count:
                blk = st.read(8)
                if len(blk) < 8:
                    raise Damaged()
                r = Row(name2(blk[0:2]), name2(blk[2:4]))
                r.boundary = s16(blk[4] | blk[5] << 8)
                r.nb_period = blk[6]
                p = blk[7]
                r.first_period = F_
                F_ += r.nb_period
                r.sample_pos = W
                W += p * db.P
                db.index.add(r)
                rows += 1
                last = r
    if last is None:
        raise Damaged("no main row in the diphone table")
    db.silence = last.left
    while rows < db.diphone_count:
        blk = st.read(8)
        if len(blk) < 8:
            raise Damaged()
        nl, nr, sl, sr = name2(blk[0:2]), name2(blk[2:4]), name2(blk[4:6]), name2(blk[6:8])
        src = db.index.search(sl, sr)
        if src is None:
            run.fatal(-64, b"Fatal error: Can't duplicate " + sl + b"-" + sr + b" segment\n")
        if db.index.search(nl, nr) is not None:
            run.fatal(-64, b"Fatal error: duplicate " + nl + b"-" + nr + b" segment allready exist\n")
        db.index.add(src.copy(nl, nr))
        rows += 1
    if oldest:
        t = st.read(max(db.nb_period, 0))
        if len(t) < db.nb_period:
            raise Damaged("period-type table cut short")
        db.types = list(t)
        db.data_offset = st.pos
    else:
        read_period_types(db)
    read_info(run, db)


def read_period_types(db):
    st = db.stream
    n = max(db.nb_period, 0)
    nbytes = (n + 3) // 4
    t = st.read(nbytes)
    if len(t) < nbytes:
        raise Damaged("period-type table cut short")
    db.types = [(t[i // 4] >> (2 * (i % 4))) & 3 for i in range(n)]
    db.data_offset = st.pos


def read_info(run, db):
    st = db.stream
    start = db.data_offset + db.data_size
    if start < 0:
        raise Damaged("data size outside the file")
    st.seek(start)
    db.info = []
    while not st.eof:
        if len(db.info) == 10:
            run.fatal(-44, b"Too many information strings")
        db.info.append(st.zstring())


def read_coded_tables(run, db):
    st = db.stream
    st.seek(db.data_offset)
    try:
        fs, vs, cs, sc, gc, fc = [st.le16() for _ in range(6)]
    except Damaged:
        raise Damaged("coded tables cut short")
    bits = None
    for k in range(16):
        if (1 << k) == cs:
            bits = k
    if bits is None:
        run.fatal(-70, b"PANIC :Need a power of 2")
    if min(fs, vs, sc, gc, fc) < 0:
        run.fatal(-1, b"FATAL: out of memory\n")
    if db.data_offset + 12 + 4 * (gc + sc + fc) + 2 * cs * vs > len(st.data):
        raise Damaged("coded tables cut short")
    if vs == 0:
        raise Damaged("coded vector size 0")
    if fs != db.P:
        raise Damaged("coded frame size differs from the period length")
    db.frame_size, db.vector_size, db.codebook_size = fs, vs, cs
    db.index_bits = bits
    db.gains = [struct.unpack("<f", st.read(4))[0] for _ in range(gc)]
    db.scales = [struct.unpack("<f", st.read(4))[0] for _ in range(sc)]
    db.coef1 = []
    db.coef2 = []
    for _ in range(fc):
        db.coef1.append(fdiv(float(st.le16()), 10240.0))
        db.coef2.append(fdiv(float(st.le16()), 10240.0))
    db.codebook = [float(st.le16()) for _ in range(cs * vs)]


def map_periods(db, row, fop):
    fop[0] = 1
    n = 1
    p = True
    for k in range(1, row.nb_period + 1):
        v = bool(db.types[row.first_period + k - 1] & 2)
        if v and not p:
            n += 1
        fop[k] = n
        n += 1
        p = v
    return n - 1 if p else n


def load_diphone(run, db, slot):
    row = slot.diphone
    fc = map_periods(db, row, slot.fop)
    if fc > 255 and fc * db.P <= 10000:
        raise Damaged("diphone with more than 255 frames")
    slot.frame_count = fc
    if db.kind == 3:
        N = db.frame_size
        B = db.vector_size
        n = N // B
        if fc * N > 10000:
            run.fatal(-30, b"FATAL ERROR: phone " + row.left + b"-" + row.right + b" -> 10000\n")
        exc = [0.0] * N
        y1 = 0.0
        y2 = 0.0
        st = db.stream
        st.seek(db.data_offset + row.sample_pos)
        mask = db.codebook_size - 1
        sm = slot.samples
        for f in range(fc):
            w = st.le16() & 0xFFFF
            K = w >> 12
            g = db.gains[(w >> 8) & 15]
            pi = w & 255
            for i in range(N):
                exc[i] = fmul(exc[i], g)
            for _ in range(K):
                codes = [st.le16() & 0xFFFF for _ in range(n)]
                for v in range(n):
                    code = codes[v]
                    sc = db.scales[code >> db.index_bits]
                    c = code & mask
                    for j in range(B):
                        exc[v * B + j] = fadd(fmul(sc, db.codebook[c * B + j]), exc[v * B + j])
            c1 = db.coef1[pi]
            c2 = db.coef2[pi]
            for i in range(N):
                y = fsub(fsub(exc[i], fmul(y1, c1)), fmul(y2, c2))
                sm[f * N + i] = s16(int(y)) if math.isfinite(y) else 0
                y2 = y1
                y1 = y
        return
    P = db.P
    cnt = fc * P
    if cnt > 10000:
        run.fatal(-30, b"FATAL ERROR: phone " + row.left + b"-" + row.right + b" -> 10000\n")
    if cnt > 0:
        st = db.stream
        pos = db.data_offset + 2 * row.sample_pos
        st.seek(pos)
        raw = st.read(2 * cnt) if pos >= 0 else b""
        if len(raw) < 2 * cnt:
            run.fatal(-31, b"PANIC when reading phone " + slot.left_phone_name() + b"-" +
                      slot.right_phone_name() + b"\n")
        vals = struct.unpack("<%dh" % cnt, raw)
        slot.samples[0:cnt] = vals


# ----------------------------------------------------------------------------
# phones and the pho reader

class Phone:
    __slots__ = ("name", "dur", "pts")

    def __init__(self, name, dur):
        self.name = name
        self.dur = dur
        self.pts = []

    def append(self, pct, freq):
        self.pts.append([fmul(fdiv(pct, 100.0), self.dur), freq])


def match_at(pat, line, i):
    """Length matched by pattern at line[i:], or 0."""
    return match_pattern(pat, line, i) or 0


def scan_literal(s, i, lit):
    """A blank skips white space; other characters must match."""
    for c in lit:
        if c == 32:
            while i < len(s) and isspace(s[i]):
                i += 1
        else:
            if i < len(s) and s[i] == c:
                i += 1
            else:
                return None
    return i


class PhoReader:
    def __init__(self, run, data, silence, pitch, comment, tr, fr):
        self.run = run
        self.data = data
        self.pos = 0
        self.silence = silence
        self.pitch = pitch
        self.tr = tr
        self.fr = fr
        self.flush = b"#"
        self.comment = comment if comment is not None else b";"
        self.init_buffer()

    def init_buffer(self):
        a = Phone(self.silence, 0.0)
        a.append(0.0, self.pitch)
        self.phones = [a]
        self.last = 0
        self.read_i = 0
        self.pending = 0
        self.ready = 0

    def fgets(self):
        if self.pos >= len(self.data):
            return None
        end = self.data.find(b"\n", self.pos)
        lim = self.pos + 1023
        if end == -1 or end + 1 > lim:
            end = min(lim, len(self.data))
        else:
            end = end + 1
        line = self.data[self.pos:end]
        self.pos = end
        return line

    def read_pho_line(self):
        while True:
            line = self.fgets()
            if line is None:
                return 1, None
            # fgets stops at a zero byte's string end in effect
            cline = line.split(b"\0")[0]
            i = 0
            while i < len(cline) and isspace(cline[i]):
                i += 1
            if match_at(self.flush, cline, i):
                return 2, None
            k = match_at(self.comment, cline, i)
            if k:
                if match_at(self.comment, cline, i + k):
                    self.command(cline[i + 2 * k:])
                continue
            if i >= len(cline):
                continue
            return 0, cline

    def command(self, text):
        j = scan_literal(text, 0, b" T = ")
        if j is not None:
            r = scan_float32(text, j)
            if r is not None:
                self.tr = r[0]
                return
        j = scan_literal(text, 0, b" F = ")
        if j is not None:
            r = scan_float32(text, j)
            if r is not None:
                self.fr = r[0]
                return
        j = scan_literal(text, 0, b" FLUSH ")
        if j is not None:
            k = j
            while k < len(text) and not isspace(text[k]):
                k += 1
            if k > j and k - j <= 99:
                self.flush = text[j:k]

    def parse_phone_line(self, line):
        i = 0
        while i < len(line) and isspace(line[i]):
            i += 1
        j = i
        while j < len(line) and not isspace(line[j]):
            j += 1
        name = line[i:j]
        if j == i or len(name) > 255:
            self.run.fatal(-3, b"Fatal error in line:" + line + b"\n")
        r = scan_float32(line, j)
        if r is None:
            self.run.fatal(-3, b"Fatal error in line:" + line + b"\n")
        dur, pos = r
        pairs = []
        while True:
            # " ( %f , %f ) %n"
            k = scan_literal(line, pos, b" (")
            got = None
            if k is not None:
                r1 = scan_float32(line, k)
                if r1 is not None:
                    k2 = scan_literal(line, r1[1], b" ,")
                    if k2 is not None:
                        r2 = scan_float32(line, k2)
                        if r2 is not None:
                            k3 = scan_literal(line, r2[1], b" ) ")
                            if k3 is not None:
                                got = (r1[0], r2[0], k3)
            if got is None:
                r1 = scan_float32(line, pos)
                if r1 is not None:
                    r2 = scan_float32(line, r1[1])
                    if r2 is not None:
                        got = (r1[0], r2[0], r2[1])
            if got is None:
                break
            pairs.append((got[0], got[1]))
            pos = got[2]
        rest = line[pos:]
        if any(not isspace(c) for c in rest):
            self.run.fatal(-2, b"Fatal error in line:" + line + b"\nAt the pitch pair:" + rest + b"????\n")
        return name, dur, pairs

    def append_unpitched(self, name, dur):
        self.last += 1
        ph = Phone(name, dur)
        if len(self.phones) <= self.last:
            self.phones.append(ph)
        else:
            self.phones[self.last] = ph
        ph.append(0.0, 0.0)
        if self.last == 248:
            self.run.warn(-21, b"Too many phones without pitch information at \"" + name + b"\"\n")
            ph.append(0.0, self.pitch)
        return ph

    def read_phones(self):
        while True:
            st, line = self.read_pho_line()
            if st in (1, 2):
                for _ in range(3):
                    ph = self.append_unpitched(self.silence, 0.0)
                ph.append(0.0, fmul(self.pitch, self.fr))
                self.interpolate()
                return st
            name, dur, pairs = self.parse_phone_line(line)
            ph = self.append_unpitched(name, fmul(dur, self.tr))
            for pct, fq in pairs:
                ph.append(pct, fmul(fq, self.fr))
            if len(ph.pts) == 1:
                continue
            self.interpolate()
            return 0

    def interpolate(self):
        A = self.phones[0]
        U = self.phones[1:self.last]
        P = self.phones[self.last]
        S = 0.0
        for u in U:
            S = fadd(S, u.dur)
        gap = fsub(A.dur, A.pts[-1][0])
        F0 = A.pts[-1][1]
        span = fadd(S, fadd(gap, P.pts[1][0]))
        if span != 0.0:
            slope = fdiv(fsub(P.pts[1][1], F0), span)
            t = gap
            for u in U:
                u.pts = []
                u.append(0.0, fadd(fmul(slope, t), F0))
                t = fadd(t, u.dur)
                u.append(100.0, fadd(fmul(slope, t), F0))
            P.pts[0] = [0.0, fadd(fmul(slope, t), F0)]
            A.append(100.0, self.phones[1].pts[0][1])
        self.ready = 1

    def next_phone(self):
        if self.read_i != self.last and self.ready:
            ph = self.phones[self.read_i]
            self.read_i += 1
            return 0, ph
        if self.read_i == self.last:
            self.phones = [self.phones[self.last]]
            self.read_i = 0
            self.last = 0
            self.ready = 0
        if self.pending in (1, 2):
            p = self.pending
            self.pending = 0
            return p, None
        self.pending = self.read_phones()
        if not self.ready:
            self.pending = 0
            return 1, None
        ph = self.phones[self.read_i]
        self.read_i += 1
        return 0, ph


# ----------------------------------------------------------------------------
# engine

class Engine:
    def __init__(self, run, db):
        self.run = run
        self.db = db
        self.ola = [0.0] * 400
        self.voice_freq = db.freq & 0xFFFF
        self.voice_ratio = fdiv(F(float(self.voice_freq)), F(float(db.freq)))
        self.set_volume(1.0)
        self.smoothing = 1
        self.no_error = 0
        self.saturated = 0
        self.samples_written = 0
        self.drift = 0
        self.cur = Slot()
        self.nxt = Slot()
        self.right_span = 1000
        self.left_span = 0
        self.mark_period = [0] * 2000
        self.mark_position = [0] * 2000
        self.little = False

    def set_volume(self, v):
        self.volume = v
        P = self.db.P
        self.window = [F(v * 0.5 * (1.0 - math.cos(2.0 * math.pi * i / (2 * P)))) for i in range(2 * P)]

    def set_voice_freq(self, hz):
        self.voice_freq = hz & 0xFFFF
        self.voice_ratio = fdiv(F(float(self.voice_freq)), F(float(self.db.freq)))

    def reset(self):
        self.nxt.diphone = None
        self.nxt.left_phone = None
        self.nxt.right_phone = None
        self.cur.right_phone = None
        self.cur.diphone = None
        self.cur.left_phone = None
        e = self.db.index.search(self.db.silence, self.db.silence)
        if e is None:
            self.run.fatal(-43, b"_-_ PANIC with " + self.db.silence + b"!\n")
        self.nxt.diphone = e
        self.nxt.right_phone = Phone(b"", 0.0)
        self.nxt.mark_count = 1

    def step(self, src):
        self.next_diphone(src)
        load_diphone(self.run, self.db, self.nxt)
        while True:
            r = self.next_diphone(src)
            if r != 0:
                return r
            self.synth_diphone()

    def voiced(self, row, k):
        return self.ptype(row, k) & 2

    def ptype(self, row, k):
        g = row.first_period + k - 1
        if g < 0 or g >= len(self.db.types):
            return 0
        return self.db.types[g]

    def next_diphone(self, src):
        st, ph = src.next_phone()
        if st != 0:
            return st
        r = self.voice_ratio
        if r != 1.0:
            ph.dur = fmul(ph.dur, r)
            for p in ph.pts:
                p[0] = fmul(p[0], r)
                p[1] = fdiv(p[1], r)
        self.cur.left_phone = None
        self.cur, self.nxt = self.nxt, self.cur
        c, n = self.cur, self.nxt
        n.right_phone = ph
        n.left_phone = c.right_phone
        lname = c.diphone.right
        e = self.db.index.search(lname, ph.name)
        if e is None:
            if self.no_error:
                e = self.db.index.search(self.db.silence, self.db.silence)
                self.run.warn(-63, b"Warning: " + lname + b"-" + ph.name + b" unkown, replaced with _-_\n")
            if e is None:
                self.run.fatal(-63, b"Fatal error: Unkown recovery for " + lname + b"-" + ph.name +
                               b" segment\n")
        n.diphone = e
        D = n.left_phone.dur
        SR = float(self.db.freq)
        P = self.db.P
        R = c.diphone.nb_period * P - c.diphone.boundary
        Hn = e.boundary
        if R + Hn == 0:
            c.right_length = 0
        else:
            c.right_length = trunc32(fdiv(fdiv(fmul(fmul(D, float(R)), SR), 1000.0), F(float(R + Hn))))
        n.left_length = trunc32(fsub(fdiv(fmul(D, SR), 1000.0), F(float(c.right_length))))
        return 0

    def period_at(self, s, pos, SR):
        T = fdiv(fmul(F(float(pos)), 1000.0), float(SR))
        A = cdiv(s.left_length, cdiv(SR, 1000))
        Fq = None
        if pos < s.left_length:
            ph = s.left_phone
            x = fsub(fadd(T, ph.dur), F(float(A)))
            if x >= ph.dur:
                # a phone without points (the empty phone of an utterance's
                # first diphone) has no pitch: the database period is used
                Fq = ph.pts[-1][1] if ph.pts else 0.0
        else:
            ph = s.right_phone
            x = fsub(T, F(float(A)))
        if Fq is None and not ph.pts:
            Fq = 0.0
        if Fq is None:
            if x < 0:
                x = 0.0
            j = None
            for idx, p in enumerate(ph.pts):
                if p[0] > x:
                    j = idx
                    break
            if j is None:
                Fq = ph.pts[-1][1]
            else:
                if j == 0:
                    # x before the first point (moved off 0 by the drift
                    # correction): the program holds the first point's pitch
                    return self._period_of(SR, ph.pts[0][1])
                p0, f0 = ph.pts[j - 1]
                p1, f1 = ph.pts[j]
                Fq = fadd(f0, fmul(fdiv(fsub(f1, f0), fsub(p1, p0)), fsub(x, p0)))
        return self._period_of(SR, Fq)

    def _period_of(self, SR, Fq):
        if Fq == 0.0 or math.isnan(Fq):
            return self.db.P
        return trunc32(fdiv(float(SR), Fq))

    def place_marks(self):
        c = self.cur
        db = self.db
        SR = db.freq
        P = db.P
        row = c.diphone
        H = row.boundary
        N = row.nb_period
        L = N * P
        Lp = c.left_phone
        A = cdiv(c.left_length, cdiv(SR, 1000))
        t = trunc32(fsub(Lp.dur, F(float(A))))
        B = c.left_length
        if B > 0:
            c.left_length = max(-2147483648, min(2147483647, B + self.drift))
            ft = F(float(t))
            for p in Lp.pts:
                if p[0] > ft:
                    p[0] = fadd(ft, fdiv(fmul(fsub(p[0], ft), F(float(c.left_length))), F(float(B))))
        rL = fdiv(F(float(c.left_length)), F(float(H)))
        if L == H:
            rR = 0.0
            bR = 0.0
        else:
            rR = fdiv(F(float(c.right_length)), F(float(L - H)))
            bR = fsub(F(float(c.left_length)), fmul(rR, F(float(H))))
        mp = self.mark_period
        mpos = self.mark_position
        mp[0] = 1
        mpos[0] = 0
        if N >= 1 and self.voiced(row, 1):
            pos = self.period_at(c, 0, SR)
        else:
            pos = P
        i = 1
        for k in range(1, N + 1):
            e = k * P
            if e <= H:
                limit = trunc32(fmul(F(float(e)), rL))
            else:
                limit = trunc32(fadd(fmul(F(float(e)), rR), bR))
            v = self.voiced(row, k)
            while pos <= limit:
                mp[i] = k
                mpos[i] = pos
                pos = pos + (self.period_at(c, pos, SR) if v else P)
                pos = max(-2147483648, min(2147483647, pos))
                i += 1
                if i > 1999:
                    self.run.fatal(-22, row.left + b"-" + row.right +
                                   b" Concat : PANIC, check your pitch :-)\n")
        mp[i] = 0
        c.mark_count = i - 1
        # the program saturates the running drift instead of wrapping it
        self.drift = max(-2147483648, min(2147483647, self.drift + (B + c.right_length - mpos[i - 1])))

    def base(self, slot, k, span):
        f = slot.fop[k] if 0 <= k < 2000 else 1
        if f < 1:
            f = 1
        b_ = self.db.P * (f - 1)
        if b_ + span > 10000:
            b_ = 10000 - span
        return b_

    def S(self, slot, k, j):
        return slot.samples[self.base(slot, k, self.db.P) + j]

    def prepare_join(self):
        db = self.db
        c, n = self.cur, self.nxt
        P = db.P
        M = c.mark_count
        T = self.period_at(n, 0, db.freq)
        q = fdiv(F(float(n.left_length)), F(float(n.diphone.boundary)))
        x = ddiv(ddiv(float(T), float(P)), q)
        Nn = n.diphone.nb_period
        if math.isnan(x) or math.isinf(x):
            k1 = 1
        else:
            x = math.ceil(x)
            if x < 0 or x >= Nn:
                k1 = 1
            else:
                k1 = int(x)
        kL = self.mark_period[M]
        if self.voiced(c.diphone, kL) and self.voiced(n.diphone, k1):
            n.join_valid = 1
            w = self.window
            for j in range(2 * P):
                d = self.S(c, kL, j % P) - self.S(n, k1, j % P)
                n.jd[j] = trunc32(fmul(F(float(d)), w[j]))
        else:
            n.join_valid = 0
        hP = cdiv(c.diphone.boundary, P)
        u = trunc32(M * 0.5 + 1.0)
        if u > 6:
            u = 6
        mp = self.mark_period
        row = c.diphone
        a = 1
        while a < u and self.ptype(row, mp[a]) == 2 and mp[a] <= hP:
            a += 1
        if a > 1 and a < u and self.ptype(row, mp[a]) == 3 and mp[a] <= hP:
            a += 1
        self.left_span = min(a - 1, self.right_span)
        bb = 1
        while bb < u and self.ptype(row, mp[M + 1 - bb]) == 2 and mp[M + 1 - bb] > hP:
            bb += 1
        if bb > 1 and bb < u and self.ptype(row, mp[M + 1 - bb]) == 3 and mp[M + 1 - bb] > hP:
            bb += 1
        self.right_span = bb - 1
        if self.ptype(n.diphone, 1) != 2:
            self.right_span = 0

    def synth_diphone(self):
        self.place_marks()
        load_diphone(self.run, self.db, self.nxt)
        self.prepare_join()
        self.reverse = 0
        for i in range(1, self.cur.mark_count + 1):
            self.add_period(i)

    def add_period(self, i):
        db = self.db
        P = db.P
        c, n = self.cur, self.nxt
        M = c.mark_count
        delta = self.mark_position[i] - self.mark_position[i - 1]
        g = fdiv(F(float(delta)), F(float(P)))
        if g >= 1.0:
            g = 1.0
        z = delta - 2 * P
        e = 2 * P if z > 0 else delta
        k = self.mark_period[i]
        rz = M - self.right_span
        self.emit(e, z)
        if self.saturated:
            self.run.warn(-81, b"Saturation on " + c.diphone.left + b"-" + c.diphone.right + b"\n")
            self.saturated = 0
        ola = self.ola
        if e > 0:
            ola[0:2 * P - e] = ola[e:2 * P]
            for j in range(2 * P - e, 2 * P):
                ola[j] = 0.0
        w = self.window
        row = c.diphone
        if self.voiced(row, k):
            base = self.base(c, k, P)
            sm = c.samples
            if i <= self.left_span and c.join_valid and self.smoothing:
                wL = fdiv(F(float(self.left_span - i + 1)), F(float(2 * self.left_span)))
                jd = c.jd
                for j in range(2 * P):
                    s = F(float(sm[base + j % P]))
                    ola[j] = fadd(ola[j], fmul(g, fadd(fmul(s, w[j]), fmul(wL, F(float(jd[j]))))))
            elif i > rz and n.join_valid and self.smoothing:
                wR = fdiv(F(float(self.right_span - (M - i))), F(float(2 * self.right_span)))
                jd = n.jd
                for j in range(2 * P):
                    s = F(float(sm[base + j % P]))
                    ola[j] = fadd(ola[j], fmul(g, fsub(fmul(s, w[j]), fmul(wR, F(float(jd[j]))))))
            else:
                for j in range(2 * P):
                    s = F(float(sm[base + j % P]))
                    ola[j] = fadd(ola[j], fmul(fmul(g, w[j]), s))
        else:
            if i <= self.left_span or i > rz:
                self.run.warn(-62, b"Smooth Panic! Stay cool")
            base = self.base(c, k, 2 * P)
            sm = c.samples
            if self.reverse and self.mark_period[i] == self.mark_period[i - 1]:
                for j in range(2 * P):
                    ola[j] = fadd(ola[j], fmul(fmul(F(float(sm[base + 2 * P - 1 - j])), w[j]), g))
            else:
                for j in range(2 * P):
                    ola[j] = fadd(ola[j], fmul(fmul(F(float(sm[base + j])), w[j]), g))
        self.reverse = 0 if self.reverse else 1

    def write(self, vals):
        if len(vals) > MAX_SAMPLES - self.samples_written:
            self.run.fatal(-73, b"Error writing the audio output: more than %d samples\n" % MAX_SAMPLES)
        fmt = "<%dh" if self.little else ">%dh"
        self.run.write_out(struct.pack(fmt % len(vals), *vals))
        self.samples_written += len(vals)

    def emit(self, e, z):
        out = []
        for j in range(max(e, 0)):
            x = self.ola[j]
            if x > 32765.0:
                out.append(32765)
                self.saturated = 1
            elif x < -32765.0:
                out.append(-32765)
                self.saturated = 1
            else:
                out.append(s16(trunc32(x)))
        if e > 0:
            self.write(out)
        if z > 0:
            P2 = 2 * self.db.P
            while z > P2:
                self.write([0] * P2)
                z -= P2
            self.write([0] * z)



# ----------------------------------------------------------------------------
# driver

USAGE = ("\n USAGE: %s [-i] [-e] [-c CC] [-v VR] [-f FR] [-t TR] [-l VF] [-R RL] [-C CL] database pho_file* "
         "output_file\n\nA - instead of pho_file or output_file means stdin or stdout\nExtension of output_file ( raw, "
         "au, wav, aiff ) tells the wanted audio format\n\ni = Print the database information if any\ne = No fatal "
         "error on unkown diphone\nCC= Comment Char, escape sequence for a comment\nVR= Volume Ratio, float ratio "
         "applied to ouput samples\nFR= Frequency Ratio, float ratio applied to pitch points\nTR= Time Ratio, float "
         "ratio applied to phone durations\nVF= Voice Freq, target freq for voice quality\nRL= Phoneme renaming list "
         "of the form a A b B ...\nCL= Phoneme cloning list of the form a A b B ...\n\n")

BANNER = None  # wording left to the program; taken from it by the driver script


def parse_list(run, text, no_check):
    toks = [t for t in text.replace(b"\n", b" ").split(b" ") if t]
    lst = []
    k = 0
    while k + 1 < len(toks):
        frm, to = toks[k], toks[k + 1]
        if not no_check:
            m = find_list(lst, frm)
            if m is not None:
                run.fatal(-1, b"Can't map " + frm + b" to " + to + b". Already mapped to " + m + b"\n")
        lst += [frm, to]
        k += 2
    if k < len(toks):
        run.fatal(-6, b"Wrong renaming list at " + toks[k] + b"\n")
    return lst


def main(run, argv):
    if not argv:
        run.out += (BANNER or "").encode()
        raise Exit(1)
    opts = b"vtflcRC"
    flags = b"shie"
    vr = 1.0
    tr = 1.0
    fr = 1.0
    comment = None
    smoothing = 1
    no_error = 0
    vf = None
    info = 0
    rlist = None
    clist = None
    optind = 0
    rest = b""
    while True:
        if not rest:
            if optind >= len(argv):
                break
            a = argv[optind]
            if a == b"--":
                optind += 1
                break
            if not a.startswith(b"-") or a == b"-":
                break
            rest = a[1:]
            optind += 1
        c = rest[0:1]
        rest = rest[1:]
        if c in (b":",) or (c not in [opts[i:i + 1] for i in range(len(opts))] and
                            c not in [flags[i:i + 1] for i in range(len(flags))]):
            run.err += b"%s: invalid option -- '%s'\n" % (PROG.encode(), c)
            continue
        if c in [opts[i:i + 1] for i in range(len(opts))]:
            if rest:
                arg = rest
                rest = b""
            elif optind < len(argv):
                arg = argv[optind]
                optind += 1
            else:
                run.err += b"%s: option requires an argument -- '%s'\n" % (PROG.encode(), c)
                continue
            if c in (b"v", b"f", b"t"):
                val = F(strtod(arg))
                # 0, not finite, or a time or frequency ratio below 0
                if val == 0.0 or not math.isfinite(val) or (c != b"v" and val < 0):
                    what = {b"v": b"volume", b"f": b"frequency", b"t": b"time"}[c]
                    run.out += b"Error in the format of the " + what + b" ratio : " + arg + b"\n"
                    raise Exit(1)
                if c == b"v":
                    vr = val
                elif c == b"f":
                    fr = val
                else:
                    tr = val
            elif c == b"l":
                v = strtol(arg)
                if not 1 <= v <= 65535:
                    run.out += b"Error in the format of the Voice ratio : " + arg + b"\n"
                    raise Exit(1)
                vf = v
            elif c == b"c":
                comment = arg
            elif c == b"R":
                rlist = parse_list(run, arg, False)
            elif c == b"C":
                clist = parse_list(run, arg, True)
        else:
            if c == b"h":
                run.out += (USAGE % PROG).encode()
                raise Exit(0)
            if c == b"s":
                smoothing = 0
            elif c == b"i":
                info = 1
            elif c == b"e":
                no_error = 1
    pos = argv[optind:]
    if not pos:
        run.fatal(-4, b"Not enough arguments, try -h for help\n")
    db = open_database(run, pos[0], rlist, clist)
    pitch = fdiv(F(float(db.freq)), F(float(db.P)))
    eng = Engine(run, db)
    eng.set_volume(vr)
    eng.smoothing = smoothing
    eng.no_error = no_error
    if vf is not None:
        eng.set_voice_freq(vf)
    if info:
        for s in db.info:
            if s[:1] == b"\xff":
                s = b""
            run.out += b"\n" + s.split(b"\0")[0] + b"\n"
    if len(pos) < 3:
        run.fatal(-4, b"Not enough arguments, try -h for help\n")
    outname = pos[-1]
    if not outname.startswith(b"-") and os.path.isfile(run.path(outname)):
        # an output that is one of the inputs is refused
        for i, name in enumerate(pos[:-1]):
            if (i == 0 or name != b"-") and os.path.exists(run.path(name)) and \
                    os.path.samefile(run.path(name), run.path(outname)):
                run.fatal(-5, b"Error with " + outname + b" output file : it is the same file as "
                          + name + b" !\n")
    if not outname.startswith(b"-"):
        try:
            with open(run.path(outname), "wb"):
                pass
        except OSError:
            run.fatal(-5, b"Error with " + outname + b" output file !\n")
        run.file = bytearray()
        run.file_name = outname
    else:
        run.to_stdout = True
    t = audio_type(outname)
    eng.little = (t == 1)
    if run.to_stdout and t == 1:
        # a pipe: a WAV declares the largest sizes
        run.write_out(audio_header(t, 0, eng.voice_freq)[:4] + b"\xff\xff\xff\xff"
                      + audio_header(t, 0, eng.voice_freq)[8:40] + b"\xff\xff\xff\xff")
    else:
        run.write_out(audio_header(t, 0, eng.voice_freq))
    # however the run ends, a file's header counts the samples in it
    run.finish = lambda: finish_header(run, t, eng)
    for ph in pos[1:-1]:
        if ph == b"-":
            data = run.stdin[run.stdin_pos:]
            run.stdin_pos = len(run.stdin)
        else:
            try:
                with open(run.path(ph), "rb") as fh:
                    data = fh.read()
            except IsADirectoryError:  # opens, but cannot be read
                run.fatal(-40, b"Error reading " + ph + b" input file !\n")
            except OSError:
                run.fatal(-40, b"Error with " + ph + b" input file !\n")
        src = PhoReader(run, data, db.silence, pitch, comment, tr, fr)
        while True:
            eng.reset()
            r = eng.step(src)
            if r == 1:
                break
    finish_header(run, t, eng)
    return 0


def finish_header(run, t, eng):
    if run.file is not None:
        hdr = audio_header(t, eng.samples_written, eng.voice_freq)
        run.file[0:len(hdr)] = hdr


def run(argv, cwd, stdin_bytes=None):
    argv = [b(a) for a in argv]
    r = Run(cwd, stdin_bytes)
    try:
        status = main(r, argv)
    except Exit as e:
        status = e.status
        if r.finish is not None:
            r.finish()
    return {"status": status, "stdout": bytes(r.out), "stderr": bytes(r.err),
            "output": bytes(r.file) if r.file is not None else None,
            "output_name": r.file_name}


if __name__ == "__main__":
    args = sys.argv[1:]
    sin = None
    if len(args) >= 2 and args[0] == "--stdin":
        with open(args[1], "rb") as fh:
            sin = fh.read()
        args = args[2:]
    res = run([a.encode() for a in args], os.getcwd(), sin)
    print("status", res["status"])
    sys.stdout.flush()
    sys.stderr.buffer.write(res["stderr"])
    if res["output_name"]:
        print("output", res["output_name"].decode(), len(res["output"]), "bytes")
    print("stdout", len(res["stdout"]), "bytes")
