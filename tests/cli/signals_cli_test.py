"""End-to-end tests of `quno` and `quno-sim` when a signal comes or the terminal goes: signals
during a burn and a write, hang-ups of the simulator's link, progress that fits the terminal.

Run by CTest, one test class per entry: signals_cli_test.py QUNO QUNO_SIM [unittest arguments].
"""

import os
import re
import signal
import subprocess
import sys
import unittest

import quno_runs
from cli_support import Scratch, make_image
from quno_runs import CTRL_C, EXIT_OK, EXIT_SIGHUP, EXIT_SIGINT, EXIT_SIGTERM, EXIT_USAGE, Terminal, run, run_on_terminal

QUNO = ""
QUNO_SIM = ""


class Signals(Scratch):
    """SIGINT, SIGTERM and SIGHUP (a closed terminal) alike: a wait ends at once, a write or a
    burn runs to its end and says what the instrument holds; the exit code names the signal."""

    def test_each_signal_during_a_burn_lets_it_finish(self):
        image = self.path("image.bin")
        make_image(image, 0x7DE0, version=(4, 2))
        for number, code in ((signal.SIGHUP, EXIT_SIGHUP), (signal.SIGTERM, EXIT_SIGTERM)):
            with self.subTest(signal=number.name):
                terminal = Terminal("--json", "--simulate", "--yes", "firmware", "burn", image)
                terminal.wait_for(r"writing +\[")
                terminal.process.send_signal(number)
                got, shown = terminal.finish(timeout=180)
                self.assertEqual(got, code, shown)
                self.assertIn("quno: interrupted during the burn, which ran to its end: the instrument runs the "
                              "new firmware", shown)
                self.assertIn(f'"exit_code":{code}', shown)

    def test_each_signal_while_waiting_ends_at_once_with_its_code(self):
        for number, code in ((signal.SIGINT, EXIT_SIGINT), (signal.SIGTERM, EXIT_SIGTERM),
                             (signal.SIGHUP, EXIT_SIGHUP)):
            with self.subTest(signal=number.name):
                terminal = Terminal("--simulate", "--com", "9", "--timeout", "60000", "info")
                terminal.wait_for(r"waiting up to 60000 ms")
                terminal.process.send_signal(number)
                got, shown = terminal.finish()
                self.assertEqual(got, code, shown)
                self.assertIn("quno: interrupted while waiting for the instrument; nothing was sent to it", shown)

    def test_a_second_ctrl_c_ends_a_write_at_once(self):
        source = self.write_file("source.bin", os.urandom(1900000))
        # Every block answer 20 ms late: the write lasts far longer than the two keys take.
        terminal = Terminal("--simulate", "--sim-fault", "late:block,delay=20", "flash", "write", "--region", "3",
                            source)
        terminal.wait_for(r"write +\[")
        terminal.type(CTRL_C)
        terminal.wait_for(r"finishing the write to flash region 3 first.*Ctrl-C again quits at once")
        terminal.type(CTRL_C)
        got, shown = terminal.finish()
        self.assertEqual(got, EXIT_SIGINT, shown)
        self.assertIn("quno: interrupted again: the write to flash region 3 was left unfinished", shown)
        self.assertNotIn("wrote and verified", shown)

    def test_a_counted_read_cut_short_is_interrupted(self):
        terminal = Terminal("--simulate", "read", "--count", "100000", "--watch", "5")
        terminal.wait_for(r"value")
        terminal.type(CTRL_C)
        got, shown = terminal.finish()
        self.assertEqual(got, EXIT_SIGINT, shown)
        self.assertRegex(shown, r"quno: interrupted after \d+ of 100000 readings")
        # A stream without a count ends normally on Ctrl-C.
        terminal = Terminal("--simulate", "read", "--watch", "5")
        terminal.wait_for(r"value")
        terminal.type(CTRL_C)
        got, shown = terminal.finish()
        self.assertEqual(got, EXIT_OK, shown)

    def test_the_simulator_saves_its_flash_and_removes_its_link_on_a_hang_up(self):
        link, flash, source = self.path("tty"), self.path("flash.img"), self.path("source.bin")
        data = os.urandom(500)
        with open(source, "wb") as file:
            file.write(data)
        with subprocess.Popen([QUNO_SIM, "--link", link, "--flash", flash], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True) as process:
            try:
                self.assertTrue(process.stdout.readline().startswith("/dev/pts/"))
                code, _, err = run("--port", link, "flash", "write", "--region", "1", source)
                self.assertEqual(code, EXIT_OK, err)
            finally:
                process.send_signal(signal.SIGHUP)
                process.wait(timeout=30)
        self.assertEqual(process.returncode, 0)
        self.assertFalse(os.path.lexists(link))
        with open(flash, "rb") as file:
            saved = file.read()[0x8000:0x8000 + len(data)]
        # The file ends at the last byte that is not erased (0xFF).
        self.assertEqual(saved.ljust(len(data), b"\xff"), data)


class SimulatorLink(Scratch):
    """quno-sim --link replaces only a link of its own."""

    def test_a_path_that_holds_something_else_is_left_alone(self):
        kept = self.write_file("kept.txt", b"precious")
        os.symlink(kept, self.path("other-link"))
        for path in (kept, self.path("other-link"), self.dir):
            with self.subTest(path=path):
                done = subprocess.run([QUNO_SIM, "--link", path], capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, EXIT_USAGE, done.stderr)
                self.assertRegex(done.stderr, r"^quno-sim: --link .*: the path exists and is no link to a "
                                              r"pseudo-terminal")
                self.assertEqual(done.stdout, "", "nothing served")
        self.assertEqual(self.read_file("kept.txt"), b"precious")
        self.assertEqual(os.readlink(self.path("other-link")), kept)

    def test_a_link_that_cannot_be_made_is_said_and_fails(self):
        done = subprocess.run([QUNO_SIM, "--link", self.path("no/such/folder/tty")], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertRegex(done.stderr, r"^quno-sim: cannot make the link .*tty: No such file or directory$")

    def test_an_earlier_link_of_its_own_is_taken_over(self):
        link = self.path("tty")
        os.symlink("/dev/pts/999999", link)  # left by a run that was killed
        with subprocess.Popen([QUNO_SIM, "--link", link], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True) as process:
            try:
                path = process.stdout.readline().strip()
                self.assertEqual(os.readlink(link), path)
            finally:
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=30)
        self.assertFalse(os.path.lexists(link))


class ProgressFit(Scratch):
    """Progress fits the terminal, tells rate and time left, and is plain where a terminal
    cannot redraw."""

    def test_every_redraw_fits_the_width(self):
        source = self.write_file("source.bin", os.urandom(200000))
        for columns in ("50", "80"):
            with self.subTest(columns=columns):
                code, shown = run_on_terminal({"COLUMNS": columns, "TERM": "xterm"}, "--simulate", "flash", "write",
                                              "--region", "3", source)
                self.assertEqual(code, EXIT_OK, shown)
                lines = [line.replace("\x1b[K", "") for line in re.split(r"[\r\n]+", shown) if line]
                self.assertTrue(any("%" in line for line in lines), shown)
                self.assertLessEqual(max(len(line) for line in lines), int(columns) - 1, shown)

    def test_rate_and_time_left_on_a_long_read(self):
        # The first 60 answers come 30 ms late: the read lasts past its first second however
        # fast the machine, so that a rate can be told.
        code, shown = run_on_terminal({"COLUMNS": "120", "TERM": "xterm"}, "--simulate", "--sim-fault",
                                      "late:block,delay=30,times=60", "flash", "read", "--count", "1M",
                                      self.path("out.bin"))
        self.assertEqual(code, EXIT_OK, shown)
        self.assertRegex(shown, r"read +\[[#.]+\] +\d+%  \d+ KiB / 1024 KiB, \d+ s left, [\d.]+ KiB/s")

    def test_plain_lines_on_a_dumb_terminal(self):
        source = self.write_file("source.bin", os.urandom(100000))
        code, shown = run_on_terminal({"TERM": "dumb"}, "--simulate", "flash", "write", "--region", "3", source)
        self.assertEqual(code, EXIT_OK, shown)
        self.assertNotIn("\r\x1b", shown)
        self.assertNotIn("\x1b[K", shown)
        lines = [line for line in shown.splitlines() if line.startswith("write ")]
        self.assertGreaterEqual(len(lines), 2, shown)
        self.assertLessEqual(len(lines), 11, "one line a tenth")
        self.assertRegex(lines[-1], r"^write +100%")


if __name__ == "__main__":
    QUNO, QUNO_SIM = quno_runs.set_tools(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
