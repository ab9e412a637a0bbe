"""What the random-program oracles share: how many programs they make and from which seed (both
read from the environment), the random source they draw from, the chains of operands and
operators their programs are built of, and the reading of the "same" / "differ N: ..." lines a
script prints, one for each program.

Each oracle names its variables by a prefix: ZEL_<PREFIX>_PROGRAMS=N sets how many programs
(fewer by default under ZEL_GC_STRESS=1, where every allocation collects), ZEL_<PREFIX>_SEED=S
the seed ("random" picks one and prints it)."""
import os
import random

from zeltest import check


class Programs:
    """The count, the seed and the random source of one oracle's programs."""

    def __init__(self, prefix, count, stress_count, seed):
        stress = os.environ.get("ZEL_GC_STRESS") == "1"
        self.count = int(os.environ.get(f"ZEL_{prefix}_PROGRAMS",
                                        str(stress_count if stress else count)))
        seed_text = os.environ.get(f"ZEL_{prefix}_SEED", str(seed))
        self.seed = random.randrange(1 << 32) if seed_text == "random" else int(seed_text)
        if seed_text == "random":
            print(f"seed {self.seed}")
        self.rng = random.Random(self.seed)

    def chain(self, operand, operators, depth=0):
        """An operand, then up to two operators each followed by an operand."""
        parts = [operand(depth)]
        for _ in range(self.rng.choice([0, 1, 1, 2])):
            parts += [self.rng.choice(operators), operand(depth)]
        return " ".join(parts)

    def check_agreement(self, out, expected, describe):
        """Checks the script's output `out`: one "same" or "differ N: ..." line for each of the
        `expected` programs, and no "differ"; `describe(n)` tells program n in a failure."""
        results = [line for line in out if line.startswith(("same", "differ"))]
        check(len(results) == expected,
              f"every program ran (seed {self.seed}): {len(results)} of {expected}")
        for line in results:
            if line.startswith("differ"):
                n = int(line.split()[1].rstrip(":"))
                check(False, f"seed {self.seed}, program {n}: {describe(n)}\n    {line[:2000]}")
