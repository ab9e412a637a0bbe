"""However a script ends (its last line, `quit` from deep in a call, an uncaught error), the
process ends with the script's exit code and everything the script wrote is out, held back in
no buffer: the interpreter's thread ends the process itself, flushing as `main` returning would."""
import os
import subprocess
import tempfile

from zeltest import ZEL, check, finish, script_file

# (script, exit code, what standard output starts with, its length at least)
cases = [
    ('prin "partial"', 0, "partial", 7),
    ('prin "a"\nquit/return 7', 7, "a", 1),
    ('f: func [n] [either n = 0 [prin "deep" quit/return 9] [f n - 1]]\nf 200', 9, "deep", 4),
    ('prin "c"\n1 / 0', 1, "c*** Math Error", 15),
    # Far more than one buffer of output, the last of it never followed by a newline.
    ('loop 20000 [prin "xyz"]', 0, "xyz", 60000),
]

with tempfile.TemporaryDirectory() as folder:
    env = dict(os.environ, HOME=folder)
    for i, (text, code, start, at_least) in enumerate(cases):
        path = script_file(folder, f"s{i}.zel", text)
        r = subprocess.run([ZEL, path], capture_output=True, env=env, timeout=60)
        out = r.stdout.decode("utf-8", "replace")
        check(r.returncode == code and out.startswith(start) and len(out) >= at_least,
              f"{text!r}: exit {r.returncode} (wanted {code}), output {out[:60]!r}... "
              f"({len(out)} characters)")

finish()
