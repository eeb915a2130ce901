"""How the command-line tests run the tools: quno with piped output, as JSON, with a
terminal, and the exit codes and frame kinds they check against."""

import json
import os
import pty
import re
import select
import subprocess
import time
import tty

# The tools under test, as the command line names them (set_tools).
QUNO = ""
QUNO_SIM = ""
# Frame kinds of the simulated instrument, as its fault knobs name them.
BLOCK_FRAME = "block"  # the instrument examines only the data of read answers
PROGRAM_READ_FRAME = "FWPR"
EXIT_OK, EXIT_USAGE, EXIT_NO_INSTRUMENT, EXIT_EXCHANGE, EXIT_VERIFY = 0, 2, 3, 4, 5
EXIT_FILE, EXIT_IMAGE, EXIT_BURN = 6, 7, 8
EXIT_INTERRUPTED = 130
CTRL_C = "\x03"
EXIT_SIGINT, EXIT_SIGTERM, EXIT_SIGHUP = 130, 143, 129


def set_tools(quno, quno_sim):
    """Names the tools under test, from a test file's command line; returns them."""
    global QUNO, QUNO_SIM
    QUNO, QUNO_SIM = quno, quno_sim
    return quno, quno_sim


def run(*args, timeout=120):
    """Runs quno with piped output; returns (exit code, stdout, stderr)."""
    done = subprocess.run([QUNO, *args], capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout, done.stderr


def run_json(*args, timeout=120):
    """Runs quno --json; returns (exit code, the JSON objects it printed, stderr)."""
    code, out, err = run("--json", *args, timeout=timeout)
    return code, [json.loads(line) for line in out.splitlines() if line.strip()], err


def run_with_terminal_stderr(*args, timeout=120):
    """Runs quno with stderr on a pseudo-terminal and stdout piped; returns (exit code,
    stdout, what the terminal showed)."""
    master, slave = pty.openpty()
    process = subprocess.Popen([QUNO, *args], stdout=subprocess.PIPE, stderr=slave,
                               stdin=subprocess.DEVNULL, text=True)
    os.close(slave)
    shown = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal hung up: every writer has gone
                break
            if not chunk:
                break
            shown += chunk
        elif process.poll() is not None:
            break
    out = process.stdout.read()
    process.stdout.close()
    process.wait(timeout=10)
    os.close(master)
    return process.returncode, out, shown.decode(errors="replace")


class Terminal:
    """quno with a pseudo-terminal as its controlling terminal and all three standard streams,
    as a user at a terminal runs it: Ctrl-C typed there reaches it as SIGINT from the line
    discipline, and questions are asked there."""

    def __init__(self, *args):
        import fcntl
        import termios
        self.master, slave = pty.openpty()

        def take_terminal():
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen([QUNO, *args], stdin=slave, stdout=slave, stderr=slave,
                                        preexec_fn=take_terminal, close_fds=True)
        os.close(slave)
        self.shown = b""

    def wait_for(self, pattern, timeout=120):
        """Reads what the terminal shows until `pattern` (a regular expression) appears."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern.encode())
        while not regex.search(self.shown):
            if time.monotonic() > deadline or not self._read(deadline - time.monotonic()):
                raise AssertionError(f"{pattern!r} never appeared in {self.shown!r}")

    def type(self, text):
        os.write(self.master, text.encode())

    def finish(self, timeout=120):
        """Reads until the tool ends; returns (exit code, everything the terminal showed)."""
        deadline = time.monotonic() + timeout
        while self._read(max(deadline - time.monotonic(), 0)):
            pass
        code = self.process.wait(timeout=10)
        os.close(self.master)
        return code, self.shown.decode(errors="replace")

    def _read(self, seconds):
        if seconds <= 0 or not select.select([self.master], [], [], seconds)[0]:
            return False
        try:
            chunk = os.read(self.master, 65536)
        except OSError:  # every writer has gone
            return False
        self.shown += chunk
        return bool(chunk)


def screen(shown):
    """The lines a terminal shows at the end of `shown`: carriage returns, newlines, the cursor
    moved up (ESC [ N A), a line or the rest of the screen cleared (ESC [ K, ESC [ J); other
    escape sequences change nothing."""
    lines, row, column = [[]], 0, 0
    for token in re.findall(r"\x1b\[(\d*)([A-Za-z])|(\r)|(\n)|([^\x1b\r\n])", shown):
        count, command, carriage, newline, char = token
        if carriage:
            column = 0
        elif newline:
            row, column = row + 1, 0
            while len(lines) <= row:
                lines.append([])
        elif char:
            line = lines[row]
            line.extend(" " * (column + 1 - len(line)))
            line[column] = char
            column += 1
        elif command == "A":
            row = max(row - int(count or 1), 0)
        elif command == "K":
            del lines[row][column:]
        elif command == "J":
            del lines[row][column:]
            del lines[row + 1:]
    text = ["".join(line).rstrip() for line in lines]
    while text and not text[-1]:
        text.pop()
    return text


def open_raw(path):
    """Opens a pseudo-terminal's slave in raw mode, as a host opens the instrument's port."""
    import tty
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return fd


def read_for(fd, count, seconds=2.0):
    """Reads until `count` bytes have arrived or `seconds` have passed."""
    data = b""
    deadline = time.monotonic() + seconds
    while len(data) < count and time.monotonic() < deadline:
        if select.select([fd], [], [], 0.05)[0]:
            data += os.read(fd, count - len(data))
    return data


def run_on_terminal(env_changes, *args, timeout=120):
    """Runs quno with stderr on a pseudo-terminal (with `env_changes` in its environment);
    returns (exit code, what the terminal showed)."""
    import pty
    import select
    master, slave = pty.openpty()
    env = dict(os.environ, **env_changes)
    process = subprocess.Popen([QUNO, *args], stdout=subprocess.DEVNULL, stderr=slave,
                               stdin=subprocess.DEVNULL, env=env)
    os.close(slave)
    shown = b""
    while True:
        if not select.select([master], [], [], timeout)[0]:
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:  # every writer has gone
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    return process.wait(timeout=30), shown.decode(errors="replace")
