"""End-to-end tests of the `quno` command-line tool against its built-in simulated instrument.

Run by CTest, one test class per entry: quno_cli_test.py QUNO QUNO_SIM [unittest arguments].
"""

import json
import os
import pty
import random
import re
import select
import signal
import subprocess
import sys
import time
import unittest

from cli_support import Scratch, make_image, under_umockdev_env

QUNO = ""
QUNO_SIM = ""

# Frame kinds of the simulated instrument, as its fault knobs name them.
BLOCK_FRAME = "block"  # the instrument examines only the data of read answers
PROGRAM_READ_FRAME = "FWPR"

EXIT_OK, EXIT_USAGE, EXIT_NO_INSTRUMENT, EXIT_EXCHANGE, EXIT_VERIFY = 0, 2, 3, 4, 5
EXIT_FILE, EXIT_IMAGE, EXIT_BURN = 6, 7, 8
EXIT_INTERRUPTED = 130
CTRL_C = "\x03"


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


class CommandTable(Scratch):
    """Each command's exit code and what it prints, piped."""

    def test_commands(self):
        small = self.path("small.bin")
        with open(small, "wb") as file:
            file.write(b"\x01" * 100)
        flash_out = self.path("flash.bin")
        empty, past_flash, over_region_2 = self.path("empty.bin"), self.path("past.bin"), self.path("over2.bin")
        open(empty, "wb").close()
        with open(over_region_2, "wb") as file:
            file.write(b"\x00" * (0x10000 + 1))
        with open(past_flash, "wb") as file:
            file.write(b"\x00" * (2 * 1024 * 1024 + 1))
        cases = [
            # (arguments, exit code, pattern in stdout, pattern in stderr)
            (["--simulate", "info"], EXIT_OK, r"signature:\s+ZKQ\n.*firmware version:\s+3\.1", None),
            (["--simulate", "--sim-firmware", "2.7", "info"], EXIT_OK, r"firmware version:\s+2\.7", None),
            (["--simulate", "list"], EXIT_OK, r"COM3\s+identified: yes", None),
            (["--simulate", "--sim-fault", "silent:identify", "list"], EXIT_OK, r"COM3\s+identified: no", None),
            (["--simulate", "read"], EXIT_OK, r"^status( +\d+){5} +value \d+\.\d{3}\n$", None),
            (["--simulate", "read", "--count", "3", "--csv"], EXIT_OK,
             r"^time_ms,status1,status2,status3,status4,status5,value\n(\d+(,\d+){5},\d+\.\d{3}\n){3}$", None),
            (["--simulate", "setting", "1", "2", "3", "4"], EXIT_OK, r"settings sent", None),
            (["--simulate", "setting", "1", "2", "3", "4", "5", "6"], EXIT_OK, r"settings sent", None),
            (["--simulate", "setting", "1", "2", "3", "4", "5"], EXIT_USAGE, None, r"four or six values"),
            (["--simulate", "setting", "1", "2", "3", "256"], EXIT_USAGE, None, r"256"),
            (["--simulate", "send", "12", "55", "AA", "00", "00", "--reply", "64"], EXIT_OK,
             r"^reply: A5( [0-9A-F]{2}){4} 5A 4B 51", None),
            (["--simulate", "send", "1255AA0000", "--reply", "70"], EXIT_EXCHANGE, r"reply: A5",
             r"answered 64 of 70 bytes"),
            (["--simulate", "send", "12G4"], EXIT_USAGE, None, r"not a sequence of hex bytes"),
            (["--simulate", "flash", "read", "--region", "2", "--count", "64", flash_out], EXIT_OK,
             r"read 64 bytes of flash region 2", None),
            (["--simulate", "flash", "read", "--region", "4", "--count", "64", flash_out], EXIT_USAGE, None, r"region"),
            (["--simulate", "memmap", "read", "--count", "4", flash_out], EXIT_USAGE, None, r"--region"),
            (["--simulate", "memmap", "read", "--region", "2", "--count", "40", flash_out], EXIT_OK,
             r"read 40 bytes of memory-map region 2", None),
            (["--simulate", "memmap", "write", "--region", "2", small], EXIT_OK,
             r"wrote and verified 100 bytes", None),
            (["--simulate", "flash", "write", "--region", "2", self.path("missing.bin")], EXIT_FILE, None,
             r"cannot read .*missing\.bin"),
            (["--simulate", "lcm", "start"], EXIT_OK, r"LCM calibration started", None),
            (["--simulate", "lcm", "stop", "--yes"], EXIT_OK, r"stored in flash region 2: ([0-9A-F]{2} ){23}[0-9A-F]{2}\n",
             None),
            (["--simulate", "lcm", "stop"], EXIT_USAGE, None,
             r"^quno: stopping the calibration stores its result in flash region 2, replacing the LCM calibration "
             r"there: nothing was changed; add --yes to go ahead$"),
            (["--simulate", "--sim-com", "3", "--com", "7", "--timeout", "300", "info"], EXIT_NO_INSTRUMENT, None,
             r"^quno: no instrument on COM7 was found within 300 ms"),
            (["--simulate", "frobnicate"], EXIT_USAGE, None, r"^quno: unknown command 'frobnicate'$"),
            # Nothing destroyed by surprise: refused before anything is sent.
            (["--simulate", "flash", "write", "--region", "1", empty], EXIT_USAGE, None,
             r"^quno: .*empty\.bin is empty: nothing to write \(to erase a region, use 'flash erase --region N'\)$"),
            (["--simulate", "flash", "write", past_flash], EXIT_USAGE, None,
             r"is 2097153 bytes; the flash from address 0 holds 2097152$"),
            (["--simulate", "flash", "read", "--count", "2097153", flash_out], EXIT_USAGE, None,
             r"--count 2097153 reaches past the end of the flash from address 0, which holds 2097152 bytes$"),
            (["--simulate", "flash", "read", "--region", "3", "--count", "1998849", flash_out], EXIT_USAGE, None,
             r"past the end of flash region 3, which holds 1998848 bytes$"),
            (["--simulate", "flash", "write", "--region", "2", small], EXIT_USAGE, None,
             r"^quno: flash region 2 holds the instrument's LCM calibration, which this replaces: nothing was "
             r"changed; add --yes to go ahead$"),
            (["--simulate", "flash", "write", over_region_2], EXIT_USAGE, None, r"flash region 2 holds the .*add --yes"),
            (["--simulate", "flash", "write", small], EXIT_OK, r"wrote and verified 100 bytes", None),
            (["--simulate", "flash", "write", "--region", "2", "--yes", small], EXIT_OK,
             r"wrote and verified 100 bytes", None),
            (["--simulate", "flash", "erase", "--region", "1"], EXIT_OK, r"erased flash region 1 \(32768 bytes\)", None),
            (["--simulate", "--sim-flash", os.path.join(self.dir, "no", "such", "flash.img"), "info"], EXIT_FILE,
             r"signature", r"^quno: cannot write the flash file .*flash\.img"),
            # Options that are wrong, alone or together.
            (["--simulate", "--sim-fault", "silent:nope", "info"], EXIT_USAGE, None, r"unknown frame 'nope'"),
            (["--sim-fault", "silent:identify", "info"], EXIT_USAGE, None, r"^quno: --sim-fault needs --simulate$"),
            (["--simulate", "--json", "read", "--csv"], EXIT_USAGE, None, r"^quno: --csv and --json exclude each other$"),
            (["--simulate", "--port", "/dev/ttyACM0", "info"], EXIT_USAGE, None, r"exclude each other"),
            (["--simulate", "read", "--count", "0"], EXIT_USAGE, None, r"^quno: --count: must be 1 or more, not '0'$"),
            (["--simulate", "flash", "frob"], EXIT_USAGE, None, r"^quno: unknown flash command 'frob' \(read, write, erase\)$"),
            (["--simulate", "flash"], EXIT_USAGE, None, r"^quno: flash needs a command: read, write, erase$"),
            # What a user reaches for.
            (["--version"], EXIT_OK, r"^quno \d+\.\d+\.\d+ \(library \d+\.\d+\.\d+\.\d+\)\n$", None),
            (["help", "flash", "write"], EXIT_OK,
             r"Erase, write FILE.*Usage: quno flash write .*--region N.*Common options.*--yes", None),
            (["help"], EXIT_OK, r"Usage: quno \[OPTIONS\] SUBCOMMAND.*flash +Read, write or erase", None),
            (["help", "nope"], EXIT_USAGE, None, r"^quno: unknown command 'nope'$"),
        ]
        for args, code, out_pattern, err_pattern in cases:
            with self.subTest(args=" ".join(args)):
                got_code, out, err = run(*args)
                self.assertEqual(got_code, code, f"stdout: {out}\nstderr: {err}")
                if out_pattern:
                    self.assertRegex(out, re.compile(out_pattern, re.S | re.M))
                if err_pattern:
                    self.assertRegex(err, re.compile(err_pattern, re.M))
                if code != EXIT_OK:
                    lines = err.splitlines()
                    self.assertEqual(len([line for line in lines if line.startswith("quno: ")]), 1,
                                     "a failure says why in one line: " + err)
                    self.assertLess(len(lines[0]), 200, "and a short one")

    def test_every_documented_fault_frame_is_taken(self):
        _, out, _ = run("--help")
        frames = re.search(r"FRAME: ([^;]*);", out).group(1).split(", ")
        self.assertIn("FWPR", frames)
        for frame in frames:
            with self.subTest(frame=frame):
                code, out, err = run("--simulate", "--sim-fault", f"silent:{frame},times=0", "info")
                self.assertEqual(code, EXIT_OK, err)

    def test_standard_streams(self):
        data = random.Random(6).randbytes(3000)
        written = subprocess.run([QUNO, "--simulate", "--sim-flash", self.path("flash.img"), "flash", "write",
                                  "--region", "1", "-"], input=data, capture_output=True, timeout=120)
        self.assertEqual(written.returncode, EXIT_OK, written.stderr)
        read = subprocess.run([QUNO, "-q", "--simulate", "--sim-flash", self.path("flash.img"), "flash", "read",
                               "--region", "1", "--count", "3000", "-"], capture_output=True, timeout=120)
        self.assertEqual(read.returncode, EXIT_OK, read.stderr)
        self.assertEqual(read.stdout, data)
        self.assertEqual(read.stderr, b"", "--quiet: no note of what was read")

    def test_no_instrument_without_simulation(self):
        # Nothing is attached here: the real platform finds no instrument within the limit.
        code, _, err = run("--timeout", "300", "info")
        self.assertEqual(code, EXIT_NO_INSTRUMENT)
        self.assertEqual(err, "quno: no instrument was found within 300 ms (is it plugged in, and is its port free?)\n")


class JsonOutput(Scratch):
    """--json: every command prints objects a program can read."""

    def test_info_read_list_and_errors(self):
        code, objects, _ = run_json("--simulate", "--sim-firmware", "3.9", "info")
        self.assertEqual(code, 0)
        self.assertEqual(objects[0]["signature"], "ZKQ")
        self.assertEqual(objects[0]["firmware_version"], [3, 9])
        self.assertEqual(objects[0]["library_version"], os.environ["QUNO_VERSION_TEXT"])  # the project version
        self.assertEqual(len(objects[0]["info_block"].split()), 64)

        code, objects, _ = run_json("--simulate", "read", "--count", "2")
        self.assertEqual(code, 0)
        self.assertEqual(len(objects), 2)
        for reading in objects:
            self.assertEqual(len(reading["status"]), 5)
            self.assertTrue(all(0 <= byte <= 255 for byte in reading["status"]))
            self.assertIsInstance(reading["value"], (int, float))

        code, objects, _ = run_json("--simulate", "--sim-com", "5", "list")
        self.assertEqual(code, 0)
        [instrument] = objects[0]["instruments"]
        self.assertEqual(instrument["com"], 5)
        self.assertTrue(instrument["identified"])
        self.assertEqual(instrument["firmware_version"], [3, 1])

        code, objects, _ = run_json("--simulate", "send", "12", "55", "AA", "00", "00", "--reply", "64")
        self.assertEqual(code, 0)
        self.assertEqual(objects[0]["reply_length"], 64)

        code, objects, err = run_json("--simulate", "--com", "9", "--timeout", "200", "read")
        self.assertEqual(code, EXIT_NO_INSTRUMENT)
        self.assertEqual(objects[-1]["exit_code"], EXIT_NO_INSTRUMENT)
        self.assertIn("no instrument on COM9", objects[-1]["error"])
        self.assertIn("no instrument on COM9", err)

    def test_one_object_per_command(self):
        small, image, out = self.path("small.bin"), self.path("image.bin"), self.path("out.bin")
        with open(small, "wb") as file:
            file.write(b"\x01" * 100)
        make_image(image, 0x7DE0)
        cases = [
            # (arguments, exit code, keys of the one object)
            (["list"], EXIT_OK, {"instruments"}),
            (["info"], EXIT_OK, {"signature", "firmware_version", "info_block", "library_version"}),
            (["setting", "1", "2", "3", "4"], EXIT_OK, set()),
            (["send", "1255AA0000", "--reply", "64"], EXIT_OK, {"sent", "reply", "reply_length"}),
            (["send", "1255AA0000", "--reply", "70"], EXIT_EXCHANGE, {"sent", "reply", "reply_length"}),
            (["flash", "read", "--region", "1", "--count", "8", out], EXIT_OK, {"space", "region", "bytes", "file"}),
            (["flash", "write", "--region", "1", small], EXIT_OK, {"space", "region", "bytes", "file"}),
            (["--sim-fault", "silent:block", "flash", "write", "--region", "1", small], EXIT_EXCHANGE,
             {"space", "region", "bytes", "file"}),
            (["flash", "erase", "--region", "3"], EXIT_OK, {"space", "region", "bytes", "erased"}),
            (["memmap", "read", "--region", "1", "--count", "8", out], EXIT_OK, {"space", "region", "bytes"}),
            (["memmap", "write", "--region", "1", small], EXIT_OK, {"space", "region", "bytes"}),
            (["memmap", "erase", "--region", "1"], EXIT_OK, {"space", "region", "erased"}),
            (["lcm", "start"], EXIT_OK, {"calibration"}),
            (["lcm", "stop", "--yes"], EXIT_OK, set()),
            (["firmware", "info", image], EXIT_OK, {"file", "size", "version", "blocks", "procedure"}),
            (["firmware", "info", self.dir], EXIT_FILE, set()),
            (["firmware", "burn", image], EXIT_USAGE, set()),
            (["--sim-fault", "silent:FWPS", "firmware", "burn", "--yes", image], EXIT_BURN,
             {"file", "stages", "result"}),
            (["--com", "9", "--timeout", "200", "info"], EXIT_NO_INSTRUMENT, set()),
            (["flash", "frob"], EXIT_USAGE, set()),
        ]
        for args, code, keys in cases:
            with self.subTest(args=" ".join(args)):
                got, out_text, err = run("--json", "--simulate", *args)
                self.assertEqual(got, code, err)
                lines = out_text.splitlines()
                self.assertEqual(len(lines), 1, out_text)
                result = json.loads(lines[0])
                self.assertIsInstance(result, dict)
                self.assertLessEqual(keys, set(result), result)
                if code == EXIT_OK:
                    self.assertNotIn("error", result)
                else:
                    self.assertEqual(result["exit_code"], code)
                    self.assertEqual("quno: " + result["error"], err.splitlines()[0])

    def test_a_file_name_that_is_not_utf8(self):
        name = os.path.join(os.fsencode(self.dir), b"caf\xe9.bin")
        with open(name, "wb") as file:
            file.write(b"\x02" * 10)
        done = subprocess.run([os.fsencode(QUNO), b"--json", b"--simulate", b"memmap", b"write", b"--region", b"1",
                               name], capture_output=True, timeout=120)
        self.assertEqual(done.returncode, EXIT_OK, done.stderr)
        result = json.loads(done.stdout.decode("utf-8"))  # valid UTF-8, valid JSON
        self.assertTrue(result["file"].endswith("caf\ufffd.bin"), result["file"])

    def test_options_after_the_command(self):
        code, out, _ = run("info", "--simulate", "--json")
        self.assertEqual(code, 0)
        self.assertEqual(json.loads(out)["signature"], "ZKQ")


class FlashRoundTrip(Scratch):
    """Flash written from a file and read back into another: the files are equal. The
    simulated flash lives in a file between the two runs."""

    def round_trip(self, region_args, data):
        source, back, flash = self.path("source.bin"), self.path("back.bin"), self.path("flash.img")
        with open(source, "wb") as file:
            file.write(data)
        code, out, err = run("--simulate", "--sim-flash", flash, "flash", "write", *region_args, source)
        self.assertEqual(code, 0, err)
        code, out, err = run("--simulate", "--sim-flash", flash, "flash", "read", *region_args,
                             "--count", str(len(data)), back)
        self.assertEqual(code, 0, err)
        with open(back, "rb") as file:
            self.assertEqual(file.read(), data)

    def test_region_write_then_read(self):
        self.round_trip(["--region", "1"], random.Random(1).randbytes(5000))

    def test_whole_flash_write_then_read(self):
        self.round_trip([], random.Random(2).randbytes(4097))

    def test_memory_map_kept_in_a_file(self):
        source, back, memmap = self.path("source.bin"), self.path("back.bin"), self.path("memmap.img")
        data = random.Random(7).randbytes(3000)
        with open(source, "wb") as file:
            file.write(data)
        code, _, err = run("--simulate", "--sim-memmap", memmap, "memmap", "write", "--region", "1", source)
        self.assertEqual(code, 0, err)
        code, _, err = run("--simulate", "--sim-memmap", memmap, "memmap", "read", "--region", "1",
                           "--count", "3000", back)
        self.assertEqual(code, 0, err)
        with open(back, "rb") as file:
            self.assertEqual(file.read(), data)

    def test_region_capacity_is_checked_before_connecting(self):
        big = self.path("big.bin")
        with open(big, "wb") as file:
            file.write(b"\0" * 0x8001)
        code, _, err = run("--simulate", "flash", "write", "--region", "0", big)
        self.assertEqual(code, EXIT_USAGE)
        self.assertIn("holds 32768", err)

    def test_verification_failure(self):
        data = self.path("data.bin")
        with open(data, "wb") as file:
            file.write(b"\x5A" * 100)
        code, _, err = run("--simulate", "--sim-fault", "garbage:" + BLOCK_FRAME,
                           "flash", "write", "--region", "1", data)
        self.assertEqual(code, EXIT_VERIFY)
        self.assertRegex(err, r"^quno: verification failed: flash region 1 does not read back what was written"
                              r" \(first difference at byte \d+\)\n$")

    def test_instrument_stops_answering(self):
        data = self.path("data.bin")
        with open(data, "wb") as file:
            file.write(b"\x5A" * 100)
        code, _, err = run("--simulate", "--sim-fault", "silent:" + BLOCK_FRAME,
                           "flash", "write", "--region", "1", data)
        self.assertEqual(code, EXIT_EXCHANGE)
        self.assertIn("stopped answering", err)


class Progress(Scratch):
    """Progress bars on a terminal only."""

    def setUp(self):
        super().setUp()
        self.data = self.path("data.bin")
        with open(self.data, "wb") as file:
            file.write(random.Random(3).randbytes(3000))

    def test_nothing_when_piped(self):
        code, out, err = run("--simulate", "flash", "write", "--region", "1", self.data)
        self.assertEqual(code, 0)
        self.assertEqual(err, "")
        self.assertNotIn("\r", out)

    def test_erase_write_verify_bars_on_a_terminal(self):
        code, out, shown = run_with_terminal_stderr("--simulate", "flash", "write", "--region", "1", self.data)
        self.assertEqual(code, 0, shown)
        for run_name in ("erase", "write", "read back"):
            self.assertRegex(shown, run_name + r" +\[#+\] 100%")
        self.assertLess(shown.index("erase"), shown.index("write "))
        self.assertLess(shown.index("write "), shown.index("read back"))
        # A read-back covers whole 32-byte pieces: it says what it read, not what was written.
        self.assertIn("3008 B of 3008 B read back", shown)
        self.assertIn("wrote and verified 3000 bytes", out)

    def test_no_progress_and_quiet_on_a_terminal(self):
        for option in ("--no-progress", "-q"):
            with self.subTest(option=option):
                code, out, shown = run_with_terminal_stderr(option, "--simulate", "flash", "write", "--region", "1",
                                                            self.data)
                self.assertEqual(code, 0, shown)
                self.assertEqual(shown, "")
                self.assertIn("wrote and verified 3000 bytes", out)

    def test_read_bar_on_a_terminal(self):
        code, _, shown = run_with_terminal_stderr("--simulate", "flash", "read", "--count", "2000",
                                                  self.path("out.bin"))
        self.assertEqual(code, 0, shown)
        self.assertRegex(shown, r"read +\[#+\] 100%  1968 B / 2000 B|read +\[#+\] 100%  2000 B / 2000 B")


class Watch(unittest.TestCase):
    """read --watch streams until Ctrl-C and then ends cleanly."""

    def test_interrupt_ends_cleanly(self):
        with subprocess.Popen([QUNO, "--simulate", "read", "--watch", "20", "--csv"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) as process:
            lines = [process.stdout.readline() for _ in range(4)]  # the header and three readings
            process.send_signal(signal.SIGINT)
            out, err = process.communicate(timeout=10)
        self.assertEqual(process.returncode, 0, err)
        self.assertEqual(err, "")
        self.assertTrue(lines[0].startswith("time_ms,"))
        for line in lines[1:] + out.splitlines():
            self.assertRegex(line.strip(), r"^\d+(,\d+){5},\d+\.\d{3}$")

    def test_count_ends_the_stream(self):
        code, out, _ = run("--simulate", "read", "--watch", "10", "--count", "4")
        self.assertEqual(code, 0)
        self.assertEqual(len(out.splitlines()), 4)


class Firmware(Scratch):
    """firmware info and burn against generated images."""


    def test_info_tells_the_procedure_and_the_unburned_tail(self):
        image = self.path("image.bin")
        make_image(image, 0x7DE1, version=(5, 6))
        cases = [
            # (instrument firmware, blocks, procedure, bytes left out)
            ("3.0", 1008, "boot-loader", 0),
            ("2.9", 1007, "boot-loader", 1),
        ]
        for firmware, blocks, procedure, tail in cases:
            with self.subTest(firmware=firmware):
                code, [info], _ = run_json("--simulate", "--sim-firmware", firmware, "firmware", "info", image)
                self.assertEqual(code, 0)
                self.assertEqual((info["size"], info["version"], info["blocks"], info["procedure"],
                                  info["unburned_tail"]), (0x7DE1, [5, 6], blocks, procedure, tail))
        code, out, _ = run("--simulate", "--sim-firmware", "2.9", "firmware", "info", image)
        self.assertIn("warning: the last 1 bytes of the file fill no whole 32-byte block", out)

        large = self.path("large.bin")
        make_image(large, 0x8020)
        code, [info], _ = run_json("--simulate", "firmware", "info", large)
        self.assertEqual((info["blocks"], info["procedure"], info["flash_region_3_bytes"]), (1025, "large-image", 32))
        code, out, _ = run("--simulate", "firmware", "info", large)
        self.assertIn("flash region 3 (from 0x018000) is rewritten with the image's 32 bytes past 32 KiB", out)
        code, _, err = run("--simulate", "firmware", "burn", large)
        self.assertEqual(code, EXIT_USAGE)
        self.assertEqual(err, "quno: burning replaces the instrument's firmware 3.1 with the image's 4.2, and flash "
                              "region 3 (from 0x018000) is rewritten with the image's 32 bytes past 32 KiB: nothing was "
                              "changed; add --yes to go ahead\n")

    def test_refused_files(self):
        bad, small = self.path("bad.bin"), self.path("small.bin")
        make_image(bad, 0x7DE0, marker=b"\x12\x55\xAA\x00")
        with open(small, "wb") as file:
            file.write(b"\x01" * 0x7DDF)
        cases = [
            (["burn", bad], EXIT_IMAGE, r"is not a firmware image for this instrument"),
            (["info", small], EXIT_IMAGE, r"too small to be a firmware image \(32223 bytes"),
            (["info", self.path("missing.bin")], EXIT_FILE, r"missing\.bin does not exist"),
        ]
        for args, code, pattern in cases:
            with self.subTest(args=args):
                got, _, err = run("--simulate", "firmware", *args)
                self.assertEqual(got, code, err)
                self.assertRegex(err, pattern)

    def test_burn_with_progress(self):
        image = self.path("image.bin")
        make_image(image, 0x7DE0, version=(4, 2))
        code, out, shown = run_with_terminal_stderr("--simulate", "--json", "firmware", "burn", "--yes",
                                                    image, timeout=180)
        self.assertEqual(code, 0, shown)
        [result] = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(result["procedure"], "boot-loader")
        self.assertEqual(result["stages"], ["writing", "verifying", "verified", "restarted"])
        self.assertEqual(result["result"], 0)
        self.assertEqual(result["firmware_after"], [4, 2])  # the restarted instrument runs the image
        for stage in ("writing", "verifying", "restarting"):
            self.assertRegex(shown, stage + r" +\[[#.]+\] +\d+%")

    def test_large_burn_advances_evenly_by_blocks(self):
        image = self.path("large.bin")
        make_image(image, 0x20000)
        code, _, shown = run_with_terminal_stderr("--simulate", "firmware", "burn", "--yes", image, timeout=180)
        self.assertEqual(code, 0, shown)
        bars = re.findall(r"(\w+) +\[[#.]+\] +(\d+)%  block (\d+) of (\d+)", shown)
        percents = [int(percent) for _, percent, _, _ in bars]
        self.assertEqual(percents[0], 0)
        self.assertEqual(percents[-1], 100)
        steps = [b - a for a, b in zip(percents, percents[1:])]
        self.assertTrue(all(0 <= step <= 3 for step in steps), f"largest step {max(steps)} %, smallest {min(steps)} %")
        self.assertEqual({total for _, _, _, total in bars}, {"4096"})
        self.assertEqual([label for label, _, _, _ in bars][::len(bars) - 1], ["writing", "verifying"])
        self.assertIn("waiting for the instrument to restart", shown)
        self.assertNotRegex(shown, r"verif\w+ +\[[#.]+\] +99%  (?!block)")

    def test_burn_verification_failure(self):
        image = self.path("image.bin")
        make_image(image, 0x7DE0)
        code, objects, err = run_json("--simulate", "--sim-fault", "garbage:" + PROGRAM_READ_FRAME,
                                      "firmware", "burn", "--yes", image, timeout=180)
        self.assertEqual(code, EXIT_VERIFY)
        self.assertEqual(len(objects), 1, "one object, with the error inside it")
        self.assertEqual(objects[0]["stages"], ["writing", "verifying"])
        self.assertEqual(objects[0]["exit_code"], EXIT_VERIFY)
        self.assertEqual(objects[0]["result"], -9)
        # The simulated instrument answers identify after the failed burn: said as it is.
        self.assertEqual(err, "quno: verification failed: the firmware read back differs from the image; "
                              "the instrument answers identify again (firmware 3.1 in its information block), "
                              "but its firmware may be partly written: burn again\n")


class Interrupts(Scratch):
    """Ctrl-C typed at the terminal: a wait ends at once; a write or a burn runs to its end and
    then says what the instrument holds. Questions before destructive steps are asked there."""

    def test_ctrl_c_while_waiting_for_the_instrument(self):
        # Nothing answers on COM9: without Ctrl-C this would end after 60 s with exit 3.
        terminal = Terminal("--simulate", "--com", "9", "--timeout", "60000", "info")
        terminal.wait_for(r"waiting up to 60000 ms for the instrument")
        terminal.type(CTRL_C)
        code, shown = terminal.finish()
        self.assertEqual(code, EXIT_INTERRUPTED, shown)
        self.assertIn("quno: interrupted while waiting for the instrument; nothing was sent to it", shown)

    def test_ctrl_c_during_a_verified_write(self):
        source, back, flash = self.path("source.bin"), self.path("back.bin"), self.path("flash.img")
        data = random.Random(5).randbytes(200000)
        with open(source, "wb") as file:
            file.write(data)
        terminal = Terminal("--simulate", "--sim-flash", flash, "flash", "write", "--region", "3", source)
        terminal.wait_for(r"write +\[")
        terminal.type(CTRL_C)
        code, shown = terminal.finish()
        self.assertEqual(code, EXIT_INTERRUPTED, shown)
        self.assertIn("finishing the write to flash region 3 first", shown)
        self.assertRegex(shown, r"quno: interrupted during the write, which ran to its end: flash region 3 "
                                r"holds .*source\.bin, verified")
        # What it said is so: the saved flash holds the file.
        code, _, err = run("--simulate", "--sim-flash", flash, "flash", "read", "--region", "3",
                           "--count", str(len(data)), back)
        self.assertEqual(code, EXIT_OK, err)
        with open(back, "rb") as file:
            self.assertEqual(file.read(), data)

    def test_burn_asked_at_the_terminal_then_ctrl_c(self):
        image = self.path("image.bin")
        make_image(image, 0x7DE0, version=(4, 2))
        terminal = Terminal("--simulate", "firmware", "burn", image)
        terminal.wait_for(r"burning replaces the instrument's firmware 3\.1 with the image's 4\.2\. Go ahead\? \[y/N\] ")
        terminal.type("y\n")
        terminal.wait_for(r"writing +\[")
        terminal.type(CTRL_C)
        code, shown = terminal.finish(timeout=180)
        self.assertEqual(code, EXIT_INTERRUPTED, shown)
        self.assertIn("finishing the burn first", shown)
        self.assertIn("quno: interrupted during the burn, which ran to its end: the instrument runs the new "
                      "firmware", shown)

    def test_no_at_the_terminal_changes_nothing(self):
        source, flash = self.path("source.bin"), self.path("flash.img")
        with open(source, "wb") as file:
            file.write(b"\x00" * 64)
        terminal = Terminal("--simulate", "--sim-flash", flash, "flash", "write", "--region", "2", source)
        terminal.wait_for(r"LCM calibration, which this replaces\. Go ahead\? \[y/N\] ")
        terminal.type("n\n")
        code, shown = terminal.finish()
        self.assertEqual(code, EXIT_USAGE, shown)
        self.assertIn("quno: not confirmed: nothing was changed", shown)
        self.assertFalse(os.path.exists(flash) and any(b != 0xFF for b in open(flash, "rb").read()),
                         "the flash was not written")


class SimulatorTool(Scratch):
    """quno-sim on a pseudo-terminal: it prints a path that answers identify."""

    def test_serves_on_a_pseudo_terminal(self):
        with subprocess.Popen([QUNO_SIM, "--firmware", "7.8"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True) as process:
            self.serve_and_identify(process)
        self.assertEqual(process.returncode, 0)

    def serve_and_identify(self, process):
        try:
            path = process.stdout.readline().strip()
            self.assertTrue(path.startswith("/dev/pts/"), path)
            fd = open_raw(path)
            try:
                os.write(fd, bytes([0x12, 0x55, 0xAA, 0x00, 0x00]))
                answer = read_for(fd, 64)
                self.assertEqual(answer[5:8], b"ZKQ")
                self.assertEqual(answer[14:16], bytes([7, 8]))
            finally:
                os.close(fd)
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=10)

    def test_quno_talks_to_the_pseudo_terminal_by_its_path(self):
        link, source, back = self.path("tty"), self.path("source.bin"), self.path("back.bin")
        data = random.Random(8).randbytes(1000)
        with open(source, "wb") as file:
            file.write(data)
        with subprocess.Popen([QUNO_SIM, "--firmware", "5.4", "--link", link], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True) as process:
            try:
                path = process.stdout.readline().strip()
                for port in (path, link):
                    with self.subTest(port=port):
                        code, [info], err = run_json("--port", port, "info")
                        self.assertEqual(code, EXIT_OK, err)
                        self.assertEqual(info["firmware_version"], [5, 4])
                code, _, err = run("--port", link, "flash", "write", "--region", "1", source)
                self.assertEqual(code, EXIT_OK, err)
                code, _, err = run("--port", link, "flash", "read", "--region", "1", "--count", "1000", back)
                self.assertEqual(code, EXIT_OK, err)
                with open(back, "rb") as file:
                    self.assertEqual(file.read(), data)
            finally:
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=10)
        code, _, err = run("--port", self.path("nothing-here"), "--timeout", "300", "info")
        self.assertEqual(code, EXIT_NO_INSTRUMENT)
        self.assertIn("no instrument at " + self.path("nothing-here"), err)

    def test_restart_comes_back_on_a_fresh_pseudo_terminal(self):
        link = self.path("tty")
        with subprocess.Popen([QUNO_SIM, "--link", link, "--restart-delay", "100"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True) as process:
            try:
                first = process.stdout.readline().strip()
                self.assertEqual(os.readlink(link), first)
                fd = open_raw(first)
                try:
                    os.write(fd, b"FWPS")  # the boot loader starts and answers
                    self.assertGreater(len(read_for(fd, 1)), 0)
                    os.write(fd, b"FWPU")  # and restarts into the firmware
                finally:
                    os.close(fd)
                second = process.stdout.readline().strip()  # its path, announced again
                self.assertTrue(second.startswith("/dev/pts/"), second)
                self.assertEqual(os.readlink(link), second)
                fd = open_raw(second)
                try:
                    os.write(fd, bytes([0x12, 0x55, 0xAA, 0x00, 0x00]))
                    self.assertEqual(read_for(fd, 64)[5:8], b"ZKQ")
                finally:
                    os.close(fd)
            finally:
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=10)
        self.assertEqual(process.returncode, 0)
        self.assertFalse(os.path.lexists(link))

    def test_runs_a_host_program_against_a_usb_device(self):
        # The unmodified library, in quno itself, finds the instrument through libudev.
        done = subprocess.run([QUNO_SIM, "--firmware", "6.1", "--com", "0", "--", QUNO, "--json", "info"],
                              capture_output=True, text=True, timeout=60, env=under_umockdev_env())
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout)["firmware_version"], [6, 1])

        done = subprocess.run([QUNO_SIM, "--com", "4", "--", QUNO, "--json", "list"],
                              capture_output=True, text=True, timeout=60, env=under_umockdev_env())
        self.assertEqual(done.returncode, 0, done.stderr)
        [instrument] = json.loads(done.stdout)["instruments"]
        self.assertEqual((instrument["com"], instrument["identified"], instrument["port"]),
                         (4, True, "/dev/ttyACM4"))

    def test_burn_across_the_restart(self):
        # The restart unplugs the USB device and plugs it in again; the library finds it
        # through udev and writes the information block back.
        image = self.path("image.bin")
        make_image(image, 0x7DE0, version=(5, 1))
        done = subprocess.run([QUNO_SIM, "--", QUNO, "--json", "firmware", "burn", "--yes", image],
                              capture_output=True, text=True, timeout=120, env=under_umockdev_env())
        self.assertEqual(done.returncode, 0, done.stderr)
        result = json.loads(done.stdout)
        self.assertEqual((result["result"], result["firmware_after"]), (0, [5, 1]))

    def test_several_usb_devices_burned_each_on_its_own(self):
        # Three devices through udev, each with its serial number and socket: the burn of the
        # second reaches it alone, and --all burns every one across its own restart.
        image = self.path("image.bin")
        make_image(image, 0x7DE0, version=(5, 1))
        script = (f"{QUNO} --json --serial QSIM0002 firmware burn --yes {image} && {QUNO} --json list && "
                  f"{QUNO} --json firmware burn --all --yes {image}")
        done = subprocess.run([QUNO_SIM, "--count", "3", "--", "sh", "-c", script], capture_output=True,
                              text=True, timeout=180, env=under_umockdev_env())
        self.assertEqual(done.returncode, 0, done.stderr)
        burned, listed, *all_burned = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual((burned["instrument"]["serial"], burned["instrument"]["location"], burned["result"],
                          burned["firmware_after"]), ("QSIM0002", "1-2", 0, [5, 1]))
        self.assertEqual([(i["serial"], i["location"], i["port"], i["firmware_version"])
                          for i in listed["instruments"]],
                         [("QSIM0001", "1-1", "/dev/ttyACM3", [3, 1]), ("QSIM0002", "1-2", "/dev/ttyACM4", [5, 1]),
                          ("QSIM0003", "1-3", "/dev/ttyACM5", [3, 1])])
        self.assertEqual([(o["serial"], o["ok"], o["firmware_after"]) for o in all_burned],
                         [(s, True, [5, 1]) for s in ("QSIM0001", "QSIM0002", "QSIM0003")])

    def test_drop_off_reaches_the_host(self):
        done = subprocess.run([QUNO_SIM, "--drop-off-after", "3", "--", QUNO, "read", "--watch", "10"],
                              capture_output=True, text=True, timeout=60, env=under_umockdev_env())
        self.assertEqual(done.returncode, EXIT_EXCHANGE, done.stderr)
        self.assertEqual(len(done.stdout.splitlines()), 2)  # identify and two readouts went through
        self.assertEqual(done.stderr, "quno: the instrument gave no valid measurement reply\n")

    def test_options_refused_in_one_line(self):
        for args, pattern in ((["--fault", "silent:nope"], r"^quno-sim: unknown frame 'nope'"),
                              (["--bogus"], r"^quno-sim: .*--bogus"),
                              (["--firmware", "x"], r"^quno-sim: "),
                              (["--count", "2"], r"^quno-sim: --count needs a command"),
                              (["--count", "0", "--", "true"], r"^quno-sim: .*--count")):
            with self.subTest(args=args):
                done = subprocess.run([QUNO_SIM, *args], capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, EXIT_USAGE, done.stderr)
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertRegex(done.stderr, pattern)
        done = subprocess.run([QUNO_SIM, "--version"], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0)
        self.assertRegex(done.stdout, r"^quno-sim \d+\.\d+\.\d+ \(library \d+\.\d+\.\d+\.\d+\)\n$")

    def test_passes_on_the_exit_status(self):
        done = subprocess.run([QUNO_SIM, "--", "sh", "-c", "exit 7"], capture_output=True, timeout=60,
                              env=under_umockdev_env())
        self.assertEqual(done.returncode, 7)

    def test_flash_survives_a_restart_of_the_simulator(self):
        flash, source, back = self.path("flash.img"), self.path("source.bin"), self.path("back.bin")
        data = random.Random(4).randbytes(300)
        with open(source, "wb") as file:
            file.write(data)
        for args in (["flash", "write", "--region", "3", source],
                     ["flash", "read", "--region", "3", "--count", "300", back]):
            done = subprocess.run([QUNO_SIM, "--flash", flash, "--", QUNO, *args], capture_output=True,
                                  text=True, timeout=60, env=under_umockdev_env())
            self.assertEqual(done.returncode, 0, done.stderr)
        with open(back, "rb") as file:
            self.assertEqual(file.read(), data)


class SeveralInstruments(Scratch):
    """Three simulated instruments with their own serial numbers, locations and COM numbers:
    listed, chosen, told apart, and burned at once."""

    SIM = ["--simulate", "--sim-count", "3"]

    def test_list_shows_each_identity(self):
        code, [listed], err = run_json(*self.SIM, "list")
        self.assertEqual(code, 0, err)
        instruments = listed["instruments"]
        self.assertEqual([(i["serial"], i["location"], i["com"], i["in_use"], i["identified"])
                          for i in instruments],
                         [("QSIM0001", "1-1", 3, False, True), ("QSIM0002", "1-2", 4, False, True),
                          ("QSIM0003", "1-3", 5, False, True)])
        self.assertEqual(len({i["port"] for i in instruments}), 3)
        code, out, _ = run(*self.SIM, "list")
        self.assertRegex(out, r"COM4\s+identified: yes\s+serial: QSIM0002\s+location: 1-2\s+in use: no\s+/dev/")

    def test_selectors_choose_the_instrument(self):
        cases = [
            # (selectors, serial of the instrument worked on; None: none found)
            ([], "QSIM0001"),
            (["--serial", "QSIM0002"], "QSIM0002"),
            (["--location", "1-3"], "QSIM0003"),
            (["--com", "4"], "QSIM0002"),
            (["--serial", "QSIM0003", "--location", "1-3"], "QSIM0003"),
            (["--serial", "QSIM0002", "--location", "1-3"], None),  # every selector must match
            (["--serial", "QSIM0009"], None),
            (["--com", "9"], None),
        ]
        for selectors, serial in cases:
            with self.subTest(selectors=selectors):
                code, [info], err = run_json(*self.SIM, "--timeout", "0", *selectors, "info")
                if serial is None:
                    self.assertEqual(code, EXIT_NO_INSTRUMENT, err)
                    self.assertRegex(info["error"], r"^no instrument (with serial number|at location|on COM)")
                    continue
                self.assertEqual(code, 0, err)
                self.assertEqual(info["instrument"]["serial"], serial)
                self.assertEqual(info["instrument"]["location"], "1-" + serial[-1])

    def test_a_write_reaches_the_chosen_instrument_alone(self):
        # --sim-flash keeps the first instrument's flash: a write to the second leaves it as it
        # was, one to the first changes it.
        flash, source = self.path("flash.img"), self.path("source.bin")
        data = random.Random(3).randbytes(64)
        with open(source, "wb") as file:
            file.write(data)
        code, _, err = run(*self.SIM, "--sim-flash", flash, "--serial", "QSIM0002", "flash", "write",
                           "--region", "1", source)
        self.assertEqual(code, 0, err)
        with open(flash, "rb") as file:
            untouched = file.read()
        self.assertNotIn(data, untouched)
        code, _, err = run(*self.SIM, "--sim-flash", flash, "--location", "1-1", "flash", "write",
                           "--region", "1", source)
        self.assertEqual(code, 0, err)
        with open(flash, "rb") as file:
            self.assertIn(data, file.read())

    def test_a_change_names_the_instrument_when_none_was_chosen(self):
        note = re.compile(r"quno: note: 3 instruments are attached; this works on the one with serial "
                          r"QSIM0001 at location 1-1 \(/dev/\S+\) \(choose with --serial")
        cases = [
            # (arguments, whether the note comes)
            ([*self.SIM, "setting", "1", "2", "3", "4"], True),
            ([*self.SIM, "--json", "setting", "1", "2", "3", "4"], True),
            ([*self.SIM, "--serial", "QSIM0001", "setting", "1", "2", "3", "4"], False),
            ([*self.SIM, "-q", "setting", "1", "2", "3", "4"], False),
            ([*self.SIM, "info"], False),  # reads nothing it changes
            (["--simulate", "setting", "1", "2", "3", "4"], False),  # one instrument
        ]
        for args, noted in cases:
            with self.subTest(args=args):
                code, _, err = run(*args)
                self.assertEqual(code, 0, err)
                self.assertEqual(bool(note.search(err)), noted, err)

    def test_burn_all_burns_each_at_once(self):
        image = self.path("image.bin")
        make_image(image, 0x7DE0, version=(5, 1))
        code, objects, err = run_json(*self.SIM, "firmware", "burn", "--all", "--yes", image, timeout=180)
        self.assertEqual(code, 0, err)
        self.assertEqual([(o["serial"], o["ok"], o["result"], o["firmware_after"]) for o in objects],
                         [(s, True, 0, [5, 1]) for s in ("QSIM0001", "QSIM0002", "QSIM0003")])
        code, out, err = run(*self.SIM, "firmware", "burn", "--all", "--yes", image, timeout=180)
        self.assertEqual(code, 0, err)
        self.assertEqual(len(re.findall(r"^serial QSIM000\d at location 1-\d \(\S+\): burned, it now reports "
                                        r"firmware 5\.1$", out, re.M)), 3, out)

    def test_burn_all_draws_a_line_for_each_on_a_terminal(self):
        image = self.path("image.bin")
        make_image(image, 0x7DE0, version=(5, 1))
        code, out, shown = run_with_terminal_stderr("--simulate", "--sim-count", "2", "firmware", "burn", "--all",
                                                    "--yes", image, timeout=180)
        self.assertEqual(code, 0, shown)
        for serial in ("QSIM0001", "QSIM0002"):
            self.assertRegex(shown, r"serial %s at location 1-\d \(\S+\): writing \d+%%" % serial)
        # The last redraw (after the cursor went up two lines) shows both, each on its own line.
        last = shown.rsplit("\x1b[2A", 1)[1]
        self.assertRegex(last, r"\A\r\x1b\[Kserial QSIM0001 at location 1-1 \(\S+\): burned\r?\n"
                               r"\r\x1b\[Kserial QSIM0002 at location 1-2 \(\S+\): burned\r?\n")
        self.assertEqual(len(out.splitlines()), 2, out)

    def test_burn_all_names_the_one_that_failed(self):
        # The first instrument takes the knobs: it does not come back after its restart.
        image = self.path("image.bin")
        make_image(image, 0x7DE0, version=(5, 1))
        code, objects, err = run_json("--simulate", "--sim-count", "2", "--sim-no-return", "firmware", "burn",
                                      "--all", "--yes", image, timeout=180)
        self.assertEqual(code, EXIT_BURN, err)
        first, second, failure = objects
        self.assertEqual((first["serial"], first["ok"], first["result"]), ("QSIM0001", False, -11))
        self.assertEqual((second["serial"], second["ok"], second["firmware_after"]), ("QSIM0002", True, [5, 1]))
        self.assertEqual(len(failure["failed"]), 1)
        self.assertRegex(err, r"quno: 1 of 2 burns failed: serial QSIM0001 at location 1-1 ")
        self.assertNotIn("QSIM0002", err)

    def test_burn_all_refuses_a_selector_and_asks_once(self):
        image = self.path("image.bin")
        make_image(image, 0x7DE0)
        code, _, err = run(*self.SIM, "--serial", "QSIM0001", "firmware", "burn", "--all", "--yes", image)
        self.assertEqual(code, EXIT_USAGE)
        self.assertIn("--all burns every attached instrument", err)
        code, _, err = run(*self.SIM, "firmware", "burn", "--all", image)
        self.assertEqual(code, EXIT_USAGE)
        self.assertRegex(err, r"burning replaces the firmware of 3 instruments, serial QSIM0001 at location 1-1 .*"
                              r"serial QSIM0003 at location 1-3 \(\S+\) \(firmware 3\.1\), with the image's 4\.2: "
                              r"nothing was changed")


if __name__ == "__main__":
    QUNO, QUNO_SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
