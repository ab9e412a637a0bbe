"""What zel prints does not depend on where its memory lies: the core transcripts' inputs (the
language itself, without clocks, unseeded random values or process ids) run twice with the
addresses randomised as usual and once with randomisation off (setarch -R), and the three outputs
of each must be the same. A value that takes bits from memory it did not write (a new-line mark,
half of an old pointer) shows here as a difference between the runs."""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

from zeltest import ZEL, check, finish

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "transcripts"))
import run as transcripts  # noqa: E402

# setarch may be missing, or refused by a container that forbids changing the personality.
fixed = ["setarch", "-R"]
try:
    if subprocess.run([*fixed, "true"], capture_output=True).returncode != 0:
        fixed = None
except OSError:
    fixed = None


def output(path, prefix):
    """The output of the transcript's inputs, in folders of its own."""
    text, _, _ = transcripts.parse(path)
    scratch = tempfile.mkdtemp(prefix="zel-determinism-")
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    env = dict(os.environ, ZEL_TRANSCRIPT_TMP=scratch, HOME=home)
    r = subprocess.run([*prefix, ZEL], input=text.encode(), capture_output=True, env=env,
                       timeout=300)
    shutil.rmtree(scratch, ignore_errors=True)
    return r.returncode, r.stdout.decode("utf-8", "replace")


def runs(path):
    layouts = [("randomised", []), ("randomised again", [])]
    if fixed:
        layouts.append(("not randomised", fixed))
    return path, [(name, output(path, prefix)) for name, prefix in layouts]


if not fixed:
    print("setarch -R cannot run here: the addresses are randomised in every run")
with concurrent.futures.ThreadPoolExecutor(4) as pool:
    for path, results in pool.map(runs, transcripts.core_transcripts()):
        name = os.path.relpath(path, transcripts.HERE)
        first_layout, first = results[0]
        for layout, result in results[1:]:
            if result != first:
                a, b = first[1].split("\n"), result[1].split("\n")
                at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
                check(False, f"{name}: {layout} differs from {first_layout} at line {at + 1}: "
                             f"{a[at:at + 2]!r} / {b[at:at + 2]!r} (exit {first[0]} / {result[0]})")
finish()
