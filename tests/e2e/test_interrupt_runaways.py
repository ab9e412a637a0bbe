"""A long computation inside one native ends at once on SIGINT, with exit code 130: parse's
backtracking, forming, molding, deep copies and comparisons of blocks that hold the same block
twice again and again, sort, searches and set operations whose time grows with the square of the
lengths, and the codecs. Each runaway is interrupted once it has started, and the time from the
signal to the end of the process is measured; one runaway runs from the console's input."""
import os
import signal
import subprocess
import tempfile
import time

from zeltest import ZEL, check, finish

# From the signal to the end of the process. The sanitizer build does the same work slower, and
# its exit after a large heap (the sort's) alone takes up to a second on two busy cores.
LIMIT = 2.0 if os.environ.get("ZEL_SANITIZED") else 0.1
# A timing spoiled by a loaded machine is tried again (on two busy cores even the evaluator's own
# loop now and then takes more than 0.1 s to end); a runaway that ignores the signal fails every
# try.
TRIES = 5

tmp = tempfile.mkdtemp(prefix="zel-runaway-")
doubled = "b: [x] loop 60 [b: reduce [b b]]"
shuffled = "b: make block! 4000000 repeat i 4000000 [append b i] random/seed 1 random b"
# (name, setup, the runaway)
runaways = [
    ("parse backtracking", "",
     'i1: 0 rr: [any-type! not [2 rr "ab" | if (200 > i1: i1 + 1) insert charset "ab"]] '
     "parse/part [4 \"x\" y] rr 3"),
    ("form of a path", "p: to path! [a b] loop 60 [p: to path! reduce [p p]]", "form p"),
    ("mold of a block", doubled, "mold b"),
    ("copy/deep", doubled, "copy/deep b"),
    ("equal?", doubled + " a: [x] loop 60 [a: reduce [a a]]", "equal? a b"),
    ("sort", shuffled, "sort b"),
    ("find in a block",
     "b: append/dup [] 'a 1000000 n: append append/dup [] 'a 9999 'b", "find b n"),
    ("find in a text",
     's: append/dup "" "a" 1000000 n: append append/dup "" "a" 9999 "b"', "find s n"),
    ("unique of blocks", "b: [] repeat i 100000 [append/only b reduce [i]]", "unique b"),
    ("unique of a text", 's: "" repeat i 200000 [append s to char! i + 256]', "unique s"),
    ("enbase", "bin: append/dup #{} #{FF} 100000", "enbase/base bin 58"),
    ("debase", 't: append/dup "" "z" 200000', "debase/base t 58"),
    ("compress", shuffled + " bin: to binary! form b", "compress bin 'deflate"),
]


def interrupted(args, stdin=b""):
    """Starts zel, waits for the line "ready", lets the runaway start, sends SIGINT. Answers the
    exit code, the seconds from the signal to the end, and the output."""
    p = subprocess.Popen([ZEL, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, env=dict(os.environ, HOME=tmp))
    p.stdin.write(stdin)
    p.stdin.close()
    first = p.stdout.readline()
    while first and first.strip() not in (b"ready", b"== ready"):
        first = p.stdout.readline()
    time.sleep(0.2)
    sent = time.monotonic()
    os.kill(p.pid, signal.SIGINT)
    try:
        p.wait(timeout=10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    took = time.monotonic() - sent
    return p.returncode, took, (first + p.stdout.read()).decode("utf-8", "replace")


def each_try(name, args, stdin=b""):
    for _ in range(TRIES):
        rc, took, out = interrupted(args, stdin)
        if rc != 130 or took < LIMIT:
            break
    check(rc == 130 and "finished" not in out, f"{name}: exit code 130, got {rc}: {out[-300:]!r}")
    check(took < LIMIT, f"{name}: ended {took * 1000:.0f} ms after the signal")


for name, setup, runaway in runaways:
    path = os.path.join(tmp, name.replace(" ", "_").replace("/", "_") + ".zel")
    with open(path, "w") as f:
        f.write(f'Zel []\n{setup}\nprint "ready"\n{runaway}\nprint "finished"\n')
    each_try(name, [path])

# The console evaluating what it was given takes the interrupt the same way.
each_try("equal? at the console", [],
         f'{doubled} a: [x] loop 60 [a: reduce [a a]] print "ready" equal? a b print "finished"\n'
         .encode())

finish()
