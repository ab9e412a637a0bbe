"""Function bodies run from their compiled form, against the general evaluator.

Random bodies of a function of two arguments and two locals, made of calls, operators (the
program's own among them, one of a function whose body stores, and the library's `//`), if and
either, set- words and object fields (one object with a change handler), objects made from spec
blocks of the body (bound to each new object in turn), methods called through
paths (`obj/m`, `obj/s/k`), refinements named by paths in either order (`rf/add/twice`,
`rf/twice/add`, `copy/part`, `find/last`),
a function taken in place (`not lf`), natives called with words and literals they read in place
(`max a k1`, `max :k1 2`, whose words may come to hold an operator or a function), exits, expressions that raise errors midway (among them
arguments of the wrong type), errors caught within the body by try and attempt, and statements that
change the running body itself (append, insert, change, poke, remove, clear, reverse, new-line,
bind). A second set of programs also holds the natives whose blocks compiled code runs in line:
any, all, case, switch, unless and compose (reduce, any, all and case also of a block kept in a
local), and the loops (repeat, foreach, loop, while, until) with break and continue, some of them
changing the block of the loop that runs them; and type predicates and a short function with a
branch (run in place where it can be), which the calls redefine. Each program is called six times
in one zel process, with words redefined between the calls (a function's arity, the operator, a
function turned into a value, a method's arity, a method or the object holding it turned into a
value, the refinements of a function reordered, given other arguments or moved to other slots
(a refinement with arguments before them, locals after), the function taken in
place given a body that stores, a type predicate, the operator's function given a typed right
argument and a local): once as one function, whose body is compiled
from its second call on, and once as a fresh copy of the function (and of the short functions it
calls) for every call, made from the body as the calls left it, whose body the general evaluator
runs, being evaluated once. The value or the error (its id, arguments, near and where) of every
call, the words and the field the bodies set, and the body as it stands after each call must come
out the same.

A write path that does not move the code epoch shows here: with the epoch's move taken out of
`poke` (datatypes/series.cpp), programs that poke their running body differ, and a checked build
stops at the entry of the stale code ("changed without moving the code epoch").

Environment:
  ZEL_BODY_PROGRAMS=N   how many programs of each set (default 250; 40 under ZEL_GC_STRESS=1)
  ZEL_BODY_SEED=S       the seed (default a fixed one; "random" picks one and prints it)

Usage: test_compiled_bodies_oracle.py ZEL
"""
from oracle_programs import Programs
from zeltest import finish, run_script

programs = Programs("BODY", count=250, stress_count=40, seed=20261220)
COUNT = programs.count
rng = programs.rng

WORDS = ["a", "b", "x", "y", "c"]
# The second set of programs: the natives' blocks and the loops too.
natives_blocks = False
OPERATORS = ["+", "-", "*", "/", "<", ">", "=", "<>", "<=", "p+", "f+", "//", "and", "xor", "**",
             "=?", "<<"]


def operand(depth):
    if natives_blocks and depth < 2:
        r = rng.random()
        if r < 0.12:
            return natives_block(depth + 1)
        if r < 0.22:
            return predicate()
        if r < 0.27:
            return "ln " + rng.choice(["a", "x", ":blk", '"abc"', "obj/f", "(next blk)"])
        if r < 0.45:
            # Arguments and numbers, which raise no error: more programs run to their end.
            return rng.choice(["a", "b", str(rng.randint(-3, 9))])
    r = rng.random()
    if r < 0.25:
        return str(rng.randint(-3, 9))
    if r < 0.5:
        # Now and then a get-word, read in place as a word where its value is plain.
        return (":" if rng.random() < 0.15 else "") + rng.choice(WORDS)
    if r < 0.56:
        return rng.choice(['"s"', '"T"', "none", "1.5", "obj/f", "obj/c", "blk/2", "blk/9",
                           "y/1", "2x3", "pt/y", ":obj/c", ":obj/m", ":obj/s/k"])
    if r < 0.6:
        # Characters, picks of texts and look-ups of words in a block or a map (`rec` turns into
        # an integer between calls, `tab` into a block and an integer).
        return rng.choice(['#"a"', '#"b"', "first x", 'second "ab"', "rec/k", "rec/m",
                           "select rec 'k", "blk/:a", "rec/:b", "tab/k", "tab/q",
                           # Paths of indexes through `grid`, a block of blocks (turned into a
                           # block of a text and a number, and back, between calls), and
                           # through an object's field (`gob`'s rows turn into a text, a number);
                           # keys a get-word holds, in a map and a block; indexes computed.
                           "grid/:a/1", "grid/2/:b", "grid/1/2", "gob/rows/:a/1", "gob/rows/2",
                           "grid/:b/x", "tab/:kw", "rec/:kw", "tab/:a", "blk/(a + 1)",
                           "grid/(b)/1",
                           # Keys through blocks and maps: a paren's, a get-word's, a word's
                           # after an index or an object's field (`nest` and `mob/t` change
                           # kinds between calls).
                           "tab/(kw)", "rec/(kw)", "nest/:b/k", "nest/2/(kw)", "mob/t/k"])
    if r < 0.66 and depth < 3:
        return "(" + chain(depth + 1) + ")"
    if r < 0.74:
        return f"g {operand(depth + 1) if depth < 3 else 'a'}"
    if r < 0.78:
        return "h"
    if r < 0.83:
        if rng.random() < 0.5:
            return f"pick blk {rng.choice(['a', 'b', '2', '9'])}"
        return reads_call()
    if r < 0.87 and depth < 3:
        return f"{rng.choice(['even?', 'odd?', 'not'])} {operand(depth + 1)}"
    if r < 0.91 and depth < 2:
        return f"either {chain(depth + 1)} [{chain(depth + 1)}] [{chain(depth + 1)}]"
    if r < 0.94:
        return rng.choice(["nope", "1 / 0", '"s" + 1', "g", 'even? "s"', "add a none"])
    if r < 0.96 and depth < 2:
        return rng.choice([f"attempt [{chain(depth + 1)}]",
                           f"either error? try [{chain(depth + 1)}] [-1] [1]"])
    if r < 0.98:
        # Calls through paths: methods, and refinements of a function, a native and an action.
        # Two refinements named, in either order, more often: their slots are laid apart.
        call = rng.choice(["obj/m", "obj/s/k", "rf/twice", "rf/add", "rf/add/twice",
                           "rf/add/twice", "rf/twice/add", "rf/twice/add", "copy/part blk",
                           "find/last blk", "lf", "not lf"])
        arguments = 2 if call.startswith("rf/add") or call == "rf/twice/add" else 1
        return " ".join([call] + [path_argument(depth) for _ in range(arguments)])
    return rng.choice(WORDS)


def reads_call():
    """A native called with words and literals it reads in place: `k1` may come to hold an
    operator or a function, `nat` another native or a function. After the call, `k1` as an
    operator takes its last argument as its left operand."""
    reads = ["a", "b", "x", "k1", "2", '"s"', "blk", ":a", ":k1", ":x"]
    native = rng.choice(["max", "nat", "subtract", "equal?"])
    first, second = rng.choice(reads), rng.choice(reads)
    if native == "equal?":
        # `k1` holding a function compared: the value the call gives, not the function.
        first, second = "k1", rng.choice(["4", "2", "a"])
    after = f" k1 {rng.randint(1, 3)}" if rng.random() < 0.4 else ""
    return f"{native} {first} {second}{after}"


def path_argument(depth):
    """An argument of a call through a path: now and then one that changes the running body, so
    that the general evaluator takes the rest of the call from there."""
    if rng.random() < 0.15:
        return "(append current [x] 3)"
    return operand(depth + 1) if depth < 3 else "b"


def predicate():
    name = rng.choice(["block?", "integer?", "any-string?", "none?", "series?", "is-int?"])
    return f"{name} {rng.choice(['a', 'b', 'x', ':y', ':blk', 'obj/f', '(g a)'])}"


def condition(depth):
    """A test: mostly a comparison of an argument that is true or false as the calls go, or a
    type predicate (`is-int?` is one the calls redefine)."""
    r = rng.random()
    if r < 0.3:
        return chain(depth)
    if r < 0.5:
        return predicate()
    return f"{rng.choice(['a', 'b'])} {rng.choice(['<', '>', '=', '<>'])} {rng.randint(-1, 5)}"


def natives_block(depth):
    """any, all, case, switch, unless or compose over blocks of tests and chains; reduce, any, all
    and case also of a block they are given (kept in a local), which they walk through a
    compiled form of its own."""
    r = rng.random()
    if r < 0.12:
        native = rng.choice(["reduce", "any", "all", "case"])
        if native == "case":
            inner = " ".join(f"{condition(depth)} [{chain(depth)}]"
                             for _ in range(rng.randint(1, 3)))
        else:
            inner = " ".join(condition(depth) for _ in range(rng.randint(0, 3)))
        return f"{native} (y: [{inner}])"
    if r < 0.3:
        inner = " ".join(condition(depth) for _ in range(rng.randint(0, 3)))
        return f"{rng.choice(['any', 'all'])} [{inner}]"
    if r < 0.55:
        arms = []
        for _ in range(rng.randint(1, 3)):
            value = f"[{chain(depth)}]" if rng.random() < 0.7 else operand(3)
            arms += [condition(depth), value]
        return f"case [{' '.join(arms)}]"
    if r < 0.8:
        keys = ["1", "2", "3", "0", '"s"', "none"]
        cases = " ".join(f"{rng.choice(keys)} [{chain(depth)}]" for _ in range(rng.randint(1, 3)))
        return f"switch {rng.choice(['a', 'b', operand(3)])} [{cases}]"
    if r < 0.9:
        return f"unless {condition(depth)} [{chain(depth)}]"
    return f"compose [a ({chain(depth)}) x ({rng.choice(['blk', '[]', 'none', 'b'])})]"


def chain(depth=0):
    return programs.chain(operand, OPERATORS, depth)


# Statements that change the body the function is running (`current`).
CHANGES = [
    "append current [c: c + 1]",
    "append current [x]",
    "insert current [y: 2]",
    "change current [c: 0]",
    "poke current 1 'c",
    # A value that changes from call to call: the cells change under compiled code.
    "poke current 2 a",
    "remove current",
    "clear skip current 3",
    "reverse current",
    "new-line current true",
    "bind current obj",
    # `c` becomes the field of an object whose change handler counts the stores.
    "bind current ob",
]


# Statements that change the body's last block: a loop's (or a branch's) that runs it now.
# The append is bounded: where the body is cut back to `foreach c [7 8]`, the last block is the
# series the loop walks, which would grow by four cells a pass until memory runs out.
LAST_BLOCK_CHANGES = [
    "if all [block? last current 400 > length? last current] [append last current [c: c - 1]]",
    "if block? last current [change last current [y: 7]]",
    "if block? last current [poke last current 1 a]",
]


def loop_statement(depth, last=False):
    """A loop whose body holds statements; while and until count with a word of their depth.
    The `last` statement of a body changes its own block now and then."""
    r = rng.random()
    # A continued pass of until is not tested: until's own body has no continue.
    kind = "until" if r >= 0.85 else "loop"
    statements = [statement(depth + 1, kind) for _ in range(rng.randint(1, 3))]
    if last:
        statements.insert(rng.randint(0, len(statements)), rng.choice(LAST_BLOCK_CHANGES))
    body = " ".join(statements)
    word = rng.choice(["x", "y", "c"])
    if r < 0.25:
        return f"repeat {word} {rng.choice(['0', '1', '3', 'a', '2.5'])} [{body}]"
    if r < 0.5:
        series = rng.choice(["blk", "[7 8]", "[]", '"ab"', "next blk"])
        # Now and then a block of words, a group of values at each pass.
        words = rng.choice([word, word, word, "[x y]", "[y c]"])
        return f"foreach {words} {series} [{body}]"
    if r < 0.65:
        return f"loop {rng.choice(['0', '2', 'b'])} [{body}]"
    counter = f"w{depth}"
    if r < 0.85:
        return f"{counter}: 0 while [({counter}: {counter} + 1) < 4] [{body}]"
    return f"{counter}: 0 until [{body} ({counter}: {counter} + 1) > 2]"


# Changes that move the running body's cells right or round: run pass after pass, they would
# bring the loop's own call round again for ever.
SHIFTING = ["insert current [y: 2]", "reverse current"]


def statement(depth=0, in_loop=None):
    """A statement; `in_loop` is "loop" or "until" inside a loop's body (at any depth)."""
    if natives_blocks:
        r = rng.random()
        if in_loop and r < 0.1:
            exits = ["break", f"break/return {chain()}"]
            return rng.choice(exits + ["continue"] if in_loop == "loop" else exits)
        if r < 0.25 and depth < 2:
            return loop_statement(depth)
        if r < 0.35 and depth < 2:
            # Kept in a local now and then: the locals are the body's last value.
            return rng.choice(["", "x: ", "y: "]) + natives_block(depth + 1)
        if r < 0.42:
            return rng.choice(LAST_BLOCK_CHANGES)
    if rng.random() < 0.05:
        # An object made from a spec block of the body, which make binds to each new object
        # (an inner object's spec reads a field of the outer one).
        inner = f" d: make object! [k: p + {chain()}]" if rng.random() < 0.3 else ""
        return f"y: make object! [p: {chain()} q: p * 2{inner}] x: y/q"
    r = rng.random()
    if r < 0.35:
        targets = ['x', 'y', 'c', 'obj/f', 'ob/c', 'blk/2', 'blk/:a', 'tab/k', 'grid/:a/2',
                   'grid/2/1', 'gob/rows/:b', 'blk/(b - 1)', 'txt/:a', 'txt/2', 'rec/k',
                   'rec/:kw', 'tab/(kw)', 'nest/:a/m', 'mob/t/k', 'pt/x']
        return f"{rng.choice(targets)}: {chain()}"
    if r < 0.47 and depth < 2:
        return f"if {chain()} [{statement(depth + 1, in_loop)}]"
    if r < 0.57 and depth < 2:
        return (f"either {chain()} [{statement(depth + 1, in_loop)}] "
                f"[{statement(depth + 1, in_loop)}]")
    if r < 0.7:
        change = rng.choice(CHANGES)
        # The second set's bodies hold literal blocks: reversed, one would become a value that a
        # global keeps, bound to the calling function, which a fresh copy of it does not share.
        if (in_loop and change in SHIFTING) or (natives_blocks and change == "reverse current"):
            return "append current [x]"
        return change
    if r < 0.76:
        return f"return {chain()}"
    if r < 0.78:
        return "exit"
    if r < 0.84:
        return reads_call()
    return chain()


# Loops whose passes raise nothing, so that a pass more or less, or a value stored into another
# word than the loop's, shows in the outcome: a local's, a global's, with break and continue, and
# a body that changes the block it walks.
PLAIN_LOOPS = ["foreach x blk [y: x]", "foreach c [7 8] [x: c]", "foreach y next blk [x: y * 2]",
               "repeat x 3 [y: x]", "repeat c 2 [x: c + a]", "foreach x blk [if x > 3 [break] y: x]",
               "foreach y blk [if y = 2 [continue] x: y]", "foreach x blk [y: x poke blk 1 x]",
               "w2: 0 while [w2 < 3] [w2: w2 + 1 y: w2]", "x: 0 loop 3 [x: x + 2]",
               "w2: 0 while [w2 < 4] [w2: w2 + 1 if w2 = 3 [break] y: w2]"]


def body():
    text = " ".join(statement() for _ in range(rng.randint(1, 5)))
    if rng.random() < 0.3:
        text = rng.choice(PLAIN_LOOPS) + " " + text
    if natives_blocks:
        # A loop at the end, whose block the body's last changes reach; or the locals as the
        # value, so that what the expressions left in them is part of the outcome.
        text += " " + loop_statement(0, True) if rng.random() < 0.4 else " reduce [x y]"
    return text


lines = [
    "Zel []",
    # `bind` gives `c` (a global word) the object's field: a binding a fresh copy of the function
    # keeps, as it does not name an argument or a local.
    "obj: make object! [f: 1 c: 20 m: func [v] [f: f + v] s: make object! [k: func [v] [v * 3]]]",
    "m0: :obj/m s0: obj/s",
    "changes: 0",
    "ob: make object! [c: 5 on-change*: func [w o n] [changes: changes + 1]]",
    "blk: [1 2 3 4 5]",
    "unset 'nope",
    "setup: does [",
    "    c: 3 obj/f: 1 obj/c: 20 obj/m: :m0 obj/s: s0 ob/c: 5 changes: 0 rec: [k 4 m 6]",
    "    blk: copy [1 2 3 4 5] tab: make map! copy [k 4 m 6] grid: copy/deep [[1 2] [3 4]]",
    "    gob: make object! [rows: copy/deep [[1 2] [3 4]]] kw: 'm txt: copy {abcd}",
    "    nest: copy/deep [[k 1 m 2] [k 3 m 4]] mob: make object! [t: make map! [k 1]]",
    "    pt: 4x5",
    "    g: func [v] [v * 2] h: does [7] p+: make op! :add k1: 2 nat: :max",
    # An operator of a function, whose body stores.
    "    f+: make op! func [v w] [c: c + 1 v - w]",
    "    rf: func [v /twice /add w] [either twice [v * 2] [either add [v + w] [v]]]",
    # Bodies that only read and compute: taken in place where nothing else may run.
    "    lf: func [v] [either none? v [0] [v * 2]]",
    "    is-int?: :integer? ln: func [v] [either none? v [0] [length? v]]",
    # The counters of while and until, one for each depth of loops: a body that skips its own
    # `w0: 0` (it removed cells before it) starts from what the run before left.
    "    w0: w1: w2: 0",
    "]",
    # Between the calls, the words the bodies call change.
    "turn: func [k] [switch k [",
    "    1 [g: func [v w] [v - w]]",
    "    2 [p+: make op! :subtract f+: make op! :add]",
    "    3 [g: 5 rec: [m 1 k: 2] tab: copy [q 1 k 2] gob/rows: 5 nest: copy/deep [[m 5] 7]",
    "        mob/t: copy [m 1 k 2]]",
    "    4 [h: func [v] [v]]",
    "    5 [setup]",
    "    6 [obj/m: func [v w] [v - w]]",
    "    7 [obj/m: 5]",
    "    8 [obj/s: none rec: 5 tab: 5 grid: copy [\"ab\" 5] gob: make object! [rows: \"ab\"]",
    "        nest: 5 mob/t: make object! [k: 3] pt: [y 2]",
    "        txt: copy [1 2]]",
    "    9 [rf: func [v /add w /twice] [either add [v - w] [v]]]",
    "    10 [rf: func [v /add w u /twice] [v]]",
    "    11 [lf: func [v] [c: v] f+: make op! func [v [integer!] w] [v]]",
    "    12 [is-int?: :block? ln: func [v] [either none? v [-1] [1 + length? v]]]",
    "    13 [k1: :+ nat: :min]",
    "    14 [k1: does [4] nat: func [v w] [v]]",
    # An operator's function that types its right operand and has a local.
    "    15 [f+: make op! func [v w [integer!] /local t] [t: v - w t * 2]]",
    # Refinements' slots that move: another refinement with arguments before them, and locals.
    "    16 [rf: func [v /pre p q /add w /twice /local t] [",
    "        t: either twice [v * 3] [v] either add [t - w] [t]]]",
    "]]",
    "outcome: func [r [any-type!]] [",
    # Molded at once: a value may be a block that later calls change.
    # An argument of the error may be unset (an operand that had no value), which a path does
    # not read.
    "    reduce [either error? get/any 'r [reduce [r/id mold/all get/any in r 'arg1",
    "            mold/all get/any in r 'arg2 mold r/near",
    "            r/where]] [mold/all :r] either body? :c [\"a body\"] [mold/all c]",
    "        mold/all obj/f mold/all ob/c changes mold blk mold/all tab mold grid mold gob/rows",
    "        mold nest mold/all mob/t mold pt",
    "        mold txt",
    "        mold current]",
    "]",
    # The outcomes agree call by call up to a body that holds itself: a fresh copy of such a
    # body (`func` copies it) unrolls the cycle instead of sharing it, so the calls after it are
    # not comparable.
    # `c: current` keeps a body in c: the one function's body goes on changing, while the fresh
    # copies leave each earlier body as their call left it, so a body in c is not compared (the
    # bodies themselves are, as `current`).
    "bodies: copy []",
    "body?: func [v [any-type!]] [",
    "    if block? get/any 'v [foreach b bodies [if same? head b head v [return true]]] false",
    "]",
    "agree: func [one two] [",
    "    while [not tail? one] [",
    "        if (mold/all first one) <> (mold/all first two) [return false]",
    "        if find last first one \"[...]\" [return true]",
    "        one: next one two: next two",
    "    ]",
    "    true",
    "]",
]
cases = []
for n in range(2 * COUNT):
    natives_blocks = n >= COUNT
    text = body()
    # Each call: the redefinition before it, then its two arguments.
    turns = [0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16]
    turns += [12] if natives_blocks else []
    calls = " ".join(f"{rng.choice(turns)} {rng.randint(-2, 6)} "
                     f"{rng.randint(-2, 6)}" for _ in range(6))
    cases.append(text)
    spec = "[a b /local x y]"
    # A body whose `c` is the field of the object with a change handler from the start.
    bound = " bind body-of :f ob" if rng.random() < 0.25 else ""
    lines += [
        # One function: compiled from its second call on.
        f"setup f: func {spec} [{text}]{bound} one: copy [] bodies: copy []",
        f"foreach [k u v] [{calls}] [",
        "    turn k current: body-of :f append/only bodies current",
        "    set/any 'r try [f u v] append/only one outcome :r",
        "]",
        # A fresh copy for every call, each evaluated once by the general evaluator.
        f"setup f: func {spec} [{text}]{bound} two: copy [] bodies: copy []",
        f"foreach [k u v] [{calls}] [",
        f"    turn k f: func {spec} body-of :f current: body-of :f append/only bodies current",
        # ... and of the short functions its body calls.
        "    lf: func [v] body-of :lf ln: func [v] body-of :ln",
        "    set/any 'r try [f u v] append/only two outcome :r",
        "]",
        f'print either agree one two ["same"] [rejoin ["differ {n}: " mold/all one " / " mold/all two]]',
    ]

out = run_script(lines, timeout=240)
programs.check_agreement(out, 2 * COUNT, lambda n: f"body: [{cases[n]}]")
finish()
