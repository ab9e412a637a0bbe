"""Objects made from one prototype in a loop, their methods run and the objects dropped: each
object's copy of a method takes the compiled code of the copy made before it, and the entry of
each dropped copy leaves the table of compiled code. Thousands of objects make the entries
collide there; the totals must be those worked out here, also where some objects are kept and
run again at the end (their copies then compile anew).

Usage: test_objects_made_in_a_loop.py ZEL
"""
import tempfile

from zeltest import check, finish, run, script_file

PROTOTYPE = ("counter: make object! [n: 0 step: 1 bump: func [] [n: n + step] "
             "scaled: func [k] [n * k + step]]\n")
COUNT = 20000


def expected(count, keep_every):
    total, kept = 0, []
    for i in range(1, count + 1):
        step = i % 5 + 1
        n = 2 * step  # two bumps
        total = (total * 3 + n * 2 + step) % 1000003
        if keep_every and i % keep_every == 0:
            kept.append(step)
    # Each kept object bumps once more and is scaled by 3.
    again = sum((3 * step) * 3 + step for step in kept)
    return f"{total} {again}"


CASES = [
    ("every object dropped", 0),
    ("every 97th object kept and run again", 97),
]

with tempfile.TemporaryDirectory() as folder:
    for what, keep_every in CASES:
        keep = f"if i % {keep_every} = 0 [append kept c] " if keep_every else ""
        text = (PROTOTYPE + "kept: copy [] total: 0\n"
                f"repeat i {COUNT} [c: make counter [step: i % 5 + 1] c/bump c/bump "
                f"{keep}total: (total * 3 + c/scaled 2) % 1000003]\n"
                "again: 0 foreach c kept [c/bump again: again + c/scaled 3]\n"
                "print [total again]\n")
        r = run([script_file(folder, "objects.zel", text)])
        got = r.stdout.decode().strip()
        check(r.returncode == 0 and got == expected(COUNT, keep_every),
              f"{what}: got {got!r} (exit {r.returncode}, {r.stderr.decode()[-200:]!r}), "
              f"want {expected(COUNT, keep_every)!r}")

finish()
