"""A window in a terminal that is resized under it (tmux): after every new size, smaller or larger
than the window, down to 1x1, the pane shows the whole frame cut to the terminal and nothing of
the frame before; clicks still land on the face under the pointer, and the view goes on working.
Every window hears of the new size.
"""
import os
import tempfile
import time

from tmux_session import Session
from zeltest import ZEL, check, finish, script_file

tmp = tempfile.mkdtemp(prefix="zel-gui-resize-")


def pane(s):
    w, h = s.tmux("display-message", "-p", "#{pane_width} #{pane_height}").split()
    return int(w), int(h)


def rows(s):
    return [line.rstrip() for line in s.lines()]


def wait_rows(s, expected, timeout=30):
    """Polls until the pane shows exactly the rows expected (blank rows after them)."""
    deadline = time.monotonic() + timeout
    while True:
        got = rows(s)
        want = expected + [""] * (len(got) - len(expected))
        if got == want:
            return True
        if time.monotonic() > deadline:
            print("expected:", *want, "got:", *got, sep="\n|")
            return False
        time.sleep(0.05)


def click(s, column, row):
    at = f"{column + 1};{row + 1}"
    s.inject(f"\x1b[<0;{at}M\x1b[<0;{at}m".encode())


def find(lines, text):
    for r, line in enumerate(lines):
        if text in line:
            return line.index(text), r
    return None


def start(s, path, shown):
    """Runs the script in a pane with no status line, until it shows the text."""
    s.tmux("set-option", "-g", "status", "off")
    s.shell(f"clear; {ZEL} {path}; echo rc=$?")
    s.wait_for(shown)


def click_on(s, text):
    x, y = find(rows(s), text)
    click(s, x, y)


resting = {"mouse_any_flag": 0, "mouse_sgr_flag": 0, "alternate_on": 0, "cursor_flag": 1}

# Wide, narrower than the window, narrower still, wide again, 1x1 and back: each frame is the
# first one cut to the pane, from the pane's top, with every other row blank.
wide = script_file(
    tmp, "wide.zel",
    'view [text "left" 50 button "right" [unview] return area 60x5 "some text"]')
with Session(width=120, height=40) as s:
    start(s, wide, "right")
    whole = rows(s)
    while whole and not whole[-1]:
        whole.pop()
    check(whole[1].startswith(" left") and "some text" in whole[3], f"first frame: {whole}")
    for width, height in [(50, 20), (40, 20), (120, 40), (1, 1), (120, 40), (58, 6)]:
        s.resize(width, height)
        w, h = pane(s)
        check(wait_rows(s, [line[:w].rstrip() for line in whole[:h]]), f"frame at {width}x{height}")
    # The button is still where the frame shows it, and a click on it ends the view.
    click_on(s, "right")
    s.wait_for(r"^rc=0$")
    check(s.flags() == resting, f"modes after the view: {s.flags()}")

# A window drawn below earlier output, in a terminal shrunk below the window's height and then
# restored: the frame comes back without a key, and a click lands on the face it is aimed at.
tall = script_file(
    tmp, "tall.zel",
    'loop 5 [print "output"]\n'
    'view [text "one" return text "two" return b: button "Hit" [b/text: "Got"]'
    ' return text "four" return button "Quit" [unview]]')
with Session(width=80, height=24) as s:
    start(s, tall, "Quit")
    before = find(rows(s), "Hit")
    check(before and before[1] > 5, f"the frame stands below the output: {before}")
    s.resize(80, 3)
    s.wait_for("one")
    s.resize(80, 24)
    s.wait_for("Quit")
    click_on(s, "Hit")
    s.wait_for("Got")
    click_on(s, "Quit")
    s.wait_for(r"^rc=0$")

# Each window hears of a new size: a resize event whose offset is the terminal's size, while the
# window keeps its own and the screen face takes the terminal's.
told = script_file(
    tmp, "told.zel",
    'heard: copy []\n'
    'view/no-wait [on-resize [append heard reduce ["first" event/offset]] text "first"]\n'
    'view [on-resize [append heard reduce ["second" event/offset face/size'
    ' system/view/screens/1/size] t/text: mold heard clear heard]'
    ' t: text 70 "none yet" button "Quit" [unview]]')
with Session(width=100, height=30) as s:
    start(s, told, "none yet")
    s.resize(90, 20)
    s.wait_for(r'\["first" 90x20 "second" 90x20 78x3 90x20\]')
    s.resize(95, 25)
    s.wait_for(r'\["first" 95x25 "second" 95x25 78x3 95x25\]')
    click_on(s, "Quit")
    s.wait_for(r"^rc=0$")

finish()
