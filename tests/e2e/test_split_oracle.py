"""split against the parse rule it stands for: on random texts (string!, file! and tag!, from
their head or further in, narrow and wide units, letters in both cases, non-ASCII letters whose
case also folds) and random delimiters (a char!, a string! of one to three code points, a
bitset!), `split` must answer the pieces that `parse text [collect [any [copy piece to dlm keep
(piece) dlm] copy piece to end keep (piece)]]` keeps."""
import os
import random
import tempfile

from zeltest import run, check, finish

rng = random.Random(4242)
ALPHABET = ["a", "A", "b", "B", ",", ";", " ", "é", "É", "x", "X", "\U0001F600", "ß"]


def zel_text(chars):
    """A string literal for the code points (carets escape the ones the lexer needs)."""
    out = []
    for c in chars:
        if c in '"^':
            out.append("^" + c)
        elif ord(c) > 0x7F:
            out.append(f"^({ord(c):X})")
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


cases = []
for i in range(700):
    n = rng.choice([0, 1, 2, 5, 12, 40])
    text = zel_text(rng.choice(ALPHABET) for _ in range(n))
    kind = rng.choice(["string", "string", "file", "tag"])
    value = text if kind == "string" else f"to {kind}! {text}"
    skip = rng.choice([0, 0, 1, 3, 50])
    series = f"skip {value} {skip}"
    d = rng.choice(["char", "char", "string", "bitset"])
    if d == "char":
        c = rng.choice(ALPHABET)
        dlm = f"#{zel_text(c)}" if ord(c) <= 0x7F and c not in '"^' else f'#"^({ord(c):X})"'
    elif d == "string":
        dlm = zel_text(rng.choice(ALPHABET) for _ in range(rng.choice([1, 2, 3])))
    else:
        dlm = f"charset {zel_text(rng.sample(ALPHABET, rng.choice([1, 2, 4])))}"
    cases.append(f"[{series}] [{dlm}]")

script = "Zel []\nbad: 0\ncases: [\n" + "\n".join(cases) + "\n]\n" + """
foreach [s d] cases [
    text: do s dlm: do d
    want: parse text [collect [any [copy piece to dlm keep (piece) dlm] copy piece to end keep (piece)]]
    got: split text dlm
    unless all [equal? length? got length? want equal? mold got mold want] [
        bad: bad + 1
        print ["mismatch:" mold text mold dlm mold got mold want]
    ]
]
print ["mismatches:" bad "of" (length? cases) / 2]
"""
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "split.zel")
    with open(path, "w", encoding="utf-8") as f:
        f.write(script)
    r = run([path], timeout=300)
out = r.stdout.decode("utf-8", "replace")
print(out[-2000:])
check(r.returncode == 0, f"the script ran: {r.stderr.decode('utf-8', 'replace')[-500:]}")
check("mismatches: 0 of 700" in out, "split answers what the parse rule keeps")
finish()
