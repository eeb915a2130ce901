"""`quno serve` with one instrument and with two attached: the list, the pick, and every
operation on the one picked.

Run by CTest, one test class per entry: serve_instruments_test.py QUNO [unittest arguments].
"""

import os
import random
import sys
import time
import unittest

import serve_support
from serve_support import Server, ServerCase, firmware_image

QUNO = ""


class OneInstrument(ServerCase):
    """The built-in simulated instrument listed, and picked: everything then goes to it."""

    def test_it_is_listed_and_driven_once_picked(self):
        status, answer = self.server.call("GET", "/api/instruments")
        self.assertEqual(status, 200, answer)
        [listed] = answer["instruments"]
        self.assertEqual((listed["serial"], listed["location"], listed["com"], listed["in_use"], listed["held_by"],
                          listed["driven"]),
                         ("QSIM0001", "1-1", 3, True, "this process", True), "driven by the server's default watch")
        identity = {k: listed[k] for k in ("port", "serial", "location", "com")}
        self.assertEqual((answer["instrument"], answer["picked"]), (identity, False))
        status, answer = self.server.call("GET", "/api/status")
        self.assertEqual((answer["instrument"], answer["picked"]), (identity, False))

        # Picked, the one found first is driven alone, also after a loss.
        status, answer = self.server.call("POST", "/api/instrument", {"port": listed["port"]})
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["instrument"], identity)
        self.server.wait_connected()
        status, answer = self.server.call("GET", "/api/status")
        self.assertEqual((answer["instrument"], answer["picked"]), (identity, True))
        [listed] = self.server.call("GET", "/api/instruments")[1]["instruments"]
        self.assertEqual((listed["in_use"], listed["driven"]), (True, True))
        # The operations and the readings reach it through its own handle.
        self.assertEqual(self.server.call("GET", "/api/identity")[1]["firmware"], [3, 1])
        data = random.Random(3).randbytes(64)
        status, answer = self.server.call("POST", "/api/memory/write?space=memmap&region=2", data)
        self.assertEqual(status, 202, answer)
        self.assertEqual(self.server.operation_end(answer["operation"]["id"])["state"], "done")
        self.assertEqual(self.server.run("/api/memory/read", {"space": "memmap", "region": 2, "count": 64})["state"], "done")
        self.assertEqual(self.server.request("GET", "/api/operation/data")[2], data)
        self.assertEqual(self.server.call("POST", "/api/readout/start", {"rate": 50})[0], 200)
        try:
            events = self.server.events_until(lambda name, data: name == "reading")
        finally:
            self.server.call("POST", "/api/readout/stop")
        self.assertEqual(events[-1][1]["value"], 12.34)


# The umockdev wrapper and the program that attaches two simulated instruments (see
# instruments_testbed.cpp), separated by ":"; unset where umockdev is not to be had.
TESTBED = os.environ.get("QUNO_SERVE_TESTBED", "")


@unittest.skipUnless(TESTBED, "needs QUNO_SERVE_TESTBED: two instruments under umockdev")
class Instruments(unittest.TestCase):
    """Two instruments attached: the list, the pick, and every operation on the one picked."""

    FIRST = {"port": "/dev/ttyACM4", "serial": "QUNO-0001", "location": "1-2", "com": 4}
    SECOND = {"port": "/dev/ttyACM5", "serial": "QUNO-0002", "location": "1-10", "com": 5}

    def setUp(self):
        self.server = Server(testbed=TESTBED.split(":"))
        self.addCleanup(self.stop)
        self.server.wait_connected()

    def stop(self):
        code = self.server.stop()
        self.assertEqual(code, 0, self.server.stderr)

    def listed(self):
        status, answer = self.server.call("GET", "/api/instruments")
        self.assertEqual(status, 200, answer)
        return answer["instruments"]

    def pick(self, instrument):
        status, answer = self.server.call("POST", "/api/instrument", {"port": instrument["port"]})
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["instrument"], instrument)
        self.server.wait_connected()

    def reading(self):
        """The value of the first reading of a readout started now."""
        status, answer = self.server.call("POST", "/api/readout/start", {"rate": 50})
        self.assertEqual(status, 200, answer)
        try:
            events = self.server.events_until(lambda name, data: name == "reading")
        finally:
            self.server.call("POST", "/api/readout/stop")
        return events[-1][1]["value"]

    def test_the_list_and_the_pick(self):
        # Before a pick the first one found is driven, and named so.
        listing = self.listed()
        self.assertEqual([{k: e[k] for k in ("port", "serial", "location", "com")} for e in listing],
                         [self.FIRST, self.SECOND], "in the order of their locations, 1-2 before 1-10")
        self.assertEqual([(e["in_use"], e["held_by"], e["driven"]) for e in listing],
                         [(True, "this process", True), (False, None, False)])
        status = self.server.call("GET", "/api/status")[1]
        self.assertEqual((status["instrument"], status["picked"]), (self.FIRST, False))
        self.assertEqual(self.server.call("GET", "/api/identity")[1]["firmware"], [4, 1])

        # The second one picked: the status, the list, the identity and the readings are its.
        self.pick(self.SECOND)
        self.assertEqual(self.server.call("GET", "/api/status")[1]["instrument"], self.SECOND)
        self.assertEqual([(e["in_use"], e["driven"]) for e in self.listed()], [(False, False), (True, True)])
        self.assertEqual(self.server.call("GET", "/api/identity")[1]["firmware"], [5, 2])
        self.assertEqual(self.reading(), 22.22)

        # Its flash is its own: what was written to it is not in the first one's.
        data = random.Random(7).randbytes(500)
        status, answer = self.server.call("POST", "/api/memory/write?space=flash&region=1", data)
        self.assertEqual(status, 202, answer)
        self.assertEqual(self.server.operation_end(answer["operation"]["id"])["state"], "done")
        self.pick(self.FIRST)
        self.assertEqual(self.reading(), 11.11)
        self.assertEqual(self.server.run("/api/memory/read", {"space": "flash", "region": 1, "count": 500})["state"], "done")
        self.assertNotEqual(self.server.request("GET", "/api/operation/data")[2], data)
        self.pick(self.SECOND)
        self.assertEqual(self.server.run("/api/memory/read", {"space": "flash", "region": 1, "count": 500})["state"], "done")
        self.assertEqual(self.server.request("GET", "/api/operation/data")[2], data)

        # Picking the driven one again changes nothing.
        self.pick(self.SECOND)
        self.assertEqual(self.server.call("GET", "/api/identity")[1]["firmware"], [5, 2])

    def test_refusals(self):
        port = {"port": self.SECOND["port"]}
        for method, path, body, kwargs, status in [
            ("GET", "/api/instruments", None, {"token": False}, 401),
            ("POST", "/api/instrument", port, {"token": False}, 401),
            ("POST", "/api/instrument", port, {"headers": {"Origin": "http://elsewhere.example"}}, 403),
            ("POST", "/api/instrument", port, {"host": "elsewhere.example"}, 403),
            ("POST", "/api/instrument", {}, {}, 400),
            ("POST", "/api/instrument", {"port": 5}, {}, 400),
            ("POST", "/api/instrument", {"port": "/dev/ttyACM9"}, {}, 404),
            ("GET", "/api/instrument", None, {}, 405),
        ]:
            with self.subTest(path=path, body=body, kwargs=kwargs):
                answer = self.server.call(method, path, body, **kwargs)
                self.assertEqual(answer[0], status, answer)
        # None of them changed what is driven.
        status = self.server.call("GET", "/api/status")[1]
        self.assertEqual((status["instrument"], status["picked"]), (self.FIRST, False))
        self.assertEqual(self.server.call("GET", "/api/identity")[1]["firmware"], [4, 1])

    def test_a_burn_stays_on_the_picked_one_and_no_pick_meets_it(self):
        self.pick(self.SECOND)
        status, loaded = self.server.call("POST", "/api/firmware/load", firmware_image(0x7DE0, (6, 3)))
        self.assertEqual(status, 200, loaded)
        self.assertEqual(loaded["instrument_firmware"], [5, 2])
        status, answer = self.server.call("POST", "/api/firmware/burn", {"sha256": loaded["sha256"]})
        self.assertEqual(status, 202, answer)
        # The burn writes 1007 blocks and waits for the restart: seconds.
        for method, path, body in [("POST", "/api/instrument", {"port": self.FIRST["port"]}),
                                   ("GET", "/api/instruments", None)]:
            with self.subTest(path=path):
                refused = self.server.call(method, path, body)
                self.assertEqual(refused[0], 409, refused)
                self.assertRegex(refused[1]["error"], "^busy: a firmware-burn is running")
        final = self.server.operation_end(answer["operation"]["id"])
        self.assertEqual(final["state"], "done", final)
        self.assertEqual(final["result"]["firmware_after"], [6, 3])
        self.assertEqual(self.server.call("GET", "/api/status")[1]["instrument"], self.SECOND)

        # The first one was left alone; a pick forgets the image loaded for the other.
        self.pick(self.FIRST)
        self.assertEqual(self.server.call("GET", "/api/identity")[1]["firmware"], [4, 1])
        self.assertIsNone(self.server.call("GET", "/api/status")[1]["firmware"])
        self.assertEqual(self.server.call("POST", "/api/firmware/burn")[0], 409)


@unittest.skipUnless(TESTBED, "needs QUNO_SERVE_TESTBED: two instruments under umockdev")
class LostInstrument(unittest.TestCase):
    """The picked instrument drops off the bus mid-readout (and comes back): the readout
    says why its readings fail, and a pick of another one starts its counts anew."""

    def pick(self, server, instrument):
        status, answer = server.call("POST", "/api/instrument", {"port": instrument["port"]})
        self.assertEqual(status, 200, answer)
        server.wait_connected()

    def test_a_pick_forgets_the_failures_of_the_one_before(self):
        # The second instrument drops off after its open, its watch's reconnect and a few
        # dozen readings.
        server = Server(testbed=TESTBED.split(":"), env={"QUNO_TESTBED_DROP_OFF_AFTER": "40"})
        try:
            server.wait_connected()
            self.pick(server, Instruments.SECOND)

            def start():
                self.assertEqual(server.call("POST", "/api/readout/start", {"rate": 50})[0], 200)

            events = server.events_until(lambda name, data: name == "readout" and data["failing"], after_start=start)
            failing = events[-1][1]
            self.assertGreater(failing["readings"], 0, failing)
            self.assertGreater(failing["failures"], 0, failing)
            self.assertTrue(failing["reason"], failing)

            self.pick(server, Instruments.FIRST)
            readout = server.call("GET", "/api/status")[1]["readout"]
            self.assertEqual((readout["running"], readout["readings"], readout["failures"], readout["failing"],
                              readout["reason"]), (False, 0, 0, False, "another instrument was picked"))
        finally:
            self.assertEqual(server.stop(), 0, server.stderr)

    def test_an_image_is_burned_only_into_the_one_it_was_loaded_for(self):
        # The first instrument, driven by the default watch, is unplugged mid-read; the watch
        # then takes the second, which the image was not checked against.
        server = Server(testbed=TESTBED.split(":"), env={"QUNO_TESTBED_FIRST_LEAVES_AFTER": "20"})
        try:
            server.wait_connected()
            status, loaded = server.call("POST", "/api/firmware/load", firmware_image(0x7DE0, (6, 3)))
            self.assertEqual(status, 200, loaded)
            self.assertEqual(loaded["instrument"], Instruments.FIRST)
            read = server.run("/api/memory/read", {"space": "flash", "region": 0, "count": 4096})
            self.assertEqual(read["state"], "failed", read)
            deadline = time.monotonic() + serve_support.PATIENCE
            while server.call("GET", "/api/status")[1]["instrument"] != Instruments.SECOND:
                self.assertLess(time.monotonic(), deadline, "the default watch did not take the second")
                time.sleep(0.02)
            server.wait_connected()

            status, answer = server.call("POST", "/api/firmware/burn", {"sha256": loaded["sha256"]})
            self.assertEqual(status, 409, answer)
            self.assertIn("was loaded for QUNO-0001 at /dev/ttyACM4, and the instrument driven now is "
                          "QUNO-0002 at /dev/ttyACM5; load it again", answer["error"])
            self.assertEqual(server.call("GET", "/api/identity")[1]["firmware"], [5, 2], "nothing was burned")
        finally:
            self.assertEqual(server.stop(), 0, server.stderr)


if __name__ == "__main__":
    QUNO = serve_support.set_quno(sys.argv[1])
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]])
