"""Bad input at a shown window (tmux): bytes that are no key, invalid UTF-8, escape sequences cut
short or far too long, terminal strings that never end, mouse reports outside the screen, a
terminal resized to 1x1 and back, and a paste of thousands of characters. The window keeps
working through all of it (a click after each lands), and the terminal is given back as it was.
"""
import os
import random
import tempfile
import time

from tmux_session import Session
from zeltest import ZEL, check, finish

tmp = tempfile.mkdtemp(prefix="zel-gui-input-")
path = os.path.join(tmp, "count.zel")
with open(path, "w") as f:
    f.write('Zel []\nn: 0\n'
            'view [f: field 30 "" return button "Count" [n: n + 1 t/text: rejoin ["count " n]]'
            ' return t: text 20 "count 0" return button "Done" [unview]]\n'
            'print ["done" n]\n')

resting = {"mouse_any_flag": 0, "mouse_sgr_flag": 0, "alternate_on": 0, "cursor_flag": 1}
rng = random.Random(44)
# Bytes that are no key of the window: everything but the controls that act (Tab, Enter, Escape,
# Space press buttons or close the view; Ctrl-C interrupts).
noise = bytes(b for b in range(256) if b not in (3, 9, 10, 13, 27, 32))

bad = [
    ("invalid UTF-8", b"\xff\xfe\xc3\x28\xe2\x82\xa0\xf0\x28\x8c\x28\xc0\x80\xed\xa0\x80"),
    ("noise", bytes(rng.choice(noise) for _ in range(300))),
    ("control sequence cut short", b"\x1b[1;"),
    ("mouse report cut short", b"\x1b[<0;12"),
    ("terminal string without an end", b"\x1b]0;title"),
    ("device string without an end", b"\x1bPq#0;2;0"),
    ("parameters far too long", b"\x1b[" + b"9" * 5000 + b"A"),
    ("separators far too long", b"\x1b[" + b";" * 3000 + b"m"),
    ("mouse far outside", b"\x1b[<0;9999;9999M\x1b[<0;9999;9999m\x1b[<35;65535;1M"),
    ("mouse at 0;0", b"\x1b[<0;0;0M\x1b[<0;0;0m\x1b[35;0;0M"),
    ("mouse numbers past any int", b"\x1b[<64;99999999999;99999999999M\x1b[<2;-5;-5M"),
    ("X10 mouse report", b"\x1b[M!!!\x1b[M\xff\xff\xff"),
    # (Escape, O and Escape are the keys Escape and O, which end the view.)
    ("escape then a byte of noise",
     bytes(x for b in rng.sample(noise.replace(b"O", b""), 60) for x in (27, b))),
]


def rows(s):
    return s.screen().split("\n")


def click(s, text):
    """Clicks the first cell of the text where the screen shows it."""
    for r, line in enumerate(rows(s)):
        if text in line:
            at = f"{line.index(text) + 1};{r + 1}"
            s.inject(f"\x1b[<0;{at}M\x1b[<0;{at}m".encode())
            return True
    return False


with Session(width=80, height=24) as s:
    s.type("stty -g > %s/before; clear; %s %s; echo rc=$?; stty -g > %s/after"
           % (tmp, ZEL, path, tmp))
    s.keys("Enter")
    s.wait_for("Count")
    count = 0
    for what, data in bad:
        s.inject(data)
        s.pause(0.1)  # a pause ends whatever was cut short
        count += 1
        check(click(s, "Count"), f"after {what}: the button is shown")
        try:
            s.wait_for(rf"count {count}\b", timeout=30)
        except AssertionError as e:
            check(False, f"after {what}: the click did not land: {e}")
            count = int(s.wait_for(r"count \d+").split("count ")[1].split()[0])

    # A 1x1 terminal and back: the window is drawn whole again and answers.
    s.resize(1, 1)
    time.sleep(0.3)
    s.resize(80, 24)
    s.wait_for("Count")
    count += 1
    check(click(s, "Count"), "after 1x1: the button is shown")
    s.wait_for(rf"count {count}\b")

    # A paste of 20,000 characters into the field (two rows above the button), then a click: the
    # field takes what fits, in order, and the click is handled after the whole paste.
    lines = rows(s)
    field_row = next(r for r, line in enumerate(lines) if "Count" in line) - 2
    before = lines[field_row].rstrip()
    s.inject(f"\x1b[<0;{len(before) + 1};{field_row + 1}M\x1b[<0;{len(before) + 1};{field_row + 1}m"
             .encode())
    paste = os.path.join(tmp, "paste")
    text = "".join(rng.choice("abcdefghij ") for _ in range(20000))
    with open(paste, "w") as f:
        f.write(text)
    s.tmux("load-buffer", paste)
    s.tmux("paste-buffer")
    count += 1
    check(click(s, "Count"), "after the paste: the button is shown")
    s.wait_for(rf"count {count}\b", timeout=30)
    after = rows(s)[field_row].rstrip()
    check(after == (before + text)[:31].rstrip(), f"the field holds the start of the paste: {after}")

    check(click(s, "Done"), "the Done button is shown")
    s.wait_for(rf"^done {count}$")
    s.wait_for(r"^rc=0$")
    check(s.flags() == resting, f"modes after the window: {s.flags()}")
    s.wait_for(r"^\$ ?$")
    time.sleep(0.2)
    with open(os.path.join(tmp, "before")) as b, open(os.path.join(tmp, "after")) as a:
        check(b.read() == a.read(), "stty after the window")

finish()
