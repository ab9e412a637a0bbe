"""The layering check that CI runs before the build: an include of a higher floor (or of the
sibling floor console/gui) fails it unless the allow-list names it with a reason, an allow-list
entry that no longer matches an include fails it too, and the repository itself is clean."""
import os
import subprocess
import sys
import tempfile

from zeltest import check, finish

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
SCRIPT = os.path.join(ROOT, "tools", "check_layering.py")


def check_tree(files, allow=""):
    """Exit code and output of the check over a tree of the given files (path: text)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        os.makedirs(os.path.join(root, "tools"), exist_ok=True)
        with open(os.path.join(root, "tools", "layering_allow.txt"), "w") as f:
            f.write(allow)
        r = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr


down = '#include "runtime/cell.hpp"\n'
up = '#include "evaluator/interp.hpp"\n'
cases = [
    # files, allow-list, exit code, text the output must hold
    ({"datatypes/a.cpp": down, "program/m.cpp": '#include "gui/tui/x.hpp"\n'}, "", 0, "clean"),
    ({"runtime/a.cpp": up}, "", 1, "runtime/a.cpp:1: includes evaluator/interp.hpp"),
    ({"datatypes/b.hpp": "// x\n" + up}, "", 1, "datatypes/b.hpp:2: includes"),
    ({"console/c.cpp": '#include "gui/tui/widgets.hpp"\n'}, "", 1, "console/c.cpp:1"),
    ({"lexer/t.def": '#include "library/r.hpp"\n'}, "", 1, "lexer/t.def:1"),
    ({"runtime/a.cpp": up}, "runtime/a.cpp -> evaluator/interp.hpp  # a reason\n", 0,
     "1 allowed"),
    ({"runtime/a.cpp": down}, "runtime/a.cpp -> evaluator/interp.hpp  # a reason\n", 1,
     "no longer includes evaluator/interp.hpp"),
    ({"runtime/a.cpp": up}, "runtime/a.cpp -> evaluator/interp.hpp\n", 1, "needs its reason"),
]
for files, allow, code, text in cases:
    got, out = check_tree(files, allow)
    check(got == code and text in out, f"{list(files)} with {allow!r}: exit {got}, {out!r}")

r = subprocess.run([sys.executable, SCRIPT], capture_output=True, text=True)
check(r.returncode == 0, f"the repository: {r.stdout}")

finish()
