#!/usr/bin/env python3
"""Writes mp3/imdct_vfp.h: the hybrid stage's IMDCT of one subband as
straight-line VFP code for the board, operation for operation as the C++ of
mp3/hybrid.cpp: of a long block (Dct4, its two Dct9 and LongImdct's windowing
with the overlap) and of three short windows (ShortImdct's gather, three
Short12 and their overlap-add). The lines, factors, windows and the subband's
overlap come in block loads, the new overlap goes in block stores, out's column
(rows 128 bytes apart) in single stores from two bases. A product that C++
rounds and then adds to or subtracts from a value becomes VMLA or VMLS, which
on VFPv2 round the product first too.

It runs the text it writes, instruction by instruction in single precision,
against a transcription of the C++ on random values, and fails unless every
output has the same bits.

Usage: python3 mp3/tools/imdct_vfp.py > mp3/imdct_vfp.h && clang-format -i mp3/imdct_vfp.h
"""
import random
import re
import struct
import sys


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def bits(v):
    return struct.pack("<f", v)


# The factor block the code reads from %[k], in this order.
FACTORS = ["half", "c30", "c40", "c50", "c70", "c80"] + ["lee%d" % n for n in range(9)]


def reference(x, w, ov, k):
    """The C++ in floats: returns (out rows, new overlap rows)."""

    def dct9(y):
        half, c30, c40, c50, c70, c80 = (k[n] for n in FACTORS[:6])
        p = f32(y[0] + f32(y[6] * half))
        s24, s28, d84 = f32(y[2] + y[4]), f32(y[2] + y[8]), f32(y[8] - y[4])
        e0 = f32(f32(p + f32(s24 * c40)) + f32(s28 * c80))
        e2 = f32(f32(p + f32(d84 * c40)) - f32(s24 * c80))
        e3 = f32(f32(p - f32(s28 * c40)) - f32(d84 * c80))
        e1 = f32(f32(y[0] - y[6]) + f32(f32(f32(y[2] - y[4]) - y[8]) * half))
        e4 = f32(f32(f32(f32(y[0] - y[2]) + y[4]) - y[6]) + y[8])
        r = f32(y[3] * c30)
        s15, s17, d57 = f32(y[1] + y[5]), f32(y[1] + y[7]), f32(y[5] - y[7])
        o0 = f32(f32(f32(s15 * c50) + f32(s17 * c70)) + r)
        o2 = f32(f32(f32(s17 * c50) - f32(d57 * c70)) - r)
        o3 = f32(f32(f32(s15 * c70) + f32(d57 * c50)) - r)
        o1 = f32(f32(f32(y[1] - y[5]) - y[7]) * c30)
        Y = [None] * 9
        Y[0], Y[8] = f32(e0 + o0), f32(e0 - o0)
        Y[1], Y[7] = f32(e1 + o1), f32(e1 - o1)
        Y[2], Y[6] = f32(e2 + o2), f32(e2 - o2)
        Y[3], Y[5] = f32(e3 + o3), f32(e3 - o3)
        Y[4] = e4
        return Y

    v = [x[0]] + [f32(x[m] + x[m - 1]) for m in range(1, 18)]
    g = [v[2 * j] for j in range(9)]
    h = [v[1]] + [f32(v[2 * j + 1] + v[2 * j - 1]) for j in range(1, 9)]
    G, H = dct9(g), dct9(h)
    t = [None] * 18
    for n in range(9):
        o = f32(H[n] * k["lee%d" % n])
        t[n], t[17 - n] = f32(G[n] + o), f32(G[n] - o)
    out = [f32(f32(t[i + 9] * w[i]) + ov[i]) for i in range(9)]
    out += [f32(f32(t[17 - i] * w[i + 9]) + ov[i + 9]) for i in range(9)]
    new = [f32(t[8 - i] * w[i + 18]) for i in range(9)]
    new += [f32(t[i] * w[i + 27]) for i in range(9)]
    return out, new


class Program:
    """Operations on named values, in order; registers are given afterwards."""

    def __init__(self):
        self.ops = []

    def load(self, names, block):
        """names from block, in order, where the previous load from it ended."""
        self.ops.append(("load", names, block))
        return names

    def op(self, kind, dest, *srcs):
        self.ops.append((kind, dest, srcs))
        return dest

    def gather(self, name, index):
        """xr[from[index]]."""
        self.ops.append(("gather", name, index))
        return name

    def load_row(self, name, block, row):
        self.ops.append(("ldr", name, (block, row)))
        return name

    def store_row(self, name, block, row):
        self.ops.append(("str", name, (block, row)))

    def store(self, names, block):
        """names to block, in order, where the previous store to it ended."""
        self.ops.append(("store", names, block))


def build():
    p = Program()
    x = p.load(["x%d" % m for m in range(18)], "x")
    v = [x[0]] + [p.op("add", "v%d" % m, x[m], x[m - 1]) for m in range(17, 0, -1)][::-1]
    g = [v[2 * j] for j in range(9)]
    h = [v[1]] + [p.op("add", "h%d" % j, v[2 * j + 1], v[2 * j - 1]) for j in range(8, 0, -1)][::-1]
    half, c30, c40, c50, c70, c80 = p.load(FACTORS[:6], "k")

    def dct9(y, n):
        def name(s):
            return "%s%s" % (s, n)

        # y0's other uses first: p then takes its register in place.
        e1a = p.op("sub", name("e1a"), y[0], y[6])
        e4a = p.op("sub", name("e4a"), y[0], y[2])
        q = p.op("mla", name("p"), y[0], y[6], half)
        s24 = p.op("add", name("s24"), y[2], y[4])
        s28 = p.op("add", name("s28"), y[2], y[8])
        d84 = p.op("sub", name("d84"), y[8], y[4])
        e1b = p.op("sub", name("e1b"), y[2], y[4])
        e1c = p.op("sub", name("e1c"), e1b, y[8])
        e1 = p.op("mla", name("e1"), e1a, e1c, half)
        e4b = p.op("add", name("e4b"), e4a, y[4])
        e4c = p.op("sub", name("e4c"), e4b, y[6])
        e4 = p.op("add", name("e4"), e4c, y[8])
        e0a = p.op("mla", name("e0a"), q, s24, c40)
        e0 = p.op("mla", name("e0"), e0a, s28, c80)
        e2a = p.op("mla", name("e2a"), q, d84, c40)
        e2 = p.op("mls", name("e2"), e2a, s24, c80)
        e3a = p.op("mls", name("e3a"), q, s28, c40)
        e3 = p.op("mls", name("e3"), e3a, d84, c80)
        r = p.op("mul", name("r"), y[3], c30)
        s15 = p.op("add", name("s15"), y[1], y[5])
        s17 = p.op("add", name("s17"), y[1], y[7])
        d57 = p.op("sub", name("d57"), y[5], y[7])
        o1a = p.op("sub", name("o1a"), y[1], y[5])
        o1b = p.op("sub", name("o1b"), o1a, y[7])
        o1 = p.op("mul", name("o1"), o1b, c30)
        Y = [None] * 9
        Y[1] = p.op("add", name("Y1"), e1, o1)
        Y[7] = p.op("sub", name("Y7"), e1, o1)
        o0a = p.op("mul", name("o0a"), s15, c50)
        o0b = p.op("mla", name("o0b"), o0a, s17, c70)
        o0 = p.op("add", name("o0"), o0b, r)
        Y[0] = p.op("add", name("Y0"), e0, o0)
        Y[8] = p.op("sub", name("Y8"), e0, o0)
        o2a = p.op("mul", name("o2a"), s17, c50)
        o2b = p.op("mls", name("o2b"), o2a, d57, c70)
        o2 = p.op("sub", name("o2"), o2b, r)
        Y[2] = p.op("add", name("Y2"), e2, o2)
        Y[6] = p.op("sub", name("Y6"), e2, o2)
        o3a = p.op("mul", name("o3a"), s15, c70)
        o3b = p.op("mla", name("o3b"), o3a, d57, c50)
        o3 = p.op("sub", name("o3"), o3b, r)
        Y[3] = p.op("add", name("Y3"), e3, o3)
        Y[5] = p.op("sub", name("Y5"), e3, o3)
        Y[4] = e4
        return Y

    G = dct9(g, "g")
    H = dct9(h, "h")
    lee = p.load(FACTORS[6:], "k")
    t = [None] * 18
    for n in range(9):
        o = p.op("mul", "o%d" % n, H[n], lee[n])
        t[17 - n] = p.op("sub", "t%d" % (17 - n), G[n], o)
        t[n] = p.op("add", "t%d" % n, G[n], o)
    # Out's rows: the old overlap plus the product, the overlap in runs of what
    # the window leaves free.
    for first in (0, 9):
        w = p.load(["w%d" % i for i in range(first, first + 9)], "w")
        for lo, hi in ((0, 4), (4, 9)):
            ov = p.load(["ov%d" % (first + i) for i in range(lo, hi)], "ov")
            for i in range(lo, hi):
                src = t[i + 9] if first == 0 else t[17 - i]
                p.store_row(p.op("mla", "out%d" % (first + i), ov[i - lo], src, w[i]), "out", first + i)
    # The new overlap in the window's registers, stored as they are.
    for first in (18, 27):
        w = p.load(["w%d" % i for i in range(first, first + 9)], "w")
        new = [p.op("mulw", "new%d" % (first - 18 + i), t[8 - i] if first == 18 else t[i], w[i])
               for i in range(9)]
        p.store(new, "ovs")
    return p


SHORT_FACTORS = ["half", "c30", "lee6_0", "lee6_1", "lee6_2"]
# Short12's outputs: slot j is s[SLOT_OF[j]] times window value j.
SLOT_OF = [3, 4, 5, 5, 4, 3, 2, 1, 0, 0, 1, 2]


def reference_short(x, w, ov, k):
    """ShortImdct in floats: (out rows, the overlap's first 12 new rows)."""

    def short12(x):
        half, c30, l0, l1, l2 = (k[n] for n in SHORT_FACTORS)
        v0, v1, v2 = x[0], f32(x[1] + x[0]), f32(x[2] + x[1])
        v3, v4, v5 = f32(x[3] + x[2]), f32(x[4] + x[3]), f32(x[5] + x[4])
        pg, qg = f32(v0 + f32(v4 * half)), f32(v2 * c30)
        g0, g1, g2 = f32(pg + qg), f32(v0 - v4), f32(pg - qg)
        u1, u2 = f32(v3 + v1), f32(v5 + v3)
        ph, qh = f32(v1 + f32(u2 * half)), f32(u1 * c30)
        h0, h1 = f32(f32(ph + qh) * l0), f32(f32(v1 - u2) * l1)
        h2 = f32(f32(ph - qh) * l2)
        sv = [f32(g0 + h0), f32(g1 + h1), f32(g2 + h2), f32(g2 - h2), f32(g1 - h1), f32(g0 - h0)]
        return [f32(sv[SLOT_OF[j]] * w[j]) for j in range(12)]

    a, b, c = short12(x[0:6]), short12(x[6:12]), short12(x[12:18])
    out = [ov[i] for i in range(6)] + [f32(a[i] + ov[i + 6]) for i in range(6)]
    out += [f32(f32(a[i + 6] + b[i]) + ov[i + 12]) for i in range(6)]
    new = [f32(b[i + 6] + c[i]) for i in range(6)] + [c[i + 6] for i in range(6)]
    return out, new


def build_short():
    p = Program()
    half, c30, l0, l1, l2 = p.load(SHORT_FACTORS, "k")
    w = p.load(["w%d" % i for i in range(12)], "w")
    ov = p.load(["ov%d" % i for i in range(6)], "ov")
    for i in range(6):
        p.store_row(ov[i], "out", i)
    pending = None
    for n in range(3):
        x = [p.gather("x%d" % (6 * n + j), 6 * n + j) for j in range(6)]

        def name(v):
            return "%s_%d" % (v, n)

        v = [x[0]] + [None] * 5
        for m in range(5, 0, -1):
            v[m] = p.op("add", name("v%d" % m), x[m], x[m - 1])
        g1 = p.op("sub", name("g1"), v[0], v[4])
        pg = p.op("mla", name("pg"), v[0], v[4], half)
        qg = p.op("mul", name("qg"), v[2], c30)
        g0 = p.op("add", name("g0"), pg, qg)
        g2 = p.op("sub", name("g2"), pg, qg)
        u1 = p.op("add", name("u1"), v[3], v[1])
        u2 = p.op("add", name("u2"), v[5], v[3])
        h1a = p.op("sub", name("h1a"), v[1], u2)
        ph = p.op("mla", name("ph"), v[1], u2, half)
        qh = p.op("mul", name("qh"), u1, c30)
        h0 = p.op("mul", name("h0"), p.op("add", name("h0a"), ph, qh), l0)
        h1 = p.op("mul", name("h1"), h1a, l1)
        h2 = p.op("mul", name("h2"), p.op("sub", name("h2a"), ph, qh), l2)
        sv = [p.op("add", name("s0"), g0, h0), p.op("add", name("s1"), g1, h1),
              p.op("add", name("s2"), g2, h2), p.op("sub", name("s3"), g2, h2),
              p.op("sub", name("s4"), g1, h1), p.op("sub", name("s5"), g0, h0)]
        if n == 0:  # out's rows 6..11, and the products for rows 12..17
            ovm = p.load(["ov%d" % (6 + i) for i in range(6)], "ov")
            for i in range(6):
                p.store_row(p.op("mla", "out%d" % (6 + i), ovm[i], sv[SLOT_OF[i]], w[i]), "out", 6 + i)
            pending = [p.op("mul", "a%d" % (6 + i), sv[SLOT_OF[6 + i]], w[6 + i]) for i in range(6)]
        elif n == 1:  # out's rows 12..17, and the products for the new overlap
            ab = [p.op("mla", "ab%d" % i, pending[i], sv[SLOT_OF[i]], w[i]) for i in range(6)]
            pending = [p.op("mul", "b%d" % (6 + i), sv[SLOT_OF[6 + i]], w[6 + i]) for i in range(6)]
            for lo in (0, 3):  # the overlap in what is left free
                ovh = p.load(["ov%d" % (12 + i) for i in range(lo, lo + 3)], "ov")
                for i in range(lo, lo + 3):
                    p.store_row(p.op("add", "out%d" % (12 + i), ab[i], ovh[i - lo]), "out", 12 + i)
        else:
            new = [p.op("mla", "new%d" % i, pending[i], sv[SLOT_OF[i]], w[i]) for i in range(6)]
            new += [p.op("mul", "new%d" % (6 + i), sv[SLOT_OF[6 + i]], w[6 + i]) for i in range(6)]
            p.store(new, "ovs")
    return p


# Out's rows 0..14 from the base at row 7, 15..17 from the one at row 16: a
# single store reaches 1020 bytes either way.
def row_address(block, row):
    assert block == "out"
    base = 7 if row < 15 else 16
    return "[%%[u%d], #%d]" % (base, 128 * (row - base))


def allocate(p):
    """Registers for the program's values, and the instructions."""
    last = {}
    for i, (kind, a, b) in enumerate(p.ops):
        srcs = (b if kind in ("add", "sub", "mul", "mulw", "mla", "mls") else (a,) if kind == "str"
                else a if kind == "store" else ())
        for s in srcs:
            last[s] = i
    reg, free, lines = {}, set(range(32)), []

    def release(names, i):
        for s in names:
            if last.get(s) == i and s in reg:
                free.add(reg.pop(s))

    def take():
        r = min(free)
        free.discard(r)
        return r

    for i, (kind, a, b) in enumerate(p.ops):
        if kind == "load":
            # The longest runs of free registers first, in as few loads as may be.
            names = list(a)
            while names:
                best = None
                for first in sorted(free):
                    n = 0
                    while first + n in free and n < len(names):
                        n += 1
                    if best is None or n > best[1]:
                        best = (first, n)
                first, n = best
                for j in range(n):
                    free.discard(first + j)
                    reg[names[j]] = first + j
                regs = "s%d" % first if n == 1 else "s%d-s%d" % (first, first + n - 1)
                lines.append("vldmia %%[%s]!, {%s}" % (b, regs))
                names = names[n:]
                assert b != "x" or not names
        elif kind == "store":
            # Runs of consecutive registers, one block store each.
            names = list(a)
            while names:
                n = 1
                while n < len(names) and reg[names[n]] == reg[names[0]] + n:
                    n += 1
                first = reg[names[0]]
                regs = "s%d" % first if n == 1 else "s%d-s%d" % (first, first + n - 1)
                lines.append("vstmia %%[%s]!, {%s}" % (b, regs))
                release(names[:n], i)
                names = names[n:]
        elif kind == "mulw":
            # The product in the register of its second factor, which ends here.
            n, m = b
            assert last[m] == i
            d = reg[m]
            rn = reg[n]
            release([n], i)
            del reg[m]
            reg[a] = d
            lines.append("vmul.f32 s%d, s%d, s%d" % (d, rn, d))
        elif kind == "gather":
            # Two address registers in turn, so that one load need not wait
            # for the one before.
            t = "t%d" % (b % 2)
            reg[a] = take()
            lines.append("ldrh %%[%s], [%%[from], #%d]" % (t, 2 * b))
            lines.append("add %%[%s], %%[xr], %%[%s], lsl #2" % (t, t))
            lines.append("vldr s%d, [%%[%s]]" % (reg[a], t))
        elif kind == "ldr":
            reg[a] = take()
            lines.append("vldr s%d, %s" % (reg[a], row_address(*b)))
        elif kind == "str":
            lines.append("vstr s%d, %s" % (reg[a], row_address(*b)))
            release([a], i)
        elif kind in ("mla", "mls"):
            acc, n, m = b
            rn, rm = reg[n], reg[m]
            if last[acc] == i:
                d = reg.pop(acc)
            else:
                d = take()
                lines.append("vmov.f32 s%d, s%d" % (d, reg[acc]))
            release([n, m], i)
            reg[a] = d
            lines.append("v%s.f32 s%d, s%d, s%d" % (kind, d, rn, rm))
        else:
            rs = [reg[s] for s in b]
            release(b, i)
            d = take()
            reg[a] = d
            lines.append("v%s.f32 s%d, s%d, s%d" % (kind, d, rs[0], rs[1]))
    assert not reg, reg
    return lines


def run(lines, x, w, ov, k, factors=FACTORS, gathered=False):
    """The instructions on a model of the registers and memory; gathered: x
    taken as xr[from[i]], from a shuffled xr."""
    s = [None] * 32
    gpr = {}
    mem = {"x": list(x), "w": list(w), "k": [k[n] for n in factors], "ov": list(ov),
           "ovs": [None] * 18}
    if gathered:
        order = list(range(18))
        random.Random(len(lines)).shuffle(order)
        xr = [None] * 18
        for i, place in enumerate(order):
            xr[place] = x[i]
        mem["from"], mem["xr"] = order, xr
    at = {"x": 0, "w": 0, "k": 0, "ov": 0, "ovs": 0}
    rows = {"out": [None] * 18}
    bases = {"u7": ("out", 7), "u16": ("out", 16)}

    def row(base, offset):
        block, r = bases[base]
        off = int(offset)
        assert off % 128 == 0 and -1020 <= off <= 1020
        return block, r + off // 128

    for line in lines:
        m = re.fullmatch(r"vldmia %\[(\w+)\](!?), \{s(\d+)(?:-s(\d+))?\}", line)
        if m:
            block, wb, lo = m.group(1), m.group(2), int(m.group(3))
            hi = int(m.group(4) or lo)
            for j in range(hi - lo + 1):
                s[lo + j] = mem[block][at[block] + j]
            assert wb
            at[block] += hi - lo + 1
            continue
        m = re.fullmatch(r"vstmia %\[(\w+)\]!, \{s(\d+)(?:-s(\d+))?\}", line)
        if m:
            block, lo = m.group(1), int(m.group(2))
            hi = int(m.group(3) or lo)
            for j in range(hi - lo + 1):
                assert s[lo + j] is not None
                mem[block][at[block] + j] = s[lo + j]
            at[block] += hi - lo + 1
            continue
        m = re.fullmatch(r"v(ldr|str) s(\d+), \[%\[(\w+)\], #(-?\d+)\]", line)
        if m:
            block, r = row(m.group(3), m.group(4))
            d = int(m.group(2))
            if m.group(1) == "ldr":
                s[d] = rows[block][r]
            else:
                rows[block][r] = s[d]
            continue
        m = re.fullmatch(r"ldrh %\[(t\d)\], \[%\[from\], #(\d+)\]", line)
        if m:
            assert int(m.group(2)) % 2 == 0
            gpr[m.group(1)] = mem["from"][int(m.group(2)) // 2]
            continue
        m = re.fullmatch(r"add %\[(t\d)\], %\[xr\], %\[(t\d)\], lsl #2", line)
        if m:
            gpr[m.group(1)] = ("xr", gpr[m.group(2)])
            continue
        m = re.fullmatch(r"vldr s(\d+), \[%\[(t\d)\]\]", line)
        if m:
            block, place = gpr[m.group(2)]
            s[int(m.group(1))] = mem[block][place]
            continue
        m = re.fullmatch(r"vmov.f32 s(\d+), s(\d+)", line)
        if m:
            s[int(m.group(1))] = s[int(m.group(2))]
            continue
        m = re.fullmatch(r"v(add|sub|mul|mla|mls).f32 s(\d+), s(\d+), s(\d+)", line)
        kind, d, a, b = m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4))
        fa, fb = s[a], s[b]
        assert fa is not None and fb is not None
        if kind == "add":
            s[d] = f32(fa + fb)
        elif kind == "sub":
            s[d] = f32(fa - fb)
        elif kind == "mul":
            s[d] = f32(fa * fb)
        elif kind == "mla":
            s[d] = f32(s[d] + f32(fa * fb))
        else:
            s[d] = f32(s[d] - f32(fa * fb))
    return rows["out"], [v for v in mem["ovs"][:at["ovs"]]]


def main():
    lines = allocate(build())
    short = allocate(build_short())
    rnd = random.Random(29)

    def value():
        return f32(rnd.uniform(-1, 1) * 10 ** rnd.randint(-6, 2))

    def same(got, want):
        return [list(map(bits, r)) for r in got] == [list(map(bits, r)) for r in want]

    for trial in range(500):
        x = [value() for _ in range(18)]
        w = [value() for _ in range(36)]
        ov = [value() for _ in range(18)]
        k = {n: value() for n in FACTORS + SHORT_FACTORS}
        if trial % 2:  # the real factor values' neighbourhood
            k["half"] = 0.5
        if not same(run(lines, x, w, ov, k), reference(x, w, ov, k)):
            sys.exit("imdct_vfp.py: the long-block code's outputs differ from the C++'s")
        got = run(short, x, w[:12], ov, k, SHORT_FACTORS, gathered=True)
        if not same(got, reference_short(x, w[:12], ov, k)):
            sys.exit("imdct_vfp.py: the short-block code's outputs differ from the C++'s")

    def macro(name, lines):
        body = "\n".join('  "%s\\n\\t"' % line for line in lines)
        return "#define %s \\\n%s\n" % (name, body.replace("\n", " \\\n"))

    sys.stdout.write("""// Made by mp3/tools/imdct_vfp.py: do not edit. The hybrid stage's IMDCT of
// one subband as VFP code for the board, operation for operation as the C++:
// of a long block (%d instructions) as Dct4 and LongImdct, of three short
// windows (%d instructions) as ShortImdct.
#pragma once

// x: the subband's 18 lines; k: 0.5, cos 30, 40, 50, 70 and 80 degrees, then
// Lee's nine factors; w: the 36 signed window values; ov and ovs: the
// subband's 18 overlap values, read from ov, written from ovs. Each of these
// moves past what it covers. u7, u16: out's rows 7 and 16 (rows 128 bytes
// apart).
%s
// The same of short windows, their 18 lines xr[from[i]] (from: 16-bit, t0 and
// t1 two registers for their addresses); k: 0.5, cos 30 degrees and Lee's three
// factors; w: the 12 signed window values. The overlap's first 12 values are
// written, not its last 6.
%s""" % (len(lines), len(short), macro("MP3_IMDCT36_VFP", lines), macro("MP3_IMDCT12_VFP", short)))


main()
