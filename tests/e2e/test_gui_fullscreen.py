"""A full-screen window (tmux): it is shown on the alternate screen, from the top row, and every
way out gives the main screen back with what was printed on it, the terminal's mode as it was,
the cursor shown and mouse reporting off: unview, Escape, an actor's error (its report is kept on
the main screen), quit, Ctrl-C in an actor that runs for ever, SIGTERM. A full-screen window
opened from an inline one takes the alternate screen at once and leaves nothing of the inline
frame on the main screen."""
import os
import tempfile
import time

from tmux_session import Session
from zeltest import ZEL, check, finish, script_file

tmp = tempfile.mkdtemp(prefix="zel-gui-full-")
started = os.path.join(tmp, "started")
pid_file = os.path.join(tmp, "pid")


full = script_file(tmp, "full.zel", 'print "before"\n'
              'view/flags [text "full" button "Quit" [unview] button "Boom" [1 / 0]'
              f' button "Bye" [quit/return 3] button "Hang" [write %{started} "" forever []]]'
              " 'fullscreen\n"
              'print "after"')
later = script_file(tmp, "later.zel", 'print "before"\n'
               'view [button "Full" [view/flags [text "in full" button "Back" [unview]]'
               " 'fullscreen] button \"Quit\" [unview]]\n"
               'print "after"')


def click_on(s, text):
    lines = s.lines()
    for row, line in enumerate(lines):
        if text in line:
            at = f"{line.index(text) + 1};{row + 1}"
            s.inject(f"\x1b[<0;{at}M\x1b[<0;{at}m".encode())
            return
    raise AssertionError(f"{text!r} not on the screen: {lines}")


def wait_started(timeout=30):
    deadline = time.monotonic() + timeout
    while not os.path.exists(started) and time.monotonic() < deadline:
        time.sleep(0.05)
    return os.path.exists(started)


def sigterm(s):
    with open(pid_file) as f:
        os.kill(int(f.read()), 15)


def hang(s):
    click_on(s, "Hang")
    check(wait_started(), "the actor started")
    s.keys("C-c")


resting = {"mouse_any_flag": 0, "mouse_sgr_flag": 0, "alternate_on": 0, "cursor_flag": 1}

# way, what ends the window, exit code, whether the script went on after the view, text that the
# main screen keeps between "before" and the end
ways = [
    ("unview", lambda s: click_on(s, "Quit"), 0, True, None),
    ("Escape", lambda s: s.keys("Escape"), 0, True, None),
    ("an actor's error", lambda s: (click_on(s, "Boom"), s.pause(0.5), s.keys("Escape")), 0,
     True, "*** Math Error: attempt to divide by zero"),
    ("quit", lambda s: click_on(s, "Bye"), 3, False, None),
    ("Ctrl-C", hang, 130, False, None),
    ("SIGTERM", sigterm, 143, False, None),
]

with Session(width=80, height=24) as s:
    s.tmux("set-option", "-g", "status", "off")
    before = s.stty()
    for way, end, code, went_on, kept in ways:
        if os.path.exists(started):
            os.unlink(started)
        s.shell(f"clear; sh -c 'echo $$ > {pid_file}; exec {ZEL} {full}'; echo rc=$?")
        s.wait_for("Quit")
        lines = s.lines()
        check(s.flags()["alternate_on"] == 1, f"{way}: the alternate screen is on")
        check(lines[0] == "" and lines[1].startswith(" full") and "before" not in s.screen(),
              f"{way}: the window alone, from the top row: {lines}")
        end(s)
        # The shell's prompt is a write of its own after the exit code's line.
        screen = s.wait_for(r"^rc=\d+\n\$ ?$")
        check(f"rc={code}" in screen, f"{way}: exit code: {screen!r}")
        check(s.flags() == resting, f"{way}: modes after: {s.flags()}")
        shown = [line.rstrip() for line in screen.split("\n") if line.strip()]
        check(shown[0] == "before" and shown[-1] == "$", f"{way}: main screen: {shown}")
        check(("after" in shown) == went_on and "Quit" not in screen,
              f"{way}: what followed the view: {shown}")
        if kept:
            check(kept in shown, f"{way}: the report kept on the main screen: {shown}")
        check(s.stty() == before, f"{way}: stty after")

    # From an inline window: the full-screen one is on the alternate screen, the inline frame is
    # gone from the main screen, and the inline window, current again, is drawn whole in place
    # of the larger full-screen frame.
    s.shell(f"clear; {ZEL} {later}; echo rc=$?")
    s.wait_for("Full")
    s.keys("Space")
    s.wait_for("in full")
    check(s.flags()["alternate_on"] == 1, "the alternate screen is taken at once")
    click_on(s, "Back")
    s.wait_for(r"^ Full  Quit$")
    rows = [line.rstrip() for line in s.lines() if line.strip()]
    check(rows == [" Full  Quit"], f"nothing left of the full-screen frame: {rows}")
    click_on(s, "Quit")
    screen = s.wait_for(r"^rc=0\n\$ ?$")
    shown = [line.rstrip() for line in screen.split("\n") if line.strip()]
    check(shown == ["before", "after", "rc=0", "$"] and s.flags() == resting,
          f"main screen after: {shown} {s.flags()}")

finish()
