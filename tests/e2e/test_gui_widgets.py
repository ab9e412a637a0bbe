"""Windows of faces at a real terminal (tmux): painting, clicks, Escape, Tab order, timers,
printing from actors, dragging, double clicks, facet changes, nested modal loops and `quit`;
the terminal is given back as it was every time the last window closes."""
import os
import sys
import tempfile
import time

from tmux_session import Session
from zeltest import ZEL, check, finish

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gui_widgets")
tmp = tempfile.mkdtemp(prefix="zel-widgets-")
resting = {"mouse_any_flag": 0, "mouse_sgr_flag": 0, "alternate_on": 0, "cursor_flag": 1}


def start(s, name, *args):
    s.type(f"clear; stty -g > {tmp}/before; {ZEL} {here}/{name}.zel {' '.join(args)}; "
           f"r=$?; stty -g > {tmp}/after; echo done-$r\n")
    deadline = time.time() + 30
    while time.time() < deadline and s.flags()["mouse_any_flag"] != 1:
        time.sleep(0.05)


def ended(s, name):
    screen = s.wait_for(r"^done-\d+")
    check(s.flags() == resting, f"{name}: modes after the last window: {s.flags()}")
    with open(f"{tmp}/before") as a, open(f"{tmp}/after") as b:
        check(a.read() == b.read(), f"{name}: stty after the last window")
    return screen


def at(s, text, wait=15.0):
    rows, lines = s.rows_with(text, wait)
    check(bool(rows), f"{text!r} on the screen: {lines!r}")
    if not rows:
        finish()
    return lines[rows[0]].index(text) + 1, rows[0] + 1


def until(s, ok, timeout=30.0):
    """Polls until the screen satisfies ok (a repaint may come in several writes); answers it."""
    deadline = time.monotonic() + timeout
    screen = s.screen()
    while not ok(screen) and time.monotonic() < deadline:
        time.sleep(0.05)
        screen = s.screen()
    return screen


def click(s, text):
    x, y = at(s, text)
    s.inject(f"\x1b[<0;{x};{y}M\x1b[<0;{x};{y}m".encode())


s = Session(width=60, height=20)
try:
    # A click on OK runs its actor, which closes the window; the prompt follows below the UI.
    start(s, "ok")
    screen = s.wait_for(r"^  hi")
    lines = screen.split("\n")
    row = lines.index("  hi")
    # A face without a para has its text at the top left.
    check(lines[row + 2].startswith("  OK"), f"OK painted two rows below hi: {screen!r}")
    colours = s.tmux("capture-pane", "-p", "-e")
    check("\x1b[48;5;18mOK    " in colours, f"OK on palette entry 18: {colours!r}")
    click(s, "OK")
    screen = ended(s, "click")
    check("after" in screen and screen.index("after") > screen.index("OK"), "prompt below the UI")

    # Escape closes every window of the screen.
    start(s, "esc")
    s.wait_for(r"^ two")
    s.inject(b"\x1b")
    check("closed 0" in ended(s, "esc"), "Escape closed every window")

    # The first focusable face holds the focus when the window shows; Tab and Shift-Tab walk the
    # focusable faces from there, into the panel; options/next overrides.
    start(s, "tab")
    s.wait_for(r"f4")
    for k in ["Tab", "Tab", "Tab", "Tab", "BTab"]:
        s.keys(k)
        s.pause(0.2)
    s.inject(b"\x1b")
    screen = ended(s, "tab")
    check('order ["f1" "f2" "f3" "f1" "f2" "f1"]' in screen, f"focus order: {screen!r}")

    # Timer events; `print` in an actor lands above the UI, which is drawn again below it;
    # rate: none stops them.
    start(s, "timer")
    # The print and the repaint below it are two writes: wait for both (slow under asan).
    try:
        s.wait_for(r"^tick 3[\s\S]*T-face")
    except AssertionError as e:
        check(False, f"UI below the printed text: {e}")
    screen = ended(s, "timer")
    check("tick 3\n" in screen and "tick 4" not in screen and "ticks 3" in screen,
          f"three ticks then the end: {screen!r}")

    # Dragging follows press, motions and release; two quick clicks: click then dbl-click.
    start(s, "drag")
    x, y = at(s, "D")
    s.inject(f"\x1b[<0;{x};{y}M".encode())
    s.pause(0.1)
    s.inject(f"\x1b[<32;{x + 2};{y}M".encode())
    s.pause(0.1)
    s.inject(f"\x1b[<32;{x + 4};{y + 1}M\x1b[<0;{x + 4};{y + 1}m".encode())
    s.pause(0.3)
    # Both clicks in one write: on a loaded machine a screen capture between them can take
    # longer than the double-click interval.
    x, y = at(s, "C")
    press = f"\x1b[<0;{x};{y}M\x1b[<0;{x};{y}m".encode()
    s.inject(press + press)
    s.pause(0.3)
    s.inject(b"\x1b")
    screen = ended(s, "drag")
    # The second click is a click, then a double click.
    # The offset, a pair! in the script, became a point2D! when shown; the drag keeps it one.
    check("log [(6, 2) click click dbl-click]" in screen, f"drag and clicks: {screen!r}")

    # A facet change in an actor repaints at once.
    start(s, "sync")
    s.wait_for(r"old")
    click(s, "B")
    screen = until(s, lambda t: "added" in t and "gone" not in t)
    check("added" in screen and "gone" not in screen, f"pane changes shown at once: {screen!r}")
    s.inject(b"\x1b")
    check("sync true" in ended(s, "sync"), "auto-sync? on")

    # Under view/no-sync the change waits for `show`, and auto-sync? comes back afterwards.
    start(s, "sync", "nosync")
    s.wait_for(r"old")
    click(s, "B")
    s.pause(0.5)
    screen = s.screen()
    check(" old" in screen and "gone" in screen and "added" not in screen,
          f"no-sync repainted early: {screen!r}")
    click(s, "S")
    screen = until(s, lambda t: "added" in t and "gone" not in t)
    check("added" in screen and "gone" not in screen, f"pane changes shown by show: {screen!r}")
    s.inject(b"\x1b")
    check("sync true" in ended(s, "no-sync"), "auto-sync? restored after view/no-sync")

    # A modal window runs a nested loop; closing it ends only that loop and enables the first.
    start(s, "modal")
    s.wait_for(r"M")
    click(s, "M")
    s.wait_for(r"^X")
    click(s, "X")
    s.wait_for(r"nested-back true")
    check("inner false" in s.screen(), f"the first window disabled meanwhile: {s.screen()!r}")
    check(s.flags()["mouse_any_flag"] == 1, "the outer loop still owns the terminal")
    s.inject(b"\x1b")
    screen = ended(s, "modal")
    check("outer-back" in screen, "outer view returned")

    # stop-events ends the outermost loop with the window open: it is closed, and a second
    # view runs as the first did.
    start(s, "stop")
    screen = ended(s, "stop")
    check("after 0 none none" in screen and "second 0" in screen, f"stop-events: {screen!r}")

    # An error and a throw inside actors are reported above the UI and the window still takes
    # clicks; a halt inside an actor ends the loop, not the script, with the terminal restored.
    start(s, "faults")
    s.wait_for(r"Hlt")
    click(s, "Err")
    s.wait_for(r"divide by zero")
    click(s, "Thr")
    s.wait_for(r"no catch for throw")
    check(s.flags()["mouse_any_flag"] == 1, "the loop still owns the terminal after the errors")
    click(s, "Cnt")
    s.wait_for(r"^clicks 1")
    click(s, "Hlt")
    screen = ended(s, "faults")
    check("after 0" in screen and "(halted)" not in screen, f"halt in an actor: {screen!r}")

    # A character whose bytes come in two reads, with a pass between that brings nothing, is one
    # key: "é" then "€" cut after their first bytes.
    start(s, "typed")
    for first, rest in ((b"\xc3", b"\xa9"), (b"\xe2", b"\x82\xac")):
        s.inject(first)
        s.pause(0.3)
        s.inject(rest)
        s.pause(0.1)
    s.inject(b"\r")
    screen = ended(s, "typed")
    check('typed "é€" 233 8364' in screen, f"characters split across reads: {screen!r}")

    # `quit` in an actor ends the program with the terminal restored.
    start(s, "quit")
    s.wait_for(r"Q")
    click(s, "Q")
    screen = ended(s, "quit")
    check("quitting" in screen and "not-here" not in screen, f"quit: {screen!r}")
finally:
    s.tmux("kill-server")
finish()
