#!/usr/bin/env python3
"""Independent model of both editions of the synthesizer, `sontra` (3.01d)
and `sontra206` (2.06a).

Written from the programs' documented behaviour, without looking at the C++
sources, so that random runs of a program and of the model can be compared
byte for byte (see diff.py).  Every 32-bit float operation is rounded to
single precision through struct, in the order the documentation gives.

The editions share every algorithm; what differs is a set of policy points,
gathered in the Edition record below (EDITIONS maps the program names to
them).  The code reads a policy point where the behaviour forks and has one
path everywhere else.

Use as a module: run(edition, argv, cwd, stdin_bytes) -> dict with status,
stdout, stderr, output (the output file's bytes or None) and output_name.
Where the documentation leaves a choice to the implementer (how a flush
string or a renamed name that is too long is refused, what a database cut
short gives), the model follows the programs' choice.
From the command line: model.py --edition 301|206 [--stdin FILE] ARG...
(runs in the current directory and prints a summary).
"""
import math
import os
import struct
import sys
from dataclasses import dataclass
from fractions import Fraction

HOMEPAGE = "https://sontra.example.org/"
ANNOUNCE = "sontra-announce@sontra.example.org"


# ----------------------------------------------------------------------------
# editions

@dataclass(frozen=True)
class Edition:
    name: str                  # edition string of the banner
    program: str               # invocation name
    max_version: bytes         # highest database version accepted (-42 above)
    usage: str                 # the -h text, one %s for the program name

    # command line
    list_options: bool         # -R and -C (renaming and cloning lists)
    reject_unknown_options: bool  # an unknown option also ends the run (status 1)

    # database
    decodable_kinds: tuple     # kinds read; any other gives -60
    kind_checked_first: bool   # -60 before the table is read (else after it,
                               # the table being read as kind 1)
    kind_picks_layout: bool    # kind 0 means fixed-size rows whatever the
                               # version (else the version alone decides)
    upgrade_warning: bytes     # warning for an old table layout
    upgrade_layouts: tuple     # the layouts it is given for
    unsigned_hash: bool        # names hash as unsigned bytes
    collect_fixed_copy_errors: bool  # fixed-size copy-row errors are warnings,
                                     # then one "No recovery"
    silence_j_as_underscore: bool    # a silence phone named "j" is called "_"
    blank_ff_info: bool        # -i prints an information string starting
                               # with byte 0xFF as an empty line
    voiced_by_value: bool      # frame mapping: voiced means type 2 or 3, not
                               # the bit of value 2
    slot_numbers_in_reports: bool  # -30 and -31 name the diphone's index slot

    # engine
    engine_scales_phones: bool  # the engine applies the voice ratio to each
                                # phone (else the reader does, as it reads)
    float_period_at: bool       # T = pos / (SR / 1000) and trunc((1 / F) * SR)
    reports_slot_phones: bool   # -22 and -81 name the slot's phones, not the row

    # pho files
    line_size: int             # fgets buffer size of a pho line
    commands: tuple            # ";;" commands understood, in matching order
    unknown_command_fatal: bool
    max_points: int            # pitch points a phone may hold (0: no limit)
    unpitched_limit: int       # phones without pitch in a row before -21
    unpitched_fatal: bool      # -21 ends the run (else a warning, the phone
                               # then gets the default pitch)
    run_wide_reading: bool     # ratios, comment, flush string, renames, error
                               # mode persist across pho files (else every
                               # file starts from the command line's settings)
    reset_reader_each_pass: bool  # every engine pass starts the phone buffer anew
    initial_pitch_with_f: bool    # the opening silence's pitch has the -f ratio
    closing_silences: int         # silence phones appended at an end or flush
    closing_as_pho_line: bool     # the closing silence is what the pho line
                                  # "<silence> 0 0 <pitch printed as %f>" gives
    closing_at_stdin_end: bool    # standard input's end closes with a silence too


USAGE_301 = (
    "\n USAGE: %s [-i] [-e] [-c CC] [-v VR] [-f FR] [-t TR] [-l VF] [-R RL] [-C CL] database pho_file* "
    "output_file\n\nA - instead of pho_file or output_file means stdin or stdout\nExtension of output_file ( raw, "
    "au, wav, aiff ) tells the wanted audio format\n\ni = Print the database information if any\ne = No fatal "
    "error on unkown diphone\nCC= Comment Char, escape sequence for a comment\nVR= Volume Ratio, float ratio "
    "applied to ouput samples\nFR= Frequency Ratio, float ratio applied to pitch points\nTR= Time Ratio, float "
    "ratio applied to phone durations\nVF= Voice Freq, target freq for voice quality\nRL= Phoneme renaming list "
    "of the form a A b B ...\nCL= Phoneme cloning list of the form a A b B ...\n\n")

USAGE_206 = (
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
    "s = Disable spectral smoothing (database debugging purpose)\n\n")

CURRENT = Edition(
    name="3.01d", program="sontra", max_version=b"3.01d", usage=USAGE_301,
    list_options=True, reject_unknown_options=False,
    decodable_kinds=(0, 1, 3), kind_checked_first=True, kind_picks_layout=True,
    upgrade_warning=b"Think of upgrading your database!\n", upgrade_layouts=(8, 16),
    unsigned_hash=False, collect_fixed_copy_errors=False,
    silence_j_as_underscore=False, blank_ff_info=True, voiced_by_value=False,
    slot_numbers_in_reports=False,
    engine_scales_phones=True, float_period_at=False, reports_slot_phones=False,
    line_size=1024, commands=("T", "F", "FLUSH"), unknown_command_fatal=False,
    max_points=0, unpitched_limit=248, unpitched_fatal=False,
    run_wide_reading=False, reset_reader_each_pass=False, initial_pitch_with_f=False,
    closing_silences=3, closing_as_pho_line=False, closing_at_stdin_end=True)

EARLIER = Edition(
    name="2.06a", program="sontra206", max_version=b"2.06a", usage=USAGE_206,
    list_options=False, reject_unknown_options=True,
    decodable_kinds=(1,), kind_checked_first=False, kind_picks_layout=False,
    upgrade_warning=b"Think of upgrading your database to 2.02\n", upgrade_layouts=(16,),
    unsigned_hash=True, collect_fixed_copy_errors=True,
    silence_j_as_underscore=True, blank_ff_info=False, voiced_by_value=True,
    slot_numbers_in_reports=True,
    engine_scales_phones=False, float_period_at=True, reports_slot_phones=True,
    line_size=200, commands=("T", "F", "L", "RENAME", "FLUSH", "E"), unknown_command_fatal=True,
    max_points=20, unpitched_limit=250, unpitched_fatal=True,
    run_wide_reading=True, reset_reader_each_pass=True, initial_pitch_with_f=True,
    closing_silences=1, closing_as_pho_line=True, closing_at_stdin_end=False)

EDITIONS = {"301": CURRENT, "206": EARLIER, "sontra": CURRENT, "sontra206": EARLIER}


def banner(ed):
    return ("\n SONTRA %s - speech synthesizer\n"
            " Sontra, a diphone speech synthesizer\n"
            " Copyright (C) the Sontra authors\n"
            "\n"
            " To hear of new releases, subscribe by e-mail: %s\n"
            "\n"
            " Sontra is free software: you may use, copy, modify and share it\n"
            " under the terms of the licence that comes with it.\n"
            " Home page: %s\n"
            "\n"
            " This program comes with NO WARRANTY, to the extent permitted by law.\n"
            "\n"
            "\n For help type : sontra -h\n") % (ed.name, ANNOUNCE, HOMEPAGE)


# ----------------------------------------------------------------------------
# single precision

INF = float("inf")
NAN = float("nan")


def F(x):
    """Round a double to the nearest single-precision value."""
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(INF, x)


def I2F(n):
    """An int converted to float, as C does for float arithmetic with an int."""
    return F(float(n))


def ddiv(a, b):
    """a / b in double with IEEE semantics."""
    a = float(a)
    b = float(b)
    if b == 0.0:
        if a == 0.0 or math.isnan(a):
            return NAN
        return math.copysign(INF, a) * math.copysign(1.0, b)
    return a / b


def fdiv(a, b):
    return F(ddiv(a, b))


def fmul(a, b):
    return F(float(a) * float(b))


def fadd(a, b):
    return F(float(a) + float(b))


def fsub(a, b):
    return F(float(a) - float(b))


def fraction_to_f32(fr, negative):
    """The single-precision value nearest to fr (ties to even)."""
    if fr == 0:
        return -0.0 if negative else 0.0
    e = fr.numerator.bit_length() - fr.denominator.bit_length()
    if Fraction(2) ** e > fr:
        e -= 1
    elif Fraction(2) ** (e + 1) <= fr:
        e += 1
    q = -149 if e < -126 else e - 23
    scaled = fr / (Fraction(2) ** q)
    m = scaled.numerator // scaled.denominator
    rem = scaled - m
    if rem > Fraction(1, 2) or (rem == Fraction(1, 2) and m % 2 == 1):
        m += 1
    val = Fraction(m) * (Fraction(2) ** q)
    r = INF if val >= Fraction(2) ** 128 else float(val)
    return -r if negative else r


# ----------------------------------------------------------------------------
# C integers

def trunc32(x):
    """Truncation to a 32-bit int: NaN gives 0, out of range saturates."""
    if math.isnan(x):
        return 0
    if x >= 2147483647.0:
        return 2147483647
    if x <= -2147483648.0:
        return -2147483648
    return int(x)


def sat32(v):
    return max(-2147483648, min(2147483647, v))


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


def s32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v >= 0x80000000 else v


def cdiv(a, b):
    """Integer division truncating toward zero, as in C."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


# ----------------------------------------------------------------------------
# number scanning in the manner of the C library

WS = b" \t\n\v\f\r"


def isspace(c):
    return c in (32, 9, 10, 11, 12, 13)


def skip_ws(s, i):
    while i < len(s) and isspace(s[i]):
        i += 1
    return i


def scan_number(s, i, scanf_rules):
    """The number at s[i:] (no white space skipped) as the C library reads
    it: by strtod's rules, or with scanf_rules by those of scanf %f, which
    takes an exponent letter and its sign even without digits after them
    ("1e+" is 1), reads nothing from "0x" alone or from "infin", and takes no
    parenthesis after nan.  Returns (kind, negative, (mantissa, exponent),
    end) with kind 'dec', 'hex', 'inf' or 'nan', or None."""
    n = len(s)
    j = i
    neg = j < n and s[j] == ord("-")
    if j < n and s[j] in b"+-":
        j += 1
    low = s[j:j + 8].lower()
    if low.startswith(b"nan"):
        k = j + 3
        if not scanf_rules and k < n and s[k] == ord("("):
            m = k + 1
            while m < n and (chr(s[m]).isalnum() or s[m] == ord("_")) and s[m] < 128:
                m += 1
            if m < n and s[m] == ord(")"):
                k = m + 1
        return ("nan", neg, None, k)
    if low.startswith(b"inf"):
        if low == b"infinity":
            return ("inf", neg, None, j + 8)
        if scanf_rules and low[3:4] == b"i":
            return None
        return ("inf", neg, None, j + 3)
    hexa = low[:2] == b"0x"
    digits = b"0123456789abcdefABCDEF" if hexa else b"0123456789"
    start = k = j + 2 if hexa else j
    while k < n and s[k] in digits:
        k += 1
    if k < n and s[k] == ord(".") and (scanf_rules or k > start or (k + 1 < n and s[k + 1] in digits)):
        k += 1
        while k < n and s[k] in digits:
            k += 1
    mant = s[start:k]
    if mant in (b"", b"."):
        if hexa and (mant or not scanf_rules):
            # "0x." is 0 to scanf; strtod reads the 0 of "0x"
            return ("hex", neg, (b"0", 0), k) if mant else ("dec", neg, (b"0", 0), j + 1)
        return None
    exp = 0
    if k < n and s[k] in (b"pP" if hexa else b"eE"):
        e = k + 1
        if e < n and s[e] in b"+-":
            e += 1
        d = e
        while d < n and s[d] in b"0123456789":
            d += 1
        if d > e:
            exp = int(s[k + 1:d])
        if d > e or scanf_rules:
            k = d
    return ("hex" if hexa else "dec", neg, (mant, exp), k)


def number_fraction(kind, data):
    """The exact value of a scanned number, or None when it overflows."""
    mant, exp = data
    a, _, b = mant.partition(b".")
    if kind == "dec":
        v = int((a + b) or b"0")
        e10 = exp - len(b)
        if v == 0:
            return Fraction(0)
        if e10 > 400:
            return None
        if e10 < -500:
            return Fraction(0)
        return Fraction(v) * (Fraction(10) ** e10)
    v = int((a + b) or b"0", 16)
    e2 = exp - 4 * len(b)
    if v == 0:
        return Fraction(0)
    if e2 > 2000:
        return None
    if e2 < -2000:
        return Fraction(0)
    return Fraction(v) * (Fraction(2) ** e2)


def number_value(r, single):
    """The value of a scanned number, rounded to float (single) or double."""
    kind, neg, data, _ = r
    if kind == "nan":
        return NAN
    fr = None if kind == "inf" else number_fraction(kind, data)
    if fr is None:
        return -INF if neg else INF
    if single:
        return fraction_to_f32(fr, neg)
    try:
        v = fr.numerator / fr.denominator  # correctly rounded
    except OverflowError:
        v = INF
    return -v if neg else v


def scan_float32(s, i):
    """scanf %f: skips white space; (float value, end) or None."""
    r = scan_number(s, skip_ws(s, i), True)
    return None if r is None else (number_value(r, True), r[3])


def strtod(s):
    r = scan_number(s, skip_ws(s, 0), False)
    return 0.0 if r is None else number_value(r, False)


def strtol(s):
    """strtol in base 10, saturating to a 64-bit long."""
    i = skip_ws(s, 0)
    neg = False
    if i < len(s) and s[i] in b"+-":
        neg = s[i] == ord("-")
        i += 1
    j = i
    while j < len(s) and s[j] in b"0123456789":
        j += 1
    if j == i:
        return 0
    v = -int(s[i:j]) if neg else int(s[i:j])
    return max(-(1 << 63), min((1 << 63) - 1, v))


def scan_int(s, i):
    """scanf %i: skips white space; decimal, 0x hexadecimal or 0 octal.
    Returns (value, end) or None."""
    j = skip_ws(s, i)
    k = j
    if k < len(s) and s[k] in b"+-":
        k += 1
    if s[k:k + 2].lower() == b"0x" and k + 2 < len(s) and s[k + 2] in b"0123456789abcdefABCDEF":
        base, digits, m = 16, b"0123456789abcdefABCDEF", k + 2
    elif s[k:k + 1] == b"0":
        base, digits, m = 8, b"01234567", k
    else:
        base, digits, m = 10, b"0123456789", k
    e = m
    while e < len(s) and s[e] in digits:
        e += 1
    if e == m:
        return None
    v = int(s[m:e], base)
    return (-v if s[j:j + 1] == b"-" else v), e


def scan_string(s, i):
    """scanf %s: skips white space, reads a run of other characters."""
    j = skip_ws(s, i)
    k = j
    while k < len(s) and not isspace(s[k]):
        k += 1
    return (s[j:k], k) if k > j else None


def scan_literal(s, i, lit):
    """A blank skips white space; other characters must match."""
    for c in lit:
        if c == 32:
            i = skip_ws(s, i)
        elif i < len(s) and s[i] == c:
            i += 1
        else:
            return None
    return i


def scanf(s, pattern):
    """sscanf over bytes for patterns of literals, blanks and %f %i %s: the
    values read, up to the first that fails."""
    convert = {b"f": scan_float32, b"i": scan_int, b"s": scan_string}
    values = []
    parts = pattern.split(b"%")
    i = scan_literal(s, 0, parts[0])
    for part in parts[1:]:
        r = convert[part[:1]](s, i) if i is not None else None
        if r is None:
            break
        values.append(r[0])
        i = scan_literal(s, r[1], part[1:])
    return values


def cfmt_f(x):
    """printf %f of a double."""
    if math.isnan(x):
        return "-nan" if math.copysign(1, x) < 0 else "nan"
    if math.isinf(x):
        return "-inf" if x < 0 else "inf"
    return "%f" % x


# ----------------------------------------------------------------------------
# run-time plumbing

class Exit(Exception):
    def __init__(self, status):
        Exception.__init__(self, status)
        self.status = status


class Damaged(Exception):
    """A damaged database, reported as such (-71) when it is opened."""

    def __init__(self, what="diphone table cut short"):
        Exception.__init__(self, what)
        self.what = what


class Run:
    """A run's streams and output, and the settings every part reads."""

    def __init__(self, ed, cwd, stdin_bytes):
        self.ed = ed
        self.cwd = cwd
        self.stdin = stdin_bytes or b""
        self.stdin_used = False
        self.out = bytearray()
        self.err = bytearray()
        self.file = None       # the output file's bytes when it is a file
        self.file_name = None
        self.little = False    # sample byte order of the output
        self.finish = None     # rewrites the header once it has been written

    def fatal(self, code, msg):
        self.err += msg
        raise Exit(code & 0xFF)

    def warn(self, msg):
        self.err += msg

    def write_out(self, data):
        if self.file is not None:
            self.file += data
        else:
            self.out += data

    def write_samples(self, vals):
        self.write_out(struct.pack(("<%dh" if self.little else ">%dh") % len(vals), *vals))

    def path(self, name):
        return os.path.join(self.cwd, name.decode("latin-1"))


# ----------------------------------------------------------------------------
# diphone index

class Row:
    __slots__ = ("left", "right", "sample_pos", "boundary", "first_period", "nb_period")

    def __init__(self, left, right, sample_pos=0, boundary=0, first_period=0, nb_period=0):
        self.left = left
        self.right = right
        self.sample_pos = sample_pos
        self.boundary = boundary
        self.first_period = first_period
        self.nb_period = nb_period

    def copy(self, left, right):
        return Row(left, right, self.sample_pos, self.boundary, self.first_period, self.nb_period)


def hash_diphone(left, right, unsigned):
    h = 0
    for k, c in enumerate(left + right):
        if c >= 128 and not unsigned:
            c -= 256
        h = (h + (c << (8 * (k % 4)))) & 0xFFFFFFFF
    return s32(h)


class Index:
    """Open hash of diphone rows; collisions chain through free slots taken
    from the top of the table downward."""

    def __init__(self, n, unsigned):
        self.size = n
        self.unsigned = unsigned
        self.entry = [None] * max(n, 0)
        self.nxt = [-1] * max(n, 0)
        self.free = n - 1
        self.changed = False   # names renamed in place: rebuild before a search

    def slot_of_hash(self, left, right):
        x = hash_diphone(left, right, self.unsigned) * 0.6180339887
        return int((x - math.floor(x)) * self.size)

    def add(self, row):
        s = self.slot_of_hash(row.left, row.right)
        if self.entry[s] is None:
            self.entry[s] = row
            self.nxt[s] = -1
            return
        c = self.free
        while self.entry[c] is not None:
            c -= 1
        self.entry[c] = row
        self.nxt[c] = self.nxt[s]
        self.nxt[s] = c
        self.free = c - 1

    def rows(self):
        return [e for e in self.entry if e is not None]

    def rebuilt(self, size=None):
        new = Index(self.size if size is None else size, self.unsigned)
        for e in self.rows():
            new.add(e)
        return new

    def slot(self, left, right):
        """Slot holding the pair, or -1."""
        if self.size <= 0:
            return -1
        i = self.slot_of_hash(left, right)
        if self.entry[i] is None:
            return -1
        while i != -1:
            e = self.entry[i]
            if e.left == left and e.right == right:
                return i
            i = self.nxt[i]
        return -1

    def search(self, left, right):
        i = self.slot(left, right)
        return None if i < 0 else self.entry[i]

    def slot_of(self, row):
        for i, e in enumerate(self.entry):
            if e is row:
                return i
        return -1


# ----------------------------------------------------------------------------
# database

class Stream:
    """The database file; reads past its end give zeros and set eof."""

    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.eof = False

    def read(self, n):
        chunk = self.data[self.pos:self.pos + n] if self.pos >= 0 else b""
        self.pos += len(chunk)
        if len(chunk) < n:
            self.eof = True
        return chunk

    def fixed(self, n):
        return self.read(n).ljust(n, b"\0")

    def seek(self, p):
        self.pos = p
        self.eof = False

    def zstring(self):
        out = bytearray()
        while True:
            c = self.read(1)
            if not c or c == b"\0":
                return bytes(out)
            out += c

    def le16(self):
        return struct.unpack("<h", self.fixed(2))[0]

    def le32(self):
        return struct.unpack("<i", self.fixed(4))[0]

    def u8(self):
        return self.fixed(1)[0]


def vcmp(a, b_):
    a = a.split(b"\0")[0]
    b_ = b_.split(b"\0")[0]
    return (a > b_) - (a < b_)


def name2(bs):
    return bs.split(b"\0")[0]


class Database:
    pass


STRINGS, EIGHT, SIXTEEN = 0, 8, 16


def open_database(run, path, rlist=None, clist=None):
    ed = run.ed
    try:
        with open(run.path(path), "rb") as fh:
            data = fh.read()
    except OSError:
        run.fatal(-40, b"FATAL ERROR : cannot find file " + path + b" !\n")
    db = Database()
    db.path = path
    st = db.stream = Stream(data)
    header_size = 27 if data[13:15] == b"\0\0" else 23
    if data[:6] != b"SONTRA" or len(data) < header_size:
        run.fatal(-41, b"Binary number format error\nYou are probably using a version of " + path +
                  b" incompatible\nwith your machine architecture.\n"
                  b"Get the right one from the SONTRA project homepage :\n   " + HOMEPAGE.encode() + b"\n")
    st.pos = 6
    db.version = st.read(5)
    db.diphone_count = st.le16()
    db.nb_period = st.le16() & 0xFFFF or st.le32()
    db.data_size = st.le32()
    db.freq = st.le16()
    db.P = st.u8()
    db.kind = st.u8()
    if vcmp(db.version, ed.max_version) > 0:
        run.fatal(-42, b"This program is not compatible with your database\n"
                       b"Get the last version of sontra at www address :\n    " + HOMEPAGE.encode() + b"\n")
    if db.P > 200:
        run.fatal(-61, b"FATAL ERROR: Period %d too long\n" % db.P)
    msg60 = (b"This program can't decode your database\n"
             b"Get the last version of sontra at www address :\n    " + HOMEPAGE.encode() + b"\n")
    old = vcmp(b"2.05", db.version) > 0
    if ed.kind_picks_layout and old:
        db.kind = 0
    if ed.kind_checked_first and db.kind not in ed.decodable_kinds:
        run.fatal(-60, msg60)
    if old or (ed.kind_picks_layout and db.kind == 0):
        db.layout = SIXTEEN if vcmp(b"2.02", db.version) > 0 else EIGHT
    else:
        db.layout = STRINGS
    db.stored_positions = db.layout == SIXTEEN or (db.layout == STRINGS and db.kind == 3
                                                   and ed.kind_checked_first)
    if db.layout in ed.upgrade_layouts:
        run.warn(ed.upgrade_warning)
    try:
        read_table(run, db)
        read_period_types(run, db)
        read_info(run, db)
        if not ed.kind_checked_first and db.kind not in ed.decodable_kinds:
            run.fatal(-60, msg60)
        if db.kind == 3:
            read_coded_tables(run, db)
        # a rate or a position that can only give garbage: damaged
        if db.freq <= 0:
            raise Damaged("sample rate 0 or below")
        if any(e.sample_pos < 0 for e in db.index.rows()):
            raise Damaged("negative sample position")
        for e in db.index.rows():
            if e.first_period < 0 or e.first_period + e.nb_period > db.nb_period:
                raise Damaged("diphone periods outside the period-type table")
            fc = map_periods(ed, db, e, [0] * 300)
            if fc > 255 and fc * db.P <= 10000:
                raise Damaged("diphone with more than 255 frames")
    except Damaged as e:
        run.fatal(-71, b"FATAL ERROR: database " + path + b" is damaged (" + e.what.encode() + b")\n")
    if rlist is not None:
        apply_renaming(db, rlist)
    if clist is not None:
        apply_cloning(db, clist)
    return db


def find_list(lst, name):
    for k in range(0, len(lst), 2):
        if lst[k] == name:
            return lst[k + 1]
    return None


def apply_renaming(db, rlist):
    m = find_list(rlist, db.silence)
    if m is not None:
        db.silence = m
    if rlist:
        for e in db.index.rows():
            e.left = find_list(rlist, e.left) or e.left
            e.right = find_list(rlist, e.right) or e.right
        db.index = db.index.rebuilt()


def apply_cloning(db, clist):
    for k in range(0, len(clist), 2):
        frm, to = clist[k], clist[k + 1]
        rows = db.index.rows()
        cnt = sum((e.left == frm) + (e.right == frm) + (e.left == frm and e.right == frm) for e in rows)
        new = Index(s16(db.index.size + cnt), db.index.unsigned)
        for e in rows:
            new.add(e)
            if e.left == frm:
                new.add(e.copy(to, e.right))
            if e.right == frm:
                new.add(e.copy(e.left, to))
            if e.left == frm and e.right == frm:
                new.add(e.copy(to, to))
        db.index = new


def read_table(run, db):
    """Main rows until the periods are all given out (or, in the sixteen-byte
    layout, the count is reached), then copy rows."""
    ed = run.ed
    st = db.stream
    count = db.diphone_count
    if db.layout == SIXTEEN:
        count = (count & 0xFFFF) >> 4
    db.index = Index(count, ed.unsigned_hash)
    first = 0
    pos = 0
    rows = 0
    last = None
    while (first != db.nb_period or db.layout == SIXTEEN) and rows < count:
        if db.layout == SIXTEEN and db.nb_period == 0:
            break
        if db.layout == STRINGS:
            r = Row(st.zstring(), st.zstring())
            r.boundary = st.le16()
            r.nb_period = st.u8()
            frames = st.u8()
            if db.stored_positions:
                r.sample_pos = st.le32()
        elif db.layout == EIGHT:
            blk = st.fixed(8)
            r = Row(name2(blk[0:2]), name2(blk[2:4]))
            r.boundary, r.nb_period, frames = struct.unpack("<hBB", blk[4:8])
        else:
            blk = st.fixed(16)
            r = Row(name2(blk[0:2]), name2(blk[2:4]))
            r.sample_pos, r.boundary, r.first_period, r.nb_period = struct.unpack("<ihHB", blk[4:13])
        if st.eof:
            raise Damaged()
        if db.layout != SIXTEEN:
            r.first_period = first
            first += r.nb_period
            if not db.stored_positions:
                r.sample_pos = pos
                pos += frames * db.P
        db.index.add(r)
        rows += 1
        last = r
    if last is None:
        raise Damaged("no main row in the diphone table")
    db.silence = b"_" if ed.silence_j_as_underscore and last.left == b"j" else last.left
    collect = db.layout == STRINGS or ed.collect_fixed_copy_errors
    faulty = False
    while rows < count:
        if db.layout == STRINGS:
            sl, sr, nl, nr = st.zstring(), st.zstring(), st.zstring(), st.zstring()
        else:
            blk = st.fixed(8)
            nl, nr, sl, sr = name2(blk[0:2]), name2(blk[2:4]), name2(blk[4:6]), name2(blk[6:8])
        if st.eof:
            raise Damaged()
        rows += 1
        src = db.index.search(sl, sr)
        report = run.warn if collect else (lambda msg: run.fatal(-64, msg))
        if src is None:
            report(b"Fatal error: Can't duplicate " + sl + b"-" + sr + b" segment\n")
            faulty = True
            continue
        if db.index.search(nl, nr) is not None:
            report(b"Fatal error: duplicate " + nl + b"-" + nr + b" segment allready exist\n")
            faulty = True
        db.index.add(src.copy(nl, nr))
    if faulty:
        run.fatal(-64, b"Fatal error: No recovery\n")


def read_period_types(run, db):
    """One byte a period in the sixteen-byte layout, else four to a byte."""
    st = db.stream
    n = max(db.nb_period, 0)
    if db.layout == SIXTEEN:
        db.types = list(st.fixed(n))
    else:
        t = st.fixed((n + 3) // 4)
        db.types = [(t[i // 4] >> (2 * (i % 4))) & 3 for i in range(n)]
    if st.eof:
        raise Damaged("period-type table cut short")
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
    fs, vs, cs, sc, gc, fc = [st.le16() for _ in range(6)]
    if st.eof:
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


def ptype(db, row, k):
    """Type of period k (from 1) of a row; a period past the table is 0."""
    g = row.first_period + k - 1
    return db.types[g] if 0 <= g < len(db.types) else 0


def voiced(db, row, k):
    return ptype(db, row, k) & 2


def map_periods(ed, db, row, fop):
    """Frame of each period into fop[1..]; returns the frame count.  An
    unvoiced period takes two frames when a voiced one follows it."""
    fop[0] = 1
    n = 1
    prev_voiced = True
    for k in range(1, row.nb_period + 1):
        t = ptype(db, row, k)
        v = t in (2, 3) if ed.voiced_by_value else bool(t & 2)
        if v and not prev_voiced:
            n += 1
        fop[k] = n
        n += 1
        prev_voiced = t not in (0, 1) if ed.voiced_by_value else v
    return n - 1 if prev_voiced else n


def load_diphone(run, db, slot):
    ed = run.ed
    row = slot.diphone
    fc = map_periods(ed, db, row, slot.fop)   # at most 255 frames, checked at opening
    slot.frame_count = fc
    def name():
        return b"%d" % db.index.slot_of(row) if ed.slot_numbers_in_reports else row.left + b"-" + row.right
    N = db.P
    if fc * N > 10000:
        run.fatal(-30, b"FATAL ERROR: phone " + name() + b" -> 10000\n")
    if db.kind == 3:
        decode_frames(db, row, fc, slot.samples)
        return
    cnt = fc * N
    if cnt > 0:
        st = db.stream
        st.seek(db.data_offset + 2 * row.sample_pos)
        raw = st.read(2 * cnt)
        if len(raw) < 2 * cnt:
            phones = slot.left_phone_name() + b"-" + slot.right_phone_name()
            if ed.slot_numbers_in_reports:
                phones = name() + b" " + phones
            run.fatal(-31, b"PANIC when reading phone " + phones + b"\n")
        slot.samples[0:cnt] = struct.unpack("<%dh" % cnt, raw)


def decode_frames(db, row, fc, sm):
    """Frames of a coded database: code-book excitation through a two-pole filter."""
    N = db.frame_size
    B = db.vector_size
    n = N // B
    exc = [0.0] * N
    y1 = 0.0
    y2 = 0.0
    st = db.stream
    st.seek(db.data_offset + row.sample_pos)
    mask = db.codebook_size - 1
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


# ----------------------------------------------------------------------------
# phones and the pho reader

class Phone:
    __slots__ = ("name", "dur", "pts")

    def __init__(self, name, dur):
        self.name = name
        self.dur = dur
        self.pts = []   # [position in ms, frequency in Hz]


def match_at(pat, line, i):
    """Length matched by pat at line[i:] (a white space character in pat
    takes any run of white space, even none); 0 when it does not match."""
    j = i
    for c in pat:
        if c in WS:
            j = skip_ws(line, j)
        elif j < len(line) and line[j] == c:
            j += 1
        else:
            return 0
    return j - i


def scan_pair(line, pos):
    """A pitch pair at pos, " ( %f , %f ) " or else "%f %f": (position,
    frequency, end) or None."""
    k = scan_literal(line, pos, b" (")
    r1 = scan_float32(line, k) if k is not None else None
    k = scan_literal(line, r1[1], b" ,") if r1 else None
    r2 = scan_float32(line, k) if k is not None else None
    k = scan_literal(line, r2[1], b" ) ") if r2 else None
    if k is not None:
        return r1[0], r2[0], k
    r1 = scan_float32(line, pos)
    r2 = scan_float32(line, r1[1]) if r1 else None
    return (r1[0], r2[0], r2[1]) if r2 else None


class Settings:
    """What pho-file commands change: per file or for the whole run, as the
    edition has it."""

    def __init__(self, tr, fr, comment):
        self.tr = tr
        self.fr = fr
        self.comment = comment if comment is not None else b";"
        self.flush = b"#"


# pattern of each ";;" command and what it does to the reader
COMMANDS = {
    "T": b" T = %f",
    "F": b" F = %f",
    "L": b" L = %i",
    "RENAME": b" RENAME %s %s",
    "FLUSH": b" FLUSH %s",
    "E": b" E = %s",
}


class PhoReader:
    def __init__(self, run, engine, settings, data, is_stdin):
        self.run = run
        self.ed = run.ed
        self.engine = engine
        self.db = engine.db
        self.settings = settings
        self.data = data
        self.pos = 0
        self.is_stdin = is_stdin
        self.pitch = fdiv(I2F(self.db.freq), I2F(self.db.P))   # the database's own pitch
        self.initial_pitch = fmul(self.pitch, run.command_fr) if self.ed.initial_pitch_with_f else self.pitch
        self.init_buffer()

    def init_buffer(self):
        a = Phone(self.db.silence, 0.0)
        a.pts.append([0.0, self.initial_pitch])
        self.phones = [a]
        self.last = 0
        self.read_i = 0
        self.pending = 0
        self.ready = 0

    def fgets(self):
        if self.pos >= len(self.data):
            return None
        end = self.data.find(b"\n", self.pos)
        lim = self.pos + self.ed.line_size - 1
        end = min(lim, len(self.data)) if end == -1 or end + 1 > lim else end + 1
        line = self.data[self.pos:end]
        self.pos = end
        return line.split(b"\0")[0]

    def read_pho_line(self):
        """(0, line) for a phone line, (1, None) at the end, (2, None) at a flush line."""
        s = self.settings
        while True:
            line = self.fgets()
            if line is None:
                return 1, None
            i = skip_ws(line, 0)
            if match_at(s.flush, line, i):
                return 2, None
            k = match_at(s.comment, line, i)
            if k:
                if match_at(s.comment, line, i + k):
                    self.command(line, line[i + 2 * k:])
                continue
            if i < len(line):
                return 0, line

    def command(self, line, text):
        s = self.settings
        for name in self.ed.commands:
            values = scanf(text, COMMANDS[name])
            if len(values) != COMMANDS[name].count(b"%"):
                continue
            if name == "T":
                s.tr = values[0]
            elif name == "F":
                s.fr = values[0]
            elif name == "L":
                self.engine.set_voice_freq(values[0])
            elif name == "RENAME":
                if max(len(values[0]), len(values[1])) > 111:
                    continue    # a longer name is refused
                self.engine.rename(values[0], values[1])
            elif name == "FLUSH":
                if len(values[0]) > 99:
                    continue    # a longer flush string is refused
                s.flush = values[0]
            elif values[0] in (b"ON", b"OFF"):
                self.engine.no_error = int(values[0] == b"OFF")
            else:
                self.run.fatal(-2, b"FATAL ERROR: unknown error comand " + line + b"\n")
            return
        if self.ed.unknown_command_fatal:
            self.run.fatal(-2, b"FATAL ERROR: unknown command " + line + b"\n")

    def add_point(self, ph, pct, freq):
        if self.ed.max_points and len(ph.pts) >= self.ed.max_points:
            self.run.fatal(-20, b"Fatal error: Too many pitch points per phoneme\n")
        ph.pts.append([fmul(fdiv(pct, 100.0), ph.dur), freq])

    def add_unpitched(self, name, dur):
        ed = self.ed
        self.last += 1
        too_many = b"Too many phones without pitch information at \"" + name + b"\"\n"
        if self.last == ed.unpitched_limit and ed.unpitched_fatal:
            self.run.fatal(-21, b"Fatal error: " + too_many)
        ph = Phone(name, dur)
        if len(self.phones) <= self.last:
            self.phones.append(ph)
        else:
            self.phones[self.last] = ph
        self.add_point(ph, 0.0, 0.0)
        if self.last == ed.unpitched_limit:
            self.run.warn(too_many)
            self.add_point(ph, 0.0, self.pitch)
        return ph

    def reader_ratio(self):
        """The voice ratio the reader applies (1 when the engine does it)."""
        return 1.0 if self.ed.engine_scales_phones else self.engine.voice_ratio

    def phone_line(self, line):
        """Name, duration, then pitch pairs "(pos, freq)" or "pos freq"."""
        fatal3 = b"Fatal error in line:" + line + b"\n"
        r = scan_string(line, 0)
        if r is None or len(r[0]) > 255:
            self.run.fatal(-3, fatal3)
        name, pos = r
        r = scan_float32(line, pos)
        if r is None:
            self.run.fatal(-3, fatal3)
        dur, pos = r
        pairs = []
        while True:
            pair = scan_pair(line, pos)
            if pair is None:
                break
            pairs.append(pair)
            pos = pair[2]
        rest = line[pos:]
        if skip_ws(rest, 0) != len(rest):
            self.run.fatal(-2, fatal3 + b"At the pitch pair:" + rest + b"????\n")
        # the whole line read, the phone takes its values
        vr = self.reader_ratio()
        ph = self.add_unpitched(name, fmul(fmul(dur, self.settings.tr), vr))
        q = fdiv(self.settings.fr, vr)
        for pct, freq, _ in pairs:
            self.add_point(ph, pct, fmul(freq, q))
        return ph

    def close_utterance(self):
        """The silence that ends every utterance, its pitch the database's
        own times the frequency ratio in force."""
        dur = 0.0
        pitch = self.pitch
        vr = self.reader_ratio()
        if self.ed.closing_as_pho_line:
            dur = fmul(fmul(dur, self.settings.tr), vr)
            pitch = scan_float32(cfmt_f(pitch).encode(), 0)[0]
        for _ in range(self.ed.closing_silences):
            ph = self.add_unpitched(self.db.silence, dur)
        self.add_point(ph, 0.0, fmul(pitch, fdiv(self.settings.fr, vr)))

    def read_phones(self):
        while True:
            st, line = self.read_pho_line()
            if st == 1 and self.is_stdin and not self.ed.closing_at_stdin_end:
                return 1
            if st in (1, 2):
                self.close_utterance()
                self.interpolate()
                return st
            if len(self.phone_line(line).pts) > 1:
                self.interpolate()
                return 0

    def interpolate(self):
        """Pitch of the phones between the last two pitched ones, on a line."""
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
                self.add_point(u, 0.0, fadd(fmul(slope, t), F0))
                t = fadd(t, u.dur)
                self.add_point(u, 100.0, fadd(fmul(slope, t), F0))
            P.pts[0] = [0.0, fadd(fmul(slope, t), F0)]
            self.add_point(A, 100.0, self.phones[1].pts[0][1])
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

class Slot:
    """One diphone's worth of working storage."""

    def __init__(self):
        self.left_length = 0
        self.right_length = 0
        self.left_phone = None
        self.right_phone = None
        self.diphone = None
        self.mark_count = 0
        self.jd = [0] * 400
        self.join_valid = 0
        self.samples = [0] * 10000
        self.fop = [0] * 2000
        self.frame_count = 0

    def left_phone_name(self):
        return self.left_phone.name if self.left_phone is not None else b""

    def right_phone_name(self):
        return self.right_phone.name if self.right_phone is not None else b""


# the most samples an output may hold: every header can count them
MAX_SAMPLES = (0xFFFFFFFF - 46) // 2


class Engine:
    def __init__(self, run, db):
        self.run = run
        self.ed = run.ed
        self.db = db
        self.ola = [0.0] * 400
        self.voice_freq = db.freq & 0xFFFF
        self.voice_ratio = 1.0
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

    def set_volume(self, v):
        P = self.db.P
        self.window = [F(v * 0.5 * (1.0 - math.cos(2.0 * math.pi * i / (2 * P)))) for i in range(2 * P)]

    def set_voice_freq(self, hz):
        self.voice_freq = hz & 0xFFFF
        self.voice_ratio = fdiv(I2F(self.voice_freq), I2F(self.db.freq))

    def rename(self, old, new):
        """Renames a phone in the rows in place; the index is rebuilt before
        its next search."""
        for e in self.db.index.rows():
            if e.left == old:
                e.left = new
            if e.right == old:
                e.right = new
        self.db.index.changed = True
        if self.db.silence == old:
            self.db.silence = new

    def search(self, left, right):
        db = self.db
        if db.index.changed:
            db.index = db.index.rebuilt()
            for s in (self.cur, self.nxt):
                if s.diphone is not None:
                    s.diphone = db.index.search(s.diphone.left, s.diphone.right)
        return db.index.search(left, right)

    def reset(self):
        for s in (self.cur, self.nxt):
            s.diphone = None
            s.left_phone = None
            s.right_phone = None
        sil = self.db.silence
        e = self.search(sil, sil)
        if e is None:
            self.run.fatal(-43, b"_-_ PANIC with " + sil + b"!\n")
        self.nxt.diphone = e
        self.nxt.right_phone = Phone(b"", 0.0)
        self.nxt.mark_count = 1

    def step(self, src):
        """One pass: phones until the end of the input or a flush line."""
        self.next_diphone(src)
        load_diphone(self.run, self.db, self.nxt)
        while True:
            r = self.next_diphone(src)
            if r != 0:
                return r
            self.synth_diphone()

    def next_diphone(self, src):
        st, ph = src.next_phone()
        if st != 0:
            return st
        r = self.voice_ratio
        if self.ed.engine_scales_phones and r != 1.0:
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
        e = self.search(lname, ph.name)
        if e is None:
            if self.no_error:
                e = self.search(self.db.silence, self.db.silence)
                self.run.warn(b"Warning: " + lname + b"-" + ph.name + b" unkown, replaced with _-_\n")
            if e is None:
                self.run.fatal(-63, b"Fatal error: Unkown recovery for " + lname + b"-" + ph.name +
                               b" segment\n")
        n.diphone = e
        D = n.left_phone.dur
        SR = float(self.db.freq)
        R = c.diphone.nb_period * self.db.P - c.diphone.boundary
        Hn = e.boundary
        if R + Hn == 0:
            c.right_length = 0
        else:
            c.right_length = trunc32(fdiv(fdiv(fmul(fmul(D, float(R)), SR), 1000.0), I2F(R + Hn)))
        n.left_length = trunc32(fsub(fdiv(fmul(D, SR), 1000.0), I2F(c.right_length)))
        return 0

    def period_at(self, s, pos):
        """Pitch period in samples at sample pos of slot s."""
        SR = self.db.freq
        if self.ed.float_period_at:
            T = fdiv(I2F(pos), fdiv(I2F(SR), 1000.0))
        else:
            T = fdiv(fmul(I2F(pos), 1000.0), float(SR))
        A = cdiv(s.left_length, cdiv(SR, 1000))
        Fq = None
        if pos < s.left_length:
            ph = s.left_phone
            x = fsub(fadd(T, ph.dur), I2F(A))
            if x >= ph.dur:
                # a phone without points (the empty phone of an utterance's
                # first diphone) has no pitch: the database period is used
                Fq = ph.pts[-1][1] if ph.pts else 0.0
        else:
            ph = s.right_phone
            x = fsub(T, I2F(A))
        if Fq is None and not ph.pts:
            Fq = 0.0
        if Fq is None:
            if x < 0:
                x = 0.0
            j = next((idx for idx, p in enumerate(ph.pts) if p[0] > x), None)
            if j is None:
                Fq = ph.pts[-1][1]
            elif j == 0:
                # x before the first point (moved off 0 by the drift
                # correction): the first point's pitch holds
                Fq = ph.pts[0][1]
            else:
                p0, f0 = ph.pts[j - 1]
                p1, f1 = ph.pts[j]
                Fq = fadd(f0, fmul(fdiv(fsub(f1, f0), fsub(p1, p0)), fsub(x, p0)))
        if Fq == 0.0 or math.isnan(Fq):
            return self.db.P
        if self.ed.float_period_at:
            return trunc32(fmul(fdiv(1.0, Fq), float(SR)))
        return trunc32(fdiv(float(SR), Fq))

    def report_name(self, slot):
        """The diphone a report names: the slot's phones or its row."""
        if self.ed.reports_slot_phones:
            return slot.left_phone.name + b"-" + slot.right_phone.name
        return slot.diphone.left + b"-" + slot.diphone.right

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
        t = trunc32(fsub(Lp.dur, I2F(A)))
        B = c.left_length
        if B > 0:
            c.left_length = sat32(B + self.drift)
            ft = I2F(t)
            for p in Lp.pts:
                if p[0] > ft:
                    p[0] = fadd(ft, fdiv(fmul(fsub(p[0], ft), I2F(c.left_length)), I2F(B)))
        rL = fdiv(I2F(c.left_length), I2F(H))
        if L == H:
            rR = 0.0
            bR = 0.0
        else:
            rR = fdiv(I2F(c.right_length), I2F(L - H))
            bR = fsub(I2F(c.left_length), fmul(rR, I2F(H)))
        mp = self.mark_period
        mpos = self.mark_position
        mp[0] = 1
        mpos[0] = 0
        pos = self.period_at(c, 0) if N >= 1 and voiced(db, row, 1) else P
        i = 1
        for k in range(1, N + 1):
            e = k * P
            if e <= H:
                limit = trunc32(fmul(I2F(e), rL))
            else:
                limit = trunc32(fadd(fmul(I2F(e), rR), bR))
            v = voiced(db, row, k)
            while pos <= limit:
                mp[i] = k
                mpos[i] = pos
                pos = sat32(pos + (self.period_at(c, pos) if v else P))
                i += 1
                if i > 1999:
                    self.run.fatal(-22, self.report_name(c) + b" Concat : PANIC, check your pitch :-)\n")
        mp[i] = 0
        c.mark_count = i - 1
        # the running drift saturates instead of wrapping
        self.drift = sat32(self.drift + (B + c.right_length - mpos[i - 1]))

    def base(self, slot, k, span):
        """First sample of period k's frame, kept span samples inside the buffer."""
        f = max(slot.fop[k] if 0 <= k < 2000 else 1, 1)
        return min(self.db.P * (f - 1), 10000 - span)

    def prepare_join(self):
        db = self.db
        c, n = self.cur, self.nxt
        P = db.P
        M = c.mark_count
        T = self.period_at(n, 0)
        q = fdiv(I2F(n.left_length), I2F(n.diphone.boundary))
        x = ddiv(ddiv(float(T), float(P)), q)
        k1 = 1
        if not (math.isnan(x) or math.isinf(x)):
            x = math.ceil(x)
            if 0 <= x < n.diphone.nb_period:
                k1 = int(x)
        kL = self.mark_period[M]
        if voiced(db, c.diphone, kL) and voiced(db, n.diphone, k1):
            n.join_valid = 1
            bc = self.base(c, kL, P)
            bn = self.base(n, k1, P)
            for j in range(2 * P):
                d = c.samples[bc + j % P] - n.samples[bn + j % P]
                n.jd[j] = trunc32(fmul(I2F(d), self.window[j]))
        else:
            n.join_valid = 0
        hP = cdiv(c.diphone.boundary, P)
        u = min(trunc32(M * 0.5 + 1.0), 6)
        mp = self.mark_period
        row = c.diphone
        a = 1
        while a < u and ptype(db, row, mp[a]) == 2 and mp[a] <= hP:
            a += 1
        if a > 1 and a < u and ptype(db, row, mp[a]) == 3 and mp[a] <= hP:
            a += 1
        self.left_span = min(a - 1, self.right_span)
        bb = 1
        while bb < u and ptype(db, row, mp[M + 1 - bb]) == 2 and mp[M + 1 - bb] > hP:
            bb += 1
        if bb > 1 and bb < u and ptype(db, row, mp[M + 1 - bb]) == 3 and mp[M + 1 - bb] > hP:
            bb += 1
        self.right_span = bb - 1
        if ptype(db, n.diphone, 1) != 2:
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
        g = min(fdiv(I2F(delta), I2F(P)), 1.0)
        z = delta - 2 * P
        e = 2 * P if z > 0 else delta    # a mark before the previous one emits nothing
        k = self.mark_period[i]
        rz = M - self.right_span
        self.emit(e, z)
        if self.saturated:
            self.run.warn(b"Saturation on " + self.report_name(c) + b"\n")
            self.saturated = 0
        ola = self.ola
        if e > 0:
            ola[0:2 * P - e] = ola[e:2 * P]
            for j in range(2 * P - e, 2 * P):
                ola[j] = 0.0
        w = self.window
        sm = c.samples
        if voiced(db, c.diphone, k):
            base = self.base(c, k, P)
            if i <= self.left_span and c.join_valid and self.smoothing:
                wL = fdiv(I2F(self.left_span - i + 1), I2F(2 * self.left_span))
                jd = c.jd
                for j in range(2 * P):
                    s = I2F(sm[base + j % P])
                    ola[j] = fadd(ola[j], fmul(g, fadd(fmul(s, w[j]), fmul(wL, I2F(jd[j])))))
            elif i > rz and n.join_valid and self.smoothing:
                wR = fdiv(I2F(self.right_span - (M - i)), I2F(2 * self.right_span))
                jd = n.jd
                for j in range(2 * P):
                    s = I2F(sm[base + j % P])
                    ola[j] = fadd(ola[j], fmul(g, fsub(fmul(s, w[j]), fmul(wR, I2F(jd[j])))))
            else:
                for j in range(2 * P):
                    ola[j] = fadd(ola[j], fmul(fmul(g, w[j]), I2F(sm[base + j % P])))
        else:
            if i <= self.left_span or i > rz:
                self.run.warn(b"Smooth Panic! Stay cool")
            base = self.base(c, k, 2 * P)
            if self.reverse and self.mark_period[i] == self.mark_period[i - 1]:
                for j in range(2 * P):
                    ola[j] = fadd(ola[j], fmul(fmul(I2F(sm[base + 2 * P - 1 - j]), w[j]), g))
            else:
                for j in range(2 * P):
                    ola[j] = fadd(ola[j], fmul(fmul(I2F(sm[base + j]), w[j]), g))
        self.reverse = 0 if self.reverse else 1

    def write(self, vals):
        if len(vals) > MAX_SAMPLES - self.samples_written:
            self.run.fatal(-73, b"Error writing the audio output: more than %d samples\n" % MAX_SAMPLES)
        self.run.write_samples(vals)
        self.samples_written += len(vals)

    def emit(self, e, z):
        """e samples of the overlap-add buffer, clipped, then z zeros."""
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
                out.append(trunc32(x))
        if out:
            self.write(out)
        if z > 0:
            P2 = 2 * self.db.P
            while z > P2:
                self.write([0] * P2)
                z -= P2
            self.write([0] * z)


# ----------------------------------------------------------------------------
# audio

EXTS = [b".raw", b".wav", b".au", b".aif", b".aiff"]


def audio_type(name):
    """0 raw, 1 wav, 2 au, 3 aif, 4 aiff, by the name's ending (any case)."""
    low = name.lower()
    for k, ext in enumerate(EXTS):
        if len(low) > len(ext) and low.endswith(ext):
            return k
    return 0


def ext80(r):
    """An unsigned integer as an 80-bit extended float, big-endian."""
    if r == 0:
        return b"\0" * 10
    e = r.bit_length() - 1
    return struct.pack(">HQ", 16383 + e, r << (63 - e))


def audio_header(t, n, rate):
    """Header of audio type t for n 16-bit mono samples at rate."""
    n2 = s32(2 * n)
    if t == 1:
        return (b"RIFF" + struct.pack("<i", s32(n2 + 36)) + b"WAVEfmt "
                + struct.pack("<ihhIIhh", 16, 1, 1, rate, 2 * rate, 2, 16)
                + b"data" + struct.pack("<i", n2))
    if t == 2:
        return (b".snd" + struct.pack(">i", 28) + (struct.pack(">i", n2) if n != 0 else b"\xff\xff\xff\xff")
                + struct.pack(">iIi", 3, rate, 1) + b"SNTR")
    if t in (3, 4):
        return (b"FORM" + struct.pack(">i", s32(n2 + 46)) + b"AIFFCOMM" + struct.pack(">ihih", 18, 1, n, 16)
                + ext80(rate) + b"SSND" + struct.pack(">iii", s32(n2 + 8), 0, 0))
    return b""


# ----------------------------------------------------------------------------
# driver

def parse_list(run, text, no_check):
    """A renaming or cloning list "a A b B ..."."""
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
    ed = run.ed
    prog = ed.program.encode()
    if not argv:
        run.out += banner(ed).encode()
        raise Exit(1)
    with_arg = b"vtflc" + (b"RC" if ed.list_options else b"")
    flags = b"shie"
    ratios = {b"v": 1.0, b"f": 1.0, b"t": 1.0}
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
        arg = None
        if c != b":" and c in with_arg:
            if rest:
                arg, rest = rest, b""
            elif optind < len(argv):
                arg = argv[optind]
                optind += 1
            else:
                run.err += b"%s: option requires an argument -- '%s'\n" % (prog, c)
        elif c == b":" or c not in flags:
            run.err += b"%s: invalid option -- '%s'\n" % (prog, c)
        if arg is None and c not in flags:
            if ed.reject_unknown_options:
                run.out += b"Error, option ? not recognized, try -h for help\n"
                raise Exit(1)
            continue
        if c in (b"v", b"f", b"t"):
            val = F(strtod(arg))
            # 0, not finite, or a time or frequency ratio below 0
            if val == 0.0 or not math.isfinite(val) or (c != b"v" and val < 0):
                what = {b"v": b"volume", b"f": b"frequency", b"t": b"time"}[c]
                run.out += b"Error in the format of the " + what + b" ratio : " + arg + b"\n"
                raise Exit(1)
            ratios[c] = val
        elif c == b"l":
            vf = strtol(arg)
            if not 1 <= vf <= 65535:
                run.out += b"Error in the format of the Voice ratio : " + arg + b"\n"
                raise Exit(1)
        elif c == b"c":
            comment = arg
        elif c == b"R":
            rlist = parse_list(run, arg, False)
        elif c == b"C":
            clist = parse_list(run, arg, True)
        elif c == b"h":
            run.out += (ed.usage % ed.program).encode()
            raise Exit(0)
        elif c == b"s":
            smoothing = 0
        elif c == b"i":
            info = 1
        elif c == b"e":
            no_error = 1
    pos = argv[optind:]
    if not pos:
        run.fatal(-4, b"Not enough arguments, try -h for help\n")
    db = open_database(run, pos[0], rlist, clist)
    eng = Engine(run, db)
    eng.set_volume(ratios[b"v"])
    eng.smoothing = smoothing
    eng.no_error = no_error
    if vf is not None:
        eng.set_voice_freq(vf)
    if info:
        for s in db.info:
            if ed.blank_ff_info and s[:1] == b"\xff":
                s = b""
            run.out += b"\n" + s + b"\n"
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
    t = audio_type(outname)
    run.little = (t == 1)
    header = audio_header(t, 0, eng.voice_freq)
    if run.file is None and t == 1:
        # a pipe: a WAV declares the largest sizes
        header = header[:4] + b"\xff\xff\xff\xff" + header[8:40] + b"\xff\xff\xff\xff"
    run.write_out(header)
    # however the run ends, a file's header counts the samples in it
    run.finish = lambda: finish_header(run, t, eng)
    run.command_fr = ratios[b"f"]
    settings = Settings(ratios[b"t"], ratios[b"f"], comment)
    for name in pos[1:-1]:
        if name == b"-":
            data = b"" if run.stdin_used else run.stdin
            run.stdin_used = True
        else:
            try:
                with open(run.path(name), "rb") as fh:
                    data = fh.read()
            except IsADirectoryError:  # opens, but cannot be read
                run.fatal(-40, b"Error reading " + name + b" input file !\n")
            except OSError:
                run.fatal(-40, b"Error with " + name + b" input file !\n")
        if not ed.run_wide_reading:
            settings = Settings(ratios[b"t"], ratios[b"f"], comment)
        src = PhoReader(run, eng, settings, data, name == b"-")
        while True:
            eng.reset()
            if ed.reset_reader_each_pass:
                src.init_buffer()
            if eng.step(src) == 1:
                break
    finish_header(run, t, eng)
    return 0


def finish_header(run, t, eng):
    if run.file is not None:
        hdr = audio_header(t, eng.samples_written, eng.voice_freq)
        run.file[0:len(hdr)] = hdr


def run(edition, argv, cwd, stdin_bytes=None):
    """One run of the edition's program (an Edition or a key of EDITIONS)."""
    ed = EDITIONS[edition] if isinstance(edition, str) else edition
    r = Run(ed, cwd, stdin_bytes)
    try:
        status = main(r, [a if isinstance(a, bytes) else a.encode("latin-1") for a in argv])
    except Exit as e:
        status = e.status
        if r.finish is not None:
            r.finish()
    return {"status": status, "stdout": bytes(r.out), "stderr": bytes(r.err),
            "output": bytes(r.file) if r.file is not None else None,
            "output_name": r.file_name}


if __name__ == "__main__":
    args = sys.argv[1:]
    edition = "301"
    sin = None
    while len(args) >= 2 and args[0] in ("--edition", "--stdin"):
        if args[0] == "--edition":
            edition = args[1]
        else:
            with open(args[1], "rb") as fh:
                sin = fh.read()
        args = args[2:]
    res = run(edition, [os.fsencode(a) for a in args], os.getcwd(), sin)
    print("status", res["status"])
    sys.stdout.flush()
    sys.stderr.buffer.write(res["stderr"])
    if res["output_name"]:
        print("output", res["output_name"].decode("latin-1"), len(res["output"]), "bytes")
    print("stdout", len(res["stdout"]), "bytes")
