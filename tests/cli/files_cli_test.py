"""End-to-end tests of `quno` where a file or a disk fails: whole-or-nothing output files,
firmware files, port paths, trace files.

Run by CTest, one test class per entry: files_cli_test.py QUNO QUNO_SIM [unittest arguments].
"""

import os
import signal
import subprocess
import sys
import unittest

import quno_runs
from cli_support import Scratch, make_image
from quno_runs import EXIT_BURN, EXIT_FILE, EXIT_IMAGE, EXIT_NO_INSTRUMENT, EXIT_OK, EXIT_USAGE, Terminal, run, run_json

QUNO = ""
QUNO_SIM = ""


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
                    done = subprocess.run([QUNO, *args], stdout=full, stderr=subprocess.PIPE, text=True,
                                          stdin=subprocess.DEVNULL, timeout=120)
                self.assertEqual(done.returncode, EXIT_FILE, done.stderr)
                self.assertIn("quno: cannot write standard output: No space left on device", done.stderr)

    def test_a_read_that_cannot_be_stored_leaves_the_old_file(self):
        old = self.write_file("old.bin", b"old content")
        done = subprocess.run([QUNO, "--simulate", "flash", "read", "--region", "3", "--count", "8192", old],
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
        done = subprocess.run([QUNO, "--simulate", "--sim-flash", flash, "flash", "write", "--region", "3",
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
            (["burn", bad], EXIT_IMAGE, r"is not a firmware image for this instrument"),
            (["burn", self.write_file("small.bin", b"\1" * 100)], EXIT_IMAGE,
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
        # The blocks and the procedure are the instrument's boot loader's to decide.
        self.assertEqual((objects[0]["blocks"], objects[0]["procedure"]), (None, None))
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
        # A silenced answer to "FWPS" or to a block: the simulated instrument took the frame and
        # waits in its boot loader, which answers no identify.
        for fault in ("silent:FWPS", "silent:FWPW"):
            code, _, err = run("--simulate", "--sim-fault", fault, "firmware", "burn", "--yes", image)
            self.assertEqual(code, EXIT_BURN, err)
            self.assertIn("the instrument does not answer as itself: it waits in its boot loader; burn again",
                          err)
            self.assertNotIn("answers identify again", err)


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
                self.assertEqual(code, EXIT_NO_INSTRUMENT, err)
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
                done = subprocess.run([QUNO_SIM, "--replay", path], capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, EXIT_USAGE, done.stderr)
                self.assertRegex(done.stderr, r"^quno-sim: .*(folder|regular file|holds no trace events)")

    def test_standard_input_json_and_a_cut_last_line(self):
        trace = self.make_trace()
        whole = open(trace, "rb").read()
        done = subprocess.run([QUNO, "trace", "show", "-"], input=whole, capture_output=True, timeout=60)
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


if __name__ == "__main__":
    QUNO, QUNO_SIM = quno_runs.set_tools(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
