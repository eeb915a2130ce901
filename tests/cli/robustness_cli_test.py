"""End-to-end tests of `quno` and `quno-sim` where a user's input is odd, a file or a disk
fails, or a signal comes: bounded reads, whole-or-nothing output files, hang-ups, numbers.

Run by CTest, one test class per entry: robustness_cli_test.py QUNO QUNO_SIM [unittest arguments].
"""

import os
import re
import signal
import subprocess
import sys
import threading
import unittest

import quno_cli_test as base
from cli_support import Scratch, make_image, under_umockdev_env
from quno_cli_test import CTRL_C, EXIT_FILE, EXIT_OK, EXIT_USAGE, Terminal, run, run_json

EXIT_SIGINT, EXIT_SIGTERM, EXIT_SIGHUP = 130, 143, 129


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
        with subprocess.Popen([base.QUNO_SIM, "--link", link, "--flash", flash], stdout=subprocess.PIPE,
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
                done = subprocess.run([base.QUNO_SIM, "--link", path], capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, EXIT_USAGE, done.stderr)
                self.assertRegex(done.stderr, r"^quno-sim: --link .*: the path exists and is no link to a "
                                              r"pseudo-terminal")
                self.assertEqual(done.stdout, "", "nothing served")
        self.assertEqual(self.read_file("kept.txt"), b"precious")
        self.assertEqual(os.readlink(self.path("other-link")), kept)

    def test_a_link_that_cannot_be_made_is_said_and_fails(self):
        done = subprocess.run([base.QUNO_SIM, "--link", self.path("no/such/folder/tty")], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertRegex(done.stderr, r"^quno-sim: cannot make the link .*tty: No such file or directory$")

    def test_an_earlier_link_of_its_own_is_taken_over(self):
        link = self.path("tty")
        os.symlink("/dev/pts/999999", link)  # left by a run that was killed
        with subprocess.Popen([base.QUNO_SIM, "--link", link], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True) as process:
            try:
                path = process.stdout.readline().strip()
                self.assertEqual(os.readlink(link), path)
            finally:
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=30)
        self.assertFalse(os.path.lexists(link))


class SimulatorCommandLine(Scratch):
    """quno-sim's own options end at "--", also after a repeatable one."""

    def test_a_command_after_faults_keeps_its_options(self):
        done = subprocess.run([base.QUNO_SIM, "--fault", "silent:FWPS", "--fault", "short:FWPW", "--", "sh", "-c",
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
        self.assertEqual(code, base.EXIT_BURN, err)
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
        self.assertEqual(code, base.EXIT_EXCHANGE, err)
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
        self.assertEqual(code, base.EXIT_NO_INSTRUMENT)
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
        done = subprocess.run([base.QUNO_SIM, "--restart-delay", "-1"], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, EXIT_USAGE)
        self.assertRegex(done.stderr, r"^quno-sim: --restart-delay: must be a number, 0 or more")


def limited_file_size(limit):
    """A preexec_fn: files the child writes stop at `limit` bytes (EFBIG), as on a full disk."""
    import resource

    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


class OutputFiles(Scratch):
    """What the tool writes arrives whole, or the failure is said (exit 6) and an old file is
    left as it was."""

    def test_standard_output_that_cannot_be_written(self):
        for args in (["--simulate", "info"], ["--json", "--simulate", "info"],
                     ["--simulate", "read", "--count", "501", "--csv"], ["--help"], ["help", "flash"],
                     ["--simulate", "flash", "read", "--region", "1", "--count", "100", "-"]):
            with self.subTest(args=args):
                with open("/dev/full", "w") as full:
                    done = subprocess.run([base.QUNO, *args], stdout=full, stderr=subprocess.PIPE, text=True,
                                          stdin=subprocess.DEVNULL, timeout=120)
                self.assertEqual(done.returncode, EXIT_FILE, done.stderr)
                self.assertIn("quno: cannot write standard output: No space left on device", done.stderr)

    def test_a_read_that_cannot_be_stored_leaves_the_old_file(self):
        old = self.write_file("old.bin", b"old content")
        done = subprocess.run([base.QUNO, "--simulate", "flash", "read", "--region", "3", "--count", "8192", old],
                              capture_output=True, text=True, timeout=120, preexec_fn=limited_file_size(4096))
        self.assertEqual(done.returncode, EXIT_FILE, done.stderr)
        self.assertRegex(done.stderr, r"^quno: cannot write .*old\.bin: File too large$")
        self.assertEqual(self.read_file("old.bin"), b"old content")
        self.assertEqual(os.listdir(self.dir), ["old.bin"], "no temporary file left")

    def test_a_simulated_flash_that_cannot_be_saved_keeps_its_old_state(self):
        flash, source = self.path("flash.img"), self.write_file("source.bin", os.urandom(100))
        code, _, err = run("--simulate", "--sim-flash", flash, "flash", "write", "--region", "0", source)
        self.assertEqual(code, EXIT_OK, err)
        before = open(flash, "rb").read()
        # Region 3 lies far past what the limit lets the saved file reach.
        done = subprocess.run([base.QUNO, "--simulate", "--sim-flash", flash, "flash", "write", "--region", "3",
                               source], capture_output=True, text=True, timeout=120,
                              preexec_fn=limited_file_size(4096))
        self.assertEqual(done.returncode, EXIT_FILE, done.stderr)
        self.assertRegex(done.stderr, r"cannot write .*flash\.img: File too large")
        self.assertEqual(open(flash, "rb").read(), before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["flash.img", "source.bin"])

    def test_a_trace_that_cannot_be_made_fails_the_run(self):
        for path, pattern in ((self.path("no/such/trace.json"), r"cannot write .*trace\.json: No such file"),
                              (self.dir, r".* is a folder")):
            with self.subTest(path=path):
                code, out, err = run("--simulate", "--trace", path, "info")
                self.assertEqual(code, EXIT_FILE, err)
                self.assertRegex(err, r"^quno: --trace: " + pattern)
                self.assertEqual(out, "", "nothing was run untraced")

    def test_the_output_path_is_checked_before_connecting(self):
        # No instrument answers on COM9 within ten minutes: only a check made first ends this.
        missing = self.path("no/such/folder/out.bin")
        for args in (["flash", "read", "--count", "2M", missing], ["flash", "read", "--count", "8", self.dir]):
            with self.subTest(args=args):
                code, _, err = run("--simulate", "--com", "9", "--timeout", "600000", *args, timeout=60)
                self.assertEqual(code, EXIT_FILE, err)
                self.assertRegex(err, r"^quno: (cannot write .*out\.bin: No such file or directory|.* is a folder)$")


class FirmwareFiles(Scratch):
    """A firmware file is looked at before any instrument is asked; the question before a burn
    says all the burn will do; a failed burn says what the instrument answers now."""

    def test_the_file_is_checked_before_connecting(self):
        image, bad = self.path("image.bin"), self.path("bad.bin")
        make_image(bad, 0x7DE0, marker=b"\x12\x55\xAA\x00")
        cases = [
            (["burn", self.path("missing.bin")], EXIT_FILE, r"missing\.bin does not exist .*No such file"),
            (["info", self.dir], EXIT_FILE, r"is a directory"),
            (["burn", bad], base.EXIT_IMAGE, r"is not a firmware image for this instrument"),
            (["burn", self.write_file("small.bin", b"\1" * 100)], base.EXIT_IMAGE,
             r"too small to be a firmware image \(100 bytes"),
        ]
        for args, code, pattern in cases:
            with self.subTest(args=args):
                # No instrument answers on COM9 within ten minutes: only a check made first ends this.
                got, _, err = run("--simulate", "--com", "9", "--timeout", "600000", "firmware", *args, timeout=60)
                self.assertEqual(got, code, err)
                self.assertRegex(err, pattern)

    def test_info_tells_what_the_file_alone_tells_without_an_instrument(self):
        image = self.path("large.bin")
        make_image(image, 0x20001, version=(4, 2))
        code, objects, err = run_json("firmware", "info", image)  # nothing is plugged in here
        self.assertEqual(code, EXIT_OK, err)
        self.assertEqual((objects[0]["size"], objects[0]["version"], objects[0]["instrument_firmware"]),
                         (0x20001, [4, 2], None))
        code, out, err = run("--simulate", "firmware", "info", image)
        self.assertEqual(code, EXIT_OK, err)
        # The bytes past 32 KiB, not the padded blocks.
        self.assertIn("rewritten with the image's 98305 bytes past 32 KiB", out)
        code, objects, err = run_json("--simulate", "--sim-firmware", "3.7", "firmware", "info", image)
        self.assertEqual(objects[0]["instrument_firmware"], [3, 7])

    def test_the_question_tells_versions_and_the_unburned_tail(self):
        image = self.path("image.bin")
        make_image(image, 0x7DE0 + 5, version=(4, 2))
        terminal = Terminal("--simulate", "--sim-firmware", "2.5", "firmware", "burn", image)
        terminal.wait_for(r"Go ahead\? \[y/N\] ")
        terminal.type("n\n")
        code, shown = terminal.finish()
        self.assertEqual(code, EXIT_USAGE, shown)
        question = shown.index("Go ahead?")
        self.assertIn("burning replaces the instrument's firmware 2.5 with the image's 4.2. Go ahead?", shown)
        self.assertLess(shown.index("the last 5 bytes of the file fill no whole 32-byte block"), question)

    def test_a_failed_burn_says_what_the_instrument_answers(self):
        image = self.path("image.bin")
        make_image(image, 0x7DE0)
        code, _, err = run("--simulate", "--sim-fault", "silent:FWPS", "firmware", "burn", "--yes", image)
        self.assertEqual(code, base.EXIT_BURN, err)
        self.assertIn("the instrument answers identify again (firmware 3.1 in its information block): nothing "
                      "was written", err)
        code, _, err = run("--simulate", "--sim-fault", "silent:FWPW", "firmware", "burn", "--yes", image)
        self.assertEqual(code, base.EXIT_BURN, err)
        self.assertIn("the instrument answers identify again (firmware 3.1 in its information block), but its "
                      "firmware may be partly written: burn again", err)

class PortPaths(Scratch):
    """--port to what can be no serial device is said at once, with what is wrong."""

    def test_wrong_paths(self):
        regular = self.write_file("file.bin", b"x")
        for path, reason in ((self.path("missing"), "No such file or directory"), ("/dev/null", "it is a device but "
                             "no serial port"), (regular, "it is a regular file, not a serial device"),
                             (self.dir, "it is a folder, not a serial device")):
            with self.subTest(path=path):
                # Without the check this would wait ten minutes.
                code, _, err = run("--port", path, "--timeout", "600000", "info", timeout=60)
                self.assertEqual(code, base.EXIT_NO_INSTRUMENT, err)
                self.assertEqual(err, f"quno: no instrument at {path}: {reason}\n")


class TraceFiles(Scratch):
    """trace show and quno-sim --replay refuse what holds no trace, read standard input, and
    show what parses of a trace cut short."""

    def make_trace(self):
        trace = self.path("trace.json")
        code, _, err = run("--simulate", "--trace", trace, "info")
        self.assertEqual(code, EXIT_OK, err)
        return trace

    def test_what_holds_no_trace(self):
        empty = self.write_file("empty.json", b"")
        for path, pattern in ((self.dir, r"is a folder, not a trace file"),
                              ("/dev/null", r"is a device, not a trace file"),
                              ("/dev/zero", r"is a device, not a trace file"), (empty, r"holds no trace events")):
            with self.subTest(path=path):
                code, out, err = run("trace", "show", path)
                self.assertEqual(code, EXIT_FILE, err)
                self.assertRegex(err, pattern)
                done = subprocess.run([base.QUNO_SIM, "--replay", path], capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, EXIT_USAGE, done.stderr)
                self.assertRegex(done.stderr, r"^quno-sim: .*(folder|regular file|holds no trace events)")

    def test_standard_input_json_and_a_cut_last_line(self):
        trace = self.make_trace()
        whole = open(trace, "rb").read()
        done = subprocess.run([base.QUNO, "trace", "show", "-"], input=whole, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, EXIT_OK, done.stderr)
        shown = done.stdout.decode().splitlines()
        self.assertIn("trace begins", shown[0])
        code, objects, err = run_json("trace", "show", trace)
        self.assertEqual(code, EXIT_OK, err)
        self.assertEqual(len(objects), len(shown))
        self.assertEqual((objects[0]["event"], objects[0]["n"]), ("trace", 0))
        # A run killed while it wrote its last line.
        lines = whole.splitlines(keepends=True)
        cut = self.write_file("cut.json", b"".join(lines[:-1]) + lines[-1][:len(lines[-1]) // 2])
        code, out, err = run("trace", "show", cut)
        self.assertEqual(code, EXIT_OK, err)
        self.assertEqual(out.splitlines(), shown[:-1])
        self.assertIn(f"line {len(lines)} is cut short", err)
        # A line within that is no event is an error, after the events before it.
        broken = self.write_file("broken.json", lines[0] + b"nonsense\n" + b"".join(lines[1:]))
        code, out, err = run("trace", "show", broken)
        self.assertEqual(code, EXIT_FILE, err)
        self.assertEqual(out.splitlines(), shown[:1])
        self.assertRegex(err, r"^quno: .*broken\.json is no trace: line 2 is no trace event")


def run_on_terminal(env_changes, *args, timeout=120):
    """Runs quno with stderr on a pseudo-terminal (with `env_changes` in its environment);
    returns (exit code, what the terminal showed)."""
    import pty
    import select
    master, slave = pty.openpty()
    env = dict(os.environ, **env_changes)
    process = subprocess.Popen([base.QUNO, *args], stdout=subprocess.DEVNULL, stderr=slave,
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
    base.QUNO, base.QUNO_SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
