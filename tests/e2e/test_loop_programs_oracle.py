"""Loops whose blocks run from compiled steps, against the general evaluator.

Random loop bodies made of what those steps take (assignments, the inline operators, parens,
`pick`, `even?`, `odd?`, `if` and `either` with one-expression branches, `break`, `append` to a
block named or computed), and
of a few things they do not take, run twice in one zel process: once as the loop's own body, and
once as `do` of a fresh copy of it, which the general evaluator runs. The variables, the block
appended to, the loop's value and any error (its id, arguments, near and where) must come out the
same. Some statements append to the body itself, which then changes while the loop runs it.

Environment:
  ZEL_LOOP_PROGRAMS=N   how many programs (default 400; 60 under ZEL_GC_STRESS=1)
  ZEL_LOOP_SEED=S       the seed (default a fixed one; "random" picks one and prints it)

Usage: test_loop_programs_oracle.py ZEL
"""
from oracle_programs import Programs
from zeltest import finish, run_script

programs = Programs("LOOP", count=400, stress_count=60, seed=20261212)
COUNT = programs.count
rng = programs.rng

WORDS = ["a", "b", "c", "x", "i"]
OPERATORS = ["+", "-", "*", "/", "%", "<", ">", "=", "<>", "<=", ">=", "and", "or", "xor"]


def operand(depth):
    r = rng.random()
    if r < 0.3:
        return str(rng.randint(-3, 12))
    if r < 0.6:
        return rng.choice(WORDS)
    if r < 0.66:
        return rng.choice(["1.5", "-0.25", "2147483647", '"s"', "none", "[1]"])
    if r < 0.78 and depth < 3:
        return "(" + chain(depth + 1) + ")"
    if r < 0.88:
        return f"pick blk {rng.choice(['i', 'a', '2', '0', '9'])}"
    if depth < 3:
        return f"{rng.choice(['even?', 'odd?'])} {operand(depth + 1)}"
    return rng.choice(WORDS)


def chain(depth=0):
    return programs.chain(operand, OPERATORS, depth)


def statement(depth=0):
    r = rng.random()
    if r < 0.45:
        return f"{rng.choice(['a', 'b', 'c', 'x'])}: {chain()}"
    if r < 0.6 and depth < 2:
        return f"if {chain()} [{branch(depth + 1)}]"
    if r < 0.72 and depth < 2:
        return f"either {chain()} [{branch(depth + 1)}] [{branch(depth + 1)}]"
    if r < 0.85:
        # Into the loop's own body too: the cells it runs from change under it. The target may be
        # computed, or a position past the head, whose block append answers at its head (never
        # `blk`, which a foreach walks: it would grow without end).
        target = rng.choice(["out", "out", "out", "body", f"either {chain()} [mid] [body]",
                             "mid", "next out"])
        append = f"append {target} {chain()}"
        # `a` never keeps the body: appended to the body again, it would double it at each pass
        # (more than that where the passes run the body's own copies of the append).
        keeps = rng.random() < 0.3 and "body" not in target
        return f"a: {append}" if keeps else append
    if r < 0.9:
        return f"if {chain()} [break]"
    if r < 0.95:
        return chain()
    # Beyond what the steps take: the general evaluator runs these loops.
    return rng.choice(["print-nothing", "a: length? out", "c: negate c"])


def branch(depth):
    return "break" if rng.random() < 0.15 else statement(depth)


def body():
    return " ".join(statement() for _ in range(rng.randint(1, 4)))


# A loop over the block `body`, which holds the random statements; `run` is what the loop runs
# each pass: the block itself, or `[do body]`.
def loop_form(run):
    return rng.choice([
        f"repeat i {rng.randint(0, 6)} {run}",
        f"loop {rng.randint(0, 6)} {run}",
        f"while [i < {rng.randint(0, 6)}] {run}",
        f"foreach i blk {run}",
    ])


lines = [
    "Zel []",
    "print-nothing: does [none]",
    "setup: does [a: 1 b: 2 c: 3 x: 0.5 i: 0 blk: copy [1 2 3 4 5] out: copy [0] mid: next out]",
    "outcome: func [r [any-type!]] [",
    "    reduce [either error? get/any 'r [reduce [r/id r/arg1 r/arg2 r/near r/where]] [:r]",
    "            a b c x blk out]",
    "]",
]
cases = []
for n in range(COUNT):
    text = body()
    form = loop_form("body")
    if form.startswith("while"):
        text = "i: i + 1 " + text
    general = form.replace(" body", " [do body]")
    cases.append((form, text))
    lines += [
        f"setup body: [{text}] set/any (quote r) try [{form}] one: mold/all outcome :r",
        f"setup body: [{text}] set/any (quote r) try [{general}] two: mold/all outcome :r",
        f'print either one = two ["same"] [rejoin ["differ {n}: " one " / " two]]',
    ]

out = run_script(lines, timeout=120)
programs.check_agreement(out, COUNT, lambda n: f"body: [{cases[n][1]}] {cases[n][0]}")
finish()
