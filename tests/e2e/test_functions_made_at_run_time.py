"""Functions that a script makes as it runs and calls a few times each: their bodies stay with the
general evaluator once their family is seen to stop running early (a compile would not pay), a
family whose bodies run on is compiled at the second run still, and the compiled code of those
that die does not pile up between collections.

Counts come from ZEL_FALLBACK_STATS=1, taken at two loop sizes so that the start and the first
functions of a family cancel out; peak memory is read from each finished process.

Usage: test_functions_made_at_run_time.py ZEL
"""
import os
import subprocess
import tempfile

from zeltest import ZEL, check, finish, run, script_file

MAKE_ADDER = "make-adder: func [n] [func [x] compose [x + (n)]]\n"


def counts(folder, text):
    """Runs the script with the counts on: its output, and the compiled and the general
    expressions."""
    path = script_file(folder, "case.zel", text)
    r = run([path], env={"ZEL_FALLBACK_STATS": "1"})
    check(r.returncode == 0, f"{text!r} ran: {r.stderr.decode()[-300:]}")
    lines = r.stderr.decode().splitlines()
    head = lines[0].split() if lines else []
    compiled = int(head[6]) if len(head) > 6 else -1
    general = int(head[8]) if len(head) > 8 else -1
    return r.stdout.decode(), compiled, general


# (what, the script for {n} functions made, the expressions each extra function has the general
# evaluator run (fewest, most), and the fewest it has compiled)
FEW_RUNS = [
    # The body's expression, at each of its runs.
    ("an adder made by a helper, called three times",
     MAKE_ADDER + "t: 0\nrepeat i {n} [add: make-adder i t: t + (add 1) + (add 2) + (add 3)]\n"
     "print t", (3, 3), 2),
    # The body's two expressions and the branch's one, at each run: the branches wait with it.
    ("a function made with `function`, a local and a branch, called five times",
     "t: 0\nrepeat i {n} [k: i % 7 + 1\n"
     "f: function [x] compose [y: x * (k) either y > 20 [y - 20] [y]]\n"
     "repeat j 5 [t: t + f j]]\nprint t", (15, 15), 8),
    # Run on: compiled at the second run (one body in a few waits all the same, to see whether
    # its family's use changes).
    ("an adder made by a helper, called fifty times",
     MAKE_ADDER + "t: 0\nrepeat i {n} [add: make-adder i repeat j 50 [t: t + add j]]\nprint t",
     (0, 4), 95),
]


def made_functions():
    with tempfile.TemporaryDirectory() as folder:
        for what, text, (fewest, most), least_compiled in FEW_RUNS:
            small = counts(folder, text.format(n=1000))
            large = counts(folder, text.format(n=2000))
            compiled = (large[1] - small[1]) / 1000
            general = (large[2] - small[2]) / 1000
            check(small[0] != large[0], f"{what}: the two sizes print their own totals")
            check(fewest <= general <= most and compiled >= least_compiled,
                  f"{what}: per function {compiled} compiled, {general} general")


def peak_mib(path):
    """Runs a script; answers its exit code, output and peak resident set in MiB."""
    p = subprocess.Popen([ZEL, path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    return os.waitstatus_to_exitcode(status), out.decode(), usage.ru_maxrss / 1024


LIMIT_MIB = 60


def peaks():
    # Each body is compiled and dies with its function: a program for each, some kilobytes of
    # host memory that the heap's carving alone would let reach hundreds of MiB.
    if os.environ.get("ZEL_SANITIZED") or os.environ.get("ZEL_GC_STRESS"):
        print("skipped: memory footprint not measured in this build")
        return
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "made.zel")
        for n in (20000, 80000):
            with open(path, "w") as f:
                f.write("Zel []\n" + MAKE_ADDER + f"t: 0\nrepeat i {n} [add: make-adder i "
                        "repeat j 20 [t: t + (add j) % 1000]]\nprint t\n")
            code, out, mib = peak_mib(path)
            check(code == 0 and out.strip() != "", f"{n} functions: ran (exit {code})")
            print(f"{n} functions called 20 times each: peak {mib:.1f} MiB")
            check(mib < LIMIT_MIB, f"{n} functions: peak {mib:.1f} MiB (limit {LIMIT_MIB})")


made_functions()
peaks()
finish()
