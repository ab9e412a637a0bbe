"""The global words that hold a value after start-up are exactly those of the list kept in
tests/data/global_words/: a helper of the library, the console or the GUI that leaks into
system/words (a script reading `size` or `type` before setting it would get its value) fails
here, in a script and at the console alike."""
import os

from zeltest import run, run_script, check, finish

HERE = os.path.dirname(os.path.abspath(__file__))
LIST = os.path.join(HERE, "..", "data", "global_words", "set_after_start_up.txt")

with open(LIST, encoding="utf-8") as f:
    expected = {line.strip() for line in f if line.strip()}

PRINT_SET_WORDS = "foreach w words-of system/words [if value? w [print mold w]]"


def compare(got, where):
    leaked = sorted(got - expected)
    missing = sorted(expected - got)
    check(not leaked, f"{where}: global words that no part of the language defines "
                      f"(keep each in the context that uses it): {leaked}")
    check(not missing, f"{where}: global words without a value: {missing}")


lines = run_script(["Zel []", PRINT_SET_WORDS])
compare({line for line in lines if line}, "after a script's start-up")

r = run(stdin=PRINT_SET_WORDS + "\n")
out = r.stdout.decode("utf-8", "replace").split("\n")
# The banner ends at the first empty line; the loop's own result closes the output.
words = out[out.index("") + 1:]
compare({w for w in words if w and not w.startswith("== ")}, "at the console")
finish()
