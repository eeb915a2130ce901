"""Recorded traces kept with the tests (tests/traces/NAME.jsonl, or NAME.jsonl.gz for the
long ones) and what quno printed while they were recorded (NAME.out). Each one pins:

- the trace format: `quno trace show` reads every line of it;
- the simulator's behaviour, seen from a host: `quno-sim --replay TRACE -- quno ARGS` serves
  the same commands, which succeed with the same output;
- the frames: the same commands recorded anew against the simulator (`quno --simulate
  --trace`) send and receive the same bytes, whatever the times.

Run by CTest, one trace per entry: recorded_traces_test.py QUNO QUNO_SIM NAME. With
--record QUNO DIR it records every trace anew into DIR (scripts/record-traces.sh).
Environment: QUNO_MAKE_TEST_IMAGE, the build's image maker, for the files the commands take.
"""

import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cli"))
from cli_support import under_umockdev_env  # noqa: E402

# Each trace: the quno command line, and the files it reads, made by make-test-image with
# these arguments. A burn's trace (thousands of blocks) is kept compressed.
TRACES = {
    "connect": (["info"], {}),
    "readout": (["read"], {}),
    "flash-round-trip": (["flash", "write", "--region", "0", "data.bin"],
                         {"data.bin": ["--size", "100", "--fill", "random", "--seed", "7"]}),
    "burn-small": (["--yes", "firmware", "burn", "small.bin"],
                   {"small.bin": ["--size", "32224", "--version", "3.2"]}),
    "burn-large": (["--yes", "firmware", "burn", "large.bin"],
                   {"large.bin": ["--size", "33792", "--version", "3.4"]}),
}
COMPRESSED = {"burn-small", "burn-large"}
# Options of every run: nothing drawn on a terminal, and the notes on standard error.
COMMON = ["--no-progress"]
PATIENCE = 300

QUNO = ""
QUNO_SIM = ""


def trace_path(folder, name):
    return os.path.join(folder, name + (".jsonl.gz" if name in COMPRESSED else ".jsonl"))


def make_inputs(name, folder):
    for file, args in TRACES[name][1].items():
        subprocess.run([os.environ["QUNO_MAKE_TEST_IMAGE"], *args, "--output", os.path.join(folder, file)],
                       check=True)


def record(name, folder, trace):
    """Runs the trace's commands against the simulator, traced to `trace`; returns stdout."""
    done = subprocess.run([QUNO, "--simulate", "--trace", trace, *COMMON, *TRACES[name][0]], cwd=folder,
                          capture_output=True, text=True, timeout=PATIENCE, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise RuntimeError("quno %s failed (%d): %s" % (name, done.returncode, done.stderr))
    return done.stdout


def port_named(output):
    """The output with the port's path, which differs from run to run, left out."""
    return re.sub(r"\(/dev/[^)]*\)", "(PORT)", output)


def read_lines(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as file:
        return file.read().splitlines()


def frames(lines):
    """What went over the wire, in order, without the times: each write and read."""
    wire = []
    for line in lines:
        event = json.loads(line)
        if event["event"] in ("write", "read"):
            wire.append((event["in"], event["event"], event["asked"], event["moved"], event["outcome"],
                         event.get("hex", "")))
    return wire


class RecordedTrace(unittest.TestCase):
    name = ""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name
        make_inputs(self.name, self.dir)
        self.lines = read_lines(trace_path(HERE, self.name))
        # The plain trace, for the tools that take a file.
        self.trace = os.path.join(self.dir, "recorded.jsonl")
        with open(self.trace, "w") as file:
            file.write("\n".join(self.lines) + "\n")
        with open(os.path.join(HERE, self.name + ".out")) as file:
            self.output = file.read()

    def tearDown(self):
        self._dir.cleanup()

    def test_the_trace_reader_reads_every_line(self):
        done = subprocess.run([QUNO, "--json", "trace", "show", self.trace], capture_output=True, text=True,
                              timeout=PATIENCE, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        shown = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual([event["n"] for event in shown], [json.loads(line)["n"] for line in self.lines])
        self.assertGreater(len(frames(self.lines)), 0)

    def test_a_replay_serves_the_same_commands_with_the_same_output(self):
        env = under_umockdev_env()
        env.pop("QUNO_TRACE", None)
        done = subprocess.run([QUNO_SIM, "--replay", self.trace, "--", QUNO, *COMMON, *TRACES[self.name][0]],
                              cwd=self.dir, capture_output=True, text=True, timeout=PATIENCE,
                              stdin=subprocess.DEVNULL, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(port_named(done.stdout), port_named(self.output))

    def test_the_simulator_sends_the_recorded_frames_anew(self):
        anew = os.path.join(self.dir, "anew.jsonl")
        output = record(self.name, self.dir, anew)
        self.assertEqual(port_named(output), port_named(self.output))
        recorded, now = frames(self.lines), frames(read_lines(anew))
        self.assertEqual(len(now), len(recorded))
        for i, (want, got) in enumerate(zip(recorded, now)):
            self.assertEqual(got, want, "frame %d of %s" % (i, self.name))


def record_all(folder):
    for name in TRACES:
        with tempfile.TemporaryDirectory() as work:
            make_inputs(name, work)
            plain = os.path.join(work, "trace.jsonl")
            output = record(name, work, plain)
            if name in COMPRESSED:
                # No name or time in the gzip header: the same trace gives the same file.
                with open(plain, "rb") as source, open(trace_path(folder, name), "wb") as raw, \
                        gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9, mtime=0) as target:
                    shutil.copyfileobj(source, target)
            else:
                shutil.copyfile(plain, trace_path(folder, name))
            with open(os.path.join(folder, name + ".out"), "w") as file:
                file.write(output)
            print("recorded %s (%d lines)" % (trace_path(folder, name), len(read_lines(plain))))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--record":
        QUNO = sys.argv[2]
        record_all(sys.argv[3])
        sys.exit(0)
    if len(sys.argv) != 4 or sys.argv[3] not in TRACES:
        sys.exit("usage: recorded_traces_test.py QUNO QUNO_SIM NAME | --record QUNO DIR (NAME: %s)"
                 % ", ".join(TRACES))
    QUNO, QUNO_SIM, RecordedTrace.name = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=[sys.argv[0], "-v"])
