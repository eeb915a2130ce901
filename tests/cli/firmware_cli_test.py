"""End-to-end tests of `quno firmware` (info, burn and its refusals) and of interrupting quno
while it works.

Run by CTest, one test class per entry: firmware_cli_test.py QUNO QUNO_SIM [unittest arguments].
"""

import json
import os
import random
import re
import sys
import unittest

import quno_runs
from cli_support import Scratch, make_image
from quno_runs import CTRL_C, EXIT_FILE, EXIT_IMAGE, EXIT_INTERRUPTED, EXIT_OK, EXIT_USAGE, EXIT_VERIFY, PROGRAM_READ_FRAME, Terminal, run, run_json, run_with_terminal_stderr

QUNO = ""
QUNO_SIM = ""


class Firmware(Scratch):
    """firmware info and burn against generated images."""

    def test_info_tells_the_procedure_and_the_unburned_tail(self):
        image = self.path("image.bin")
        make_image(image, 0x7DE1, version=(5, 6))
        cases = [
            # (instrument firmware, blocks, procedure, bytes left out)
            ("3.0", 1008, "boot loader", 0),
            ("2.9", 1007, "boot loader", 1),
        ]
        for firmware, blocks, procedure, tail in cases:
            with self.subTest(firmware=firmware):
                code, [info], _ = run_json("--simulate", "--sim-firmware", firmware, "firmware", "info", image)
                self.assertEqual(code, 0)
                self.assertEqual((info["size"], info["version"], info["blocks"], info["procedure"],
                                  info["unburned_tail"]), (0x7DE1, [5, 6], blocks, procedure, tail))
        code, out, _ = run("--simulate", "--sim-firmware", "2.9", "firmware", "info", image)
        self.assertIn("warning: the last 1 bytes of the file fill no whole 32-byte block", out)
        self.assertIn("procedure:   boot loader (instrument firmware 2.9)\n", out)

        large = self.path("large.bin")
        make_image(large, 0x8020)
        code, [info], _ = run_json("--simulate", "firmware", "info", large)
        self.assertEqual((info["blocks"], info["procedure"], info["flash_region_3_bytes"]), (1025, "large image", 32))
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
        self.assertEqual(result["procedure"], "boot loader")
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
        # The simulated instrument waits in its boot loader after the failed burn, and answers no
        # identify there: said as it is.
        self.assertEqual(err, "quno: verification failed: the firmware read back differs from the image; "
                              "the instrument does not answer as itself: it waits in its boot loader; "
                              "burn again\n")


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


if __name__ == "__main__":
    QUNO, QUNO_SIM = quno_runs.set_tools(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
