#!/usr/bin/env python3
"""Per-function profile of an ARM program counted under qemu-arm.

Usage: arm-profile.py PROGRAM STRACE PROF [PROF_BASE] [--lines] [--page=LOG]

PROF is a bench/qemu plugin's prof=FILE output ("address count" lines) of a run,
STRACE that of a run of the same command under `qemu-arm -strace` (the libraries'
load addresses: qemu-user lays the guest out the same way each run), PROGRAM the
program itself, loaded at its start_code (0x40000000 for a PIE under qemu-arm).
With PROF_BASE (the profile of a shorter run) the counts are the difference, so
start-up drops out. Prints the functions by count, each with its library.
With --lines, our program's addresses are charged to their source lines instead.
With --page=LOG (qemu-arm's -d page log of a run) the program's own load address
and the dynamic loader's (mapped by qemu, so not in STRACE) come from there.
"""
import bisect
import collections
import re
import subprocess
import sys

args = [a for a in sys.argv[1:] if not a.startswith("--")]
lines = "--lines" in sys.argv
page = next((a[len("--page="):] for a in sys.argv if a.startswith("--page=")), None)
program, strace, prof = args[:3]
base_prof = args[3] if len(args) > 3 else None

# Executable mappings: (start, end, path, file offset).
maps = []
fds = {}
for line in open(strace, errors="replace"):
    m = re.search(r'openat\([^,]*,"([^"]+)".*\) = (\d+)$', line)
    if m:
        fds[m.group(2)] = m.group(1)
        continue
    m = re.search(r"mmap2\(([^,]+),(\d+),([A-Z_|]+),[^,]+,(-?\d+),(0x[0-9a-f]+|\d+)\) = (0x[0-9a-f]+)", line)
    if m and "PROT_EXEC" in m.group(3) and m.group(4) in fds:
        start = int(m.group(6), 16)
        maps.append((start, start + int(m.group(2)), fds[m.group(4)], int(m.group(5), 0) * 4096))
start_code = 0x40000000
if page:
    info = dict(l.split()[:2] for l in open(page, errors="replace") if re.match(r"^(start_code|entry) ", l))
    start_code = int(info["start_code"], 16)
    interp = re.search(r"interpreter: ([^\]]+)\]",
                       subprocess.run(["arm-linux-gnueabihf-readelf", "-l", program], capture_output=True,
                                      text=True).stdout)
    if interp:
        loader = interp.group(1)
        header = subprocess.run(["arm-linux-gnueabihf-readelf", "-h", loader], capture_output=True,
                                text=True).stdout
        e_entry = int(re.search(r"Entry point address:\s+(0x[0-9a-f]+)", header).group(1), 16)
        base = int(info["entry"], 16) - e_entry
        maps.append((base, base + 1024 * 1024, loader, 0))
maps.append((start_code, start_code + 64 * 1024 * 1024, program, 0))
maps.sort()


def read(path):
    counts = collections.Counter()
    for line in open(path):
        a, n = line.split()
        counts[int(a, 16)] += int(n)
    return counts


counts = read(prof)
if base_prof:
    counts.subtract(read(base_prof))

# Symbols of each file: sorted (offset, size, name).
symbols = {}


def syms(path):
    if path not in symbols:
        out = []
        for flag in ([], ["-D"]):
            r = subprocess.run(["arm-linux-gnueabihf-nm", "-C", "--defined-only", "-S"] + flag + [path],
                               capture_output=True, text=True)
            for l in r.stdout.splitlines():
                p = l.split(None, 3)
                if len(p) == 4 and p[2] in "tTwWi":
                    out.append((int(p[0], 16) & ~1, int(p[1], 16), p[3]))
            if out:
                break
        out.sort()
        symbols[path] = out
    return symbols[path]


starts = [m[0] for m in maps]
byfn = collections.Counter()
ours = collections.Counter()
total = 0
for a, n in counts.items():
    if n == 0:
        continue
    total += n
    i = bisect.bisect_right(starts, a) - 1
    if i < 0 or a >= maps[i][1]:
        byfn[("?", "?")] += n
        continue
    s, _, path, off = maps[i]
    o = a - s + off
    lib = path.rsplit("/", 1)[-1]
    if lines and path == program:
        ours[o] += n
        continue
    table = syms(path)
    j = bisect.bisect_right(table, (o, 1 << 62)) - 1
    name = table[j][2] if j >= 0 and o < table[j][0] + max(table[j][1], 1) else "?"
    byfn[(lib, name)] += n

if lines and ours:
    addrs = sorted(ours)
    r = subprocess.run(["arm-linux-gnueabihf-addr2line", "-e", program] + [hex(a) for a in addrs],
                       capture_output=True, text=True)
    for a, where in zip(addrs, r.stdout.splitlines()):
        byfn[(program.rsplit("/", 1)[-1], where.rsplit("/", 1)[-1])] += ours[a]

print(f"total {total}")
for (lib, name), n in byfn.most_common(60):
    print(f"{n:12d} {100 * n / total:6.2f} %  {lib:16s} {name[:110]}")
