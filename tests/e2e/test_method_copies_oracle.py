"""Copies of a method, made with objects from one prototype, against copies made each from a
prototype of their own.

A copy of a method about to be compiled may take the program of the copy of its family compiled
before it, once that program's cells are its own but for their nodes: the words bound to the
other object and frame, the other copy's nested blocks and texts. Random method bodies read and
store the object's fields (through words and `self` paths), a local and the argument, call a
sibling method, append to literal blocks and texts of their own, run nested blocks (either, if,
repeat, foreach) and raise errors; now and then one changes its own body. A random sequence of
steps makes objects (`make proto [n: ...]`), calls their methods in and out of turn, from a
compiled function (its call sites keep what they found for each object), and stores fields from
outside. Each sequence runs twice in one zel process: once with every object made from one
prototype, whose copies pass programs on (a few of its copies made, run and collected first),
and once with a prototype made anew (its method's
interface and body copied) for each object, so that no copy shares a family with another. The
value or error of every call and the fields of its object after it must come out the same.

Environment:
  ZEL_METHOD_PROGRAMS=N   how many programs (default 150; 30 under ZEL_GC_STRESS=1)
  ZEL_METHOD_SEED=S       the seed (default a fixed one; "random" picks one and prints it)

Usage: test_method_copies_oracle.py ZEL
"""
from oracle_programs import Programs
from zeltest import finish, run_script

programs = Programs("METHOD", count=150, stress_count=30, seed=20261215)
rng = programs.rng
OPERATORS = ["+", "-", "*", "<", "=", "//"]


def operand(depth):
    r = rng.random()
    if r < 0.3:
        return rng.choice(["n", "k", "v", "t", "self/n"])
    if r < 0.45:
        return str(rng.randint(-2, 7))
    if r < 0.55:
        # Literal series of the body: each copy appends to its own.
        return rng.choice(["length? append [] v", 'length? append "" "ab"',
                           "length? append/only [x] [y]"])
    if r < 0.65 and depth < 2:
        return f"({chain(depth + 1)})"
    if r < 0.72:
        return f"s {operand(depth + 1) if depth < 2 else 'v'}"
    if r < 0.8 and depth < 2:
        return f"either v > {rng.randint(0, 4)} [{chain(depth + 1)}] [{chain(depth + 1)}]"
    if r < 0.85:
        return rng.choice(["nope", "n / 0", "k + none", "tag"])
    return rng.choice(["n", "k", "v"])


def chain(depth=0):
    return programs.chain(operand, OPERATORS, depth)


def statement():
    r = rng.random()
    if r < 0.2:
        return f"n: {chain()}"
    if r < 0.35:
        return f"k: {chain()}"
    if r < 0.45:
        return f"t: {chain()}"
    if r < 0.52:
        return f"self/k: {chain()}"
    if r < 0.6:
        return f"if {chain()} [n: {chain()}]"
    if r < 0.66:
        return f"repeat j 2 [k: k + j {chain(1)}]"
    if r < 0.71:
        return f"foreach w [1 2] [n: n + w]"
    if r < 0.76:
        return f"tag: append copy tag {rng.choice(['v', 'n', '{x}'])}"
    if r < 0.79:
        # The method changes its own body: copies made later start from the prototype's.
        return rng.choice(["append body-of :m [k: k + 1]", "insert body-of :m [t: 1]"])
    return chain()


def body():
    return " ".join(statement() for _ in range(rng.randint(1, 4)))


def steps():
    """new i n: object i made with n; call i a: its method with a; sib i a: its sibling;
    put i a: its k stored from outside."""
    made, plan = 0, []
    for _ in range(rng.randint(6, 30)):
        r = rng.random()
        if made == 0 or (r < 0.25 and made < 10):
            made += 1
            plan += ["new", str(made), str(rng.randint(-2, 6))]
            continue
        # Mostly the object made last, now and then one made before it.
        i = made if rng.random() < 0.7 else rng.randint(1, made)
        kind = "call" if r < 0.85 else "sib" if r < 0.93 else "put"
        plan += [kind, str(i), str(rng.randint(-2, 6))]
    return " ".join(plan)


lines = [
    "Zel []",
    "outcome: func [r [any-type!] o] [",
    "    reduce [either error? get/any 'r [reduce [r/id mold r/near r/where]] [mold/all :r]",
    "        mold/all o/n mold/all o/k mold o/tag]",
    "]",
    # The steps run from a compiled function: its call sites `o/m a` and `o/s a` meet every
    # object's copies in turn.
    # A family passes programs on once collections found some of its compiled copies dead: a
    # few are made, run twice and dropped before the steps (their calls change only their own
    # objects).
    "run: func [maker fresh plan /local proto objs o r out] [",
    "    proto: maker objs: copy [] out: copy []",
    "    unless fresh [loop 10 [o: make proto [] try [o/m 1] try [o/m 2]] o: none recycle]",
    "    foreach [step i a] plan [",
    "        switch step [",
    "            new [if fresh [proto: maker] append objs make proto [n: a]]",
    "            call [o: pick objs i set/any 'r try [o/m a] append/only out outcome :r o]",
    "            sib [o: pick objs i set/any 'r try [o/s a] append/only out outcome :r o]",
    "            put [o: pick objs i o/k: a]",
    "        ]",
    "    ]",
    "    out",
    "]",
]
cases = []
for n in range(programs.count):
    text = body()
    plan = steps()
    cases.append(f"[{text}] steps [{plan}]")
    lines += [
        # Each prototype's method has an interface and a body of its own.
        "maker: does [make object! [n: 0 k: 1 tag: {t}",
        f"    m: func copy [v /local t] copy/deep [{text}] s: func [w] [n: n + w]]]",
        f"one: run :maker false [{plan}]",
        f"two: run :maker true [{plan}]",
        f'print either (mold/all one) = (mold/all two) ["same"] [rejoin ["differ {n}: " '
        'mold/all one " / " mold/all two]]',
    ]

out = run_script(lines, timeout=240)
programs.check_agreement(out, programs.count, lambda n: f"body: {cases[n]}")
finish()
