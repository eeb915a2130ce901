"""End to end: `quno --trace`, QUNO_TRACE, `quno trace show`, and `quno-sim --replay` with a
host under the mock USB bus and on a pseudo-terminal.

Run by CTest, one test class per entry: trace_cli_test.py QUNO QUNO_SIM [unittest arguments].
"""

import os
import random
import re
import select
import signal
import stat
import subprocess
import sys
import time
import tty
import unittest

from cli_support import Scratch, make_image, under_umockdev_env

QUNO = ""
QUNO_SIM = ""


def run(*args, env=None, timeout=120):
    done = subprocess.run([QUNO, *args], capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL, env=env)
    return done.returncode, done.stdout, done.stderr


def umockdev_env():
    """The tools under umockdev, with no trace of their own."""
    env = under_umockdev_env()
    env.pop("QUNO_TRACE", None)
    return env


def replay(trace, *host_args, timeout=120):
    """quno-sim --replay TRACE -- quno HOST_ARGS; returns (exit code, stdout, stderr)."""
    done = subprocess.run([QUNO_SIM, "--replay", trace, "--", QUNO, *host_args], capture_output=True,
                          text=True, timeout=timeout, stdin=subprocess.DEVNULL, env=umockdev_env())
    return done.returncode, done.stdout, done.stderr


class TraceShow(Scratch):
    """quno --trace records a run; quno trace show names every frame by its kind."""

    def test_frames_are_decoded_by_kind(self):
        data = random.Random(1).randbytes(40)
        source = self.write_file("source.bin", data)
        runs = {
            "flash": ["flash", "write", "--region", "1", source],
            "read": ["read"],
            "lcm": ["lcm", "stop", "--yes"],
            "setting": ["setting", "1", "2", "3", "4"],
        }
        shown = {}
        for name, args in runs.items():
            trace = self.path(name + ".jsonl")
            code, _, err = run("--trace", trace, "--simulate", *args)
            self.assertEqual(code, 0, err)
            self.assertEqual(stat.S_IMODE(os.stat(trace).st_mode), 0o600)
            code, out, err = run("trace", "show", trace)
            self.assertEqual(code, 0, err)
            shown[name] = out
        for name, out in shown.items():
            with self.subTest(name):
                self.assertRegex(out, r"QUNOOpenInstrument +write port 1 identify \(5/5 complete")
                self.assertRegex(out, r"read port 1 \(64/64 complete, [0-9.]+ ms\) ZKQ, firmware 3\.1: a5 ")
        self.assertRegex(shown["flash"], r"QUNOInstrumentSPIFlashWriteEx +write port 1 block erase QF 0x008000 32 KiB")
        self.assertIn("write port 1 block write QF 0x008000 +32", shown["flash"])
        self.assertIn("write port 1 block write QF 0x008020 +8", shown["flash"])
        self.assertRegex(shown["flash"], r"write port 1 block read QF 0x008020 \+32 .*\n.*data %sffff" % data[32:].hex())
        self.assertRegex(shown["read"], r"QUNOInstrumentReadValue +write port 1 readout .*\n.*read port 1 .* "
                                        r"mode 3, status 1 0 0 0, raw 1234: 14 03 01")
        self.assertIn("lcm stop", shown["lcm"])
        self.assertRegex(shown["lcm"], r"calibration c0c1c2")
        self.assertIn("write port 1 settings 1 2 3 4 0 1 (8/8 complete", shown["setting"])

    def test_a_file_that_is_no_trace_is_a_file_error(self):
        bad = self.write_file("bad.jsonl", b'{"n":0,"event":"trace"}\nnot json\n')
        code, _, err = run("trace", "show", bad)
        self.assertEqual(code, 6)
        self.assertIn("line 2", err)
        code, _, err = run("trace", "show", self.path("missing.jsonl"))
        self.assertEqual(code, 6)

    def test_a_path_that_cannot_be_opened_is_one_line_and_no_trace(self):
        unopenable = self.path("no-such-folder/trace.jsonl")
        # The library goes on untraced; the tool, asked with --trace, fails before it starts.
        for args, environment, expected in ((["--simulate", "info"], dict(os.environ, QUNO_TRACE=unopenable), 0),
                                            (["--trace", unopenable, "--simulate", "info"], None, 6)):
            with self.subTest(args=args):
                code, out, err = run(*args, env=environment)
                self.assertEqual(code, expected, err)
                if expected == 0:
                    self.assertIn("signature:         ZKQ", out)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(unopenable, err)
                self.assertFalse(os.path.exists(unopenable))

    def test_quno_trace_in_the_environment_traces_the_run(self):
        trace = self.path("env.jsonl")
        code, _, err = run("--simulate", "info", env=dict(os.environ, QUNO_TRACE=trace))
        self.assertEqual(code, 0, err)
        code, out, _ = run("trace", "show", trace)
        self.assertRegex(out, r"QUNOOpenInstrument +write port 1 identify")
        # What the open identified is what info tells: nothing more is sent.
        self.assertNotIn("QUNOInstrumentSendCommandEx", out)
        self.assertIn("close port 1", out)


class Replay(Scratch):
    """A run traced against the simulator replays under the mock USB bus as the instrument."""

    def test_a_flash_session_replays_and_a_different_host_is_caught(self):
        trace = self.path("flash.jsonl")
        code, _, err = run("--trace", trace, "--simulate", "flash", "read", "--region", "3", "--count", "100", self.path("recorded.bin"))
        self.assertEqual(code, 0, err)

        code, _, err = replay(trace, "flash", "read", "--region", "3", "--count", "100", self.path("replayed.bin"))
        self.assertEqual(code, 0, err)
        self.assertIn("quno-sim: replay: 5 of 5 recorded requests played", err)
        self.assertEqual(self.read_file("replayed.bin"), self.read_file("recorded.bin"))

        # Another region: the first block read differs from the recorded one.
        code, _, err = replay(trace, "flash", "read", "--region", "2", "--count", "100", self.path("other.bin"))
        self.assertNotEqual(code, 0)
        first_read = re.search(r"replay diverged at event (\d+)\n  expected: (.*)\n  received: (.*)\n", err)
        self.assertIsNotNone(first_read, err)
        self.assertEqual(first_read.group(2), "block read QF 0x018000 +32 (12 51 46 52 1f 01 80 00)")
        self.assertEqual(first_read.group(3), "block read QF 0x010000 +32 (12 51 46 52 1f 01 00 00)")
        code, out, _ = run("trace", "show", trace)
        self.assertRegex(out, r"(?m)^ +%s .* write port 1 block read QF 0x018000 \+32" % first_read.group(1))

    def test_a_recorded_failure_replays_as_the_same_failure(self):
        trace = self.path("silent.jsonl")
        code, _, _ = run("--trace", trace, "--simulate", "--sim-fault", "silent:readout", "read")
        self.assertEqual(code, 4)
        code, _, err = replay(trace, "read")
        self.assertEqual(code, 4, err)
        self.assertIn("reading the measurement failed: a frame was not sent whole or not answered in full", err)
        self.assertIn("2 of 2 recorded requests played", err)

    def test_a_burn_replays_with_its_restart(self):
        image, trace = self.path("image.bin"), self.path("burn.jsonl")
        make_image(image, 32224)
        code, out, err = run("--trace", trace, "--simulate", "firmware", "burn", "--yes", image, timeout=300)
        self.assertEqual(code, 0, err)
        code, replayed, err = replay(trace, "firmware", "burn", "--yes", image, timeout=300)
        self.assertEqual(code, 0, err)
        self.assertEqual(replayed, out)
        self.assertIn("the instrument now reports firmware 4.2", replayed)
        self.assertRegex(err, r"replay: (\d+) of \1 recorded requests played")

    def test_on_a_pseudo_terminal_a_divergence_is_told_and_the_exit_is_not_zero(self):
        trace = self.path("info.jsonl")
        code, _, err = run("--trace", trace, "--simulate", "info")
        self.assertEqual(code, 0, err)
        with subprocess.Popen([QUNO_SIM, "--replay", trace], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True) as process:
            try:
                fd = os.open(process.stdout.readline().strip(), os.O_RDWR | os.O_NOCTTY)
                tty.setraw(fd)
                try:
                    os.write(fd, bytes([0x12, 0x55, 0xAA, 0x00, 0x00]))
                    answer = b""
                    deadline = time.monotonic() + 5
                    while len(answer) < 64 and time.monotonic() < deadline:
                        if select.select([fd], [], [], 0.05)[0]:
                            answer += os.read(fd, 64 - len(answer))
                    self.assertEqual(answer[5:8], b"ZKQ")
                    os.write(fd, bytes([0x14]))  # the recording has a second identify here
                    line = ""
                    while "received" not in line:
                        line = process.stderr.readline()
                        self.assertNotEqual(line, "", "quno-sim ended without a word")
                    self.assertEqual(line.strip(), "received: readout (14)")
                finally:
                    os.close(fd)
            finally:
                process.send_signal(signal.SIGTERM)
                rest = process.stderr.read()
                process.wait(timeout=10)
        self.assertNotEqual(process.returncode, 0)
        self.assertIn("diverged at event", rest)


if __name__ == "__main__":
    QUNO, QUNO_SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
