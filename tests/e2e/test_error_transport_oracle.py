"""Errors that reach their `try` as the pending exit, against errors thrown as C++ exceptions.

Random programs raise errors in every kind of place: operators, conversions, `do` of an error,
`cause-error`, words without a value, argument types; inside function calls, loops and their
exits, catch and throw, inner tries (/all and /keep), attempt, parse actions, sort comparators,
change handlers, object and error specs, paths with parens, reduce, compose and print. Each
program logs its steps before and after the raise, and each runs in a `try`. The same script runs
twice: as built, and with ZEL_THROWN_ERRORS=1, under which every error travels as an exception.
The value or the error of each program (its id, arguments, near, where, call stack and report)
and its log must come out the same: code left behind by an error must not run on either way.

Environment:
  ZEL_TRANSPORT_PROGRAMS=N   how many programs (default 400; 60 under ZEL_GC_STRESS=1)
  ZEL_TRANSPORT_SEED=S       the seed (default a fixed one; "random" picks one and prints it)

Usage: test_error_transport_oracle.py ZEL
"""
import os
import subprocess
import tempfile

from oracle_programs import Programs
from zeltest import check, finish, run

setup = Programs("TRANSPORT", count=400, stress_count=60, seed=20261231)
COUNT = setup.count
SEED = setup.seed
rng = setup.rng

# Expressions that raise (or, for some arguments, do not).
RAISING = [
    "1 / 0", "k // 0", "divide k 0", "remainder 7 k - k", "to integer! {x}", "to integer! s",
    "to-integer s", "to float! {1.5.2}", "do make error! {boom}",
    "cause-error 'script 'invalid-arg [k]", "nope", "{s} + k", "add k {s}", "first none",
    "b/(1 / 0)", "b/(k)", "o/missing", "k + none", "make object! [a: 1 / 0]",
    "make error! [type: 'nope id: 'nope]", "do [1 / 0]", "do {1 / 0}", "throw k",
    "to date! {nodate}", "load {[}", "negate -2147483648", "none/x", "o/a/b", "nope/x",
    "get 'o/missing", "b/(nope)",
]


def raising():
    return rng.choice(RAISING)


def step():
    return f"append log {rng.randint(0, 99)}"


def block(depth):
    """A block's body: steps around one expression that may raise."""
    parts = [step()] if rng.random() < 0.6 else []
    parts.append(expression(depth + 1))
    if rng.random() < 0.6:
        parts.append(step())
    return " ".join(parts)


def expression(depth=0):
    if depth > 3:
        return raising()
    r = rng.random()
    b = lambda: block(depth)
    choices = [
        lambda: raising(),
        lambda: f"f1 [{b()}]",
        lambda: f"g2 {rng.randint(0, 3)}",
        lambda: f"repeat i 3 [append log i if i = k [{b()}]]",
        lambda: f"foreach x [1 2 3] [append log x if x > 1 [{b()}]]",
        lambda: f"n: 0 while [n < 3] [n: n + 1 if n = 2 [{b()}]]",
        lambda: f"until [{b()} true]",
        lambda: f"loop 2 [{b()}]",
        lambda: f"loop 3 [append log 7 {rng.choice(['break', 'continue', 'break/return 5'])} {b()}]",
        lambda: f"forall b [if b/1 = 2 [{b()}]]",
        lambda: f"remove-each x copy [1 2 3] [{b()} x = 2]",
        lambda: f"either k > 0 [{b()}] [{b()}]",
        lambda: f"case [k = 0 [{b()}] true [{b()}]]",
        lambda: f"switch k [0 [{b()}] 1 [{b()}] 2 [{b()}]]",
        lambda: f"any [none ({b()})]",
        lambda: f"all [true ({b()})]",
        lambda: f"reduce [1 ({b()}) 3]",
        lambda: f"compose [a ({b()}) c]",
        lambda: f"print [{{out}} ({b()})]",
        lambda: f"catch [{b()}]",
        lambda: f"catch [throw ({b()})]",
        lambda: f"catch/name [{b()} throw/name 1 'here] 'here",
        lambda: f"attempt [{b()}]",
        lambda: f"outcome try [{b()}]",
        lambda: f"outcome try/all [{b()}]",
        lambda: f"outcome try/keep [f1 [{b()}]]",
        lambda: f"h3 [{b()}]",
        lambda: f"parse {{abc}} [some [skip ({b()})]]",
        lambda: f"sort/compare [3 1 2] func [p q] [{b()} p < q]",
        lambda: f"watched/v: ({b()})",
        lambda: f"watcher/v: 5",
        lambda: f"make object! [a: 1 b: ({b()})]",
        lambda: f"apply :f1 [[{b()}]]",
        lambda: f"do [{b()}]",
        lambda: f"b/({b()})",
        lambda: f"(k + ({b()}))",
        lambda: f"if ({b()}) [append log 50]",
        lambda: f"return-from [{b()}]",
    ]
    if r < 0.3:
        return raising()
    return rng.choice(choices)()


PRELUDE = [
    "Zel []",
    "log: []",
    "b: [1 2 3]",
    "o: make object! [a: 1]",
    "unset 'nope",
    # An error as plain data: its fields, then its report (the Stack line lists the calls).
    "outcome: func [r [any-type!]] [",
    "    either error? get/any 'r [",
    "        reduce [mold/all r form r]",
    "    ] [mold/all get/any 'r]",
    "]",
    "f1: func [code] [append log 'f1 do code]",
    "g2: func [n] [append log n if n = k [return to integer! s] either n > 0 [g2 n - 1] [1 / k]]",
    "h3: func [code /local r] [r: try code append log 'h3 either error? r [r/id] [r]]",
    "return-from: func [code] [loop 2 [do code return 4] 5]",
    "watched: make object! [v: 1 on-change*: func [w old new] [append log 'changed]]",
    "watcher: make object! [v: 1 on-change*: func [w old new] [append log 'handler 1 / 0]]",
]


def script(programs):
    lines = list(PRELUDE)
    for n, (text, k, s) in enumerate(programs):
        lines += [
            f"k: {k} s: {s} clear log b: [1 2 3]",
            f"set/any 'r try [{text}]",
            f"print [{n} mold outcome get/any 'r mold log]",
        ]
    return lines


def run_script(path, env):
    """The output lines of a run, and whether it ended normally."""
    try:
        r = run([path], env=env, timeout=120)
    except subprocess.TimeoutExpired as e:
        return (e.stdout or b"").decode("utf-8", "replace").split("\n") + ["(no end)"], False
    return r.stdout.decode("utf-8", "replace").split("\n"), r.returncode == 0


programs = [(expression(), rng.randint(0, 2), rng.choice(['"12"', '"x"', '"-7"', '"1.5"']))
            for _ in range(COUNT)]
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "script.zel")
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n".join(script(programs)) + "\n")
    one, ended = run_script(path, None)
    two, ended_thrown = run_script(path, {"ZEL_THROWN_ERRORS": "1"})
check(ended and ended_thrown, f"seed {SEED}: both runs ended ({ended}, {ended_thrown}): "
                              f"{one[-3:]} / {two[-3:]}")
results = [line for line in one if line.split(" ", 1)[0].isdigit()]
check(len(results) == COUNT, f"every program ran (seed {SEED}): {len(results)} of {COUNT}")
for a, b in zip(one, two):
    if a != b:
        n = a.split(" ", 1)[0]
        program = programs[int(n)][0] if n.isdigit() and int(n) < COUNT else "?"
        check(False, f"seed {SEED}: the two ways differ\n    program: {program}\n"
                     f"    pending: {a[:1500]}\n    thrown:  {b[:1500]}")
        break
check(len(one) == len(two), f"seed {SEED}: as many lines both ways ({len(one)}, {len(two)})")
finish()
