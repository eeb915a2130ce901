"""End-to-end tests of the `quno` command-line tool against its built-in simulated instrument:
the commands, their JSON, a flash round trip through files, progress and the watch.

Run by CTest, one test class per entry: quno_cli_test.py QUNO QUNO_SIM [unittest arguments].
"""

import json
import os
import random
import re
import signal
import subprocess
import sys
import unittest

import quno_runs
from cli_support import Scratch, make_image
from quno_runs import BLOCK_FRAME, EXIT_BURN, EXIT_EXCHANGE, EXIT_FILE, EXIT_NO_INSTRUMENT, EXIT_OK, EXIT_USAGE, EXIT_VERIFY, run, run_json, run_with_terminal_stderr

QUNO = ""
QUNO_SIM = ""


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
        self.assertEqual(err, "quno: writing flash region 1 failed: the data read back differs from what was written\n")

    def test_instrument_stops_answering(self):
        data = self.path("data.bin")
        with open(data, "wb") as file:
            file.write(b"\x5A" * 100)
        code, _, err = run("--simulate", "--sim-fault", "silent:" + BLOCK_FRAME,
                           "flash", "write", "--region", "1", data)
        self.assertEqual(code, EXIT_EXCHANGE)
        self.assertEqual(err, "quno: writing flash region 1 failed: a frame was not sent whole or not answered in full\n")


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


if __name__ == "__main__":
    QUNO, QUNO_SIM = quno_runs.set_tools(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
