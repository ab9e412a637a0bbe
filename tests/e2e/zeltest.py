"""Helpers of the whole-program tests: run the built zel and check what it did."""
import atexit
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

ZEL = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/zel"
failures = []

# The folders a test makes with tempfile.mkdtemp are removed when it ends, however it ends: the
# tests left some seventy in the temporary folder at each run. Their paths stay as they were
# (several tests check output that shows them cut to the console's width).
_made_folders = []
_mkdtemp = tempfile.mkdtemp


def _mkdtemp_removed_at_exit(*args, **kwargs):
    folder = _mkdtemp(*args, **kwargs)
    _made_folders.append(folder)
    return folder


def _remove_made_folders():
    def writable_again(remove, path, _):
        # A folder a test made unreadable or unwritable (to see a failure) is opened first; what
        # still cannot go stays: cleaning never fails a test.
        try:
            os.chmod(os.path.dirname(path), stat.S_IRWXU)
            if os.path.isdir(path):
                os.chmod(path, stat.S_IRWXU)
            remove(path)
        except OSError:
            pass

    for folder in _made_folders:
        if os.path.isdir(folder):
            shutil.rmtree(folder, onerror=writable_again)


tempfile.mkdtemp = _mkdtemp_removed_at_exit
atexit.register(_remove_made_folders)


def run(args=(), stdin="", env=None, timeout=60):
    e = dict(os.environ)
    if env:
        e.update(env)
    return subprocess.run([ZEL, *args], input=stdin.encode(), capture_output=True,
                          env=e, timeout=timeout)


def run_script(lines, timeout=60):
    """Runs the script made of the lines (its header first) from a file in a temporary folder
    and answers its output lines, checking that it ran to the end."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "script.zel")
        with open(path, "w", encoding="utf-8") as out:
            out.write("\n".join(lines) + "\n")
        r = run([path], timeout=timeout)
    check(r.returncode == 0, f"the script ran (exit {r.returncode}): {r.stderr.decode()[:300]}")
    return r.stdout.decode("utf-8", "replace").split("\n")


def script_file(folder, name, text):
    """Writes a script of the text, after its header, to the folder; answers its path."""
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write("Zel []\n" + text + "\n")
    return path


def strace(*options):
    """The command prefix that runs a program under strace with the options (fault injection:
    "-e", "inject=rename:error=EIO"), every thread followed and the trace thrown away; None when
    strace is missing or may not trace here."""
    try:
        r = subprocess.run(["strace", "-f", "-o", "/dev/null", "true"], capture_output=True)
    except OSError:
        return None
    return ["strace", "-f", "-o", "/dev/null", *options] if r.returncode == 0 else None


def signal_when(p, ready, sig, seconds=30):
    """Sends `sig` to the program that strace (process p) runs as soon as `ready()` answers
    something true, and answers that; None (no signal sent) when it does not come in time."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        seen = ready()
        with open(f"/proc/{p.pid}/task/{p.pid}/children") as f:
            children = f.read().split()
        if seen and children:
            os.kill(int(children[0]), sig)
            return seen
        time.sleep(0.01)
    return None


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def finish():
    if failures:
        print(f"{len(failures)} check(s) failed")
        sys.exit(1)
    print("ok")
