#!/usr/bin/env python3
"""Writes mp3/dct_vfp.h: the synthesis's 32-point DCT (Lee's recursion, as
mp3/synthesis.cpp's Dct does it, operation for operation) as straight-line VFP
code for the board, its values held in the 32 single registers, the factors and
the inputs taken by block loads, half the first stage's values set aside in a
scratch block, and the outputs stored straight to their places in the
synthesis history. GCC's own code for the same recursion loads each factor and
input on its own and spills: 435 instructions to 344, before the stores.

It also runs the code it writes on random slots, in single precision, against
the recursion itself, and fails unless every output has the same bits.

Usage: python3 mp3/tools/dct_vfp.py > mp3/dct_vfp.h && clang-format -i mp3/dct_vfp.h
"""
import math
import random
import struct
import sys


# The history's ring (mp3/synthesis.cpp): a value j's place is kRing slots of two
# floats after value j - 1's; a slot among the first three is kept again kSlots
# slots on; the first values (m) likewise.
RING = 20
SLOTS = 17
VALUE = RING * 2 * 4  # bytes from value j - 1's place to value j's
COPY = SLOTS * 2 * 4
M_COPY = SLOTS * 4
BASES = ((12 * VALUE, "h12"), (6 * VALUE, "h6"), (0, "h"))


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


# Lee's factors 1 / (2 cos(pi (2n + 1) / (2N))), rounded to floats as the C++
# tables are (the code reads them from there; these only check the code).
FACTORS = {n: [f32(0.5 / math.cos(math.pi * (2 * i + 1) / (2.0 * n))) for i in range(n // 2)]
           for n in (32, 16, 8, 4, 2)}


def reference(x):
    """The recursion, in floats."""
    n = len(x)
    if n == 1:
        return [x[0]]
    h = n // 2
    g = [f32(x[i] + x[n - 1 - i]) for i in range(h)]
    d = [f32(f32(x[i] - x[n - 1 - i]) * FACTORS[n][i]) for i in range(h)]
    G, D = reference(g), reference(d)
    out = [0.0] * n
    for k in range(h - 1):
        out[2 * k] = G[k]
        out[2 * k + 1] = f32(D[k] + D[k + 1])
    out[n - 2] = G[h - 1]
    out[n - 1] = D[h - 1]
    return out


class Code:
    """The instructions, and a machine that runs them as they are written."""

    def __init__(self, x):
        self.lines = []
        self.s = [None] * 32
        self.mem = {"in": list(x), "scratch": [None] * 16, "ring": {}}
        for n, f in FACTORS.items():
            self.mem["f%d" % n] = list(f) + (FACTORS[2] if n == 4 else [])

    def op(self, name, d, a, b):
        self.lines.append("v%s.f32 s%d, s%d, s%d" % (name, d, a, b))
        fa, fb = self.s[a], self.s[b]
        assert fa is not None and fb is not None
        self.s[d] = f32({"add": fa + fb, "sub": fa - fb, "mul": fa * fb}[name])

    def load(self, first, count, block, at, how=None):
        """count registers from first, from block's value at on; how: the
        instruction, where it is not a plain block load from the block's start."""
        regs = "s%d" % first if count == 1 else "s%d-s%d" % (first, first + count - 1)
        self.lines.append((how or "vldmia %[{b}], {{{r}}}").format(b=block, r=regs))
        for i in range(count):
            self.s[first + i] = self.mem[block][at + i]

    def store_block(self, first, count, block, at, how):
        regs = "s%d-s%d" % (first, first + count - 1)
        self.lines.append(how.format(b=block, r=regs))
        for i in range(count):
            self.mem[block][at + i] = self.s[first + i]

    def keep(self, reg, k, twice):
        """Output k to its places in the synthesis history: X[16 + j] at value
        j's half 0, X[16 - j] at its half 1, X[0] to m and its copy; twice:
        each place's copy kSlots slots on as well."""
        places = []
        if k >= 16:
            places.append(VALUE * (k - 16))
        if 1 <= k <= 16:
            places.append(VALUE * (16 - k) + 4)
        for at in places:
            base, name = next(b for b in BASES if at >= b[0])
            for copy in (0, COPY) if twice else (0,):
                assert at + copy - base <= 1020  # vstr's reach
                self.lines.append("vstr s%d, [%%[%s], #%d]" % (reg, name, at + copy - base))
                self.mem["ring"][at + copy] = self.s[reg]
        if k == 0:
            self.lines.append("vstr s%d, [%%[m]]\n\tvstr s%d, [%%[m], #%d]" % (reg, reg, M_COPY))
            self.mem["ring"]["m"] = self.s[reg]


def take_run(free, count):
    """count consecutive registers out of free (a set)."""
    for first in range(32 - count + 1):
        if all(r in free for r in range(first, first + count)):
            for r in range(first, first + count):
                free.discard(r)
            return first
    raise RuntimeError("no run of %d free registers" % count)


def dct(code, n, x, free, f2=None):
    """The DCT of the values in registers x (x[i] holds input i); returns the
    registers of the outputs. free: registers it may use, updated."""
    if n == 2:
        t = min(free)
        free.discard(t)
        code.op("add", t, x[0], x[1])
        code.op("sub", x[1], x[0], x[1])
        code.op("mul", x[1], x[1], f2)
        return [t, x[1]]
    h = n // 2
    count = h + (1 if n == 4 else 0)  # the 4-point stage brings the 2-point factor
    first = take_run(free, count)
    code.load(first, count, "f%d" % n, 0)
    g = []
    for i in range(h):
        t = min(free)
        free.discard(t)
        code.op("add", t, x[i], x[n - 1 - i])
        code.op("sub", x[i], x[i], x[n - 1 - i])
        free.add(x[n - 1 - i])
        code.op("mul", x[i], x[i], first + i)
        g.append(t)
    d = x[:h]
    for r in range(first, first + h):
        free.add(r)
    inner = first + h if n == 4 else None
    G = dct(code, h, g, free, inner)
    D = dct(code, h, d, free, inner)
    if n == 4:
        free.add(inner)
    out = [None] * n
    for k in range(h - 1):
        out[2 * k] = G[k]
        code.op("add", D[k], D[k], D[k + 1])
        out[2 * k + 1] = D[k]
    out[n - 2] = G[h - 1]
    out[n - 1] = D[h - 1]
    return out


def dct32(code, twice):
    # The first stage in two halves of eight pairs (inputs i and 31 - i): the
    # sums stay in s16..s31, the differences times their factors go to scratch.
    # The pointers move on as they go: in from the start, end from the end.
    for half in range(2):
        lo, hi = 8 * half, 24 - 8 * half  # inputs lo..lo + 7 and hi..hi + 7
        code.load(0, 8, "in", lo, "vldmia %[in]!, {{{r}}}")
        code.load(8, 8, "in", hi, "vldmdb %[end]!, {{{r}}}")
        for i in range(8):
            # input lo + i pairs with 31 - lo - i = hi + 7 - i, in s(15 - i)
            code.op("add", 16 + 8 * half + i, i, 15 - i)
            code.op("sub", i, i, 15 - i)
        code.load(8, 8, "f32", lo, "vldmia %[f32]!, {{{r}}}")
        for i in range(8):
            code.op("mul", i, i, 8 + i)
        code.store_block(0, 8, "scratch", lo, "vstmia %[scratch]!, {{{r}}}")
    free = set(range(16))
    G = dct(code, 16, list(range(16, 32)), free)
    for k in range(16):
        code.keep(G[k], 2 * k, twice)
    code.load(16, 16, "scratch", 0, "vldmdb %[scratch]!, {{{r}}}")
    free = set(range(16))
    D = dct(code, 16, list(range(16, 32)), free)
    for k in range(15):
        code.op("add", D[k], D[k], D[k + 1])
    for k in range(16):
        code.keep(D[k], 2 * k + 1, twice)


def kept_places(X, twice):
    """Where the history takes a slot's outputs X, by byte offset, and m."""
    places = {"m": X[0]}
    for j in range(16):
        for copy in (0, COPY) if twice else (0,):
            places[VALUE * j + copy] = X[16 + j]
            places[VALUE * j + 4 + copy] = X[16 - j]
    return places


def bits(v):
    return struct.pack("<f", v)


def macro(name, lines):
    body = "\n".join('  "%s\\n\\t"' % line.replace("\n\t", "\\n\\t") for line in lines)
    return "#define %s \\\n%s\n" % (name, body.replace("\n", " \\\n"))


def main():
    rnd = random.Random(7)
    texts = {}
    for trial in range(200):
        x = [f32(rnd.uniform(-1, 1) * 10 ** rnd.randint(-6, 1)) for _ in range(32)]
        want = reference(x)
        for twice in (False, True):
            code = Code(x)
            dct32(code, twice)
            got = code.mem["ring"]
            if {k: bits(v) for k, v in got.items()} != \
                    {k: bits(v) for k, v in kept_places(want, twice).items()}:
                sys.exit("dct_vfp.py: the code's outputs differ from the recursion's")
            texts[twice] = code.lines
    count = sum(l.count("\n") + 1 for l in texts[False])
    sys.stdout.write("""// Made by mp3/tools/dct_vfp.py: do not edit. The synthesis's 32-point DCT as
// VFP code for the board (%d instructions), operation for operation as Dct<32>,
// its values kept in the synthesis history as a slot.
#pragma once

// X[0..31] of x[0..31] (in, and end = in + 32) kept at h (the slot's first
// place; h6 = h + %d bytes and h12 = h + %d bytes) and m; scratch holds 16
// floats; f32..f4 are the factor tables of the 32-, 16-, 8- and 4-point
// stages, the 2-point factor right after f4's. in, end, f32 and scratch move.
%s
// The same for a slot among the first three of the ring, kept twice: at its
// place and %d slots on.
%s""" % (count, 6 * VALUE, 12 * VALUE, macro("MP3_DCT32_VFP_KEEP", texts[False]), SLOTS,
       macro("MP3_DCT32_VFP_KEEP2", texts[True])))


main()
