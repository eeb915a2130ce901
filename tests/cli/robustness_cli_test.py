"""End-to-end tests of `quno` and `quno-sim` where a user's input is odd: bounded reads,
numbers, command-line words, completion, small faults of the instrument.

Run by CTest, one test class per entry: robustness_cli_test.py QUNO QUNO_SIM [unittest arguments].
"""

import os
import re
import subprocess
import sys
import unittest
import unittest

import quno_runs
from cli_support import Scratch, make_image, under_umockdev_env
from quno_runs import EXIT_BURN, EXIT_EXCHANGE, EXIT_FILE, EXIT_NO_INSTRUMENT, EXIT_OK, EXIT_USAGE, run, run_json, run_on_terminal

QUNO = ""
QUNO_SIM = ""


class InputBounds(Scratch):
    """Data to write is read no further than could fit its region."""

    def test_an_endless_stream_is_read_only_past_the_region(self):
        process = subprocess.Popen([QUNO, "--simulate", "flash", "write", "--region", "1", "-"],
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


class SimulatorCommandLine(Scratch):
    """quno-sim's own options end at "--", also after a repeatable one."""

    def test_a_command_after_faults_keeps_its_options(self):
        done = subprocess.run([QUNO_SIM, "--fault", "silent:FWPS", "--fault", "short:FWPW", "--", "sh", "-c",
                               'echo "$0 $1"', "-q", "--fault"], capture_output=True, text=True, timeout=60,
                              env=under_umockdev_env())
        self.assertEqual(done.returncode, EXIT_OK, done.stderr)
        self.assertEqual(done.stdout, "-q --fault\n")


class CommandLineWords(Scratch):
    """What a mistyped or unknown word gets: one line, in the tool's words."""

    def test_parse_failures(self):
        cases = [
            (["-x"], r"^quno: unknown option '-x' \(quno --help lists them\)\n$"),
            (["info", "--bogus"], r"^quno: unknown option '--bogus'"),
            (["info", "extra"], r"^quno: unexpected argument: extra\n$"),
            (["setting", "1", "2", "3", "4", "5", "6", "7"], r"^quno: values: takes at most 6 values, not 7\n$"),
            (["inof"], r"^quno: unknown command 'inof' \(did you mean 'info'\?\)\n$"),
            (["flash", "wirte"], r"^quno: unknown flash command 'wirte' \(did you mean 'write'\?\) \(read, write, erase\)\n$"),
            (["read", "--count"], r"^quno: --count: needs a value\n$"),
        ]
        for args, pattern in cases:
            with self.subTest(args=args):
                code, _, err = run(*args)
                self.assertEqual(code, EXIT_USAGE, err)
                self.assertRegex(err, pattern)

    def test_help_in_every_place(self):
        for args, pattern in ((["help", "help"], r"Usage: quno help "), (["flash", "help"], r"Usage: quno flash "),
                              (["flash", "help", "write"], r"Usage: quno flash write "),
                              (["setting", "--help"], r"Usage: quno setting \[OPTIONS\] V1 V2 V3 V4 \[V5 V6\]"),
                              (["flash", "read", "--help"], r"--count COUNT \(required\)")):
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual(code, EXIT_OK, err)
                self.assertRegex(out, pattern)


class SmallFaults(Scratch):
    """Messages and JSON that said too much, too little or two things."""

    def test_messages(self):
        image = self.path("image.bin")
        make_image(image, 0x7DE0)
        code, _, err = run("--simulate", "--sim-no-return", "--yes", "firmware", "burn", image)
        self.assertEqual(code, EXIT_BURN, err)
        self.assertEqual(err, "quno: the instrument did not come back after its restart; unplug it and plug it in "
                              "again\n")
        big = self.write_file("big.img", b"\0" * 3000000)
        code, _, err = run("--simulate", "--sim-flash", big, "info")
        self.assertEqual(code, EXIT_FILE, err)
        self.assertIn("is larger than the flash (2097152 bytes)", err)

    def test_json(self):
        code, [listed], err = run_json("--simulate", "--sim-fault", "silent:identify", "list")
        self.assertEqual(code, EXIT_OK, err)
        self.assertIsNone(listed["instruments"][0]["firmware_version"])
        code, [failed], err = run_json("--simulate", "--sim-fault", "silent:block", "flash", "read", "--count", "100",
                                       self.path("out.bin"))
        self.assertEqual(code, EXIT_EXCHANGE, err)
        self.assertEqual((failed["bytes"], failed["requested"]), (0, 100))
        code, readings, err = run_json("--simulate", "read", "--count", "2")
        self.assertTrue(all(isinstance(reading["time_ms"], int) for reading in readings), readings)

    def test_an_erase_draws_only_its_own_bar(self):
        code, shown = run_on_terminal({"TERM": "xterm"}, "--simulate", "flash", "erase", "--region", "1")
        self.assertEqual(code, EXIT_OK, shown)
        self.assertIn("erase ", shown)
        self.assertNotIn("0 B / 0 B", shown)


SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


COMPLETION_DRIVER = """
source "$1"; shift
COMP_WORDS=("$@"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
compopt() { :; }
if [[ ${COMP_WORDS[0]} == quno-sim ]]; then _quno_sim; else _quno; fi
printf '%s\\n' "${COMPREPLY[@]}"
"""


class Completion(unittest.TestCase):
    """The bash completions offer what each place takes."""

    def complete(self, words):
        script = os.path.join(SOURCE_DIR, "tools", words[0], "doc", words[0] + ".bash-completion")
        done = subprocess.run(["bash", "-c", COMPLETION_DRIVER, "driver", script, *words], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return [word for word in done.stdout.splitlines() if word]

    def test_offers(self):
        cases = [
            (["quno", "help", ""], {"flash", "firmware", "trace"}, None),
            (["quno", "help", "flash", ""], {"read", "write", "erase"}, None),
            (["quno", "help", "firmware", ""], {"info", "burn"}, None),
            (["quno", "flash", "erase", "--region", ""], {"0", "1", "2", "3"}, None),
            (["quno", "flash", "erase", ""], set(), "nothing: erase takes no file"),
            (["quno", "flash", ""], {"read", "write", "erase"}, None),
            (["quno", "--se"], {"--serial"}, None),
            (["quno", "firmware", "burn", "--a"], {"--all"}, None),
            (["quno", "--serial", "QSIM0001", "--location", "1-2", "fi"], {"firmware"}, None),
            (["quno-sim", "--f"], {"--firmware", "--flash", "--fault"}, None),
            (["quno-sim", "--fault", ""], {"silent", "short", "late", "garbage"}, None),
            (["quno-sim", "--fault", "silent", "--", "tru"], {"true"}, None),
        ]
        for words, expected, why in cases:
            with self.subTest(words=words):
                offered = set(self.complete(words))
                if expected:
                    self.assertLessEqual(expected, offered)
                else:
                    self.assertEqual(offered, set(), why)


class Numbers(Scratch):
    """Numbers read one way everywhere: decimal (a leading zero is no octal), 0x hex, and k
    and M for counts; what does not parse is said in one line."""

    def test_forms_taken(self):
        code, _, err = run("--simulate", "--trace", "-", "setting", "010", "0x20", "3", "4")
        self.assertEqual(code, EXIT_OK, err)
        self.assertRegex(err, r'"in":"QUNOInstrumentUpdateSetting","event":"write".*"hex":"000a2003', "010 is ten")
        code, _, err = run("--simulate", "--sim-com", "3", "--com", "010", "--timeout", "0x64", "info")
        self.assertEqual(code, EXIT_NO_INSTRUMENT)
        self.assertIn("no instrument on COM10 was found within 100 ms", err)
        code, out, err = run("--simulate", "read", "--count", "0x10", "--csv")
        self.assertEqual((code, len(out.splitlines())), (EXIT_OK, 17), err)
        for count, size in (("2k", 2048), ("0x1K", 1024), ("1M", 1048576), ("012", 12)):
            with self.subTest(count=count):
                out_file = self.path("out.bin")
                code, _, err = run("--simulate", "flash", "read", "--region", "0x3", "--count", count, out_file)
                self.assertEqual(code, EXIT_OK, err)
                self.assertEqual(os.path.getsize(out_file), size)

    def test_what_does_not_parse(self):
        cases = [
            (["setting", "1", "2", "3", "0x100"], r"^quno: values: must be 0 to 255, not '0x100'$"),
            (["setting", "1", "2", "3", "4x"], r"^quno: values: must be a number, 0 to 255 \(decimal, or hex as 0x10\), "
                                               r"not '4x'$"),
            (["read", "--count", "ten"], r"^quno: --count: must be a number, 1 or more \(decimal, hex as 0x10, "
                                         r"k = 1024, M = 1048576\), not 'ten'$"),
            (["read", "--count", "0"], r"^quno: --count: must be 1 or more, not '0'$"),
            (["--sim-restart-delay", "-1", "info"], r"^quno: --sim-restart-delay: must be a number, 0 or more "
                                                    r"\(decimal, or hex as 0x10\), not '-1'$"),
            (["--sim-drop-off-after", "-1", "info"], r"^quno: --sim-drop-off-after: must be a number, 0 or more"),
            (["--sim-fault", "short,length=x", "info"], r"^quno: length must be a count \(decimal or 0x hex\), "
                                                        r"not 'x'$"),
        ]
        for args, pattern in cases:
            with self.subTest(args=args):
                code, _, err = run("--simulate", *args)
                self.assertEqual(code, EXIT_USAGE, err)
                self.assertRegex(err, re.compile(pattern, re.M))
        done = subprocess.run([QUNO_SIM, "--restart-delay", "-1"], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, EXIT_USAGE)
        self.assertRegex(done.stderr, r"^quno-sim: --restart-delay: must be a number, 0 or more")


if __name__ == "__main__":
    QUNO, QUNO_SIM = quno_runs.set_tools(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
