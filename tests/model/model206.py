#!/usr/bin/env python3
"""Independent model of the earlier edition `sontra206`.

Written from the documented behaviour of the program, not from its C++
sources, so that the two can be run side by side on random inputs.

    model206.py ARGV... (run in the case directory)

or, as a library, run(argv, cwd, stdin_bytes) -> (status, stdout, stderr,
files) where files maps written file names to their bytes.

Every 32-bit float operation is rounded with f() in the order the
documentation gives it.
"""
import math
import os
import re
import struct
import sys

from model_common import (F as f, ddiv, fdiv, fmul, fadd, fsub, trunc32, s32, cdiv, WS,
                          Row, Index as _Index, match_pattern, Slot as _Slot, audio_type,
                          audio_header as header)

HOMEPAGE = "https://sontra.example.org/"
BANNER = (
    "\n SONTRA 2.06a - speech synthesizer\n"
    " Sontra, a diphone speech synthesizer\n"
    " Copyright (C) the Sontra authors\n"
    "\n"
    " To hear of new releases, subscribe by e-mail: sontra-announce@sontra.example.org\n"
    "\n"
    " Sontra is free software: you may use, copy, modify and share it\n"
    " under the terms of the licence that comes with it.\n"
    " Home page: https://sontra.example.org/\n"
    "\n"
    " This program comes with NO WARRANTY, to the extent permitted by law.\n"
    "\n"
    "\n For help type : sontra -h\n"
)
USAGE = (
    "\n USAGE: %s [-e] [-i] [-c CC] [-v VR] [-f FR] [-t TR] [-l VF] [-s] database pho_file* output_file\n\n"
    "A - instead of pho_file or output_file means stdin or stdout\n"
    "Extension of output_file ( raw, au, wav, aiff ) tells the wanted audio format\n\n"
    "e = No fatal error on unkown diphone\n"
    "i = Print the database information if any\n"
    "CC= Comment Char, escape sequence for a comment\n"
    "VR= Volume Ratio, float ratio applied to ouput samples\n"
    "FR= Frequency Ratio, float ratio applied to pitch points\n"
    "TR= Time Ratio, float ratio applied to phone durations\n"
    "VF= Voice Freq, target freq for voice quality\n"
    "s = Disable spectral smoothing (database debugging purpose)\n\n"
)

# The closing silence line prints SR / P (without the -f ratio); the ratio in
# force is applied once when the line is read back.
CLOSING_PITCH_WITH_F = False


def sat32(v):
    return max(-2147483648, min(2147483647, v))


class Fatal(Exception):
    def __init__(self, code):
        self.code = code


class Exit(Exception):
    def __init__(self, status):
        self.status = status


# ---------------------------------------------------------------- C text scanning
_DEC = re.compile(rb'[+-]?(?:(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)')
_HEX = re.compile(rb'[+-]?0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)(?:[pP][+-]?[0-9]+)?')
_INF = re.compile(rb'[+-]?(?:infinity|inf)', re.I)
_NAN = re.compile(rb'[+-]?nan(?:\([0-9A-Za-z_]*\))?', re.I)


def skip_ws(s, i):
    while i < len(s) and s[i] in WS:
        i += 1
    return i


def scan_number(s, i):
    """strtod-like: returns (value as double, end) or (None, i)."""
    for rx in (_HEX, _INF, _NAN, _DEC):
        m = rx.match(s, i)
        if m:
            t = m.group(0)
            if rx is _HEX:
                neg = t[:1] == b'-'
                body = t.lstrip(b'+-')
                if b'p' not in body.lower():
                    body = body + b'p0'
                v = float.fromhex(body.decode())
                return (-v if neg else v), m.end()
            if rx is _INF:
                return (-math.inf if t[:1] == b'-' else math.inf), m.end()
            if rx is _NAN:
                return math.nan, m.end()
            try:
                return float(t.decode()), m.end()
            except (ValueError, OverflowError):
                return None, i
    return None, i


def scan_f(s, i):
    """scanf %f: skips white space, reads a float."""
    j = skip_ws(s, i)
    v, e = scan_number(s, j)
    if v is None:
        return None, i
    return f(v), e


def scan_s(s, i):
    j = skip_ws(s, i)
    k = j
    while k < len(s) and s[k] not in WS:
        k += 1
    if k == j:
        return None, i
    return s[j:k], k


def scan_lit(s, i, lit):
    if s[i:i + len(lit)] == lit:
        return i + len(lit)
    return None


def scanf(s, pattern):
    """Small sscanf over bytes: returns list of values read (stops early)."""
    i = 0
    out = []
    p = 0
    while p < len(pattern):
        c = pattern[p]
        if c == ' ':
            i = skip_ws(s, i)
            p += 1
        elif c == '%':
            conv = pattern[p + 1]
            p += 2
            if conv == 'f':
                v, i2 = scan_f(s, i)
            elif conv == 's':
                v, i2 = scan_s(s, i)
            elif conv == 'i':
                v, i2 = scan_i(s, i)
            else:
                raise ValueError(conv)
            if v is None:
                return out, i
            out.append(v)
            i = i2
        else:
            if i < len(s) and s[i] == ord(c):
                i += 1
                p += 1
            else:
                return out, i
    return out, i


def scan_i(s, i):
    j = skip_ws(s, i)
    m = re.compile(rb'([+-]?)(0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)').match(s, j)
    if not m:
        return None, i
    sign, body = m.group(1), m.group(2)
    if body[:2].lower() == b'0x':
        v = int(body[2:], 16)
    elif body.startswith(b'0'):
        v = int(body, 8)
    else:
        v = int(body)
    if sign == b'-':
        v = -v
    return v, m.end()


def strtod(text):
    s = text
    j = skip_ws(s, 0)
    v, e = scan_number(s, j)
    return 0.0 if v is None else v


def strtol10(text):
    s = text
    j = skip_ws(s, 0)
    m = re.compile(rb'[+-]?[0-9]+').match(s, j)
    if not m:
        return 0
    v = int(m.group(0))
    return max(-(1 << 63), min((1 << 63) - 1, v))


def cfmt_f(x):
    """printf %f of a double."""
    if math.isnan(x):
        return '-nan' if math.copysign(1, x) < 0 else 'nan'
    if math.isinf(x):
        return '-inf' if x < 0 else 'inf'
    return '%f' % x


# ---------------------------------------------------------------- database
def vercmp(a, b):
    a = a.split(b'\0')[0]
    b = b.split(b'\0')[0]
    return (a > b) - (a < b)


def hash_diphone(left, right):
    h = 0
    for k, c in enumerate(left + right):
        h += c << (8 * (k % 4))
    return s32(h)


class Index(_Index):
    hash = staticmethod(hash_diphone)

    def __init__(self, n):
        _Index.__init__(self, n)
        self.changed = False

    search = _Index.find

    def slot_of(self, row):
        for i, e in enumerate(self.entry):
            if e is row:
                return i
        return -1


class Reader:
    def __init__(self, data):
        self.d = data
        self.p = 0
        self.eof = False

    def byte(self):
        if self.p < len(self.d):
            b = self.d[self.p]
            self.p += 1
            return b
        self.eof = True
        return None

    def raw(self, n):
        b = self.d[self.p:self.p + n]
        self.p += len(b)
        if len(b) < n:
            self.eof = True
        return b

    def zstring(self):
        out = bytearray()
        while True:
            b = self.byte()
            if b is None or b == 0:
                return bytes(out)
            out.append(b)


# the most samples an output may hold: every header can count them
MAX_SAMPLES = (0xFFFFFFFF - 46) // 2


class Damaged(Exception):
    pass


class Database:
    pass


def open_database(path, io, real=None):
    try:
        with open(real if real is not None else path, 'rb') as fh:
            data = fh.read()
    except OSError:
        io.err(b"FATAL ERROR : cannot find file %s !\n" % path)
        raise Fatal(-40)
    db = Database()
    db.data = data
    db.path = path
    r = Reader(data)
    if len(data) < 23 or data[0:6] != b'SONTRA':
        bad_magic(io, path)
    r.p = 6
    db.version = data[6:11]
    db.diphone_count = struct.unpack('<h', data[11:13])[0]
    short = struct.unpack('<H', data[13:15])[0]
    p = 15
    if short:
        db.nb_period = short
    else:
        if len(data) < 27:
            bad_magic(io, path)
        db.nb_period = struct.unpack('<i', data[15:19])[0]
        p = 19
    db.data_size = struct.unpack('<i', data[p:p + 4])[0]
    db.freq = struct.unpack('<h', data[p + 4:p + 6])[0]
    db.P = data[p + 6]
    db.kind = data[p + 7]
    r.p = p + 8
    if vercmp(db.version, b'2.06a') > 0:
        io.err(b"This program is not compatible with your database\nGet the last version of sontra at www address :\n    "
               + HOMEPAGE.encode() + b"\n")
        raise Fatal(-42)
    if db.P > 200:
        io.err(b"FATAL ERROR: Period %d too long\n" % db.P)
        raise Fatal(-61)
    if vercmp(b'2.02', db.version) > 0:
        layout = 16
        io.err(b"Think of upgrading your database to 2.02\n")
    elif vercmp(b'2.05', db.version) > 0:
        layout = 8
    else:
        layout = 0
    db.layout = layout
    read_table(db, r, io, layout)
    # period types
    n = db.nb_period
    types = bytearray(max(n, 0))
    if layout == 16:
        for i in range(n):
            b = r.byte()
            types[i] = b if b is not None else 0
    else:
        b = 0
        for i in range(n):
            if i % 4 == 0:
                b = r.byte()
                if b is None:
                    b = 0
            types[i] = b & 3
            b >>= 2
    db.types = bytes(types)
    db.data_offset = r.p
    # information strings
    r2 = Reader(data)
    r2.p = db.data_offset + db.data_size
    db.info = []
    while not r2.eof:
        if len(db.info) == 10:
            io.err(b"Too many information strings")
            raise Fatal(-44)
        db.info.append(r2.zstring())
    if db.kind != 1:
        io.err(b"This program can't decode your database\nGet the last version of sontra at www address :\n    "
               + HOMEPAGE.encode() + b"\n")
        raise Fatal(-60)
    # a rate or a position that can only give garbage: damaged
    what = None
    if db.freq <= 0:
        what = b"sample rate 0 or below"
    elif any(e is not None and e.sample_pos < 0 for e in db.index.entry):
        what = b"negative sample position"
    if what is not None:
        io.err(b"FATAL ERROR: database %s is damaged (%s)\n" % (path, what))
        raise Fatal(-71)
    return db


def bad_magic(io, path):
    io.err(b"Binary number format error\nYou are probably using a version of %s incompatible\n"
           b"with your machine architecture.\nGet the right one from the SONTRA project homepage :\n   " % path
           + HOMEPAGE.encode() + b"\n")
    raise Fatal(-41)


def two_chars(b):
    return b.split(b'\0')[0]


def read_table(db, r, io, layout):
    count = db.diphone_count
    if layout == 16:
        count = (count & 0xFFFF) >> 4
    db.count = count
    idx = Index(max(count, 0))
    db.index = idx
    F = 0
    W = 0
    rows = 0
    last = None
    while (layout == 16 or F != db.nb_period) and rows < count:
        if layout == 16 and db.nb_period == 0:
            break
        if layout == 0:
            left = r.zstring()
            right = r.zstring()
            row = Row(left, right)
            b = r.raw(2)
            row.boundary = struct.unpack('<h', b.ljust(2, b'\0'))[0]
            nb = r.byte() or 0
            pf = r.byte() or 0
            row.nb_period = nb
        elif layout == 8:
            b = r.raw(8).ljust(8, b'\0')
            row = Row(two_chars(b[0:2]), two_chars(b[2:4]))
            row.boundary = struct.unpack('<h', b[4:6])[0]
            row.nb_period = b[6]
            pf = b[7]
        else:
            b = r.raw(16).ljust(16, b'\0')
            row = Row(two_chars(b[0:2]), two_chars(b[2:4]))
            row.sample_pos = struct.unpack('<i', b[4:8])[0]
            row.boundary = struct.unpack('<h', b[8:10])[0]
            row.first_period = struct.unpack('<H', b[10:12])[0]
            row.nb_period = b[12]
        if layout != 16:
            row.first_period = F
            F += row.nb_period
            row.sample_pos = W
            W += pf * db.P
        idx.add(row)
        rows += 1
        last = row
    if last is None:
        raise Damaged("no main row")
    db.silence = b'_' if last.left == b'j' else last.left
    faulty = False
    while rows < count:
        if layout == 0:
            sl = r.zstring()
            sr = r.zstring()
            nl = nr = None
        else:
            b = r.raw(8).ljust(8, b'\0')
            nl, nr = two_chars(b[0:2]), two_chars(b[2:4])
            sl, sr = two_chars(b[4:6]), two_chars(b[6:8])
        s = idx.search(sl, sr)
        if s < 0:
            io.err(b"Fatal error: Can't duplicate %s-%s segment\n" % (sl, sr))
            faulty = True
            if layout == 0:
                r.zstring()
                r.zstring()
            rows += 1
            continue
        if layout == 0:
            nl = r.zstring()
            nr = r.zstring()
        src = idx.entry[s]
        row = Row(nl, nr)
        row.sample_pos = src.sample_pos
        row.boundary = src.boundary
        row.first_period = src.first_period
        row.nb_period = src.nb_period
        if idx.search(nl, nr) >= 0:
            io.err(b"Fatal error: duplicate %s-%s segment allready exist\n" % (nl, nr))
            faulty = True
        idx.add(row)
        rows += 1
    if faulty:
        io.err(b"Fatal error: No recovery\n")
        raise Fatal(-64)


# ---------------------------------------------------------------- phones
class Phone:
    __slots__ = ('name', 'dur', 'pts')

    def __init__(self, name, dur):
        self.name = name
        self.dur = dur
        self.pts = []


def append_point(ph, percent, freq):
    if len(ph.pts) >= 20:
        raise TooMany()
    ph.pts.append([fmul(fdiv(percent, 100.0), ph.dur), freq])


class TooMany(Exception):
    pass


class Run:
    """Run-wide state: driver, reader state and engine."""

    def __init__(self, io):
        self.io = io


class PhoSource:
    def __init__(self, run, lines, is_stdin):
        self.run = run
        self.lines = lines          # list of byte pieces (fgets results)
        self.li = 0
        self.is_stdin = is_stdin
        self.init_buffer()

    def init_buffer(self):
        run = self.run
        a = Phone(run.silence_name, 0.0)
        a.pts.append([0.0, run.default_pitch])
        self.buf = [a]
        self.last = 0
        self.read = 0
        self.pending = 0
        self.ready = 0

    # line classification ---------------------------------------------
    def read_pho_line(self):
        run = self.run
        while True:
            if self.li >= len(self.lines):
                return 1, None
            line = self.lines[self.li]
            self.li += 1
            s = skip_ws(line, 0)
            if match_pattern(run.flush, line, s) is not None:
                return 2, None
            k = match_pattern(run.comment, line, s)
            if k is not None:
                if match_pattern(run.comment, line, s + k) is not None:
                    self.command(line, line[s + 2 * k:])
                continue
            if s >= len(line):
                continue
            return 0, line

    def command(self, line, text):
        run = self.run
        v, _ = scanf(text, ' T = %f')
        if len(v) == 1:
            run.tr = v[0]
            return
        v, _ = scanf(text, ' F = %f')
        if len(v) == 1:
            run.fr = v[0]
            return
        v, _ = scanf(text, ' L = %i')
        if len(v) == 1:
            vf = s32(v[0]) & 0xFFFF
            run.voice_freq = vf
            run.vr = fdiv(f(vf), f(run.db.freq))
            return
        v, _ = scanf(text, ' RENAME %s %s')
        if len(v) == 2:
            a, b = v
            if len(a) > 111 or len(b) > 111:
                raise Damaged("long rename")
            run.rename(a, b)
            return
        v, _ = scanf(text, ' FLUSH %s')
        if len(v) == 1:
            if len(v[0]) > 99:
                return
            run.flush = v[0]
            return
        v, _ = scanf(text, ' E = %s')
        if len(v) == 1:
            if v[0] == b'ON':
                run.no_error = 0
            elif v[0] == b'OFF':
                run.no_error = 1
            else:
                run.io.err(b"FATAL ERROR: unknown error comand %s\n" % line)
                raise Fatal(-2)
            return
        run.io.err(b"FATAL ERROR: unknown command %s\n" % line)
        raise Fatal(-2)

    # phone lines ---------------------------------------------------------
    def add_unpitched(self, name, dur):
        self.last += 1
        if self.last == 250:
            self.run.io.err(b"Fatal error: Too many phones without pitch information at \"%s\"\n" % name)
            raise Fatal(-21)
        ph = Phone(name, dur)
        if self.last < len(self.buf):
            self.buf[self.last] = ph
        else:
            self.buf.append(ph)
        self.point(ph, 0.0, 0.0)
        return ph

    def point(self, ph, percent, freq):
        try:
            append_point(ph, percent, freq)
        except TooMany:
            self.run.io.err(b"Fatal error: Too many pitch points per phoneme\n")
            raise Fatal(-20)

    def phone_line(self, line):
        run = self.run
        v, i = scanf(line, '%s %f')
        if len(v) < 2 or len(v[0]) > 255:
            run.io.err(b"Fatal error in line:%s\n" % line)
            raise Fatal(-3)
        name, d = v
        dur = fmul(fmul(d, run.tr), run.vr)
        ph = self.add_unpitched(name, dur)
        q = fdiv(run.fr, run.vr)
        while True:
            vv, j = scanf(line[i:], ' ( %f , %f )')
            if len(vv) == 2 and j > 0 and line[i + j - 1:i + j] == b')':
                j = skip_ws(line, i + j) - i
                self.point(ph, vv[0], fmul(vv[1], q))
                i += j
                continue
            vv, j = scanf(line[i:], ' %f %f')
            if len(vv) == 2:
                self.point(ph, vv[0], fmul(vv[1], q))
                i += j
                continue
            break
        rest = line[i:]
        if skip_ws(rest, 0) != len(rest):
            run.io.err(b"Fatal error in line:%s\nAt the pitch pair:%s????\n" % (line, rest))
            raise Fatal(-2)
        return ph

    def read_phones(self):
        run = self.run
        while True:
            st, line = self.read_pho_line()
            if st == 1 and self.is_stdin:
                return 1
            if st in (1, 2):
                # the closing silence, as the line "<silence> 0 0 <pitch>"
                # would give it, built directly (any silence name)
                pitch = scanf(cfmt_f(run.closing_pitch).encode(), '%f')[0][0]
                ph = self.add_unpitched(run.silence_name, fmul(fmul(0.0, run.tr), run.vr))
                self.point(ph, 0.0, fmul(pitch, fdiv(run.fr, run.vr)))
                self.interpolate()
                return st
            ph = self.phone_line(line)
            if len(ph.pts) == 1:
                continue
            self.interpolate()
            return 0

    def interpolate(self):
        A = self.buf[0]
        U = self.buf[1:self.last]
        P = self.buf[self.last]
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
                self.point(u, 0.0, fadd(fmul(slope, t), F0))
                t = fadd(t, u.dur)
                self.point(u, 100.0, fadd(fmul(slope, t), F0))
            P.pts[0] = [0.0, fadd(fmul(slope, t), F0)]
            self.point(A, 100.0, self.buf[1].pts[0][1])
        self.ready = 1

    def next_phone(self):
        if self.read != self.last and self.ready:
            ph = self.buf[self.read]
            self.read += 1
            return 0, ph
        if self.read == self.last:
            self.buf = [self.buf[self.last]]
            self.read = self.last = 0
            self.ready = 0
        if self.pending in (1, 2):
            p = self.pending
            self.pending = 0
            return p, None
        self.pending = self.read_phones()
        if not self.ready:
            self.pending = 0
            return 1, None
        ph = self.buf[self.read]
        self.read += 1
        return 0, ph


# ---------------------------------------------------------------- engine
class Slot(_Slot):
    FOP_FILL = 1


class Engine:
    def __init__(self, run):
        self.run = run
        db = run.db
        self.db = db
        self.SR = db.freq
        self.P = db.P
        self.ola = [0.0] * 400
        self.out = []
        self.saturated = 0
        self.samples_written = 0
        self.drift = 0
        self.a = Slot()
        self.b = Slot()
        self.cur = self.a
        self.nxt = self.b
        self.right_span = 1000
        self.left_span = 0
        self.smoothing = 1
        self.set_volume(1.0)
        self.mp = [0] * 2000
        self.mpos = [0] * 2000

    def set_volume(self, v):
        self.volume = v
        P = self.P
        self.window = [f(v * 0.5 * (1.0 - math.cos(2.0 * math.pi * i / (2 * P)))) for i in range(2 * P)]

    def ptype(self, row, k):
        g = row.first_period + k - 1
        t = self.db.types
        if 0 <= g < len(t):
            return t[g]
        return 0    # a period past the table (a last row without periods) counts as type 0

    def voiced(self, row, k):
        return (self.ptype(row, k) & 2) != 0

    # -----------------------------------------------------------------
    def search(self, left, right):
        run = self.run
        idx = self.db.index
        if idx.changed:
            new = Index(idx.size)
            for e in idx.entry:
                if e is not None:
                    new.add(e)
            self.db.index = new
            idx = new
            for s in (self.cur, self.nxt):
                if s.diphone is not None:
                    k = idx.search(s.diphone.left, s.diphone.right)
                    s.diphone = idx.entry[k]
        return idx.search(left, right)

    def reset(self):
        run = self.run
        self.nxt.diphone = None
        self.nxt.left_phone = None
        self.nxt.right_phone = None
        self.cur.right_phone = None
        self.cur.left_phone = None
        self.cur.diphone = None
        sil = run.silence_name
        s = self.search(sil, sil)
        if s < 0:
            run.io.err(b"_-_ PANIC with %s!\n" % sil)
            raise Fatal(-43)
        self.nxt.diphone = self.db.index.entry[s]
        self.nxt.right_phone = Phone(b"", 0.0)
        self.nxt.mark_count = 1
        run.source.init_buffer()

    def step(self):
        self.next_diphone()
        self.load(self.nxt)
        while True:
            r = self.next_diphone()
            if r:
                return r
            self.synth_diphone()

    def next_diphone(self):
        run = self.run
        st, ph = run.source.next_phone()
        if st:
            return st
        self.cur.left_phone = None
        self.cur, self.nxt = self.nxt, self.cur
        c, n = self.cur, self.nxt
        n.right_phone = ph
        n.left_phone = c.right_phone
        left = c.diphone.right
        s = self.search(left, ph.name)
        if s < 0:
            sil = run.silence_name
            if run.no_error:
                s = self.search(sil, sil)
                run.io.err(b"Warning: %s-%s unkown, replaced with _-_\n" % (left, ph.name))
            if s < 0:
                run.io.err(b"Fatal error: Unkown recovery for %s-%s segment\n" % (left, ph.name))
                raise Fatal(-63)
        n.diphone = self.db.index.entry[s]
        D = n.left_phone.dur
        P = self.P
        SR = self.SR
        R = c.diphone.nb_period * P - c.diphone.boundary
        H2 = n.diphone.boundary
        if R + H2 == 0:
            c.right_length = 0
        else:
            c.right_length = trunc32(fdiv(fdiv(fmul(fmul(D, R), SR), 1000.0), R + H2))
        n.left_length = trunc32(fsub(fdiv(fmul(D, SR), 1000.0), c.right_length))
        return 0

    def load(self, slot):
        db = self.db
        d = slot.diphone
        N = d.nb_period
        fop = slot.fop
        fop[0] = 1
        n = 1
        prev_unv = False
        for k in range(1, N + 1):
            t = self.ptype(d, k)
            if t in (2, 3) and prev_unv:
                n += 1
            fop[k] = n & 0xFF
            n += 1
            prev_unv = t in (0, 1)
        fc = n if prev_unv else n - 1
        if fc > 255:
            raise Damaged("frame count")
        slot.frame_count = fc
        P = self.P
        cnt = fc * P
        if cnt > 10000:
            self.run.io.err(b"FATAL ERROR: phone %d -> %d\n" % (db.index.slot_of(d), 10000))
            raise Fatal(-30)
        off = db.data_offset + 2 * d.sample_pos
        raw = db.data[off:off + 2 * cnt] if off >= 0 else b''
        got = len(raw) // 2
        vals = struct.unpack('<%dh' % got, raw[:2 * got])
        slot.samples[0:got] = vals
        if got < cnt:
            lp = slot.left_phone.name if slot.left_phone is not None else b''
            rp = slot.right_phone.name if slot.right_phone is not None else b''
            self.run.io.err(b"PANIC when reading phone %d %s-%s\n" % (db.index.slot_of(d), lp, rp))
            raise Fatal(-31)

    def period_at(self, s, pos, SR):
        T = fdiv(f(pos), fdiv(f(SR), 1000.0))
        A = cdiv(s.left_length, cdiv(SR, 1000))
        F = None
        if pos < s.left_length:
            ph = s.left_phone
            x = fsub(fadd(T, ph.dur), A)
            if x >= ph.dur:
                F = ph.pts[-1][1]
        else:
            ph = s.right_phone
            x = fsub(T, A)
        if F is None:
            if x < 0:
                x = 0.0
            pts = ph.pts
            j = None
            for jj, p in enumerate(pts):
                if p[0] > x:
                    j = jj
                    break
            if j is None:
                F = pts[-1][1]
            elif j == 0:
                # x lies before the first point (drift correction can move it
                # off 0): the first point's pitch holds
                F = pts[0][1]
            else:
                p0, f0 = pts[j - 1]
                p1, f1 = pts[j]
                F = fadd(f0, fmul(fdiv(fsub(f1, f0), fsub(p1, p0)), fsub(x, p0)))
        if F == 0.0 or math.isnan(F):
            return self.P
        return trunc32(fmul(fdiv(1.0, F), SR))

    def place_marks(self):
        c = self.cur
        SR = self.SR
        P = self.P
        d = c.diphone
        H = d.boundary
        N = d.nb_period
        L = N * P
        Lp = c.left_phone
        A = cdiv(c.left_length, cdiv(SR, 1000))
        t = trunc32(fsub(Lp.dur, A))
        B = c.left_length
        if B > 0:
            c.left_length = sat32(B + self.drift)
            for p in Lp.pts:
                if p[0] > t:
                    p[0] = fadd(t, fdiv(fmul(fsub(p[0], t), c.left_length), B))
        rL = fdiv(c.left_length, H)
        if L == H:
            rR = 0.0
            bR = 0.0
        else:
            rR = fdiv(c.right_length, L - H)
            bR = fsub(c.left_length, fmul(rR, H))
        mp, mpos = self.mp, self.mpos
        mp[0] = 1
        mpos[0] = 0
        if N >= 1 and self.voiced(d, 1):
            pos = self.period_at(c, 0, SR)
        else:
            pos = P
        i = 1
        for k in range(1, N + 1):
            e = k * P
            if e <= H:
                limit = trunc32(fmul(e, rL))
            else:
                limit = trunc32(fadd(fmul(e, rR), bR))
            v = self.voiced(d, k)
            while pos <= limit:
                mp[i] = k
                mpos[i] = pos
                pos = sat32(pos + (self.period_at(c, pos, SR) if v else P))
                i += 1
                if i > 1999:
                    self.run.io.err(b"%s-%s Concat : PANIC, check your pitch :-)\n"
                                    % (c.left_phone.name, c.right_phone.name))
                    raise Fatal(-22)
        mp[i] = 0
        c.mark_count = i - 1
        self.drift = sat32(self.drift + (B + c.right_length - mpos[i - 1]))

    def S(self, slot, k, j):
        P = self.P
        base = P * (slot.fop[k] - 1)
        return slot.samples[base + (j % P)]

    def prepare_join(self):
        c, n = self.cur, self.nxt
        P = self.P
        SR = self.SR
        M = c.mark_count
        T = self.period_at(n, 0, SR)
        q = fdiv(n.left_length, n.diphone.boundary)
        x = ddiv(ddiv(T, P), q)
        Nn = n.diphone.nb_period
        if math.isnan(x) or math.isinf(x):
            k1 = 1
        else:
            cx = math.ceil(x)
            if cx >= Nn or cx < 0:
                k1 = 1
            else:
                k1 = int(cx)
        mp = self.mp
        kL = mp[M] if M > 0 else 1
        cd, nd = c.diphone, n.diphone
        if self.voiced(cd, kL) and self.voiced(nd, k1):
            n.join_valid = 1
            w = self.window
            for j in range(2 * P):
                diff = self.S(c, kL, j) - self.S(n, k1, j)
                n.jd[j] = trunc32(fmul(f(diff), w[j]))
        else:
            n.join_valid = 0
        hP = cd.boundary // P if cd.boundary >= 0 else -((-cd.boundary) // P)
        u = trunc32(M * 0.5 + 1.0)
        if u > 6:
            u = 6
        a = 1
        while a < u and self.ptype(cd, mp[a]) == 2 and mp[a] <= hP:
            a += 1
        if a > 1 and a < u and self.ptype(cd, mp[a]) == 3 and mp[a] <= hP:
            a += 1
        self.left_span = min(a - 1, self.right_span)
        b = 1
        while b < u and self.ptype(cd, mp[M + 1 - b]) == 2 and mp[M + 1 - b] > hP:
            b += 1
        if b > 1 and b < u and self.ptype(cd, mp[M + 1 - b]) == 3 and mp[M + 1 - b] > hP:
            b += 1
        self.right_span = b - 1
        if self.ptype(nd, 1) != 2:
            self.right_span = 0

    def write(self, vals):
        if len(vals) > MAX_SAMPLES - self.samples_written:
            self.run.io.err(b"Error writing the audio output: more than %d samples\n" % MAX_SAMPLES)
            raise Fatal(-73)
        self.run.write_samples(vals)
        self.samples_written += len(vals)

    def emit(self, e, z):
        out = []
        ola = self.ola
        for j in range(e):
            x = ola[j]
            if x > 32765.0:
                out.append(32765)
                self.saturated = 1
            elif x < -32765.0:
                out.append(-32765)
                self.saturated = 1
            else:
                out.append(trunc32(x))
        self.write(out)
        if z > 0:
            P2 = 2 * self.P
            while z > P2:
                self.write([0] * P2)
                z -= P2
            self.write([0] * z)

    def add_period(self, i):
        c, n = self.cur, self.nxt
        P = self.P
        P2 = 2 * P
        mp, mpos = self.mp, self.mpos
        M = c.mark_count
        delta = mpos[i] - mpos[i - 1]
        g = fdiv(delta, P)
        if g >= 1.0:
            g = 1.0
        z = delta - P2
        e = P2 if z > 0 else max(delta, 0)     # a mark before the previous one emits nothing
        k = mp[i]
        rz = M - self.right_span
        self.emit(e, z)
        if self.saturated:
            self.run.io.err(b"Saturation on %s-%s\n" % (c.left_phone.name, c.right_phone.name))
            self.saturated = 0
        ola = self.ola
        if e > 0:
            ola[0:P2 - e] = ola[e:P2]
            for j in range(max(P2 - e, 0), P2):
                ola[j] = 0.0
        w = self.window
        d = c.diphone
        sm = self.smoothing
        if self.voiced(d, k):
            base = P * (c.fop[k] - 1)
            smp = c.samples
            if i <= self.left_span and c.join_valid and sm:
                wL = fdiv(f(self.left_span - i + 1), f(2 * self.left_span))
                jd = c.jd
                for j in range(P2):
                    s = smp[base + j % P]
                    ola[j] = fadd(ola[j], fmul(g, fadd(fmul(s, w[j]), fmul(wL, jd[j]))))
            elif i > rz and n.join_valid and sm:
                wR = fdiv(f(self.right_span - (M - i)), f(2 * self.right_span))
                jd = n.jd
                for j in range(P2):
                    s = smp[base + j % P]
                    ola[j] = fadd(ola[j], fmul(g, fsub(fmul(s, w[j]), fmul(wR, jd[j]))))
            else:
                for j in range(P2):
                    ola[j] = fadd(ola[j], fmul(fmul(g, w[j]), smp[base + j % P]))
        else:
            if i <= self.left_span or i > rz:
                self.run.io.err(b"Smooth Panic! Stay cool")
            base = P * (c.fop[k] - 1)
            smp = c.samples
            if base + P2 > 10000:
                raise Damaged("past buffer")
            if self.reverse and mp[i] == mp[i - 1]:
                for j in range(P2):
                    ola[j] = fadd(ola[j], fmul(fmul(smp[base + P2 - 1 - j], w[j]), g))
            else:
                for j in range(P2):
                    ola[j] = fadd(ola[j], fmul(fmul(smp[base + j], w[j]), g))
        self.reverse = not self.reverse

    def synth_diphone(self):
        self.place_marks()
        self.load(self.nxt)
        self.prepare_join()
        self.reverse = False
        for i in range(1, self.cur.mark_count + 1):
            self.add_period(i)


# ---------------------------------------------------------------- driver
class IO:
    def __init__(self):
        self.stdout = bytearray()
        self.stderr = bytearray()

    def err(self, b):
        self.stderr += b


def getopt(args, optstring):
    """POSIX getopt with '+': returns (opts list of (ch, arg) or ('?', ch), rest)."""
    opts = []
    i = 0
    while i < len(args):
        a = args[i]
        if a == b'--':
            i += 1
            break
        if not a.startswith(b'-') or a == b'-':
            break
        j = 1
        while j < len(a):
            ch = chr(a[j])
            pos = optstring.find(ch)
            if ch == ':' or ch == '+' or pos < 0:
                opts.append(('?', ch, None))
                j += 1
                continue
            if pos + 1 < len(optstring) and optstring[pos + 1] == ':':
                if j + 1 < len(a):
                    opts.append((ch, a[j + 1:], None))
                else:
                    i += 1
                    if i < len(args):
                        opts.append((ch, args[i], None))
                    else:
                        opts.append(('?', ch, 'missing'))
                break
            opts.append((ch, None, None))
            j += 1
        i += 1
    return opts, args[i:]


def split_lines(data, size=200):
    out = []
    i = 0
    n = len(data)
    while i < n:
        j = i
        lim = i + size - 1
        while j < n and j < lim:
            j += 1
            if data[j - 1] == 10:
                break
        out.append(data[i:j])
        i = j
    return out


def run(argv, cwd, stdin_bytes=b'', prog=b'sontra206'):
    io = IO()
    files = {}
    state = {'status': 0}
    rn = Run(io)
    rn.out = None
    try:
        main(rn, [a if isinstance(a, bytes) else a.encode() for a in argv], cwd, stdin_bytes, prog)
        status = 0
    except Exit as e:
        status = e.status
    except Fatal as e:
        status = e.code & 0xFF
        if getattr(rn, 'finish', None) is not None:
            rn.finish()
    if rn.out is not None and rn.out_name is not None:
        files[rn.out_name] = bytes(rn.out)
    return status, bytes(io.stdout), bytes(io.stderr), files


def main(rn, args, cwd, stdin_bytes, prog):
    io = rn.io
    if not args:
        io.stdout += BANNER.encode()
        raise Exit(1)
    vr_ = 1.0
    tr = 1.0
    fr = 1.0
    vf = None
    comment = None
    smoothing = 1
    info = False
    no_error = 0
    opts, rest = getopt(args, '+v:t:f:l:c:shie')
    for ch, arg, extra in opts:
        if ch == '?':
            # the scanner's own diagnostic goes to standard error
            if extra == 'missing':
                io.err(b"%s: option requires an argument -- '%s'\n" % (prog, arg.encode('latin1')))
            else:
                io.err(b"%s: invalid option -- '%s'\n" % (prog, arg.encode('latin1')))
            io.stdout += b"Error, option ? not recognized, try -h for help\n"
            raise Exit(1)
        if ch in 'vft':
            v = f(strtod(arg))
            # 0, not finite, or a time or frequency ratio below 0
            if v == 0.0 or not math.isfinite(v) or (ch != 'v' and v < 0):
                name = {'v': b'volume', 'f': b'frequency', 't': b'time'}[ch]
                io.stdout += b"Error in the format of the %s ratio : %s\n" % (name, arg)
                raise Exit(1)
            if ch == 'v':
                vr_ = v
            elif ch == 'f':
                fr = v
            else:
                tr = v
        elif ch == 'l':
            v = strtol10(arg)
            if not 1 <= v <= 65535:
                io.stdout += b"Error in the format of the Voice ratio : %s\n" % arg
                raise Exit(1)
            vf = v
        elif ch == 'c':
            comment = arg
        elif ch == 's':
            smoothing = 0
        elif ch == 'h':
            io.stdout += (USAGE % prog.decode('latin1')).encode('latin1')
            raise Exit(0)
        elif ch == 'i':
            info = True
        elif ch == 'e':
            no_error = 1
    if len(rest) < 1:
        io.err(b"Not enough arguments, try -h for help\n")
        raise Fatal(-4)
    db = open_database(rest[0], io, os.path.join(cwd.encode(), rest[0]))
    rn.db = db
    rn.default_pitch = fmul(fdiv(f(db.freq), f(db.P)), fr)
    if CLOSING_PITCH_WITH_F:
        rn.closing_pitch = rn.default_pitch
    else:
        rn.closing_pitch = fdiv(f(db.freq), f(db.P))
    rn.tr = tr
    rn.fr = fr
    rn.comment = b';' if comment is None else comment
    rn.flush = b'#'
    rn.no_error = no_error
    rn.silence_name = db.silence
    rn.voice_freq = db.freq & 0xFFFF
    rn.vr = 1.0
    eng = Engine(rn)
    rn.engine = eng
    eng.set_volume(vr_)
    eng.smoothing = smoothing
    if vf is not None:
        rn.voice_freq = vf
        rn.vr = fdiv(f(vf), f(db.freq))
    if info:
        for s in db.info:
            io.stdout += b"\n" + s + b"\n"
    if len(rest) < 3:
        io.err(b"Not enough arguments, try -h for help\n")
        raise Fatal(-4)
    out_name = rest[-1]
    rn.out_name = None
    out_path = os.path.join(cwd.encode(), out_name)
    if out_name[:1] != b'-' and os.path.isfile(out_path):
        # an output that is one of the inputs is refused
        for i, name in enumerate(rest[:-1]):
            p = os.path.join(cwd.encode(), name)
            if (i == 0 or name != b'-') and os.path.exists(p) and os.path.samefile(p, out_path):
                io.err(b"Error with %s output file : it is the same file as %s !\n" % (out_name, name))
                raise Fatal(-5)
    if out_name[:1] != b'-':
        p = os.path.join(cwd.encode(), out_name)
        try:
            open(p, 'wb').close()
        except OSError:
            io.err(b"Error with %s output file !\n" % out_name)
            raise Fatal(-5)
        rn.out_name = out_name
        rn.out = bytearray()
        rn.to_stdout = False
    else:
        rn.to_stdout = True
    t = audio_type(out_name)
    rn.little = (t == 1)
    h = header(t, 0, rn.voice_freq)
    if rn.to_stdout:
        if t == 1:  # a pipe: a WAV declares the largest sizes
            h = h[:4] + b'\xff\xff\xff\xff' + h[8:40] + b'\xff\xff\xff\xff'
        io.stdout += h
    else:
        rn.out += h

    rn.header = h
    rn.audio_type = t
    rn.finish = lambda: finish_header(rn)

    def write_samples(vals):
        b = struct.pack(('<%dh' if rn.little else '>%dh') % len(vals), *vals)
        if rn.to_stdout:
            io.stdout.extend(b)
        else:
            rn.out.extend(b)
    rn.write_samples = write_samples

    def rename(a, b):
        idx = rn.db.index
        for e in idx.entry:
            if e is None:
                continue
            if e.left == a:
                e.left = b
            if e.right == a:
                e.right = b
        idx.changed = True
        if a == rn.silence_name:
            rn.silence_name = b
    rn.rename = rename

    stdin_used = [False]
    for name in rest[1:-1]:
        if name == b'-':
            data = stdin_bytes if not stdin_used[0] else b''
            stdin_used[0] = True
            is_stdin = True
        else:
            try:
                with open(os.path.join(cwd.encode(), name), 'rb') as fh:
                    data = fh.read()
            except IsADirectoryError:  # opens, but cannot be read
                io.err(b"Error reading %s input file !\n" % name)
                raise Fatal(-40)
            except OSError:
                io.err(b"Error with %s input file !\n" % name)
                raise Fatal(-40)
            is_stdin = False
        rn.source = PhoSource(rn, split_lines(data), is_stdin)
        while True:
            eng.no_error_sync = None
            eng.reset()
            r = eng.step()
            if r == 1:
                break
    rn.finish()


def finish_header(rn):
    """However the run ends, a file's header counts the samples in it."""
    if not rn.to_stdout:
        rn.out[0:len(rn.header)] = header(rn.audio_type, rn.engine.samples_written, rn.voice_freq)


if __name__ == '__main__':
    argv = [os.fsencode(a) for a in sys.argv[1:]]
    st, so, se, files = run(argv, os.getcwd(), sys.stdin.buffer.read() if '-' in sys.argv[2:] else b'')
    for n, b in files.items():
        with open(n, 'wb') as fh:
            fh.write(b)
    sys.stdout.buffer.write(so)
    sys.stderr.buffer.write(se)
    sys.exit(st)
