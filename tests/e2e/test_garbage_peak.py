"""Loops that make only garbage keep a small peak, whatever the heap's layout when they start.
A text of K bytes made first shifts where every later carve falls; a collection that fell due
while collection was held off (an object's or a map's key index being made, or collection
switched off) once went missing, and for some K the loop then ran its whole life without
collecting (over 110 MiB). Peak memory
is read from each finished process."""
import os
import subprocess
import tempfile

from zeltest import ZEL, check, finish

LIMIT_MIB = 40
# K from 0 to 240 in steps of 16: a few layouts each way of the heap before the loop.
SIZES = range(0, 241, 16)
# (what, the loop)
LOOPS = [
    ("objects", "loop 300000 [make object! [a: 1 b: [1 2 3]]]"),
    ("maps", "loop 300000 [make map! [a 1 b [1 2 3]]]"),
    ("objects after collection was switched off and on again",
     "recycle/off loop 50000 [make object! [a: 1 b: [1 2 3]]] recycle/on\n"
     "loop 300000 [make object! [a: 1 b: [1 2 3]]]"),
]


def peak_mib(path):
    """Runs a script; answers its exit code and its peak resident set in MiB."""
    p = subprocess.Popen([ZEL, path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, usage.ru_maxrss / 1024


if os.environ.get("ZEL_SANITIZED") or os.environ.get("ZEL_GC_STRESS"):
    # A sanitizer's heap and a collection before every carve say nothing of this peak.
    print("skipped: memory footprint not measured in this build")
else:
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "garbage.zel")
        for what, loop in LOOPS:
            peaks = []
            for k in SIZES:
                with open(path, "w") as f:
                    f.write(f"Zel []\nx: make string! {k}\n{loop}\n")
                code, mib = peak_mib(path)
                check(code == 0, f"{what}, K = {k}: the loop ran (exit {code})")
                peaks.append((k, mib))
            worst = max(peaks, key=lambda p: p[1])
            print(f"{what}: peak {min(m for _, m in peaks):.1f} to {worst[1]:.1f} MiB")
            check(worst[1] < LIMIT_MIB,
                  f"{what}: peak {worst[1]:.1f} MiB at K = {worst[0]} (limit {LIMIT_MIB})")
finish()
