"""Compiled code keeps the places of the global words it reads and sets; when the global context
grows (thousands of new words made while the code runs), its values move, and the code must read
and set them where they are then: a function body between two calls, and a loop's body between
two passes. Without the code epoch's move on that growth, the values come out stale, and a
checked build stops at the entry of the code ("moved without moving the code epoch")."""
from zeltest import check, finish, run_script

MAKE_WORDS = 'do load rejoin ["fresh-word-" i ": " i]'
cases = [
    # A function's body read a global before the growth, and reads it after.
    ("body", f'g: 1 f: func [] [g + 1] f f repeat i 20000 [{MAKE_WORDS}] g: 10 print f', "11"),
    # A loop's body sets a global pass after pass while the growth happens.
    ("loop", f"n: 0 repeat i 20000 [{MAKE_WORDS} n: n + 1] print n", "20000"),
]
for name, code, expected in cases:
    out = run_script(["Zel []", code])
    check(out[0] == expected, f"{name}: {expected} expected, got {out[:2]}")
finish()
