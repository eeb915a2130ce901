"""End-to-end tests of `quno` and `quno-sim` where a user's input is odd, a file or a disk
fails, or a signal comes: bounded reads, whole-or-nothing output files, hang-ups, numbers.

Run by CTest, one test class per entry: robustness_cli_test.py QUNO QUNO_SIM [unittest arguments].
"""

import os
import signal
import subprocess
import sys
import threading
import unittest

import quno_cli_test as base
from cli_support import Scratch
from quno_cli_test import EXIT_FILE, EXIT_OK, EXIT_USAGE, run


class InputBounds(Scratch):
    """Data to write is read no further than could fit its region."""

    def test_an_endless_stream_is_read_only_past_the_region(self):
        process = subprocess.Popen([base.QUNO, "--simulate", "flash", "write", "--region", "1", "-"],
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   bufsize=0)
        sent = 0
        chunk = b"\0" * 65536
        try:
            while sent < 256 * 1024 * 1024:  # far more than the tool may take in
                process.stdin.write(chunk)
                sent += len(chunk)
        except BrokenPipeError:
            pass  # it stopped reading and ended, as it should
        finally:
            try:
                process.stdin.close()
            except BrokenPipeError:
                pass
        err = process.stderr.read()
        process.stderr.close()
        process.wait(timeout=120)
        self.assertEqual(process.returncode, EXIT_USAGE, err)
        self.assertIn(b"quno: standard input is more than 32768 bytes; flash region 1 holds 32768", err)
        self.assertLess(sent, 16 * 1024 * 1024, "the stream was read far past the region")

    def test_a_device_and_a_huge_file_are_refused_before_reading(self):
        huge = self.path("huge.bin")
        with open(huge, "wb") as file:
            file.truncate(64 * 1024 ** 3)  # sparse: reading it would take minutes and the memory
        cases = [
            (["--region", "1", "/dev/zero"], EXIT_FILE, r"^quno: /dev/zero is a device, not a data file"),
            ([huge], EXIT_USAGE, r"huge\.bin is 68719476736 bytes; the flash from address 0 holds 2097152$"),
            (["--region", "3", self.dir], EXIT_FILE, r"is a folder, not a data file$"),
        ]
        for args, code, pattern in cases:
            with self.subTest(args=args):
                got, _, err = run("--simulate", "flash", "write", *args, timeout=60)
                self.assertEqual(got, code, err)
                self.assertRegex(err, pattern)

    def test_a_whole_flash_write_up_to_region_2_needs_no_confirmation(self):
        # 0x10000 bytes from address 0 end where the calibration begins: nothing to confirm.
        source = self.write_file("two-regions.bin", os.urandom(0x10000))
        code, out, err = run("--simulate", "flash", "write", source)
        self.assertEqual(code, EXIT_OK, err)
        self.assertIn("wrote and verified 65536 bytes", out)


if __name__ == "__main__":
    base.QUNO, base.QUNO_SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
