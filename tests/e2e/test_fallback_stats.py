"""The counts of where expressions ran (ZEL_FALLBACK_STATS=1): printed at exit to standard error,
nothing without the switch, and counting what a script's loop does pass after pass.

Each case runs a loop at two sizes: the difference of the counts is the work of the extra passes
alone (the console's start and the loop's first passes cancel out), and must be the number of
expressions the passes hold, each counted where it ran.

Usage: test_fallback_stats.py ZEL
"""
import re

from zeltest import check, finish, run, script_file
import tempfile

HEADER = re.compile(r"fallback statistics: (\d+) expressions after start-up, (\d+) compiled, "
                    r"(\d+) general \((\d+\.\d\d)%\); start-up (\d+) general$")


def report(folder, text, env=True):
    """Runs the script; answers its output, and the totals and the reasons' counts it printed."""
    path = script_file(folder, "case.zel", text)
    r = run([path], env={"ZEL_FALLBACK_STATS": "1"} if env else None)
    check(r.returncode == 0, f"{text!r} ran: {r.stderr.decode()[-300:]}")
    lines = r.stderr.decode().splitlines()
    if not env:
        return r.stdout.decode(), lines, None, None
    m = HEADER.match(lines[0]) if lines else None
    check(m is not None, f"{text!r}: the report's first line: {lines[:1]}")
    if not m:
        return r.stdout.decode(), lines, None, None
    total, compiled, general = (int(m.group(i)) for i in (1, 2, 3))
    check(total == compiled + general, f"{text!r}: {total} = {compiled} + {general}")
    check(abs(float(m.group(4)) - 100.0 * general / max(total, 1)) < 0.01,
          f"{text!r}: the share of {lines[0]}")
    reasons = {}
    for line in lines[1:]:
        count, reason = line.strip().split("  ", 1)
        reasons[reason] = int(count)
    counts = list(reasons.values())
    check(counts == sorted(counts, reverse=True), f"{text!r}: the reasons by count: {lines}")
    check(sum(counts) == general, f"{text!r}: the reasons add up to {general}: {lines}")
    return r.stdout.decode(), lines, (compiled, general), reasons


# A loop's body run `{n}` times, and the expressions each extra pass adds: compiled, general,
# and the reason of the general ones.
CASES = [
    # The loop's body and the function's body: two expressions, both compiled.
    ("f: func [x] [x * 2]\nrepeat i {n} [f i]", 2, 0, None),
    # A paren's expression counts as one of its own.
    ("f: func [x] [(x * 2) + 1]\nrepeat i {n} [f i]", 3, 0, None),
    # A block made afresh for every pass is done before it is ever compiled: its expression is
    # the general evaluator's.
    ("repeat i {n} [do copy [i + 1]]", 1, 1, "a block's first runs, before it is compiled"),
    # ... and one done twice is compiled at its second run, though its first left no count but
    # a flag on the block.
    ("repeat i {n} [b: copy [i + 1] do b do b]", 4, 1,
     "a block's first runs, before it is compiled"),
    # An expression the compiler leaves whole to the general evaluator is not counted compiled.
    ("b: [1 2]\nrepeat i {n} [:b/1]", 0, 1,
     "a value the compiler left to the general evaluator: get-path!"),
    # A get-path of a field: its value as it is, a function's too.
    ("o: make object! [a: 1 f: does [2]]\nrepeat i {n} [:o/a :o/f]", 2, 0, None),
    # A condition that keeps meeting values its compiled form does not take (blocks) is
    # compiled again to take them in the if's frame: the general evaluator takes the operator
    # only, not the whole if.
    ('c: [a]\nrepeat i {n} [if c = [a] [i]]', 2, 1,
     "an operator over values its compiled cases do not take: block! = block!"),
    # Equality of words (and of none and other plain values) is one of the compiled cases, and
    # so is every comparison of two texts of one type.
    ("w: 'a\nrepeat i {n} [if w = 'b [i] if w <> none [i]]", 3, 0, None),
    ('s: "a"\nrepeat i {n} [if s = "b" [i] if s < "b" [i]]', 3, 0, None),
    # A method called through a path, and a refinement named by one.
    ("o: make object! [v: 0 m: func [x] [v: v + x]]\nrepeat i {n} [o/m i]", 2, 0, None),
    ("b: copy []\nrepeat i {n} [append/only b i]", 1, 0, None),
    # Paths of indexes in a function's body compiled at its call site before it first runs (its
    # arguments' values unknown then): of a word and an index, and through a block of blocks.
    ("f: func [b i] [b/:i/1 + length? b/:i]\nm: [[5]]\nrepeat i {n} [f m 1]", 2, 0, None),
    ("f: func [b i] [b/:i/1: i b/1: b/:i]\nm: [[5]]\nrepeat i {n} [f m 1]", 3, 0, None),
    # ... and through an object's field, or from a block's object to its field.
    ("o: make object! [rows: [1 2]]\nb: reduce [o]\nrepeat i {n} [o/rows/2: b/1/rows/1]", 1, 0,
     None),
    # A get-word's key in a map; indexes computed in parens
    ('m: make map! ["a" 1]\nk: "a"\nrepeat i {n} [m/:k]', 1, 0, None),
    # (each paren's expression counts as one of its own).
    ("b: [[1 2] [3 4]]\nrepeat i {n} [b/(i % 2 + 1)/1: b/1/(i % 2 + 1)]", 3, 0, None),
    # A word the loop's body was compiled to call (the library's `sum`) set to a number: the
    # body is compiled again, the word read as the number it holds.
    ("repeat i {n} [sum: 0 foreach z [1 2] [sum: sum + z]]", 4, 0, None),
    # Keys through blocks and maps: a word's in a block, stored into and read; a paren's in a
    # map; words after an index and through an object's map.
    ("b: [a 1 k 2]\nrepeat i {n} [b/k: b/a]", 1, 0, None),
    ('m: make map! ["a" 1]\nk: "a"\nrepeat i {n} [m/(k): m/(k)]', 3, 0, None),
    ("r: [[n 1] [n 2]]\no: make object! [t: make map! [k 1]]\nrepeat i {n} [r/2/n: o/t/k]", 1, 0,
     None),
    # A string's character stored by a set-path.
    ('s: copy "ab"\nc: #"x"\nrepeat i {n} [s/2: c]', 1, 0, None),
    # Plain values that reduce takes itself, before a walk, count as compiled as the walk's did.
    ('repeat i {n} [reduce [i "a" i + 1]]', 4, 0, None),
    # One spec block made into a new object at every pass: make binds it to each, and its
    # compiled code follows the binding instead of being thrown away.
    ("repeat i {n} [make object! [a: i b: a + 1]]", 3, 0, None),
    # A set-path into an object with a change handler leaves the fast store at every pass: the
    # store goes the general way from its compiled expression, and the block stays compiled.
    ("n: 0 o: make object! [v: 0 on-change*: func [w o n] [n: n + 1]]\nrepeat i {n} [o/v: i]",
     2, 1, "a set-path compiled field access does not take: set-path!"),
    # An operator the compiled chain does not take for these values: the expression is compiled,
    # its operator applied by the general path.
    ("p: 1x2\nrepeat i {n} [p / 2]", 1, 1,
     "an operator over values its compiled cases do not take: pair! / integer!"),
    # Pairs in sums and products, a character moved by an integer, a pair's y.
    ('p: 1x2 c: #"a"\nrepeat i {n} [p * 2 + 1x1 c + 1 p/y]', 3, 0, None),
    # ... and a pair's x stored, a global's and an object's field's.
    ("p: 1x2 o: make object! [q: 3x4]\nrepeat i {n} [p/x: i o/q/y: i]", 2, 0, None),
]

# Objects made from a prototype, their copy of the method run `runs` times each: the general
# evaluator's expressions that 200 more objects add. A copy runs generally at its first run
# until nearly every copy that did so ran again; then all but one copy in eight are compiled at
# their first run.
COPIES = [
    (2, 25),
    (1, 200),
]
COPY_LOOP = "p: make object! [v: 0 m: func [x] [v: v + x]]\nrepeat i {n} [o: make p [] {calls}]"

with tempfile.TemporaryDirectory() as folder:
    out, lines, _, _ = report(folder, 'print "quiet"', env=False)
    check(out == "quiet\n" and lines == [], f"nothing is counted without the switch: {lines}")
    out, lines, _, _ = report(folder, 'print "out"')
    check(out == "out\n", f"the report is not written to standard output: {out!r}")

    for text, compiled, general, reason in CASES:
        small = report(folder, text.format(n=100))
        large = report(folder, text.format(n=300))
        if small[2] is None or large[2] is None:
            continue
        got = (large[2][0] - small[2][0], large[2][1] - small[2][1])
        check(got == (200 * compiled, 200 * general),
              f"{text!r}: 200 passes add {got}, not {(200 * compiled, 200 * general)}")
        if reason:
            added = large[3].get(reason, 0) - small[3].get(reason, 0)
            check(added == 200 * general, f"{text!r}: {added} more for {reason!r}: {large[1]}")
    for runs, general in COPIES:
        text = COPY_LOOP.replace("{calls}", " ".join(["o/m i"] * runs))
        small = report(folder, text.format(n=100))
        large = report(folder, text.format(n=300))
        if small[2] is None or large[2] is None:
            continue
        added = large[2][1] - small[2][1]
        check(added == general, f"{text!r}: 200 objects add {added} general, not {general}")
        check(large[2][0] - small[2][0] == 200 * (1 + 2 * runs) - general,
              f"{text!r}: the compiled ones: {small[2]} then {large[2]}")
finish()
