"""Random Zel programs for the program fuzzer: a generator of whole programs, a runner that runs
them in batches through zel with a time budget for each, and the oracle that judges the runs.

A program sets six variables to values of every datatype family, then runs statements, each in
`try`, whose value is molded to the output: calls of series actions and library functions with
arguments of the types their specs accept, parse with rules that change the input and the rules,
objects with handlers, maps, errors and non-local exits (throw/catch, try, break, continue,
return, exit), closures over function arguments, deep recursion and deeply nested data, code
that edits the block it is running, and `recycle` in the middle of expressions. Every loop a
program writes is bounded by its own counter, so a program that does not end within its budget
shows a fault of the runtime, never of the program.

The oracle: no sanitizer report, no fault report, no error escaping the program's `try`, no
internal error, the end of every program within its budget; and, when asked, the same output
with and without collection stress, or with errors travelling as pending exits and thrown.
"""
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

# -- the functions programs call, by family -------------------------------------------------------

SERIES_ACTIONS = [
    "append", "at", "back", "change", "clear", "copy", "find", "head", "head?", "index?",
    "insert", "length?", "move", "next", "pick", "poke", "put", "remove", "reverse", "select",
    "sort", "skip", "swap", "tail", "tail?", "take", "trim", "modify",
]
SERIES_FUNCTIONS = [
    "first", "second", "third", "last", "empty?", "extract", "split", "replace", "alter",
    "repend", "rejoin", "union", "intersect", "difference", "exclude", "unique", "uppercase",
    "lowercase", "pad", "new-line", "new-line?", "offset?", "single?", "last?", "suffix?",
    "count-chars", "dehex", "enhex", "sum", "average", "checksum", "compress", "decompress",
    "enbase", "debase", "to-hex", "keys-of", "values-of", "words-of", "body-of", "spec-of",
]
SCALAR_FUNCTIONS = [
    "add", "subtract", "multiply", "divide", "remainder", "power", "negate", "absolute", "round",
    "even?", "odd?", "and~", "or~", "xor~", "complement", "min", "max", "shift", "sign?",
    "zero?", "negative?", "positive?", "square-root", "log-10", "exp", "sine", "arctangent2",
    "as-pair", "as-point2D", "as-point3D", "as-money", "as-color", "as-ipv4", "as-rgba",
    "to-UTC-date", "to-local-date", "within?", "overlap?", "distance?", "random", "modulo",
]
CONVERSIONS = [
    "to", "make", "form", "mold", "load", "transcode", "to-json", "load-json", "to-csv",
    "load-csv", "to-block", "to-string", "to-binary", "to-word", "to-path", "to-map",
    "to-integer", "to-float", "to-char", "to-tuple", "to-pair", "to-time", "to-date", "to-money",
    "to-percent", "to-issue", "to-tag", "to-email", "to-file", "to-url", "to-ref", "to-bitset",
    "to-typeset", "to-image", "to-hash", "to-paren", "to-set-path", "to-lit-word", "to-point2D",
    "charset", "construct", "as", "type?", "reflect", "equal?", "strict-equal?", "same?",
    "compare", "lesser?", "greater-or-equal?",
]
EVALUATORS = [
    "reduce", "compose", "do", "bind", "in", "get", "set", "value?", "context?", "apply",
    "collect", "also", "attempt", "all", "any", "either", "switch", "case", "unless",
]
# Every word above, for the harness's check that they all exist in the running zel.
FAMILIES = {
    "series actions": SERIES_ACTIONS,
    "series functions": SERIES_FUNCTIONS,
    "scalar functions": SCALAR_FUNCTIONS,
    "conversions": CONVERSIONS,
    "evaluators": EVALUATORS,
}

# Names that programs assign; the harness sets them all to none before each program so that no
# program sees what an earlier one left.
VARS = ["v1", "v2", "v3", "v4", "v5", "v6"]
LOCALS = ["f1", "f2", "f3", "o1", "o2", "m1", "b1", "b2", "r1", "r2", "s1", "n1", "k1", "g1",
          "i1", "e1", "p1", "c1", "a", "b", "x", "y", "z", "pos", "cx", "sx", "rr", "i", "k", "v",
          "n", "t"]
NAMES = VARS + LOCALS

# -- literals of every datatype family ------------------------------------------------------------

INTEGERS = ["0", "1", "-1", "2", "3", "7", "10", "42", "255", "256", "-128", "65536",
            "2147483647", "-2147483648", "1000"]
FLOATS = ["0.0", "-0.0", "0.5", "1.5", "-2.25", "3.14159", "1e10", "1e-10", "1e300", "-1e300",
          "1.#INF", "-1.#INF", "1.#NaN", "2.2250738585072014e-308"]
PERCENTS = ["0%", "10%", "-5.5%", "100%", "1e3%"]
MONEY = ["$0", "$1", "$1.50", "-$3.25", "USD$12.5", "EUR$0.01", "$99999999999"]
PAIRS = ["0x0", "1x2", "-3x4", "100x-100", "2147483647x-2147483648", "2x2"]
POINTS = ["(1, 2)", "(0.5, -1)", "(1, 2, 3)", "(-1.5, 0, 1e10)", "(0, 0)"]
TUPLES = ["1.2.3", "0.0.0", "255.255.255", "1.2.3.4", "255.0.255.0.1.2.3.4", "10.20.30.40"]
TIMES = ["0:00", "10:00", "1:02:03.5", "-1:30", "100:00", "23:59:59"]
DATES = ["1-Jan-2000", "29-Feb-2024", "31-Dec-1999/23:59:59", "1-Jan-2000/10:00+2:00",
         "2024-05-06", "1-Jan-1970", "15-Mar-2100/0:00"]
CHARS = ['#"a"', '#"Z"', '#"0"', '#" "', '#"^/"', '#"^-"', '#"^(00)"', '#"é"', '#"^(1F600)"',
         '#"^""', '#"x"', '#"b"']
LOGIC = ["none", "true", "false"]
DATATYPES = ["integer!", "string!", "block!", "word!", "char!", "series!", "number!",
             "any-type!", "object!", "map!", "binary!", "float!", "pair!", "any-string!"]
STRING_PIECES = ["a", "b", "ab", "x", " ", "0", "9", "é", "日本", "😀", "^/", "^-", '^"', "^^",
                 "{", "}", "[", "]", ",", ":", "x y", "^(00)", "abc", "1 2"]
ISSUES = ["#abc", "#1", "#a-b", "#FF"]
FILES = ["%f.txt", "%a/b/", "%ñ.zel", '%"a b.txt"', "%x"]
# No http or https: programs reach no network.
URLS = ["ftp://a.b/c", "mailto:x@y.z", "zz://q/r?s=1"]
TAGS = ["<a>", '<b c="d">', "</x>", "<br/>"]
EMAILS = ["a@b.c", "user@example.com"]
REFS = ["@abc", "@x", "@a-b"]
BINARIES = ["#{}", "#{00}", "#{DEADBEEF}", "#{FF00FF}", "#{0102030405}", "2#{01010101}",
            "64#{AQID}", "#{616263}"]
# Words as data: the names a program may `set` through them are all reset before each program
# (never `none` or `true`, which the harness itself needs).
WORDS = ["a", "b", "x", "y", "z", "v1", "v2", "f1", "o1"]
REFINEMENTS = ["/part", "/only", "/deep", "/x", "/a"]
# Refinements whose results no seed repeats: a program using them could not be compared with its
# run under collection stress.
UNREPEATABLE = {("random", "secure")}
PATHS = ["v1/1", "v2/2", "o1/a", "m1/a", "b1/x", "v1/x/y", "a/b"]
TYPESETS = ["make typeset! [integer! string!]", "any-string!", "make typeset! [block! none!]"]

MAP_KEYS = ["a", "b", "c", '"k"', "1", "#x"]
PARSE_TARGETS = ['"a"', '"b"', "end", "integer!", '#"x"', '["a" | "b"]', "word!"]
SERIES_SEEDS = ['copy "hello world"', "copy [1 2 3 a b]", "make map! [a 1]", "copy #{0102}"]

class Generator:
    """Makes programs from one random source. `specs` maps a function name to its parameters:
    (args, refinements) where args is a list of (name, types, quoted) and refinements a list of
    (name, args)."""

    def __init__(self, rng, specs, size=1.0):
        self.rng = rng
        self.specs = specs
        self.size = size
        self.callable = sorted(n for fam in FAMILIES.values() for n in fam if n in specs)

    # small helpers

    def pick(self, items):
        return self.rng.choice(items)

    def chance(self, p):
        return self.rng.random() < p

    def count(self, low, high):
        return self.rng.randint(low, max(low, int(high * self.size)))

    def choose(self, table):
        total = sum(w for w, _ in table)
        n = self.rng.uniform(0, total)
        for w, make in table:
            n -= w
            if n <= 0:
                return make()
        return table[-1][1]()

    # values

    def string(self):
        text = "".join(self.pick(STRING_PIECES) for _ in range(self.rng.randint(0, 4)))
        if self.chance(0.15) and "{" not in text and "}" not in text:
            return "{" + text + "}"
        return '"' + text + '"'

    def word(self):
        return self.pick(WORDS)

    def block(self, depth, kind="["):
        n = self.rng.randint(0, 5)
        inner = " ".join(self.value(depth + 1) for _ in range(n))
        return ("[" + inner + "]") if kind == "[" else ("(" + inner + ")")

    def small_block(self):
        return "[" + " ".join(self.pick(INTEGERS[:8] + ["a", "b", '"s"', "[x]", "#c"])
                              for _ in range(self.rng.randint(0, 5))) + "]"

    def vector(self):
        return self.pick([
            "make vector! [1 2 3]", "make vector! [integer! 16 [1 -2 300]]",
            "make vector! [1.5 2.5]", "make vector! [float! 32 [0.1 2]]", "make vector! 3",
            "make vector! [#\"a\" #\"b\"]", "make vector! [percent! [50% 25%]]",
            "make vector! []", "make vector! [integer! 8 [1 2 3 4 5]]",
        ])

    def bitset(self):
        return self.pick([
            'charset "abc"', 'charset [#"a" - #"z"]', "make bitset! 16", "make bitset! #{FF00}",
            'complement charset "x"', 'charset [#"0" - #"9" #"_"]', "make bitset! [1 5 9]",
            'charset ""',
        ])

    def image(self):
        return self.pick(["make image! 2x2", "make image! [1x1 #{FF0000}]", "make image! 0x0",
                          "make image! [2x1 #{FFFFFF000000}]", "make image! 3x1"])

    def map_(self, depth):
        pairs = " ".join(f"{self.pick(MAP_KEYS)} {self.value(depth + 1)}"
                         for _ in range(self.rng.randint(0, 4)))
        return f"make map! [{pairs}]"

    def obj(self, depth):
        fields = " ".join(f"{self.pick(['a', 'b', 'c', 'x'])}: {self.value(depth + 1)}"
                          for _ in range(self.rng.randint(0, 3)))
        return f"{self.pick(['make object!', 'context', 'object'])} [{fields}]"

    def function(self, depth):
        d = depth + 1
        return self.pick([
            lambda: f"func [a] [{self.expr(d)}]",
            lambda: f"func [a b] [a]",
            lambda: f"does [{self.expr(d)}]",
            lambda: f"function [x] [y: x {self.expr(d)}]",
            lambda: f"has [t] [t: {self.value(d)}]",
            lambda: ":append", lambda: ":add", lambda: ":mold", lambda: ":+",
        ])()

    def error(self):
        return self.pick(['make error! "boom"', "try [1 / 0]", "try [first []]",
                          "make error! [type: 'user id: 'message arg1: \"m\"]",
                          "try [cause-error 'script 'invalid-arg [1]]"])

    def value(self, depth=0):
        """A value of any family, as an expression of at most one evaluation step."""
        table = [
            (6, lambda: self.pick(INTEGERS) if self.chance(0.5) else str(self.rng.randint(-5, 20))),
            (3, lambda: self.pick(FLOATS)),
            (1, lambda: self.pick(PERCENTS)),
            (1, lambda: self.pick(MONEY)),
            (1, lambda: self.pick(PAIRS)),
            (1, lambda: self.pick(POINTS)),
            (1, lambda: self.pick(TUPLES)),
            (1, lambda: self.pick(TIMES)),
            (1, lambda: self.pick(DATES)),
            (2, lambda: self.pick(CHARS)),
            (1, lambda: self.pick(LOGIC)),
            (1, lambda: self.pick(DATATYPES)),
            (6, self.string),
            (1, lambda: self.pick(ISSUES)),
            (1, lambda: self.pick(FILES)),
            (1, lambda: self.pick(URLS)),
            (1, lambda: self.pick(TAGS)),
            (1, lambda: self.pick(EMAILS)),
            (1, lambda: self.pick(REFS)),
            (2, lambda: self.pick(BINARIES)),
            (5, lambda: self.pick(VARS)),
            (1, lambda: "'" + self.word()),
            (1, lambda: "quote " + self.word() + ":"),
            (1, lambda: "quote :" + self.word()),
            (1, lambda: self.pick(REFINEMENTS)),
            (1, lambda: "'" + self.pick(PATHS)),
            (1, lambda: "quote " + self.pick(PATHS) + ":"),
            (1, lambda: self.pick(TYPESETS)),
            (1, self.bitset),
            (1, self.vector),
            (1, self.image),
            (1, self.error),
            (1, lambda: self.pick(["()", "#(unset)", "#(none)", "make event! [type: 'down]",
                                   ":print", "'a/b/c", "quote :a/b"])),
        ]
        if depth < 3:
            table += [
                (5, lambda: self.block(depth)),
                (2, lambda: "copy " + self.block(depth)),
                (1, lambda: "quote " + self.block(depth, "(")),
                (2, lambda: f"make hash! {self.block(depth)}"),
                (2, lambda: self.map_(depth)),
                (2, lambda: self.obj(depth)),
                (1, lambda: self.function(depth)),
                (2, lambda: "(" + self.expr(depth + 1) + ")"),
                (1, lambda: f"(recycle {self.value(depth + 1)})"),
            ]
        return self.choose(table)

    # calls from specs

    TYPE_MAKERS = {
        "integer!": lambda g, d: g.pick(INTEGERS[:11]) if g.chance(0.8) else g.pick(INTEGERS),
        "number!": lambda g, d: g.pick(INTEGERS[:8] + FLOATS[:6]),
        "float!": lambda g, d: g.pick(FLOATS),
        "string!": lambda g, d: g.string(),
        "any-string!": lambda g, d: g.pick([g.string(), g.pick(FILES), g.pick(TAGS),
                                             g.pick(URLS), g.pick(EMAILS), g.pick(REFS)]),
        "char!": lambda g, d: g.pick(CHARS),
        "block!": lambda g, d: g.block(d) if g.chance(0.6) else g.small_block(),
        "any-block!": lambda g, d: g.pick([g.block(d), g.small_block(),
                                            f"make hash! {g.small_block()}", "'a/b/c",
                                            "quote (1 2)"]),
        "series!": lambda g, d: g.pick([g.pick(VARS), g.string(), g.small_block(),
                                         g.pick(BINARIES), g.vector(), g.pick(FILES)]),
        "binary!": lambda g, d: g.pick(BINARIES),
        "word!": lambda g, d: "'" + g.word(),
        "any-word!": lambda g, d: "'" + g.word(),
        "logic!": lambda g, d: g.pick(LOGIC),
        "datatype!": lambda g, d: g.pick(DATATYPES),
        "typeset!": lambda g, d: g.pick(TYPESETS),
        "bitset!": lambda g, d: g.bitset(),
        "map!": lambda g, d: g.map_(d),
        "object!": lambda g, d: g.obj(d),
        "any-object!": lambda g, d: g.obj(d),
        "pair!": lambda g, d: g.pick(PAIRS),
        "date!": lambda g, d: g.pick(DATES),
        "time!": lambda g, d: g.pick(TIMES),
        "tuple!": lambda g, d: g.pick(TUPLES),
        "vector!": lambda g, d: g.vector(),
        "image!": lambda g, d: g.image(),
        "function!": lambda g, d: g.function(d),
        "any-function!": lambda g, d: g.function(d),
    }

    def argument(self, types, depth):
        if self.chance(0.25):
            return self.pick(VARS)
        usable = [t for t in types if t in self.TYPE_MAKERS]
        if usable and self.chance(0.8):
            return self.TYPE_MAKERS[self.pick(usable)](self, depth + 1)
        return self.value(depth + 1)

    def call(self, name, depth=0, first=None, alias=None):
        """A call of the function with some of its refinements and arguments of the types its
        spec takes; `first` stands for the first argument when given, and `alias` (a list of
        expressions) for most of the others, when given."""
        args, refinements = self.specs[name]
        refinements = [r for r in refinements if (name, r[0]) not in UNREPEATABLE]
        used = []
        if refinements and self.chance(0.5):
            for _ in range(self.rng.randint(1, 2)):
                r = self.pick(refinements)
                if r not in used:
                    used.append(r)
        parts = [name + "".join("/" + r[0] for r in used)]
        for i, (_, types, quoted) in enumerate(args):
            if i == 0 and first:
                parts.append(first)
            elif alias and not quoted and self.chance(0.7):
                parts.append(self.pick(alias))
            else:
                parts.append(self.word() if quoted else self.argument(types, depth))
        for r_name, r_args in used:
            for _, types, _ in r_args:
                arg = self.pick(alias) if alias and self.chance(0.5) else \
                    self.argument(types, depth)
                if r_name == "into" and arg == parts[1]:
                    # reduce/into a block at its head inserts before what it reads next: it
                    # grows until memory runs out
                    arg = "copy []"
                parts.append(arg)
        return " ".join(parts)

    # expressions and statements

    def expr(self, depth=0):
        """An expression: a call, an assignment or a value."""
        if depth > 3:
            return self.value(3)
        r = self.rng.random()
        if r < 0.45 and self.callable:
            return self.call(self.pick(self.callable), depth + 1)
        if r < 0.6:
            return f"{self.pick(VARS)}: {self.expr(depth + 1)}"
        if r < 0.7:
            return f"{self.pick(VARS)} {self.pick(['+', '-', '*', '/', '=', '<', '<>', 'and', '//'])} {self.value(depth + 1)}"
        return self.value(depth + 1)

    # statement families: each answers one statement (a line of code)

    def st_call(self):
        name = self.pick(self.callable)
        return f"{self.pick(VARS)}: {self.call(name)}"

    def st_series_on_var(self):
        """A series action whose first argument is a program variable: changes accumulate."""
        names = [n for n in SERIES_ACTIONS + SERIES_FUNCTIONS
                 if n in self.specs and self.specs[n][0] and not self.specs[n][0][0][2]]
        call = self.call(self.pick(names), 1, first=self.pick(VARS))
        return f"{self.pick(VARS)}: {call}" if self.chance(0.5) else call

    def st_loop(self):
        """A loop over a series that the body may change; a counter bounds it."""
        v = self.pick(VARS)
        limit = self.pick(["5", "20", "50"])
        guard = f"k1: k1 + 1 if k1 > {limit} [break]"
        edit = self.pick([
            f"append {v} x", f"insert {v} x", f"remove {v}", f"clear {v}",
            f"change {v} {self.value(2)}", f"{v}: next {v}", f"{v}: back {v}",
            f"append/only {v} copy/part {v} 2", f"insert/dup {v} x 3", f"reverse {v}", f"sort {v}",
            f"take/last {v}", f"remove/part {v} 2", "(recycle none)", self.expr(2),
        ])
        extra = self.pick(["", "continue", f"if x = {self.value(2)} [break]", self.expr(2),
                           f"x: {self.value(2)}"])
        # the guard comes first: a `continue` before it would make the loop endless
        body = " ".join([guard] + self.rng.sample([edit, extra], 2))
        form = self.pick([
            f"foreach x {v} [{body}]",
            f"foreach [x y] {v} [{body}]",
            f"forall {v} [x: first {v} {body}]",
            f"remove-each x {v} [{body} {self.pick(['true', 'false', 'odd? k1', 'x'])}]",
            f"repeat i 5 [x: i {body}]",
            f"loop 5 [x: 1 {body}]",
            f"while [k1 < {limit}] [x: k1 {body}]",
            f"until [x: k1 {body} k1 >= {limit}]",
            f"collect [foreach x {v} [keep x {body}]]",
        ])
        return f"k1: 0 {form}"

    def st_map_loop(self):
        m = self.pick(["m1", self.pick(VARS)])
        body = self.pick([
            "put m1 to word! append form k '! v", "remove/key m1 k", "clear m1",
            "m1/(k): v", "extend m1 reduce [k v]", "(recycle none)",
        ])
        return (f"m1: {self.map_(1)} k1: 0 foreach [k v] {m} [k1: k1 + 1 if k1 > 20 [break] "
                f"{body}] m1")

    def st_object(self):
        o = self.pick(["o1", "o2"])
        handler = self.pick([
            "", "on-change*: func [word old new] [append v1 word]",
            "on-change*: func [word old new] [recycle none]",
            "on-change*: func [word old new] [if word = 'a [set word old]]",
            "on-change*: func [word old new] [x: 1 / 0]",
        ])
        make = (f"o1: make object! [a: {self.value(2)} b: {self.value(2)} {handler} "
                f"f: func [n] [a: n self]]")
        use = self.pick([
            f"o2: make o1 [c: {self.value(2)} f: func [n] [b: n]]",
            f"o1/a: {self.value(2)}", f"o1/f {self.value(2)}", f"{o}/b: o1",
            f"set o1 {self.value(2)}", f"set o1 {self.small_block()}", f"words-of {o}",
            f"values-of {o}", f"body-of {o}", f"copy/deep {o}", f"do bind [a: b] {o}",
            f"in {o} 'a", f"select {o} 'b", f"put {o} 'a {self.value(2)}", f"find {o} 'a",
            f"extend {o} 'q {self.value(2)}", f"o1 = o2", f"to-json {o}",
            f"make {o} {self.obj(2)}", f"mold/all {o}", f"reflect {o} 'words",
            f"{o}/a: {o}", f"append {o} [d: 1]", f"construct [a: 1 + 2 b: none]",
            f"o2: copy o1 o2/f {self.value(2)}", f"bind {self.small_block()} {o}",
        ])
        return f"{make} {use}" if self.chance(0.6) else use

    def st_react(self):
        """Reactors and the reactions between them, also reactions that feed each other, fail
        or collect."""
        x = self.value(2)
        return self.pick([
            f"o1: reactor [x: 1 y: 2] o2: reactor [s: 0] react [o2/s: o1/x + o1/y] o1/x: {x} o2/s",
            f"o1: reactor [x: 1] react [o1/x: o1/x + 1] o1/x: {x} o1/x",
            f"o1: make reactor! [p: 10 q: 2 relate t: [p * q]] o1/q: {x} o1/t",
            "o1: reactor [x: 1] o2: reactor [y: 1] react [o2/y: o1/x + 1] "
            f"react [o1/x: o2/y + 1] o1/x: {x} reduce [o1/x o2/y]",
            f"o1: reactor [x: 1] react [recycle o1/x: 1 / o1/x] o1/x: {x}",
            f"o1: deep-reactor [x: [1 2] n: 0] react [o1/n: length? o1/x] append o1/x {x} o1/n",
            f"o1: deep-reactor [x: copy \"ab\" n: 0] react [o1/n: index? tail o1/x] "
            f"insert o1/x {x} clear o1/x o1/n",
            f"o1: reactor [x: 1] react/later [v1: o1/x] no-react [o1/x: 2] o1/x: {x} v1",
            f"o1: reactor [x: 1] react [o1/x: none clear-reactions] o1/x: {x}",
            f"o1: reactor [x: 1] b1: [o2/y: o1/x] o2: reactor [y: 0] react b1 clear b1 o1/x: {x} o2/y",
        ])

    def st_map(self):
        use = self.pick([
            f"m1: {self.map_(1)}", f"m1/a: {self.value(2)}", f"put m1 {self.value(2)} {self.value(2)}",
            f"remove/key m1 {self.pick(['a', quote_word(self.word()), self.value(2)])}",
            f"select m1 {self.value(2)}", "keys-of m1", "values-of m1", "body-of m1",
            f"extend m1 {self.small_block()}", "copy m1", "length? m1", "clear m1",
            "to-block m1", f"find m1 {self.value(2)}", "m1/a: m1 mold m1", "to-json m1",
            f"m1/({self.value(2)}): {self.value(2)}", f"make map! reduce [{self.value(2)} m1]",
            "equal? m1 copy m1", f"append m1 {self.small_block()}",
        ])
        return f"m1: {self.map_(1)} {use}" if self.chance(0.5) else use

    def st_exit(self):
        """Errors and non-local exits through the evaluating natives."""
        exit_ = self.pick(["break", "continue", "break/return 5", "throw 7", "throw/name 8 'n",
                           "return 9", "exit", "1 / 0", "make error! \"e\"", "first []",
                           "cause-error 'script 'invalid-arg [x]", "do make error! \"raised\""])
        through = self.pick([
            "{}", "reduce [{}]", "compose [({})]", "do [{}]", "if true [{}]",
            "parse [a] [word! ({})]", "sort/compare [3 1 2] func [p q] [{}]",
            "foreach x [1 2] [{}]", "catch [{}]", "try [{}]", "attempt [{}]",
            "apply :add [1 {}]", "make object! [q: 1 {}]", "switch 1 [1 [{}]]",
            "case [true [{}]]", "all [true {}]", "any [false {}]", "remove-each x [1 2] [{}]",
            "collect [keep 1 {}]", "do \"{}\"", "also 1 [{}]", "k1: 0 while [k1 < 3] [k1: k1 + 1 {}]",
            "forall v1 [{}]",
            "k1: 0 until [k1: k1 + 1 if k1 > 3 [break] {} k1 > 2]", "unless false [{}]", "loop 2 [{}]", "repeat i 2 [{}]",
            "either false [1] [{}]", "(recycle {})", "f2: does [{}] f2",
        ])
        inner = through.replace("{}", exit_)
        catcher = self.pick([
            "{}", "loop 3 [{}]", "f1: func [] [{} 0] f1", "catch [{}]", "catch/name [{}] 'n",
            "try/all [{}]", "try [{}]", "f1: func [] [loop 2 [{}] 1] f1",
            "catch [f1: does [{}] f1 loop 1 [f1]]", "e1: try [{}] e1/id",
            "attempt [{}]", "f1: function [] [n: 0 while [n < 3] [n: n + 1 {}] 2] f1",
        ])
        return catcher.replace("{}", inner)

    def st_closure(self):
        """Functions made by functions, used after their maker returned."""
        return self.pick([
            f"f1: func [n] [func [x] [x + n]] f2: f1 {self.value(2)} f2 {self.value(2)}",
            f"f1: func [n] [does [n]] f2: f1 {self.value(2)} f2",
            f"f1: func [n /local g] [g: func [] [n: n + 1] g g] f1 {self.value(2)}",
            f"f1: func [b] [collect [foreach x b [keep func [] compose [(x) + 1]]]] "
            f"b1: f1 [1 2 3] f2: first b1 f2",
            "f1: func [x] [o1: context [get-x: does [x]] o1] f1 5 o1/get-x",
            f"f1: function [x] [y: x * 2 does [y]] f2: f1 {self.value(2)} f2",
            "f1: func [a] [func [b] [func [c] [reduce [a b c]]]] f2: ((f1 1) 2) f2 3",
            f"f1: func [n] [either n > 0 [f1 n - 1] [:f1]] f2: f1 3 f2 {self.value(2)}",
            "f1: func [x] [bind [x] 'x] b1: f1 5 do b1",
            "f1: func [x] [b1: [x] x] f1 3 do b1",
            "c1: context [n: 0 f: func [] [n: n + 1]] f2: :c1/f f2 f2",
            f"f1: func [a [any-type!]] [:a] f1 {self.value(2)}",
            "f1: func [x] [f2: func [y] [x + y] 0] f1 10 f2 1",
            f"f1: has [t] [t: copy [] append t {self.value(2)} t] f1 f1",
        ])

    def st_recursion(self):
        """Deep recursion and deeply nested or cyclic data. Under collection stress (a small
        `size`) the depths are small and the runs to the machine stack's end are left out: each
        level collects there."""
        n = self.pick([d for d in ["10", "100", "1000", "5000", "20000"]
                       if int(d) <= max(100, 20000 * self.size)])
        nested = ["mold/part b1 100", "length? mold b1", "b1 = copy/deep b1", "to-json b1",
                  "form b1", "copy/deep b1", "sort b1", "load mold b1", "to-string b1",
                  "equal? b1 b1", "compose/deep/only b1"]
        cyclic = ["mold b1", "form b1", "b1 = b1", "copy/deep b1", "to-json b1", "sort b1",
                  "b1 = copy b1", "find b1 b1", "reduce b1", "unique b1", "length? b1",
                  "load mold b1", "b1 = copy/deep b1", "to-string b1", "checksum mold b1 'md5"]
        if self.size >= 1:
            cyclic.append("compose/deep b1")
        forms = [
            f"f1: func [n] [either n > 0 [1 + f1 n - 1] [0]] f1 {n}",
            f"f1: func [n] [either n > 0 [reduce [f1 n - 1]] [[]]] b1: f1 {n} length? mold b1",
            f"b1: copy [] loop {n} [b1: append/only copy [] b1] {self.pick(nested)}",
            f"b1: copy [] b2: b1 loop {n} [append/only b2 b2: copy [1]] "
            f"{self.pick(['length? mold b1', 'copy/deep b1', 'b1 = copy/deep b1', 'form b1'])}",
            f"b1: copy [1] append/only b1 b1 {self.pick(cyclic)}",
            "o1: context [a: none] o1/a: o1 "
            f"{self.pick(['mold o1', 'form o1', 'o1 = o1', 'copy/deep o1', 'to-json o1', 'make o1 []', 'values-of o1'])}",
            f"r1: [\"a\" r1 | skip] parse \"{'a' * 50}\" r1",
            f"r1: [into r1 | skip] b1: copy [] loop {n} [b1: reduce [b1]] parse b1 r1",
            f"s1: copy \"\" loop {n} [s1: rejoin [\"[\" s1 \"]\"]] e1: try [load s1] type? e1",
            f"f1: func [n] [if n > 0 [do [f1 n - 1]]] f1 {n}",
            f"f1: func [n] [if n > 0 [parse [a] [word! (f1 n - 1)]]] f1 {n}",
            f"f1: func [n] [if n > 0 [sort/compare [2 1] func [a b] [f1 n - 1 a < b]]] "
            f"f1 {self.pick(['10', '100', '500'])}",
        ]
        if self.size >= 1:
            forms.append("f1: func [n] [f1 n + 1] e1: try [f1 0] e1/id")
        return self.pick(forms)

    def st_self_edit(self):
        """Code that changes the block it is running."""
        return self.pick([
            "b1: [k1: k1 + 1 if k1 < 5 [append b1 [k1: k1 + 1]]] k1: 0 do b1",
            "b1: [k1: k1 + 1 clear b1 k1] k1: 0 do b1",
            # the count is in the condition: an insert before the evaluator's position runs
            # the condition again
            f"b1: [if 20 > k1: k1 + 1 [insert b1 {self.value(2)}]] k1: 0 loop 5 b1",
            "b1: [k1: k1 + 1 remove/part b1 4 k1] k1: 0 do b1",
            "b1: [k1: k1 + 1 change b1 [k1: k1 * 2] k1] k1: 0 loop 3 b1 k1",
            "b1: [x: 1 reverse b1 x] do b1",
            "f1: func [] [k1: k1 + 1 if k1 < 5 [append body-of :f1 [k1]] k1] k1: 0 f1 f1",
            "b1: [k1: k1 + 1 if k1 < 9 [append b1 copy b1]] k1: 0 do b1",
            "k1: 0 b1: [k1: k1 + 1 if k1 > 30 [break] append b1 [1]] loop 10 b1 length? b1",
            "k1: 0 b1: [k1: k1 + 1 if k1 > 30 [break] clear skip b1 2 append b1 [k1]] loop 40 b1",
            "k1: 0 b1: [k1: k1 + 1 if k1 > 30 [break] sort b1] repeat i 40 b1",
            "b1: copy [1 2 3] foreach x b1 [k1: 0 remove b1 append b1 x]",
            "b1: quote (k1: k1 + 1 clear b1 k1) k1: 0 do b1",
            "b1: [1 + 2 * (clear b1 3)] do b1",
            "b1: [a: 1 b: a + (poke b1 4 [10]) c: 3] do b1 b1",
            "b1: copy [1 2 3] b2: [append b1 (take b2) 5] do b2",
            "s1: \"k1: k1 + 1\" k1: 0 loop 3 [do s1 append s1 \" k1: k1 * 2\"] k1",
            "r1: [\"a\" (append r1 [\"b\"]) | \"b\"] parse \"ab\" [some r1]",
            "r1: [skip (clear r1)] parse \"aaa\" [any r1]",
            "r1: [skip (remove back tail r1) skip] parse [1 2 3 4] r1",
            "b1: copy [v1: 1 v2: 2] f1: func [] b1 append b1 [v3: 3] f1",
            "f1: func [x] [append second :f1 x] f1 1 f1 2 mold :f1",
            "b1: [k1: k1 + 1 if k1 < 4 [do b1] k1] k1: 0 do b1",
            "b1: [k1: k1 + 1 if k1 < 4 [reduce b1] k1] k1: 0 reduce b1",
            "b1: [(k1: k1 + 1) (if k1 < 3 [compose b1]) (clear b1)] k1: 0 compose b1",
        ])

    def st_callback(self):
        """Code called back from inside a native (trace callbacks of the lexer, the evaluator and
        parse; the bodies of case, switch, any, all, apply, while and make) that changes what
        the native is reading."""
        # what the native reads next can grow with each call back, or an insert before its
        # position brings the same code round again: a count bounds both
        act = self.pick(["clear s1", "if 5 > k1: k1 + 1 [append s1 \"x]\"]",
                         "if 5 > k1: k1 + 1 [insert s1 \"[\"]", "remove s1", "clear b1",
                         "if 5 > k1: k1 + 1 [append b1 [1 +]]",
                         "if 5 > k1: k1 + 1 [insert b1 [x:]]", "(recycle none)",
                         "s1: copy \"\"", "b1: none", "v1: i", "1 / 0", "throw 1", "break"])
        ans = self.pick(["true", "false", "none", "1"])
        return "k1: 0 " + self.pick([
            f"s1: copy \"1 [2 3] x: <t> 4\" b1: copy [] "
            f"transcode/trace s1 func [e i t l tok] [append b1 e {act} {ans}]",
            f"b1: copy [v1: 1 + 2 reduce [v1 3]] s1: copy \"\" "
            f"do/trace b1 func [event code offset value ref frame] [{act} {ans}]",
            f"s1: copy \"aabbc\" b1: copy [some \"a\" [\"b\" | \"c\"] to end] "
            f"parse/trace s1 b1 func [e m r i s] [{act} {ans}]",
            f"s1: copy \"ab\" b1: copy [\"a\" [\"b\"]] "
            f"parse/trace s1 b1 func [e m r i s] [{self.pick(['clear s', 'clear r', 'clear i', 'append r [skip]', 'remove i'])} {ans}]",
            f"b1: copy [true [{act} 1] false [2]] case/all b1",
            f"b1: copy [1 [{act} 'x] 2 [y]] switch/all 1 b1",
            f"b1: copy [(v1: 1) ({act}) 2 3] {self.pick(['any', 'all', 'reduce', 'do'])} b1",
            f"b1: copy [1 ({act} 2)] apply :add b1",
            f"b1: copy [a: 1 b: ({act} 2) c: 3] {self.pick(['make object!', 'context', 'construct', 'make map!'])} b1",
            f"k1: 0 b1: copy [k1: k1 + 1 {act} k1 < 3] while b1 [k1: k1 + 1]",
            f"s1: copy \"abc\" b1: copy [1 2] "
            f"collect [foreach x s1 [keep x if 20 < k1: k1 + 1 [break] {act}]]",
        ])

    def st_gc(self):
        """A collection forced inside an expression, in every place that holds values. What
        `recycle` answers (the memory in use, which collection stress changes) is never shown:
        a value follows each recycle."""
        x = self.value(2)
        return self.pick([
            f"append {self.pick(VARS)} (recycle {x})",
            f"reduce [{x} (recycle none) {self.value(2)} (recycle {self.value(2)})]",
            f"compose [a ({x}) (recycle none) [({self.value(2)})]]",
            f"compose/deep [a [({x}) (recycle 1)] b]",
            f"sort/compare copy [3 1 2 5 4] func [a b] [recycle a < b]",
            f"parse copy \"abcabc\" [any [\"a\" (recycle) | skip (v1: {x})]]",
            f"collect [keep {x} recycle keep {self.value(2)}]",
            f"foreach x copy [1 2 3] [recycle append v2 x]",
            f"mold reduce [{x} (recycle none) {self.value(2)}]",
            f"rejoin [{x} (recycle {self.value(2)})]",
            f"make object! [a: {x} b: (recycle {self.value(2)}) c: a]",
            f"make map! reduce [1 {x} 2 (recycle 3)]",
            f"to-json reduce [{x} (recycle 1)]",
            f"insert/dup copy [] (recycle {x}) 3",
            f"apply :append [copy [] (recycle {x})]",
            f"also {x} recycle",
            f"f1: func [a b] [recycle reduce [a b]] f1 {x} {self.value(2)}",
            f"remove-each x copy [1 2 3 4] [recycle even? x]",
            f"replace/all copy \"aXbXc\" \"X\" (recycle \"YY\")",
            f"split (recycle copy \"a,b,c\") \",\"",
            f"form reduce [(recycle mold {x}) {self.value(2)}]",
            f"load (recycle mold/all {x})",
            f"transcode (recycle \"1 [2] 3\")",
            f"copy/deep reduce [{x} (recycle copy [1 [2]])]",
        ])

    def parse_input(self):
        return self.pick([
            self.pick(VARS), self.string(), '"aabbab"', '"abc abc"', '"hello world"',
            "copy [a 1 b 2 c]", "copy [1 2 [3 4] \"x\" y]", "copy #{010203FF}",
            "copy \"xaxbxc\"", "copy [a [b [c]]]",
        ])

    def parse_atom(self, depth, top=False):
        """One rule: matching, changing the input or the rules, running code, or a keyword over
        sub-rules."""
        table = [
            (6, lambda: self.pick(['"a"', '"b"', '"x"', '#"a"', "skip", "end", "'a", "'v1",
                                   "integer!", "word!", "string!", "block!", "any-type!",
                                   "1", "2", "none", "\"ab\"", "[\"a\" | \"b\"]", "number!"])),
            (2, lambda: f"{self.pick(['to', 'thru'])} {self.pick(PARSE_TARGETS)}"),
            (1, lambda: 'charset "ab"'),
            (1, lambda: "pos: :pos"),
            (1, lambda: "pos:"),
            # a collection costs much under the sanitizer: a rule that calls itself a few
            # thousand times deep would spend minutes on them
            (1, lambda: "(if 40 > g1: g1 + 1 [recycle])"),
            (1, lambda: "(v1: -1)"),
            (1, lambda: "break"), (1, lambda: "reject"), (1, lambda: "fail"),
            (1, lambda: f"if ({self.pick(['true', 'false', 'pick v3 -6', 'odd? length? v1'])})"),
            (1, lambda: "quote 0x198"),
            (1, lambda: "rr"),
            (1, lambda: f"({self.expr(3)})"),
            (1, lambda: self.pick(["remove skip", "remove \"a\"", "change skip [c]",
                                   "remove pos"])),
            # growth is counted: a rule that calls itself, growing the input or the rules at each
            # level, goes some thousands of levels deep and reads it all at each, which is long
            # slow work under the sanitizer
            (1, lambda: "if (200 > i1: i1 + 1) " + self.pick(["insert \"z\"", "insert only [x]",
                                                              "change \"a\" \"bb\""])),
            (1, lambda: self.pick(["(clear head v4)", "(clear head v1)", "(v4: next v4)",
                                   "(remove rr)", "(change rr [\"x\" |])"])),
            (1, lambda: "(if 200 > i1: i1 + 1 [" + self.pick(
                ["append rr [skip]", "append v3 load mold/all first v3", "insert v1 1"]) + "])"),
        ]
        if depth < 3:
            d = depth + 1
            table += [
                (3, lambda: self.pick(["any", "some"]) + " " + self.parse_sub(d, top)),
                (2, lambda: self.pick(["opt", "not", "ahead"]) + " " + self.parse_sub(d, top)),
                # while goes on until a rule stops it: the counter does. Not in the top rules
                # block (nor inline after a keyword there), which parens change: a while there
                # could be left with another rule, a paren, and loop for ever
                (0 if top else 1,
                 lambda: f"while [(n1: n1 + 1) if (n1 < 6) {self.parse_sub(d)}]"),
                (1, lambda: f"{self.pick(['1', '2', '1 3', '0 2'])} {self.parse_sub(d, top)}"),
                (1, lambda: f"copy cx {self.parse_sub(d, top)}"),
                (1, lambda: f"set sx {self.parse_sub(d, top)}"),
                (1, lambda: f"into {self.parse_sub(d, top)}"),
                (1, lambda: f"collect [{self.parse_seq(d)}]"),
                (1, lambda: f"keep {self.parse_sub(d, top)}"),
                (1, lambda: f"case {self.pick(['true', 'false'])} {self.parse_sub(d, top)}"),
                (1, lambda: self.parse_sub(d, top)),
            ]
        return self.choose(table)

    def parse_sub(self, depth, top=False):
        """A rule after a keyword: one atom inline (in the same block, `top` or not) or a block."""
        if self.chance(0.4):
            return self.parse_atom(depth, top)
        return "[" + self.parse_seq(depth) + "]"

    def parse_seq(self, depth, top=False):
        alts = [" ".join(self.parse_atom(depth, top) for _ in range(self.rng.randint(1, 4)))
                for _ in range(self.rng.randint(1, 3))]
        return " | ".join(alts)

    def st_parse(self):
        rules = self.parse_seq(0, top=True)
        how = self.pick(["parse", "parse/case", "parse/part"])
        tail = " 3" if how == "parse/part" else ""
        return (f"n1: 0 g1: 0 i1: 0 rr: [{rules}] {self.pick(VARS)}: {how} {self.parse_input()} "
                f"rr{tail}")

    def st_stale(self):
        """A position kept while its series shrinks or grows under it, then used."""
        series = self.pick(['copy "abcdef"', "copy [1 2 3 4 5 6]", "copy #{010203040506}",
                            'copy "aé日😀bc"', "make hash! [a b c d e f]",
                            "make vector! [1 2 3 4 5 6]", "copy quote (1 2 3 4 5)",
                            "to-path [a b c d e]", 'copy @abcdef', "copy %abcdef"])
        change = self.pick([
            "clear s1", "clear at s1 3", "remove/part s1 4", "take/part s1 5", "take/last s1",
            "s1: head clear s1", 'insert s1 "😀"', "append s1 s1", "reverse s1", "sort s1",
            "remove-each x s1 [true]", "change/part s1 [] 5", 'insert s1 "é"',
            "trim/head/tail s1", "swap s1 tail s1", "move/part s1 tail s1 2",
        ])
        names = [n for n in SERIES_ACTIONS + SERIES_FUNCTIONS
                 if n in self.specs and self.specs[n][0] and not self.specs[n][0][0][2]]
        use = self.call(self.pick(names), 1, first="p1")
        return (f"s1: {series} p1: skip s1 {self.pick(['2', '4', '6', '10'])} {change} "
                f"reduce [{use} index? p1 length? p1 tail? p1]")

    def st_alias(self):
        """A series action given the series it changes, or a position in it, as another
        argument too; or a comparator that changes the series being sorted."""
        series = self.pick(['copy "abcdef"', "copy [1 2 3 4 5 6]", "copy #{010203040506}",
                            'copy "aé日😀bc"', "make hash! [a b c d e f]",
                            "make vector! [1 2 3 4 5 6]", "copy [a [b c] d]"])
        alias = ["s1", "next s1", "tail s1", "skip s1 2", "back tail s1", "copy s1",
                 "head s1"]
        if self.chance(0.15):
            change = self.pick(["append s1 a", "clear s1", "remove s1", "insert s1 b",
                                "reverse s1", "sort s1", "(recycle none)"])
            return (f"s1: {series} sort/compare s1 func [a b] [{change} "
                    f"{self.pick(['a < b', 'true', 'false', '0', '-1'])}]")
        names = [n for n in SERIES_ACTIONS + SERIES_FUNCTIONS
                 if n in self.specs and self.specs[n][0] and not self.specs[n][0][0][2]]
        first = self.pick(["s1", "s1", "next s1", "tail s1", "at s1 3"])
        return f"s1: {series} reduce [{self.call(self.pick(names), 1, first, alias)} s1]"

    def st_hash(self):
        """The same changes made to a hash! and to a block! must leave finds answering alike;
        a difference is shown as a broken invariant."""
        items = self.pick(["a 1 b 2 a 3", '"x" "X" x #x <x>', "1 1.0 $1 1x1 #\"1\"",
                           "a b c d e f g", "[1] [1] (1) a/b"])
        ops = [self.pick([
            "append {} 'a", "insert {} 'z", "remove {}", "change next {} 'b", "sort {}",
            "reverse {}", "take/last {}", "insert skip {} 2 [a q]", "clear skip {} 3",
            "poke {} 1 'b", "remove/part {} 2", "append {} [x X]", "sort/skip {} 2",
            "change/part {} [c c c] 2", "insert/dup {} 'a 3", "move {} tail {}",
            "swap {} back tail {}", "remove-each x {} [x = 'a]", "append/only {} [a]",
            "{}: next {}", "{}: head {}", "trim {}",
        ]) for _ in range(self.rng.randint(1, 5))]
        code = " ".join(f"[{op.replace('{}', 's')}]" for op in ops)
        # find/last from a later position: a block's search goes on below the position, the
        # index's does not; from the head both search the same cells
        how = self.pick(["find", "find/case", "find/last", "find/skip", "select", "find/reverse"])
        key = self.pick(["'a", "'b", "'x", '"x"', "1", "[1]", "'z", "'q", "'c"])
        call = {"find/skip": f"{how} {{}} {key} 2", "select": f"{how} {{}} {key}"}.get(
            how, f"{how} {{}} {key}")
        if how == "find/reverse":
            call = f"find/reverse tail {{}} {key}"
        if how == "find/last":
            call = f"find/last head {{}} {key}"
        probe = "index? " + call if how != "select" else call
        # one code for both, run by the harness (each change and the find as by attempt): a
        # reduced program still changes both alike
        return f"fz-hash-check [{items}] [{code}] [{probe.replace('{}', 's')}]"

    def st_convert(self):
        x = self.value(1)
        return self.pick([
            f"load mold/all {x}", f"load mold {x}", f"transcode mold {x}",
            f"to {self.pick(DATATYPES + ['tag!', 'file!', 'issue!', 'path!', 'paren!', 'map!', 'hash!', 'vector!', 'bitset!', 'typeset!', 'tuple!', 'pair!', 'date!', 'time!', 'money!', 'percent!', 'ref!', 'point2D!', 'image!', 'error!', 'object!', 'word!', 'set-word!', 'lit-path!'])} {x}",
            f"make {self.pick(DATATYPES + ['map!', 'object!', 'error!', 'vector!', 'image!', 'bitset!', 'path!', 'function!', 'date!', 'binary!'])} {x}",
            f"load-json to-json {x}", f"to-json {x}", f"load-csv to-csv {self.small_block()}",
            f"checksum {self.string()} '{self.pick(['md5', 'sha1', 'crc32', 'sha256', 'adler32'])}",
            f"decompress compress {self.pick(BINARIES + [self.string()])}",
            f"debase enbase {self.string()}", f"form {x}", f"mold/only {x}",
            f"mold/all/flat {x}", f"to-string {x}", f"to-block {x}", f"reflect {x} 'spec",
            f"equal? {x} load mold/all {x}", f"compare {x} {self.value(1)}",
            f"sort reduce [{x} {self.value(1)} {self.value(1)}]",
            f"unique reduce [{x} {x} {self.value(1)}]",
            f"{x} {self.pick(['+', '-', '*', '/', '//', '=', '<', '>', '<>', '==', 'and', 'or', 'xor', '**'])} {self.value(1)}",
            f"find reduce [{self.value(1)} {x}] {x}",
            f"select make hash! reduce [{x} 1] {x}",
            f"random/only reduce [{x} {self.value(1)}]",
            f"random {self.pick(INTEGERS[:8] + PAIRS + TUPLES + [self.string(), self.small_block()])}",
        ])

    def statement(self):
        table = [
            (5, self.st_series_on_var),
            (4, self.st_call),
            (3, self.st_loop),
            (4, self.st_parse),
            (2, self.st_object),
            (2, self.st_map),
            (1, self.st_map_loop),
            (3, self.st_exit),
            (2, self.st_closure),
            (2, self.st_recursion),
            (2, self.st_self_edit),
            (2, self.st_gc),
            (3, self.st_convert),
            (2, self.st_stale),
            (1, self.st_hash),
            (2, self.st_alias),
            (1, self.st_react),
            (2, self.st_callback),
        ]
        return self.choose(table)

    def program(self):
        """One program: its variables, then its statements, each molded after its run."""
        lines = [f"random/seed {self.rng.randint(1, 1 << 30)}"]
        for v in VARS:
            lines.append(f"try [{v}: {self.value(0)}]")
        lines.append(f"v{self.rng.randint(1, 6)}: {self.pick(SERIES_SEEDS)}")
        for i in range(self.count(4, 10)):
            lines.append(f"rp-show {i + 1} try [{self.statement()}]")
        return "\n".join(lines) + "\n"


def quote_word(w):
    return "'" + w


SPEC_SCRIPT = r'''Zel []
foreach w load system/script/args [
    if all [value? w any-function? get w] [
        print ["F" w]
        foreach x spec-of get w [
            case [
                refinement? x [if x = /local [break] print ["R" to word! x]]
                word? x [print ["P" x]]
                any [lit-word? x get-word? x] [print ["Q" to word! x]]
                block? x [print ["T" form x]]
                set-word? x [break]
            ]
        ]
    ]
]
'''


def read_specs(zel, names):
    """The parameters of the named functions in the running zel."""
    with tempfile.TemporaryDirectory(prefix="zel-fuzz-") as tmp:
        path = os.path.join(tmp, "specs.zel")
        with open(path, "w") as f:
            f.write(SPEC_SCRIPT.replace("load system/script/args", "[" + " ".join(names) + "]"))
        env = dict(os.environ)
        env.pop("ZEL_GC_STRESS", None)
        r = subprocess.run([os.path.abspath(zel), path], capture_output=True, timeout=600, env=env,
                           cwd=tmp)
    specs = {}
    current = None
    target = None
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "F":
            current = ([], [])
            specs[rest] = current
            target = current[0]
        elif kind == "R" and current is not None:
            current[1].append((rest, []))
            target = current[1][-1][1]
        elif kind in ("P", "Q") and target is not None:
            target.append((rest, [], kind == "Q"))
        elif kind == "T" and target:
            name, _, quoted = target[-1]
            target[-1] = (name, rest.split(), quoted)
    return specs


def all_names():
    return sorted({n for fam in FAMILIES.values() for n in fam})


# -- running ---------------------------------------------------------------------------------------

START, END = "\x01FZ-S", "\x01FZ-E"
MARK = re.compile(r"^\x01FZ-([SE]) (\d+)$", re.M)
FAULT = re.compile(r"\*\*\* Runtime Error|AddressSanitizer|runtime error:|LeakSanitizer|"
                   r"\*\*\* Error: code|\*\*\* Start-up failed|ERROR: libFuzzer")
# Internal errors that no program may meet, and the invariants that programs check: each shows
# a broken invariant of the runtime.
INTERNAL = re.compile(r"id: '(bad-series|wrong-mem|bad-path)[ \]]|^(FZ-INVARIANT) ", re.M)

RUNNER = r'''Zel []
fz-names: [{names}]
fz-print: :print fz-mold: :mold fz-try: :try fz-do: :do fz-load: :load fz-set: :set
fz-form: :form fz-get: :get fz-foreach: :foreach fz-clear-reactions: :clear-reactions
fz-func: :func
rp-show: fz-func [n [integer!] v [any-type!]] [
    fz-set/any 'fz-v fz-try [fz-print [n fz-mold/all/flat/part :v 400]]
    if error? :fz-v [fz-print [n "mold error" fz-mold/flat/part :fz-v 300]]
]
; The same changes made to a hash! and to a block! must leave finds answering alike: a difference
; is a broken invariant. A series answer is compared by its position and cells, not its type.
fz-answer: fz-func [r [any-type!]] [
    if error? :r [return 'error]
    either any-block? :r [fz-mold/all reduce [index? :r to block! head :r]] [fz-mold/all :r]
]
fz-hash-check: fz-func [items [block!] ops [block!] probe [block!] /local body one h b] [
    body: copy []
    fz-foreach op ops [if block? op [append body reduce ['fz-try copy/deep op]]]
    append body reduce ['fz-try copy/deep probe]
    one: fz-func [s] body
    h: fz-answer one make hash! copy/deep items
    b: fz-answer one copy/deep items
    if h <> b [
        fz-print ["FZ-INVARIANT hash! and block! differ:" fz-mold items fz-mold ops fz-mold probe
                  "hash!:" h "block!:" b]
    ]
]
; A `return` or `exit` that escapes a program's statements ends the program here.
fz-program: fz-func [file [file!]] [fz-do fz-load file]
fz-run: fz-func [n [integer!] file [file!]] [
    fz-print ["^/^(01)FZ-S" n]
    fz-set fz-names none
    fz-clear-reactions
    fz-set/any 'fz-v fz-try [fz-program file]
    if error? :fz-v [fz-print ["program error" fz-mold/flat/part :fz-v 400]]
    fz-foreach w fz-names [
        fz-set/any 'fz-v fz-try [fz-print [w fz-mold/all/flat/part fz-get/any w 300]]
        if error? :fz-v [fz-print [w "mold error" fz-mold/flat/part :fz-v 300]]
        fz-set/any 'fz-v fz-try [fz-print [w fz-form/part fz-get/any w 100]]
        if error? :fz-v [fz-print [w "form error" fz-mold/flat/part :fz-v 300]]
    ]
    fz-print ["^(01)FZ-E" n]
]
'''


class Run:
    """What one batch did: each program's output and time, which program was running when the
    process stopped or passed its budget, and how it stopped."""

    def __init__(self):
        self.outputs = {}       # program index -> its output (programs that ended)
        self.durations = {}     # program index -> seconds between its markers
        self.stopped_in = None  # the program running when the process stopped or hung
        self.hung = False
        self.hang_notes = ""    # what the process was doing when it passed its budget
        self.fault = None       # fault text, if any
        self.returncode = None


def write_batch(folder, programs, indexes):
    for i in indexes:
        with open(os.path.join(folder, f"p{i}.zel"), "w", encoding="utf-8") as f:
            f.write(programs[i])
    lines = [RUNNER.replace("{names}", " ".join(NAMES))]
    for i in indexes:
        lines.append(f"fz-run {i} %p{i}.zel")
    path = os.path.join(folder, "batch.zel")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return path


def resident_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def diagnose(p):
    """What a process that passed its budget is doing: whether its memory grows, where its
    interpreter thread is (when gdb is at hand), and whether it takes an interrupt (SIGINT is
    taken at the evaluator's safe points: a native loop that never reaches one ignores it)."""
    notes = []
    first = resident_kb(p.pid)
    time.sleep(1.0)
    second = resident_kb(p.pid)
    if first is not None and second is not None:
        grows = second - first > 1024
        notes.append(f"memory {'grows' if grows else 'stays'} ({first} kB, then {second} kB)")
    if shutil.which("gdb"):
        try:
            r = subprocess.run(["gdb", "-p", str(p.pid), "-batch", "-ex", "thread apply all bt 12"],
                               capture_output=True, timeout=60)
            frames = [ln for ln in r.stdout.decode("utf-8", "replace").splitlines()
                      if re.match(r"#\d+ ", ln) and "zel::" in ln]
            if frames:
                notes.append("where:\n    " + "\n    ".join(f[:220] for f in frames[:8]))
        except (subprocess.TimeoutExpired, OSError):
            pass
    try:
        p.send_signal(signal.SIGINT)
        p.wait(timeout=5)
        notes.append("it took the interrupt: the loop runs through the evaluator")
    except subprocess.TimeoutExpired:
        notes.append("it ignored the interrupt: a native loop that never reaches a safe point")
    return "\n".join(notes)


def run_batch(zel, programs, indexes, budget, env_extra=None, first_budget=None,
              diagnose_hangs=True):
    """Runs the programs (by index) in one zel process; each must end within `budget` seconds
    of its start (the first gets `first_budget` for start-up too)."""
    run = Run()
    with tempfile.TemporaryDirectory(prefix="zel-fuzz-") as tmp:
        path = write_batch(tmp, programs, indexes)
        env = dict(os.environ, HOME=tmp, XDG_CONFIG_HOME=os.path.join(tmp, ".config"),
                   ZEL_ARENA_LIMIT=os.environ.get("ZEL_FUZZ_ARENA", "400000000"))
        env.pop("ZEL_GC_STRESS", None)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        if env_extra:
            env.update(env_extra)
        p = subprocess.Popen([os.path.abspath(zel), path], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=tmp, env=env)
        out, err = bytearray(), bytearray()
        streams = {p.stdout.fileno(): out, p.stderr.fileno(): err}
        deadline = time.monotonic() + (first_budget or budget)
        began = time.monotonic()
        scanned = 0
        while streams:
            wait = deadline - time.monotonic()
            if wait <= 0:
                run.hung = True
                break
            ready, _, _ = select.select(list(streams), [], [], min(wait, 1.0))
            for fd in ready:
                chunk = os.read(fd, 65536)
                if chunk:
                    streams[fd].extend(chunk)
                else:
                    del streams[fd]
            # each marker restarts the clock
            end = out.rfind(b"\n", scanned)
            if end >= 0:
                for m in MARK.finditer(out[scanned:end + 1].decode("utf-8", "replace")):
                    now = time.monotonic()
                    if m.group(1) == "S":
                        began, deadline = now, now + budget
                    else:
                        run.durations[int(m.group(2))] = now - began
                scanned = end + 1
        if run.hung:
            if diagnose_hangs:
                run.hang_notes = diagnose(p)
            p.kill()
        try:
            more_out, more_err = p.communicate(timeout=30)
            out.extend(more_out)
            err.extend(more_err)
        except (subprocess.TimeoutExpired, ValueError):
            pass
        p.wait()
        run.returncode = p.returncode
    text = out.decode("utf-8", "replace")
    errtext = err.decode("utf-8", "replace")
    starts = {}
    for m in MARK.finditer(text):
        n = int(m.group(2))
        if m.group(1) == "S":
            starts[n] = m.end()
        elif n in starts:
            run.outputs[n] = text[starts[n]:m.start()]
    unfinished = [n for n in starts if n not in run.outputs]
    run.stopped_in = unfinished[-1] if unfinished else None
    whole = text + errtext
    m = FAULT.search(whole)
    if m:
        run.fault = whole[max(0, m.start() - 300):m.start() + 1500]
    elif run.returncode < 0 and not run.hung:
        run.fault = f"killed by signal {-run.returncode}"
    elif run.returncode != 0 and not run.hung:
        run.fault = f"exit code {run.returncode}: {whole[-600:]}"
    if run.fault is None and not run.hung:
        for n in indexes:
            m = INTERNAL.search(run.outputs.get(n, ""))
            if m:
                run.fault = f"internal error {m.group(1) or m.group(2)}: {run.outputs[n][-800:]}"
                run.stopped_in = n
                break
    if (run.fault or run.hung) and run.stopped_in is None and run.outputs:
        run.stopped_in = max(run.outputs)  # it failed on its way out, after the last program
    return run


# Parts of an output that may differ between two runs of the same program: none today; the
# place to mask one is here.
def comparable(output):
    return output


# The differential findings: a program's output must not change when the second run's
# environment is set. Each has that environment and the names of its two runs.
DIFFERENTIALS = {
    "stress-diff": ({"ZEL_GC_STRESS": "1"}, "without stress", "under stress"),
    "transport-diff": ({"ZEL_THROWN_ERRORS": "1"}, "errors pending", "errors thrown"),
}


class Finding:
    def __init__(self, kind, index, program, detail):
        self.kind = kind        # "fault", "hang", "slow" or one of DIFFERENTIALS
        self.index = index
        self.program = program
        self.detail = detail
        self.reduced = None

    def report(self):
        text = f"{self.kind.upper()} in program {self.index}:\n{self.detail.rstrip()}\n" \
               f"--- program:\n{self.program}"
        if self.reduced:
            text += f"--- reduced:\n{self.reduced}\n"
        return text


class Campaign:
    """Runs programs through zel in batches and keeps what the oracle finds.

    `zel` runs every program; with `stress_zel` the programs also run there under collection
    stress, and again there without it, and the two outputs of each program must agree."""

    def __init__(self, zel, budget, batch=50, stress_zel=None, stress_budget=None, log=print):
        self.zel = zel
        self.budget = budget
        self.batch = batch
        self.stress_zel = stress_zel
        self.stress_budget = stress_budget or budget * 10
        self.log = log
        self.findings = []
        self.programs_run = 0
        self.slowest = (0.0, None)
        self.lost = []

    def _note(self, run, programs):
        for n, d in run.durations.items():
            if d > self.slowest[0]:
                self.slowest = (d, programs[n])

    def step(self, programs, todo, zel, budget, env, startup):
        """Runs the next batch of `todo` in one process. Answers the run and the index of the
        program that stopped it (None when all ended); that program is judged."""
        chunk = todo[:self.batch]
        run = run_batch(zel, programs, chunk, budget, env, first_budget=budget + startup)
        self._note(run, programs)
        if not (run.fault or run.hung):
            # a program whose end the harness never saw, though the process went on
            self.lost += [n for n in chunk if n not in run.outputs]
            return run, chunk, None
        n = run.stopped_in if run.stopped_in in chunk else chunk[0]
        self.judge(programs, chunk, n, run, zel, budget, env, startup)
        return run, chunk, n

    def run(self, programs, indexes, zel=None, budget=None, env=None, startup=10):
        """Runs the programs; answers each one's output. The programs after one that stops its
        process go on in a new process."""
        zel = zel or self.zel
        budget = budget or self.budget
        outputs = {}
        todo = list(indexes)
        while todo:
            run, chunk, stop = self.step(programs, todo, zel, budget, env, startup)
            outputs.update(run.outputs)
            todo = todo[todo.index(stop) + 1:] if stop is not None else todo[len(chunk):]
        self.programs_run += len(indexes)
        return outputs

    def judge(self, programs, chunk, n, run, zel, budget, env, startup):
        """A program stopped its batch: run it alone to tell what it is."""
        long = budget * 5 if run.hung else budget
        alone = run_batch(zel, programs, [n], long, env, first_budget=long + startup)
        if run.hung:
            if alone.hung:
                detail = f"no end within {long:g} s (budget {budget:g} s)\n" + \
                         (alone.hang_notes or run.hang_notes)
                self.add(Finding("hang", n, programs[n], detail))
            elif alone.fault:
                self.add(Finding("fault", n, programs[n], alone.fault))
            else:
                took = alone.durations.get(n, 0)
                self.add(Finding("slow", n, programs[n],
                                 f"passed its budget of {budget:g} s in a batch; alone it took "
                                 f"{took:.1f} s\n{run.hang_notes}"))
            return
        if alone.fault:
            self.add(Finding("fault", n, programs[n], alone.fault))
            return
        before = chunk[:chunk.index(n)] if n in chunk else []
        self.add(Finding("fault", n, programs[n],
                         run.fault + "\n(alone it runs clean: it follows programs "
                         f"{before} in one process)"))

    def add(self, finding):
        self.findings.append(finding)
        self.log(finding.report())

    def compare(self, programs, indexes, startup=30, kind="stress-diff"):
        """Runs the programs with the environment of the differential `kind` (in the stress
        build under collection stress, else in `zel`) and without it, batch by batch in the same
        order, so that each program follows the same programs in both; answers the indexes whose
        outputs differ."""
        differ = []
        todo = list(indexes)
        env, plain_name, other_name = DIFFERENTIALS[kind]
        stress = kind == "stress-diff"
        zel = self.stress_zel if stress else self.zel
        while todo:
            stressed, chunk, stop = self.step(programs, todo, zel,
                                              self.stress_budget if stress else self.budget,
                                              env, startup)
            plain, _, plain_stop = self.step(programs, chunk, zel, self.budget, None, 10)
            stops = [chunk.index(s) for s in (stop, plain_stop) if s is not None]
            upto = min(stops) if stops else len(chunk)
            for n in chunk[:upto]:
                if n in stressed.outputs and n in plain.outputs and \
                        comparable(stressed.outputs[n]) != comparable(plain.outputs[n]):
                    differ.append(n)
                    self.add(Finding(kind, n, programs[n],
                                     first_difference(plain.outputs[n], stressed.outputs[n],
                                                      plain_name, other_name)))
            todo = todo[todo.index(chunk[upto]) + 1:] if upto < len(chunk) else todo[len(chunk):]
        self.programs_run += len(indexes)
        return differ


def first_difference(plain, stressed, plain_name="without stress", other_name="under stress"):
    a, b = plain.splitlines(), stressed.splitlines()
    width = max(len(plain_name), len(other_name)) + 1
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return (f"line {i + 1}:\n  {plain_name + ':':{width}} {x[:300]}\n"
                    f"  {other_name + ':':{width}} {y[:300]}")
    return f"lengths differ: {len(a)} lines {plain_name}, {len(b)} {other_name}"


# -- reducing a finding ---------------------------------------------------------------------------

TOKEN = re.compile(r'''\s*(#?"(?:\^.|[^"^])*"|#?\{|\}|[\[\]()]|[^\s\[\](){}"]+(?:"(?:\^.|[^"^])*")?)''')


def tokens_of(text):
    """Splits Zel source into tokens: strings (with their braces) and chars whole, brackets
    apart. Good enough for reducing generated programs, which hold no comments."""
    out = []
    i = 0
    while i < len(text):
        while i < len(text) and text[i].isspace():
            if text[i] == "\n":
                out.append("\n")
            i += 1
        if i >= len(text):
            break
        c = text[i]
        if c == "{" or (c == "#" and text[i + 1:i + 2] == "{" and not re.match(r"#\{[0-9A-Fa-f\s]*\}", text[i:])):
            j = i + (2 if c == "#" else 1)
            depth = 1
            while j < len(text) and depth:
                if text[j] == "^":
                    j += 2
                    continue
                depth += {"{": 1, "}": -1}.get(text[j], 0)
                j += 1
            out.append(text[i:j])
            i = j
            continue
        if c == '"' or (c == "#" and text[i + 1:i + 2] == '"'):
            j = i + (2 if c == "#" else 1)
            while j < len(text) and text[j] != '"':
                j += 2 if text[j] == "^" else 1
            out.append(text[i:j + 1])
            i = j + 1
            continue
        if c in "[]()":
            out.append(c)
            i += 1
            continue
        j = i
        while j < len(text) and not text[j].isspace() and text[j] not in "[]()":
            if text[j] == '"':  # a string inside a token: %"a b" or a tag
                k = j + 1
                while k < len(text) and text[k] != '"':
                    k += 1
                j = k + 1
                continue
            if text[j] == "{" and j > i and text[j - 1] == "#":  # #{...} binary
                k = text.find("}", j)
                j = (k + 1) if k >= 0 else len(text)
                continue
            j += 1
        out.append(text[i:j])
        i = j
    return out


def tree_of(tokens):
    """Nests the tokens: a list whose items are tokens or (open, items, close) groups."""
    stack = [[]]
    opens = []
    for t in tokens:
        if t in ("[", "("):
            opens.append(t)
            stack.append([])
        elif t in ("]", ")") and opens:
            items = stack.pop()
            stack[-1].append((opens.pop(), items, t))
        else:
            stack[-1].append(t)
    while opens:
        items = stack.pop()
        stack[-1].append((opens.pop(), items, ""))
    return stack[0]


def text_of(tree):
    parts = []
    for item in tree:
        if isinstance(item, tuple):
            parts.append(item[0] + text_of(item[1]) + item[2])
        else:
            parts.append(item)
    out = " ".join(parts)
    return re.sub(r" ?\n ?", "\n", out).replace("[ ", "[").replace("( ", "(")


def reduce_program(text, still_fails, log=None, minutes=None):
    """The smallest program found, by removing items and unwrapping groups, for which
    `still_fails(text)` holds (within `minutes`, when given: the smallest so far)."""
    tree = tree_of(tokens_of(text))
    if not still_fails(text_of(tree)):
        return text
    if minutes is not None:
        stop_at = time.monotonic() + minutes * 60
        test = still_fails

        def still_fails(t):
            return time.monotonic() < stop_at and test(t)

    def lists(node, path=()):
        """Every item list in the tree, deepest last, with its path."""
        yield path, node
        for i, item in enumerate(node):
            if isinstance(item, tuple):
                yield from lists(item[1], path + (i,))

    def get(path):
        node = tree
        for i in path:
            if i >= len(node) or not isinstance(node[i], tuple):
                return None
            node = node[i][1]
        return node

    changed = True
    while changed:
        changed = False
        for path, _ in list(lists(tree)):
            node = get(path)
            if node is None:
                continue
            chunk = max(1, len(node) // 2)
            while chunk >= 1:
                i = 0
                while i < len(node):
                    saved = node[i:i + chunk]
                    del node[i:i + chunk]
                    if saved and still_fails(text_of(tree)):
                        changed = True
                        if log:
                            log(text_of(tree))
                    else:
                        node[i:i] = saved
                        i += chunk
                chunk //= 2
            # a group replaced by its items
            i = 0
            while i < len(node):
                item = node[i]
                if isinstance(item, tuple):
                    node[i:i + 1] = item[1]
                    if still_fails(text_of(tree)):
                        changed = True
                        continue
                    del node[i:i + len(item[1])]
                    node.insert(i, item)
                i += 1
    return text_of(tree)


def still_shows(finding, zel, budget, env, pattern=None):
    """The test a reduced program must pass: it still shows the finding's kind (and the fault
    report still matches `pattern`, by default the finding's own first line of it)."""
    if finding.kind == "fault" and pattern is None:
        m = re.search(r"(runtime error: [^\n]*|ERROR: AddressSanitizer: [\w-]+|Runtime Error[^\n]*|"
                      r"internal error [\w-]+|\*\*\* Error: code \d+|killed by signal \d+)",
                      finding.detail)
        pattern = re.escape(m.group(1)) if m else None

    def test(text):
        if finding.kind in DIFFERENTIALS:
            slower = 10 if finding.kind == "stress-diff" else 1
            a = run_batch(zel, [text], [0], budget * slower, DIFFERENTIALS[finding.kind][0],
                          budget * slower + 30, diagnose_hangs=False)
            b = run_batch(zel, [text], [0], budget, None, budget + 10, diagnose_hangs=False)
            return 0 in a.outputs and 0 in b.outputs and \
                comparable(a.outputs[0]) != comparable(b.outputs[0])
        run = run_batch(zel, [text], [0], budget, env, budget + 10, diagnose_hangs=False)
        if finding.kind in ("hang", "slow"):
            return run.hung
        return run.fault is not None and (pattern is None or re.search(pattern, run.fault))
    return test


def signature(finding):
    """What tells one fault from another, for counting repeats instead of reducing each."""
    d = finding.detail
    m = re.search(r"runtime error: [^\n]*|ERROR: AddressSanitizer: [\w-]+|internal error [\w-]+|"
                  r"Runtime Error[^\n]*|\*\*\* Error: code \d+|killed by signal \d+", d)
    what = re.sub(r"0x[0-9a-f]+|[0-9A-F]{8,}h", "ADDR", m.group(0)) if m else d.split("\n")[0][:80]
    if finding.kind == "fault" and not (m and m.group(0).startswith("runtime error")):
        # the first frame of the runtime's own code that the sanitizer names
        frame = re.search(r"#\d+ 0x[0-9a-f]+ in (zel::[\w:]+)", d)
        if frame:
            what += " in " + frame.group(1)
    if finding.kind in ("hang", "slow"):
        frames = re.findall(r"in (zel::[\w:<>]+)", d)
        frames = [f for f in frames if not re.match(r"zel::(gc|arena|memory)\b", f)]
        what = frames[0] if frames else "no backtrace"
    if finding.kind in DIFFERENTIALS:
        what = "outputs differ"
    return f"{finding.kind}: {what}"


def main(argv=None):
    import argparse
    import concurrent.futures
    import random
    import threading

    if argv is None:
        import sys
        argv = sys.argv[1:]
    if argv and argv[0] == "reduce":
        return reduce_main(argv[1:])
    ap = argparse.ArgumentParser(description="The long run of the random-program fuzzer "
                                 "(`reduce` reduces one finding's program).")
    ap.add_argument("--zel", required=True, help="the zel to fuzz (the sanitizer build)")
    ap.add_argument("--stress-zel", help="the zel that also runs programs under collection "
                    "stress and compares (the plain build; none to skip)")
    ap.add_argument("--minutes", type=float, default=60)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--budget", type=float, default=20, help="seconds a program may take")
    ap.add_argument("--round", type=int, default=200, help="programs in a round")
    ap.add_argument("--out", default="fuzz-programs", help="where findings are written")
    ap.add_argument("--no-reduce", action="store_true")
    ap.add_argument("--reduce-minutes", type=float, default=15,
                    help="time given to reducing each new finding")
    a = ap.parse_args(argv)

    seed = a.seed if a.seed is not None else random.randrange(1 << 31)
    os.makedirs(a.out, exist_ok=True)
    lock = threading.Lock()
    log_file = open(os.path.join(a.out, "log.txt"), "a", encoding="utf-8")

    def log(text):
        with lock:
            print(text, flush=True)
            log_file.write(text + "\n")
            log_file.flush()

    specs = read_specs(a.zel, all_names())
    missing = [n for n in all_names() if n not in specs]
    if missing:
        log(f"words missing from zel, left out: {missing}")
    log(f"seed {seed}, {a.minutes:g} minutes, {a.jobs} jobs, zel {a.zel}, "
        f"stress {a.stress_zel or 'none'}")
    stop_at = time.monotonic() + a.minutes * 60
    seen = {}
    totals = {"programs": 0, "stress programs": 0, "rounds": 0, "lost": 0}

    def one_round(r):
        rng = random.Random(seed * 1000003 + r)
        stress = a.stress_zel and r % 4 == 3
        if stress:
            gen = Generator(rng, specs, size=0.05)
            programs = [gen.program() for _ in range(a.round // 8)]
            c = Campaign(a.zel, a.budget, 25, a.stress_zel, a.budget * 6, log=lambda t: None)
            c.compare(programs, list(range(len(programs))))
        else:
            gen = Generator(rng, specs)
            programs = [gen.program() for _ in range(a.round)]
            c = Campaign(a.zel, a.budget, 50, log=lambda t: None)
            c.run(programs, list(range(len(programs))))
        if c.lost:
            log(f"round {r}: the harness never saw programs {c.lost} end")
            with lock:
                totals["lost"] += len(c.lost)
        for f in c.findings:
            sig = signature(f)
            with lock:
                seen[sig] = seen.get(sig, 0) + 1
                first = seen[sig] == 1
            name = f"{f.kind}-{seed}-{r}-{f.index}"
            with open(os.path.join(a.out, name + ".zel"), "w", encoding="utf-8") as out:
                out.write(f.program)
            log(f"round {r}: {sig} ({name}.zel){'' if first else ' - seen before'}")
            # slow work is the generator's to keep smaller, not a fault: it is only logged
            if first and not a.no_reduce and f.kind != "slow":
                # a finding of a stress round is reduced where it was found
                zel = a.stress_zel if stress else a.zel
                env = {"ZEL_GC_STRESS": "1"} if stress and f.kind not in DIFFERENTIALS else None
                budget = a.budget
                if f.kind == "hang" and a.stress_zel and still_shows(f, a.stress_zel, 5, env)(
                        f.program):
                    zel, budget = a.stress_zel, 5  # the plain build shows it sooner
                f.reduced = reduce_program(f.program, still_shows(f, zel, budget, env),
                                           minutes=a.reduce_minutes)
                with open(os.path.join(a.out, name + ".reduced.zel"), "w") as out:
                    out.write(f.reduced + "\n")
            with open(os.path.join(a.out, name + ".txt"), "w", encoding="utf-8") as out:
                out.write(f"seed {seed} round {r}\n" + f.report())
            if f.reduced:
                log("reduced:\n" + f.reduced)
        with lock:
            totals["programs" if not stress else "stress programs"] += len(programs)
            totals["rounds"] += 1

    r = 0
    next_report = time.monotonic() + 300
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        running = set()
        while time.monotonic() < stop_at or running:
            if time.monotonic() > next_report:
                next_report += 300
                log(f"{totals['programs']} programs, {totals['stress programs']} under stress, "
                    f"{len(seen)} distinct findings")
            while time.monotonic() < stop_at and len(running) < a.jobs:
                running.add(pool.submit(one_round, r))
                r += 1
            done, running = concurrent.futures.wait(running, timeout=5,
                                                    return_when=concurrent.futures.FIRST_COMPLETED)
            for d in done:
                d.result()
    log(f"seed {seed}: {totals['programs']} programs under {a.zel}, "
        f"{totals['stress programs']} more under collection stress compared with plain runs, "
        f"in {totals['rounds']} rounds")
    log("findings: " + (", ".join(f"{k} x{v}" for k, v in sorted(seen.items())) or "none"))
    if totals["lost"]:
        log(f"{totals['lost']} programs lost: the harness never saw them end")
    return 1 if seen or totals["lost"] else 0


def reduce_main(argv):
    import argparse
    ap = argparse.ArgumentParser(description="Reduces a program that shows a finding.")
    ap.add_argument("--zel", required=True)
    ap.add_argument("--kind", required=True, choices=["fault", "hang", *DIFFERENTIALS])
    ap.add_argument("--stress", action="store_true", help="run under collection stress")
    ap.add_argument("--budget", type=float, default=10)
    ap.add_argument("--match", help="a pattern the fault report must still show")
    ap.add_argument("program")
    a = ap.parse_args(argv)
    text = open(a.program, encoding="utf-8").read()
    finding = Finding(a.kind, 0, text, "")
    test = still_shows(finding, a.zel, a.budget, {"ZEL_GC_STRESS": "1"} if a.stress else None,
                       a.match)
    if not test(text):
        print("the program does not show the finding")
        return 1
    print(reduce_program(text, test, log=lambda t: print("...", t.replace("\n", " ")[:150])))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
