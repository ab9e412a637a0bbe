"""A window with no terminal to show it on: a script whose input and output are a file or a pipe
gets a clear error from `view` and `do-events` and ends with exit code 1, writing no escape
sequence; a view that waits for nothing (`view/no-wait`) still works. Keys from a terminal with
the output redirected are no terminal either: the window is not drawn on the keys' terminal."""
import os
import subprocess
import tempfile

from tmux_session import Session
from zeltest import ZEL, check, finish, script_file

tmp = tempfile.mkdtemp(prefix="zel-gui-noterm-")
message = "VIEW - no terminal to show the window on and to read keys from"


view = script_file(tmp, "view.zel", 'print "start"\nview [button "OK" [unview]]\nprint "end"')
later = script_file(
    tmp, "later.zel",
    'view/no-wait [button "OK" [unview]]\nprint "shown"\ndo-events\n'
    'print "end"')

# Input from /dev/null or a pipe, output to a file or a pipe: each ends at once with the error.
for name, stdin in [("null", subprocess.DEVNULL), ("pipe", subprocess.PIPE)]:
    for path, expect in [(view, ["start"]), (later, ["shown"])]:
        out_path = os.path.join(tmp, f"out-{name}")
        with open(out_path, "wb") as out:
            try:
                r = subprocess.run([ZEL, path], stdin=stdin, stdout=out, stderr=subprocess.STDOUT,
                                   timeout=20)
                code = r.returncode
            except subprocess.TimeoutExpired:
                code = "time-out"
        with open(out_path, "rb") as f:
            written = f.read()
        text = written.decode("utf-8", "replace")
        what = f"{os.path.basename(path)} with input {name}"
        check(code == 1, f"{what}: exit {code}")
        check(b"\x1b" not in written, f"{what}: escape sequences written: {written[:80]!r}")
        check(message in text, f"{what}: the error says why: {text!r}")
        lines = text.split("\n")
        check(lines[:len(expect)] == expect and "end" not in lines,
              f"{what}: what ran before the error: {text!r}")

# At a console reading a pipe, the error is reported and the console goes on.
r = subprocess.run([ZEL], input=b'view [button "OK" []]\nprint 1 + 2\n', capture_output=True,
                   timeout=20)
out = r.stdout.decode("utf-8", "replace")
check(message in out and "\n3\n" in out and b"\x1b" not in r.stdout, f"console: {out!r}")

# On a terminal: output to the terminal with no keys to read is an error too, and so are keys
# from the terminal with the output in a file: the window is not drawn on the terminal instead.
with Session(width=80, height=24) as s:
    s.type(f"clear; {ZEL} {view} < /dev/null; echo rc=$?")
    s.keys("Enter")
    screen = s.wait_for(r"^rc=1$")
    check(message in screen and "OK" not in [line.strip() for line in screen.split("\n")],
          f"keys from /dev/null: {screen!r}")
    check(s.flags()["mouse_any_flag"] == 0, "no mouse reporting")
    out_path = os.path.join(tmp, "out-file")
    # A marker of its own: the "rc=1" of the run before may still be on the screen.
    s.type(f"clear; {ZEL} {view} > {out_path}; echo file-rc=$?")
    s.keys("Enter")
    screen = s.wait_for(r"^file-rc=\d+$")
    check("file-rc=1" in screen and "OK" not in [line.strip() for line in screen.split("\n")],
          f"output in a file: {screen!r}")
    check(s.flags() == {"mouse_any_flag": 0, "mouse_sgr_flag": 0, "alternate_on": 0,
                        "cursor_flag": 1}, f"modes after the error: {s.flags()}")
    with open(out_path, "rb") as f:
        written = f.read()
    check(b"\x1b" not in written and written.startswith(b"start\n") and
          b"end" not in written.split(b"\n") and message.encode() in written,
          f"the output file: {written!r}")

finish()
