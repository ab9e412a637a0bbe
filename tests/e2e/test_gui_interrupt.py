"""Ctrl-C while a window is shown (tmux): it stops an actor that runs for ever, as it stops a
script or a line at the console outside the GUI (exit code 130); a view that only waits for
events ends. Every way leaves the terminal as it was: the same stty mode (cooked),
cursor shown, mouse reporting off."""
import os
import re
import tempfile
import time

from tmux_session import Session
from zeltest import ZEL, check, finish, script_file

tmp = tempfile.mkdtemp(prefix="zel-gui-interrupt-")
started = os.path.join(tmp, "started")


# The actor says that it started before it runs for ever: Ctrl-C must come while it runs.
hang = script_file(
    tmp, "hang.zel",
    f'view [button "Hang" [write %{started} "" forever []]]\nprint "after"')
idle = script_file(tmp, "idle.zel", 'view [button "Idle" []]\nprint "after the view"')


def stty(s, name):
    """The terminal's mode as stty sees it, read through the shell: the saved form and the
    readable one."""
    path = os.path.join(tmp, name)
    s.shell(f"stty -g > {path}.g; stty -a > {path}.a; echo saved-{name}")
    s.wait_for(rf"^saved-{name}")
    with open(path + ".g") as g, open(path + ".a") as a:
        return g.read().strip(), a.read()


def wait_started(timeout=30):
    deadline = time.monotonic() + timeout
    while not os.path.exists(started) and time.monotonic() < deadline:
        time.sleep(0.05)
    ok = os.path.exists(started)
    if ok:
        os.unlink(started)
    return ok


resting = {"mouse_any_flag": 0, "mouse_sgr_flag": 0, "alternate_on": 0, "cursor_flag": 1}

with Session(width=80, height=24) as s:
    before, _ = stty(s, "before")

    # A script: Space presses the button, its actor runs for ever, Ctrl-C ends the script.
    s.shell(f"clear; {ZEL} {hang}; echo rc=$?")
    s.wait_for("Hang")
    s.keys("Space")
    check(wait_started(), "the actor started")
    s.keys("C-c")
    s.wait_for(r"^rc=130$")
    check("after" not in s.screen(), "the script stopped")
    check(s.flags() == resting, f"modes after Ctrl-C in an actor: {s.flags()}")
    mode, readable = stty(s, "actor")
    check(mode == before, "stty after Ctrl-C in an actor")
    for flag in ("icanon", "echo", "isig", "icrnl"):
        check(re.search(rf"(^|\s){flag}(\s|$)", readable), f"cooked mode: {flag} in {readable}")

    # A view waiting for events: Ctrl-C ends it and the script goes on.
    s.shell(f"clear; {ZEL} {idle}; echo rc=$?")
    s.wait_for("Idle")
    s.keys("C-c")
    s.wait_for(r"^rc=0$")
    check("after the view" in s.screen(), "the script went on after the view")
    check(s.flags() == resting, f"modes after Ctrl-C in a view: {s.flags()}")
    check(stty(s, "idle")[0] == before, "stty after Ctrl-C in a view")

    # At the console it is as with `forever []` typed there: the program ends, as interrupted.
    s.shell(f"clear; {ZEL}; echo rc=$?")
    s.wait_for(r"^>> ?$")
    s.type(f'do %{hang}')
    s.keys("Enter")
    s.wait_for("Hang")
    s.keys("Space")
    check(wait_started(), "the actor started at the console")
    s.keys("C-c")
    s.wait_for(r"^rc=130$")
    check(s.flags() == resting, f"modes after the console: {s.flags()}")
    check(stty(s, "console")[0] == before, "stty after the console")

finish()
