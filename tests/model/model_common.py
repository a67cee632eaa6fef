"""Pieces the two edition models share: single precision arithmetic, C
integer helpers, the diphone index, pattern matching, the synthesis slot and
the audio file headers.

Only what both editions do the same way lives here; each model keeps its own
policy (how names hash, what a failed search gives back, how a slot's pitch
marks start) in its own file.
"""
import math
import struct

INF = float("inf")
NAN = float("nan")

WS = b" \t\n\v\f\r"


# ----------------------------------------------------------------------------
# single precision helpers

def F(x):
    """Round a double to the nearest single-precision value."""
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(INF, x)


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
    """a / b with IEEE semantics, rounded to single."""
    return F(ddiv(a, b))


def fmul(a, b):
    return F(float(a) * float(b))


def fadd(a, b):
    return F(float(a) + float(b))


def fsub(a, b):
    return F(float(a) - float(b))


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


def s32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v >= 0x80000000 else v


def cdiv(a, b):
    """Integer division truncating toward zero, as in C."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


# ----------------------------------------------------------------------------
# diphone index

class Row:
    __slots__ = ("left", "right", "sample_pos", "boundary", "first_period", "nb_period")

    def __init__(self, left, right):
        self.left = left
        self.right = right
        self.sample_pos = 0
        self.boundary = 0
        self.first_period = 0
        self.nb_period = 0

    def copy(self, left, right):
        r = Row(left, right)
        r.sample_pos = self.sample_pos
        r.boundary = self.boundary
        r.first_period = self.first_period
        r.nb_period = self.nb_period
        return r


def hash_slot(h, n):
    x = h * 0.6180339887
    fr = x - math.floor(x)
    return int(fr * n)


class Index:
    """Open hash of diphone rows; collisions chain through free slots taken
    from the top of the table downward.  A subclass names the hash."""

    @staticmethod
    def hash(left, right):
        raise NotImplementedError

    def __init__(self, n):
        self.size = n
        self.entry = [None] * max(n, 0)
        self.nxt = [-1] * max(n, 0)
        self.free = n - 1

    def add(self, row):
        s = hash_slot(self.hash(row.left, row.right), self.size)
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

    def find(self, left, right):
        """Slot holding the pair, or -1."""
        if self.size <= 0:
            return -1
        s = hash_slot(self.hash(left, right), self.size)
        if self.entry[s] is None:
            return -1
        i = s
        while i != -1:
            e = self.entry[i]
            if e.left == left and e.right == right:
                return i
            i = self.nxt[i]
        return -1


# ----------------------------------------------------------------------------
# pho text

def match_pattern(pat, line, i):
    """Length matched by pat at line[i:] (a white space character in pat
    takes any run of white space, even none), or None."""
    if not pat:
        return None
    j = i
    for c in pat:
        if c in WS:
            while j < len(line) and line[j] in WS:
                j += 1
        else:
            if j < len(line) and line[j] == c:
                j += 1
            else:
                return None
    return j - i


# ----------------------------------------------------------------------------
# engine

class Slot:
    """One diphone's worth of working storage.  FOP_FILL is what the pitch
    mark table starts out holding."""
    FOP_FILL = 0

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
        self.fop = [self.FOP_FILL] * 2000
        self.frame_count = 0

    def left_phone_name(self):
        return self.left_phone.name if self.left_phone is not None else b""

    def right_phone_name(self):
        return self.right_phone.name if self.right_phone is not None else b""


# ----------------------------------------------------------------------------
# audio

EXTS = [b".raw", b".wav", b".au", b".aif", b".aiff"]


def audio_type(name):
    """0 raw, 1 wav, 2 au, 3 aif, 4 aiff, by the name's ending (any case)."""
    low = bytes(c + 32 if 65 <= c <= 90 else c for c in name)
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
