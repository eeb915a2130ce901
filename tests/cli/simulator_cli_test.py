"""End-to-end tests of `quno-sim` serving hosts, and of quno choosing among several simulated
instruments.

Run by CTest, one test class per entry: simulator_cli_test.py QUNO QUNO_SIM [unittest arguments].
"""

import json
import os
import random
import re
import signal
import subprocess
import sys
import time
import unittest

import quno_runs
from cli_support import Scratch, make_image, under_umockdev_env
from quno_runs import (CTRL_C, EXIT_BURN, EXIT_EXCHANGE, EXIT_INTERRUPTED, EXIT_NO_INSTRUMENT, EXIT_OK, EXIT_SIGINT,
                       EXIT_USAGE, Terminal, open_raw, read_for, run, run_json, run_with_terminal_stderr, screen)

QUNO = ""
QUNO_SIM = ""


class SimulatorTool(Scratch):
    """quno-sim on a pseudo-terminal: it prints a path that answers identify; and its options."""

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

    def test_usb_pacing_answers_one_request_a_frame(self):
        """With --usb-pacing each answer leaves on a 1 ms frame boundary after its request's
        frame: N exchanges, each sent once the answer before it is in, span at least N frames of
        the monotonic clock, however slow the machine."""
        exchanges = 40
        with subprocess.Popen([QUNO_SIM, "--usb-pacing"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True) as process:
            try:
                fd = open_raw(process.stdout.readline().strip())
                try:
                    start = time.monotonic_ns() // 1_000_000
                    for i in range(exchanges):
                        os.write(fd, bytes([0x12, 0x55, 0xAA, 0x00, 0x00]))
                        self.assertEqual(read_for(fd, 64)[5:8], b"ZKQ", f"exchange {i}")
                    end = time.monotonic_ns() // 1_000_000
                finally:
                    os.close(fd)
            finally:
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=10)
        self.assertGreaterEqual(end - start, exchanges)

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

    def test_a_pseudo_terminal_held_elsewhere_is_said_at_once(self):
        link = self.path("tty")
        with subprocess.Popen([QUNO_SIM, "--link", link], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True) as process:
            try:
                process.stdout.readline()
                done = subprocess.run([sys.executable, UsbSelectors.HOLD_PORT, link, QUNO, "--timeout", "600000",
                                       "--port", link, "info"], capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, EXIT_NO_INSTRUMENT, done.stderr)
                self.assertEqual(done.stderr, f"quno: no serial number ({link}) is attached, but another program "
                                              "holds its port\n")
                # A pseudo-terminal has no USB serial number to match.
                code, _, err = run("--port", link, "--serial", "QSIM0001", "--timeout", "600000", "info", timeout=60)
                self.assertEqual(code, EXIT_NO_INSTRUMENT, err)
                self.assertRegex(err, r"is no USB instrument the system lists")
            finally:
                process.send_signal(signal.SIGTERM)
                process.wait(timeout=10)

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


class SimulatorUsb(Scratch):
    """quno-sim -- COMMAND: the instrument a USB device under umockdev, which the unmodified
    library finds through libudev."""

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

    def test_drop_off_reaches_the_host(self):
        done = subprocess.run([QUNO_SIM, "--drop-off-after", "3", "--", QUNO, "read", "--watch", "10"],
                              capture_output=True, text=True, timeout=60, env=under_umockdev_env())
        self.assertEqual(done.returncode, EXIT_EXCHANGE, done.stderr)
        self.assertEqual(len(done.stdout.splitlines()), 2)  # identify and two readouts went through
        # The readout that meets the drop-off may end (100 ms without an answer) before the
        # system has removed the device, on a slow machine: it then fails as an exchange does,
        # and the loss is the next call's to find. Either way the watch ends as one failed.
        self.assertRegex(done.stderr, r"^quno: reading the measurement failed: "
                                      r"(the instrument was lost|a frame was not sent whole)")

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


class UsbSelectors(Scratch):
    """Three USB devices under umockdev, as the system lists them: --port combines with the
    other selectors, and an instrument that another program holds is said to be so at once."""

    HOLD_PORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hold_port.py")

    def run_under_usb(self, *command):
        """Runs `command` with three instruments on USB (serial numbers QSIM0001..3, locations
        1-1..3, ports /dev/ttyACM3..5); returns its exit code, the JSON objects it printed and
        its standard error."""
        done = subprocess.run([QUNO_SIM, "--count", "3", "--", *command], capture_output=True, text=True,
                              timeout=180, env=under_umockdev_env())
        return done.returncode, [json.loads(line) for line in done.stdout.splitlines()], done.stderr

    def test_port_combines_with_the_other_selectors(self):
        cases = [
            # (selectors, serial of the instrument worked on; None: none matches)
            (["--port", "/dev/ttyACM4"], "QSIM0002"),  # its serial number and COM from the open
            (["--port", "/dev/ttyACM4", "--serial", "QSIM0002"], "QSIM0002"),
            (["--port", "/dev/ttyACM4", "--com", "4", "--location", "1-2"], "QSIM0002"),
            (["--port", "/dev/ttyACM4", "--serial", "QSIM0001"], None),
            (["--port", "/dev/ttyACM4", "--com", "3"], None),
            (["--com", "4", "--location", "1-3"], None),
            (["--com", "4", "--serial", "QSIM0002"], "QSIM0002"),
        ]
        # Ten minutes to wait for each: one that waits for what cannot come fails the run's limit.
        script = "".join(f"{QUNO} --json --timeout 600000 {' '.join(selectors)} info; " for selectors, _ in cases)
        _, objects, err = self.run_under_usb("sh", "-c", script)
        self.assertEqual(len(objects), len(cases), err)
        for (selectors, serial), info in zip(cases, objects):
            with self.subTest(selectors=selectors):
                if serial is None:
                    self.assertEqual(info["exit_code"], EXIT_NO_INSTRUMENT, info)
                    self.assertRegex(info["error"], r"^no instrument .* matches; attached: QSIM0001, QSIM0002, QSIM0003$")
                    continue
                self.assertNotIn("error", info)
                number = int(serial[-1])
                self.assertEqual(info["instrument"], {"port": f"/dev/ttyACM{number + 2}", "serial": serial,
                                                      "location": f"1-{number}", "com": number + 2})

    def test_an_instrument_held_elsewhere_is_said_at_once(self):
        script = (f"{QUNO} --json --timeout 600000 --serial QSIM0002 info; {QUNO} --json list; "
                  f"{QUNO} --json --timeout 600000 --port /dev/ttyACM4 info; {QUNO} list >&2")
        code, (by_serial, listed, by_port), err = self.run_under_usb(sys.executable, self.HOLD_PORT, "/dev/ttyACM4",
                                                                     "sh", "-c", script)
        held = "serial QSIM0002 at location 1-2 (/dev/ttyACM4) is attached, but another program holds its port"
        for result in (by_serial, by_port):
            self.assertEqual((result["exit_code"], result["error"]), (EXIT_NO_INSTRUMENT, held), err)
        self.assertEqual([(i["serial"], i["in_use"], i["held_by"], i["identified"]) for i in listed["instruments"]],
                         [("QSIM0001", False, None, True), ("QSIM0002", True, "another program", False),
                          ("QSIM0003", False, None, True)])
        self.assertNotIn("busy", listed["instruments"][1], "one name for the port's use: in_use")
        self.assertRegex(err, r"COM4 +identified: - +serial: QSIM0002 +location: 1-2 +in use: yes \(another program\) "
                              r"/dev/ttyACM4\n")


class SimulatorUsbBurns(Scratch):
    """Burns through quno-sim's USB devices, across the restart that unplugs and plugs each."""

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


class SeveralInstruments(Scratch):
    """Three simulated instruments with their own serial numbers, locations and COM numbers:
    listed, chosen and told apart."""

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
            (["--com", "4", "--serial", "QSIM0002"], "QSIM0002"),
            (["--com", "4", "--location", "1-3"], None),
            (["--com", "5", "--location", "1-3", "--serial", "QSIM0003"], "QSIM0003"),
            (["--serial", "QSIM0009"], None),
            (["--com", "9"], None),
        ]
        for selectors, serial in cases:
            with self.subTest(selectors=selectors):
                code, [info], err = run_json(*self.SIM, "--timeout", "0", *selectors, "info")
                if serial is None:
                    self.assertEqual(code, EXIT_NO_INSTRUMENT, err)
                    self.assertRegex(info["error"], r"^no instrument (with serial number|at location|on COM)")
                    # What there is to choose from instead.
                    self.assertTrue(info["error"].endswith("; attached: QSIM0001, QSIM0002, QSIM0003"), info)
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


class BurnAll(Scratch):
    """firmware burn --all: every attached simulated instrument burned at once."""

    SIM = SeveralInstruments.SIM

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


class BurnAllInterrupted(Scratch):
    """Ctrl-C during firmware burn --all on a terminal: said at once above the instruments'
    lines; a second one ends the tool with each instrument's state."""

    NOTE = ("quno: finishing the burns first: they must not be cut (Ctrl-C again quits at once, leaving them "
            "unfinished)")

    def test_ctrl_c_says_at_once_that_the_burns_run_to_their_end(self):
        image = self.path("image.bin")
        make_image(image, 0x7DE0, version=(5, 1))
        terminal = Terminal("--simulate", "--sim-count", "2", "firmware", "burn", "--all", "--yes", image)
        terminal.wait_for(r"QSIM0002 at location 1-2 \(\S+\): writing \d+%")
        terminal.type(CTRL_C)
        terminal.wait_for(r"finishing the burns first")
        code, shown = terminal.finish(timeout=180)
        self.assertEqual(code, EXIT_INTERRUPTED, shown)
        # The redraws after the note leave it standing, the instruments' lines below it.
        lines = screen(shown)
        self.assertIn(self.NOTE, lines, lines)
        board = lines[lines.index(self.NOTE) + 1:][:2]
        self.assertEqual([re.sub(r"\(\S+\)", "(PORT)", line) for line in board],
                         ["serial QSIM0001 at location 1-1 (PORT): burned",
                          "serial QSIM0002 at location 1-2 (PORT): burned"], lines)
        self.assertEqual(lines[-1], "quno: interrupted during the burns, which ran to their end")

    def test_a_second_ctrl_c_tells_each_instruments_state(self):
        image = self.path("image.bin")
        make_image(image, 0x7DE0, version=(5, 1))
        # Every block the first one takes is answered 20 ms late: its writing lasts far longer
        # than the two keys take.
        terminal = Terminal("--simulate", "--sim-count", "2", "--sim-fault", "late:FWPW,delay=20", "firmware",
                            "burn", "--all", "--yes", image)
        terminal.wait_for(r"QSIM0001 at location 1-1 \(\S+\): writing \d+%")
        terminal.type(CTRL_C)
        terminal.wait_for(r"finishing the burns first")
        terminal.type(CTRL_C)
        code, shown = terminal.finish(timeout=180)
        self.assertEqual(code, EXIT_SIGINT, shown)
        lines = screen(shown)
        end = lines.index("quno: interrupted again: the burns were left unfinished:")
        first, second = lines[end + 1:end + 3]
        self.assertRegex(first, r"^  serial QSIM0001 at location 1-1 \(\S+\): cut short while it was written: "
                                r"it may wait in its boot loader; burn it again$")
        self.assertRegex(second, r"^  serial QSIM0002 at location 1-2 \(\S+\): (cut short while|burned$|failed: )")


class BurnAllFailures(Scratch):
    """firmware burn --all with one instrument that fails, and a burn --all refused."""

    SIM = SeveralInstruments.SIM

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
    QUNO, QUNO_SIM = quno_runs.set_tools(sys.argv[1], sys.argv[2])
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]])
