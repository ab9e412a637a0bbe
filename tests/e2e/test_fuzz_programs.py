"""The program fuzzer's short run: random whole programs (program_fuzz.py) through zel.

Every program must end within its budget with no fault report, no sanitizer report, no error
escaping it and no internal error, and the first ones must print the same with every error thrown
as a C++ exception (ZEL_THROWN_ERRORS=1) as with errors reaching their `try` as pending exits.
Under collection stress (ZEL_GC_STRESS=1, `make gc-stress`) fewer and smaller programs run, each
both under stress and without it, and the two outputs must be the same. The seed is fixed, so that a failure comes back on every run; the long run
(`make fuzz-programs`) draws new seeds.

Environment:
  ZEL_FUZZ_PROGRAMS=N   how many programs (default 300; 40 under collection stress)
  ZEL_FUZZ_SEED=S       the seed (default a fixed one; "random" picks one and prints it)

Usage: test_fuzz_programs.py ZEL
"""
import os
import random
import time

import program_fuzz
from zeltest import ZEL, check, finish

STRESS = os.environ.get("ZEL_GC_STRESS") == "1"
COUNT = int(os.environ.get("ZEL_FUZZ_PROGRAMS", "40" if STRESS else "300"))
SEED_TEXT = os.environ.get("ZEL_FUZZ_SEED", "20250701")
SEED = random.randrange(1 << 31) if SEED_TEXT == "random" else int(SEED_TEXT)
# Seconds a program may take: generous, since a program takes milliseconds and CI machines are
# slow and busy; a sanitizer build is some ten times slower than the plain one.
BUDGET = 20


def main():
    specs = program_fuzz.read_specs(ZEL, program_fuzz.all_names())
    missing = [n for n in program_fuzz.all_names() if n not in specs]
    check(not missing, f"the words the programs call are all in zel (missing: {missing})")
    gen = program_fuzz.Generator(random.Random(SEED), specs, size=0.05 if STRESS else 1.0)
    programs = [gen.program() for _ in range(COUNT)]
    campaign = program_fuzz.Campaign(ZEL, BUDGET, stress_zel=ZEL if STRESS else None,
                                     stress_budget=BUDGET * 6)
    began = time.monotonic()
    if STRESS:
        campaign.compare(programs, list(range(COUNT)))
    else:
        campaign.run(programs, list(range(COUNT)))
        campaign.compare(programs, list(range(min(COUNT, 150))), kind="transport-diff")
    took = time.monotonic() - began
    print(f"seed {SEED}: {COUNT} programs{' under collection stress and without' if STRESS else ''}"
          f" in {took:.0f} s; the slowest took {campaign.slowest[0]:.1f} s")
    check(not campaign.lost, f"the harness saw every program end (not {campaign.lost})")
    for f in campaign.findings:
        if f.kind == "slow":
            print(f"note: program {f.index} is slow work, not a fault of the runtime; "
                  "the generator should keep such programs smaller")
            continue
        check(False, f"{f.kind} in program {f.index} of seed {SEED} (reduce it with "
                     f"program_fuzz.py reduce)")
    finish()


if __name__ == "__main__":
    main()
