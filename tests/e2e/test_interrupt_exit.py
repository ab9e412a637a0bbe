"""An interrupt (a real SIGINT sent to the running zel) while it evaluates or waits for input ends
it with exit code 130, never 0. Without lines typed at a terminal (a script, redirected input)
nothing is saved: not even the configuration folder is made, and a configuration that another
console saved meanwhile stays as it is. (A console that read typed lines saves them: see the
terminal session tests.) An interrupt that was ignored when zel started (a background job) stays
ignored."""
import os
import signal
import subprocess
import tempfile
import time

from zeltest import ZEL, check, finish

tmp = tempfile.mkdtemp(prefix="zel-interrupt-")


def script(name, text):
    path = os.path.join(tmp, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def interrupted(args, stdin=b"", after=b"", ignore=False, meanwhile=None):
    """Starts zel, waits for the first line it prints, calls `meanwhile` with the configuration
    folder, sends SIGINT, then writes `after` to its input. Answers the exit code, the output and
    the configuration folder the run used."""
    home = tempfile.mkdtemp(dir=tmp)
    env = dict(os.environ, HOME=home)
    folder = os.path.join(home, ".zel", "Zel-Console")
    preexec = (lambda: signal.signal(signal.SIGINT, signal.SIG_IGN)) if ignore else None
    p = subprocess.Popen([ZEL, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, env=env, preexec_fn=preexec)
    p.stdin.write(stdin)
    p.stdin.flush()
    first = p.stdout.readline()
    if meanwhile:
        meanwhile(folder)
    os.kill(p.pid, signal.SIGINT)
    try:
        p.stdin.write(after)
        p.stdin.close()
    except BrokenPipeError:
        pass
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    text = (first + p.stdout.read()).decode("utf-8", "replace")
    return p.returncode if p.returncode >= 0 else None, text, folder


ready = 'print "ready"\n'
cases = [
    ("a loop", [script("loop.zel", "Zel []\n" + ready + "forever []\n")]),
    ("a loop of assignments and arithmetic",
     [script("sums.zel", "Zel []\n" + ready + "n: 0 while [true] [n: n + 1 n: n % 100]\n")]),
    ("a wait", [script("wait.zel", "Zel []\n" + ready + "wait 60\n")]),
    ("a loop in try/all and catch",
     [script("guarded.zel", "Zel []\n" + ready + "try/all [catch [forever [1 + 1]]]\n")]),
    # Shallow but exponential: the path holds two copies of itself, 26 times over.
    ("forming a path that holds itself again and again",
     [script("paths.zel", "Zel []\np: to path! [a b]\nloop 26 [p: to path! reduce [p p]]\n" + ready
             + "print length? form p\n")]),
    ("input from a pipe", [script("ask.zel", "Zel []\n" + ready + "x: input\nprint x\n")]),
    ("the console evaluating", []),
]
for name, args in cases:
    stdin = b"" if args else b'print "ready" forever []\n'
    started = time.monotonic()
    rc, out, folder = interrupted(args, stdin=stdin)
    check(rc == 130, f"{name}: exit code 130, got {rc} {out!r}")
    # Taken at once, not when the work in hand is over (the path alone takes seconds).
    check(time.monotonic() - started < 5, f"{name}: the interrupt was taken late")
    check("Runtime Error" not in out and "Error" not in out, f"{name}: no report: {out!r}")
    check(not os.path.exists(os.path.dirname(folder)), f"{name}: nothing saved, no folder made")


# Another console saves its history while a script runs: the interrupted script leaves it.
def other_console_saves(folder):
    os.makedirs(folder)
    with open(os.path.join(folder, "console-cfg.zel"), "w") as f:
        f.write(newer)


newer = 'Zel [Purpose: "Zel Console Configuration File"]\nbuffer-lines: 10000 history: ["newer"]\n'
for name, args in cases[:1] + cases[-1:]:
    stdin = b"" if args else b'print "ready" forever []\n'
    rc, out, folder = interrupted(args, stdin=stdin, meanwhile=other_console_saves)
    with open(os.path.join(folder, "console-cfg.zel")) as f:
        check(rc == 130 and f.read() == newer, f"{name}: the other console's history kept")

# Ignored at start (as for a background job): the program goes on and reads its input.
ask = script("ask-twice.zel", "Zel []\n" + ready + 'x: input\nprint ["got" x]\n')
rc, out, _ = interrupted([ask], after=b"go\n", ignore=True)
check(rc == 0 and out.endswith("got go\n"), f"an ignored interrupt: {rc} {out!r}")
rc, out, _ = interrupted([ask], after=b"go\n")
check(rc == 130 and "got" not in out, f"the same script interrupted: {rc} {out!r}")
finish()
