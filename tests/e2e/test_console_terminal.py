"""The console at a terminal, as a person uses it: typing and editing keys, history, completion of
words, paths and files, the continuation prompt, Escape, Ctrl-C and Ctrl-D, the terminal mode
after quitting, and the history kept across two sessions."""
import os
import re
import tempfile
import time

from tmux_session import Session
from zeltest import ZEL, check, finish

tmp = tempfile.mkdtemp(prefix="zel-terminal-")
config = os.path.join(tmp, ".zel")
env = {"HOME": tmp}
work = os.path.join(tmp, "work")
os.makedirs(os.path.join(work, "sub"))
# File names match in their own case: File-three.zel is neither listed for "fi" nor lends its case
# to the common part.
os.makedirs(os.path.join(work, "my dir"))
for name in ("alpha.txt", "sub/file-one.zel", "sub/file-two.zel", "sub/File-three.zel",
             "my file.txt", "my file2.txt", "my dir/a b.zel"):
    open(os.path.join(work, name), "w").close()
history_file = os.path.join(config, "Zel-Console", "console-cfg.zel")


def start(s):
    s.enter(ZEL)
    s.wait_for(r"^>> ?$")


def last_lines(s, n):
    return [line.rstrip() for line in s.settle().rstrip("\n").split("\n")][-n:]


def after_tab(s, typed, lines, what):
    """Types the text and presses Tab: the screen must end with the lines."""
    s.type(typed)
    s.keys("Tab")
    expect(s, lines, what)


def clear_line(s):
    s.keys("C-a", "C-k")


def expect(s, lines, what, timeout=15):
    """The screen's last non-blank lines (trailing blanks aside, as the pane shows them), once it
    has settled on them: a slow build may answer after a pause that looks like the end."""
    lines = [line.rstrip() for line in lines]
    deadline = time.monotonic() + timeout
    got = last_lines(s, len(lines))
    while got != lines and time.monotonic() < deadline:
        time.sleep(0.1)
        got = last_lines(s, len(lines))
    check(got == lines, f"{what}: wanted {lines}, screen ends with {got}")


with Session(env=env, cwd=work) as s:
    start(s)
    screen = s.screen()
    check("--== Zel 0.1.0 ==--\nType HELP for starting information.\n\n>>" in screen,
          f"banner and prompt: {screen!r}")

    s.enter("1 + 2")
    expect(s, [">> 1 + 2", "== 3", ">> "], "a sum")

    # Editing: Home, Delete, End, Backspace, the arrows and insertion inside the line.
    s.type("12 + 5")
    s.keys("Home", "DC", "End", "BSpace")
    s.type("40")
    s.keys("Left", "Left", "Left")
    s.type("0")
    expect(s, [">> 2 +0 40"], "the edited line")
    s.keys("BSpace", "Enter")
    expect(s, [">> 2 + 40", "== 42", ">> "], "the edited line evaluated")

    # Ctrl-A, Ctrl-E and Ctrl-K.
    s.type("9 * 9 junk")
    s.keys("C-a", "Right", "Right", "Right", "Right", "Right", "C-k", "C-e")
    s.type(" + 1")
    s.keys("Enter")
    expect(s, ["== 82", ">> "], "Ctrl-A, Ctrl-K, Ctrl-E")

    # History: Up recalls the newest line first; Down comes back, past the newest to empty.
    s.keys("Up")
    expect(s, [">> 9 * 9 + 1"], "Up recalls the last line")
    s.keys("Up", "Up")
    expect(s, [">> 1 + 2"], "Up twice more")
    s.keys("Down")
    expect(s, [">> 2 + 40"], "Down")
    s.keys("Down", "Down")
    expect(s, [">> "], "Down past the newest")

    # Completion: a unique word, a word shared by several (listed, then offered again), a path
    # and files in the current folder and in a sub-folder.
    after_tab(s, "compo", [">> compose"], "Tab completes a unique word")
    clear_line(s)
    after_tab(s, "words-o", [">> words-of"], "Tab completes words-of")
    clear_line(s)
    after_tab(s, "system/options/pa", [">> system/options/path"], "Tab completes a path")
    s.keys("Enter")
    s.wait_for(r'^== %' + re.escape(work) + '/$')
    after_tab(s, "%alp", [">> %alpha.txt"], "Tab completes a file name")
    clear_line(s)
    after_tab(s, "%sub/fi", [">> file-one.zel file-two.zel", ">> %sub/file-"],
              "Tab lists two files and offers their common part")
    s.type("two.zel")
    s.keys("Enter")
    expect(s, [">> %sub/file-two.zel", "== %sub/file-two.zel", ">> "], "the completed name")
    after_tab(s, "%sub/F", [">> %sub/File-three.zel"], "Tab completes the one name in that case")
    clear_line(s)

    # Names with spaces complete to the quoted form that loads; a common part or a folder keeps
    # its quote open, and completion goes on inside it.
    after_tab(s, "%my", [">> my dir/ my file.txt my file2.txt", '>> %"my '],
              "names with spaces listed")
    after_tab(s, "d", ['>> %"my dir/'], "a quoted folder left open")
    s.keys("Tab")
    expect(s, ['>> %"my dir/a b.zel"'], "a quoted name completed and closed")
    s.keys("Enter")
    expect(s, ['== %"my dir/a b.zel"', ">> "], "the quoted name loads")
    after_tab(s, 'length? read %"my f',
              [">> my file.txt my file2.txt", '>> length? read %"my file'], "after other words")
    s.type('.txt"')
    s.keys("Enter")
    expect(s, ["== 0", ">> "], "the completed name reads the file")
    # A quote after a % inside a word begins no file name.
    after_tab(s, 'x: "50%"', ["== 0", '>> x: "50%"'], "no files listed after 50%")
    clear_line(s)

    # A block over several lines under the continuation prompt; an empty line keeps it open.
    s.enter("[1 2")
    expect(s, [">> [1 2", "[    "], "the continuation prompt")
    s.enter("")
    s.enter("3]")
    # The value after the empty line keeps its line break when molded.
    expect(s, ["[    ", "[    3]", "== [1 2", "3]", ">> "], "the block completed")

    # Escape drops the pending command.
    s.enter("print {abc")
    expect(s, ["{    "], "an open string continues")
    s.type("def")
    s.keys("Escape")
    expect(s, ["(escape)", ">> "], "Escape")
    s.enter("1")
    expect(s, ["== 1", ">> "], "the console goes on after Escape")

    # The prompt is what system/console/prompt evaluates to.
    s.enter('system/console/prompt: does ["zel> "]')
    expect(s, ["zel>"], "a prompt made by a function")
    s.enter('system/console/prompt: ">> "')
    expect(s, ['zel> system/console/prompt: ">> "', '== ">> "', ">>"], "the prompt back")

    # Ctrl-C quits even with a command pending; the terminal is cooked again afterwards. The key
    # goes once the continuation prompt shows: typed while the line is being taken in, it would
    # reach a cooked terminal and be a signal, not a key.
    s.enter("[1")
    expect(s, [">> [1", "["], "the pending command")
    s.keys("C-c")
    s.wait_for(r"^\$ ?$")
    s.enter("stty -a | tr ' ' '\\n' | grep -x -e icanon -e echo -e isig | sort | tr '\\n' ,")
    s.wait_for(r"^echo,icanon,isig,")

# History kept across sessions through the configuration file.
check(os.path.exists(history_file), f"configuration file written at {history_file}")
with open(history_file, encoding="utf-8") as f:
    text = f.read()
check('Purpose: "Zel Console Configuration File"' in text and "buffer-lines: 10000" in text,
      f"configuration file content: {text!r}")
check(text.index('"[1"') < text.index('"1 + 2"'), f"history newest first: {text!r}")

with Session(env=env, cwd=work) as s:
    start(s)
    s.keys("Up")
    expect(s, [">> [1"], "the first session's last line")
    clear_line(s)
    s.enter("1 + 1")
    expect(s, ["== 2", ">> "], "a line in the second session")
    # Ctrl-D on an empty line quits as well, a command pending or not.
    s.enter("[2")
    expect(s, [">> [2", "["], "the pending command")
    s.keys("C-d")
    s.wait_for(r"^\$ ?$")

with open(history_file, encoding="utf-8") as f:
    text = f.read()
check(text.index('"[2"') < text.index('"1 + 1"') < text.index('"[1"') < text.index('"1 + 2"'),
      f"both sessions' lines kept, newest first: {text!r}")

# The window title names the console on a terminal; output that is not a terminal gets none.
title_out = os.path.join(tmp, "redirected.txt")
with Session(env=env, cwd=work) as s:
    start(s)
    check(s.tmux("display-message", "-p", "#{pane_title}").strip() == "Zel Console",
          "the window title")
    s.keys("C-c")
    s.wait_for(r"^\$ ?$")
    # The prompt and the keys' echo stay on the terminal. The line is typed once the console
    # waits for it (typed earlier, Ctrl-C would drop it with the terminal still cooked), and the
    # output is read once the shell says the program has ended.
    s.enter("clear; echo cleared")
    s.wait_for(r"^cleared")
    s.enter(f"{ZEL} > {title_out}; echo console-ended")
    s.wait_for(r"^>> ?$")
    s.type("1 + 1")
    s.keys("Enter")
    expect(s, [">> 1 + 1", ">> "], "the redirected console's next prompt")
    s.keys("C-c")
    s.wait_for(r"^console-ended")
with open(title_out, encoding="utf-8", errors="replace") as f:
    text = f.read()
check("\x1b]" not in text and "== 2" in text, f"no title sequence in redirected output: {text!r}")
finish()
