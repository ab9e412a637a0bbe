"""Saving the console's configuration: the file is replaced whole or not at all. A save whose
final rename fails (an I/O error injected) is reported, quit ends with 1, and the previous file
with its history stays; a configuration file that is a link is written through, the link kept.
Without a home folder nothing is saved."""
import os
import subprocess
import tempfile

from zeltest import ZEL, check, finish, strace

OLD = 'Zel [Purpose: "Zel Console Configuration File"]\nbuffer-lines: 10000 history: ["old"]\n'


def home_with(cfg_text):
    home = tempfile.mkdtemp(prefix="zel-cfg-save-")
    folder = os.path.join(home, ".zel", "Zel-Console")
    os.makedirs(folder)
    with open(os.path.join(folder, "console-cfg.zel"), "w") as f:
        f.write(cfg_text)
    return home, folder


def console(home, prefix=(), stdin="1 + 1\nq\n"):
    r = subprocess.run([*prefix, ZEL], input=stdin.encode(), capture_output=True, timeout=60,
                       env=dict(os.environ, HOME=home))
    return r.returncode, r.stdout.decode("utf-8", "replace")


# The rename that puts the new file in place fails.
failing_rename = strace("-e", "trace=rename,renameat,renameat2",
                        "-e", "inject=rename,renameat,renameat2:error=EIO")
if failing_rename:
    home, folder = home_with(OLD)
    status, out = console(home, failing_rename)
    check(status == 1, f"a failed rename: quit ends with 1, got {status} {out!r}")
    check("cannot write: %" in out and 'console-cfg.zel reason: "Input/output error"' in out,
          f"a failed rename is reported: {out!r}")
    with open(os.path.join(folder, "console-cfg.zel")) as f:
        check(f.read() == OLD, "a failed rename leaves the previous configuration")
    check(os.listdir(folder) == ["console-cfg.zel"], f"nothing left beside: {os.listdir(folder)}")
else:
    print("strace cannot trace here: the injected rename failure is not shown")

# A configuration kept elsewhere behind a link: the link stays and leads to the new content.
home, folder = home_with("")
kept = os.path.join(home, "dotfiles-cfg.zel")
with open(kept, "w") as f:
    f.write(OLD)
os.remove(os.path.join(folder, "console-cfg.zel"))
os.symlink(kept, os.path.join(folder, "console-cfg.zel"))
status, out = console(home, stdin='colour: 1\nq\n')
check(status == 0, f"through a link: quit ends with 0, got {status} {out!r}")
check(os.path.islink(os.path.join(folder, "console-cfg.zel")), "the link is kept")
with open(kept) as f:
    text = f.read()
check(text.startswith('Zel [\n\tPurpose: "Zel Console Configuration File"\n]\n') and
      'history: ["old"]' in text, f"the linked file holds the saved configuration: {text!r}")
check(sorted(os.listdir(home)) == [".zel", "dotfiles-cfg.zel"], f"nothing left: {os.listdir(home)}")

# Without HOME there is no data folder: nothing is saved, and quitting is no failure.
cwd = tempfile.mkdtemp(prefix="zel-no-home-")
env = {k: v for k, v in os.environ.items() if k != "HOME"}
r = subprocess.run([ZEL], input=b"system/options/cache\nq\n", capture_output=True, timeout=60,
                   env=env, cwd=cwd)
check(r.returncode == 0 and r.stdout.decode().endswith("== none\n") and not os.listdir(cwd),
      f"no HOME: nothing saved: {r.returncode} {r.stdout!r} {os.listdir(cwd)}")

finish()
