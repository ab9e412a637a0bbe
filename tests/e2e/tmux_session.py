"""A terminal for the whole-program tests: a shell in a tmux pane of its own server, typed into
with send-keys and read back with capture-pane, as a person at a terminal would use it."""
import fcntl
import os
import re
import shlex
import struct
import subprocess
import tempfile
import termios
import time


class Session:
    def __init__(self, env=None, cwd=None, width=80, height=24):
        self.socket = f"zel-e2e-{os.getpid()}-{id(self)}"
        # A home folder of its own unless the test gives one: what the console keeps there (its
        # history) must not reach the user's.
        e = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm-256color",
             "HOME": tempfile.mkdtemp(prefix="zel-tmux-home-"), "LANG": "C.UTF-8", "PS1": "$ "}
        # The sanitizer build's options (leak checks off, as ctest runs it) reach the programs
        # started in the session too.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                e[name] = os.environ[name]
        if env:
            e.update(env)
        self.rcfile = tempfile.NamedTemporaryFile("w", suffix=".sh", delete=False)
        self.rcfile.write("PS1='$ '\n")
        self.rcfile.close()
        exports = " ".join(f"{k}={shlex.quote(v)}" for k, v in e.items())
        shell = f"env -i {exports} bash --noprofile --rcfile {self.rcfile.name} -i"
        self.tmux("new-session", "-d", "-x", str(width), "-y", str(height),
                  "-c", cwd or os.getcwd(), shell)
        self.wait_for(r"^\$ ?$")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, text=True, check=True).stdout

    def enter(self, line):
        """A line typed, and Enter: at the shell's prompt or at the console's."""
        self.type(line)
        self.keys("Enter")

    shell = enter

    def stty(self):
        """The terminal's mode as `stty -g` saves it, read through the shell."""
        with tempfile.NamedTemporaryFile("r", suffix=".stty") as f:
            self.shell(f"stty -g > {f.name}; echo saved-stty")
            self.wait_for(r"^saved-stty")
            return f.read().strip()

    def keys(self, *keys):
        """Named keys as tmux knows them (Enter, Up, BSpace, C-c ...)."""
        self.tmux("send-keys", *keys)

    def type(self, text):
        """Literal text, each character typed."""
        self.tmux("send-keys", "-l", text)

    def inject(self, data):
        """Exact bytes, as a terminal would send them (escape sequences, split sequences)."""
        self.tmux("send-keys", "-H", *(f"{b:02x}" for b in data))

    def flags(self):
        """The pane's modes: mouse reporting, SGR mouse, alternate screen, visible cursor."""
        names = ["mouse_any_flag", "mouse_sgr_flag", "alternate_on", "cursor_flag"]
        values = self.tmux("display-message", "-p", " ".join(f"#{{{n}}}" for n in names))
        return dict(zip(names, (int(v) for v in values.split())))

    def resize(self, width, height):
        self.tmux("resize-window", "-x", str(width), "-y", str(height))

    def screen(self):
        return self.tmux("capture-pane", "-p")

    def lines(self):
        return self.screen().rstrip("\n").split("\n")

    def cursor(self):
        x, y = self.tmux("display-message", "-p", "#{cursor_x},#{cursor_y}").strip().split(",")
        return int(x), int(y)

    def wait_for(self, pattern, timeout=30):
        """Waits until the screen matches (re.M); answers the screen, or raises with it."""
        deadline = time.time() + timeout
        while True:
            s = self.screen()
            if re.search(pattern, s, re.M):
                return s
            if time.time() > deadline:
                raise AssertionError(f"screen never matched {pattern!r}:\n{s}")
            time.sleep(0.05)

    def rows_with(self, text, timeout=30):
        """Polls until a line of the screen holds the text (a window may not be painted yet);
        answers the indexes of those lines (empty when time ran out) and every row of the pane."""
        deadline = time.monotonic() + timeout
        while True:
            lines = self.screen().split("\n")
            rows = [i for i, l in enumerate(lines) if text in l]
            if rows or time.monotonic() > deadline:
                return rows, lines
            time.sleep(0.05)

    def until(self, test, timeout=30):
        """Polls until test() holds; answers whether it did before time ran out."""
        deadline = time.monotonic() + timeout
        while not test():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)
        return True

    def unread(self):
        """How many typed bytes wait in the terminal, not yet read by the program."""
        fd = self._open_tty()
        try:
            return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]
        finally:
            os.close(fd)

    def wait_read(self, timeout=30):
        """Waits until the program has read every byte typed so far."""
        if not self.until(lambda: self.unread() == 0, timeout):
            raise AssertionError(f"the program left {self.unread()} typed bytes unread")

    def pause(self, seconds):
        """A pause counted from when the program has read everything typed: what comes next
        reaches it as separate input, also when a loaded machine holds it back."""
        self.wait_read()
        time.sleep(seconds)

    def _open_tty(self):
        tty = self.tmux("display-message", "-p", "#{pane_tty}").strip()
        return os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)

    def cooked(self):
        """Whether the pane's terminal is in line mode with Ctrl-C a signal, as a program leaves
        it while it evaluates; raw, keys go to the program one by one."""
        fd = self._open_tty()
        try:
            lflag = termios.tcgetattr(fd)[3]
        finally:
            os.close(fd)
        return bool(lflag & termios.ICANON) and bool(lflag & termios.ISIG)

    def wait_cooked(self, cooked=True, timeout=30):
        """Waits until the terminal is cooked (or raw): a key typed earlier would be taken in the
        other mode (Ctrl-C a key rather than a signal, Ctrl-D an end of line)."""
        if not self.until(lambda: self.cooked() == cooked, timeout):
            raise AssertionError(f"the terminal never became {'cooked' if cooked else 'raw'}")

    def settle(self, timeout=5):
        """Waits until the screen stops changing."""
        deadline = time.time() + timeout
        last = self.screen()
        while time.time() < deadline:
            time.sleep(0.15)
            s = self.screen()
            if s == last:
                return s
            last = s
        return last

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)
        os.unlink(self.rcfile.name)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
