"""The HTTP API of `quno serve` against its simulated instrument: the token, Host and Origin
checks, one operation at a time, refusals of bad input, and the operations end to end.

Run by CTest, one test class per entry: serve_api_test.py QUNO [unittest arguments].
"""

import http.client
import itertools
import json
import os
import random
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

QUNO = ""
# Bounds every wait for the server or the instrument; the tests wait for events, and this
# only keeps a broken server from hanging them.
PATIENCE = 120


def firmware_image(size, version):
    """A firmware image the simulated instrument takes, made by the build's make-test-image
    tool (QUNO_MAKE_TEST_IMAGE): random bytes with its identity record at 0x7DC0."""
    return subprocess.run([os.environ["QUNO_MAKE_TEST_IMAGE"], "--size", str(size), "--fill", "random",
                           "--seed", str(size), "--version", "%d.%d" % version, "--output", "-"],
                          check=True, stdout=subprocess.PIPE).stdout


class Server:
    """quno serve on a free loopback port, ended with SIGTERM."""

    def __init__(self, *args, listen="127.0.0.1:0", testbed=None):
        """`testbed`: the command that runs quno with instruments of its own, in place of
        --simulate."""
        command = [*testbed, QUNO, "--json"] if testbed else [QUNO, "--json", "--simulate"]
        self.process = subprocess.Popen([*command, *args, "serve", "--listen", listen],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        stdin=subprocess.DEVNULL)
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("quno serve printed no address: " + self.process.stderr.read())
        self.announced = json.loads(line)
        self.token = self.announced["token"]
        match = re.fullmatch(r"http://(.+):(\d+)/\?token=[0-9a-f]{32}", self.announced["url"])
        self.host, self.port = match.group(1), int(match.group(2))

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise
        self.stderr = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return code

    def request(self, method, path, body=None, token=True, headers=None, host=None):
        """Sends one request; returns (status, headers, body as bytes)."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=PATIENCE)
        sent = {"Host": host if host is not None else f"{self.host}:{self.port}"}
        if token:
            sent["X-Quno-Token"] = self.token if token is True else token
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
            sent["Content-Type"] = "application/json"
        if isinstance(body, str):
            body = body.encode()
        if method != "GET":
            sent["Content-Length"] = str(len(body or b""))
        sent.update(headers or {})
        try:
            connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
            for name, value in sent.items():
                if value is not None:
                    connection.putheader(name, value)
            connection.endheaders(body)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def call(self, method, path, body=None, **kwargs):
        """Sends one request; returns (status, the JSON answer)."""
        status, _, data = self.request(method, path, body, **kwargs)
        return status, json.loads(data)

    def wait_connected(self):
        """Waits for the library's watch to report the instrument connected."""
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            if self.call("GET", "/api/status")[1]["connection"] == "connected":
                return
            time.sleep(0.02)
        raise AssertionError("the instrument was not reported connected")

    def operation_end(self, operation_id):
        """Waits for operation `operation_id` to end; returns its status."""
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            status, answer = self.call("GET", "/api/operation")
            operation = answer["operation"]
            if status == 200 and operation["id"] == operation_id and operation["state"] != "running":
                return operation
            time.sleep(0.02)
        raise AssertionError(f"operation {operation_id} did not end")

    def run(self, path, body=None):
        """Starts an operation and waits for its end; returns its status."""
        status, answer = self.call("POST", path, body)
        if status != 202:
            raise AssertionError(f"{path} answered {status}: {answer}")
        return self.operation_end(answer["operation"]["id"])

    def events(self, count, after_start=None):
        """Reads the event stream until `count` events named otherwise than "status" came;
        `after_start` (a callable) runs once the stream is open. Returns [(name, data)]."""
        seen = []

        def enough(name, data):
            seen.append(name)
            return len(seen) >= count

        return self.events_until(enough, after_start)

    def events_until(self, last, after_start=None):
        """Reads the event stream up to the first event for which last(name, data) holds,
        leaving out the opening "status"; `after_start` (a callable) runs once the stream is
        open. Returns [(name, data)]."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=PATIENCE)
        connection.request("GET", f"/api/events?token={self.token}")
        response = connection.getresponse()
        if response.status != 200 or not response.getheader("Content-Type").startswith("text/event-stream"):
            raise AssertionError(f"the event stream answered {response.status}")
        events, name = [], None
        try:
            while True:
                line = response.fp.readline().decode()
                if not line:
                    raise AssertionError("the event stream ended")
                line = line.rstrip("\n")
                if line.startswith("event: "):
                    name = line[7:]
                elif line.startswith("data: "):
                    if name == "status":
                        if after_start:
                            after_start()
                        continue
                    events.append((name, json.loads(line[6:])))
                    if last(*events[-1]):
                        break
        finally:
            connection.close()
        return events


def open_stream(server):
    """Opens an event stream and reads its opening status; returns (status, connection)."""
    connection = http.client.HTTPConnection(server.host, server.port, timeout=PATIENCE)
    connection.request("GET", f"/api/events?token={server.token}")
    response = connection.getresponse()
    if response.status == 200:
        while response.fp.readline() not in (b"\n", b""):
            pass
    else:
        response.read()
    return response.status, connection, response


class ServerCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        try:
            cls.server.wait_connected()
        except BaseException:
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        assert code == 0, f"quno serve ended with {code}: {cls.server.stderr}"


class Guard(ServerCase):
    """Who may ask what: the token, the Host and Origin headers, cross-site fetches."""

    def test_the_token_guards_the_api_only(self):
        wrong = "0" * 32
        token = self.server.token
        other = lambda c: "1" if c != "1" else "2"  # another hex digit
        cases = [
            ("GET", "/api/status", False, 401),
            ("GET", "/api/status", wrong, 401),
            ("GET", "/api/status", token[:-1], 401),
            # As long as the right one, and wrong in one place only: the last, the first.
            ("GET", "/api/status", token[:-1] + other(token[-1]), 401),
            ("GET", "/api/status", other(token[0]) + token[1:], 401),
            ("GET", f"/api/status?token={token[:-1] + other(token[-1])}", False, 401),
            ("GET", f"/api/status?token={wrong}", False, 401),
            ("GET", f"/api/status?token={self.server.token}", False, 200),
            # A token in the address goes only for GET (an event stream, a download link).
            ("POST", f"/api/readout/stop?token={self.server.token}", False, 401),
            ("POST", "/api/readout/stop", True, 200),
            ("GET", "/", False, 200),
            ("GET", "/app.js", False, 200),
        ]
        for method, path, token, expected in cases:
            with self.subTest(method=method, path=path, token=token):
                status, _, body = self.server.request(method, path, token=token)
                self.assertEqual(status, expected, body)
                if expected == 401:
                    self.assertIn("token", json.loads(body)["error"])

    def test_foreign_hosts_origins_and_sites_are_refused(self):
        here = f"{self.server.host}:{self.server.port}"
        cases = [
            ({}, "rebound.example:%d" % self.server.port, 403),  # DNS rebinding: another site's name
            ({}, f"{self.server.host}:1", 403),
            ({"Origin": "http://rebound.example"}, None, 403),
            ({"Origin": f"https://{here}"}, None, 403),
            ({"Origin": "null"}, None, 403),
            ({"Sec-Fetch-Site": "cross-site"}, None, 403),
            ({"Sec-Fetch-Site": "same-site"}, None, 403),
            ({"Origin": f"http://{here}", "Sec-Fetch-Site": "same-origin"}, None, 200),
            ({}, f"localhost:{self.server.port}", 200),
        ]
        for headers, host, expected in cases:
            for path in ("/api/status", "/api/readout/stop"):
                with self.subTest(headers=headers, host=host, path=path):
                    method = "GET" if path == "/api/status" else "POST"
                    status, _, body = self.server.request(method, path, headers=headers, host=host)
                    self.assertEqual(status, expected, body)
        status, _, _ = self.server.request("GET", "/", host="rebound.example", token=False)
        self.assertEqual(status, 403)  # the page itself, with its token, goes to no foreign name
        for path in ("/", "/app.js"):  # nor to another site's script
            with self.subTest(path=path, origin="foreign"):
                status, _, body = self.server.request("GET", path, token=False,
                                                      headers={"Origin": "http://rebound.example"})
                self.assertEqual(status, 403, body)
        status, _, _ = self.server.request("GET", "/api/status", host="")
        self.assertEqual(status, 400)

    def test_the_page_is_served_with_a_strict_policy(self):
        status, headers, body = self.server.request("GET", "/", token=False)
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/html"))
        self.assertIn(b'<script src="app.js">', body)
        self.assertIn("default-src 'self'", headers["Content-Security-Policy"])
        self.assertEqual(headers["X-Frame-Options"], "DENY")
        # A browser asks for /favicon.ico by itself: the page's icon answers.
        status, headers, body = self.server.request("GET", "/favicon.ico", token=False)
        self.assertEqual((status, headers["Content-Type"]), (200, "image/svg+xml"))
        self.assertTrue(body.startswith(b"<svg"))
        for path in ("/nothing.js", "/../CMakeLists.txt", "/api/nothing"):
            with self.subTest(path=path):
                status, _, body = self.server.request("GET", path)
                self.assertEqual(status, 404)
                self.assertIn("error", json.loads(body))


class BadInput(ServerCase):
    """Malformed requests get a 4xx with a message, and the server goes on."""

    def test_refusals(self):
        big = b"\0" * (2 * 1024 * 1024 + 1)
        cases = [
            ("POST", "/api/readout/start", "{not json", 400, "not JSON"),
            ("POST", "/api/readout/start", "[1, 2]", 400, "JSON object"),
            ("POST", "/api/readout/start", {}, 400, "rate"),
            ("POST", "/api/readout/start", {"rate": "fast"}, 400, "rate"),
            ("POST", "/api/readout/start", {"rate": 0}, 400, "from 0.1 to 200"),
            ("POST", "/api/readout/start", {"rate": 1e6}, 400, "from 0.1 to 200"),
            ("POST", "/api/memory/read", {"space": "eeprom", "region": 0}, 400, "space"),
            ("POST", "/api/memory/read", {"space": "flash", "region": 4}, 400, "region"),
            ("POST", "/api/memory/read", {"space": "flash", "region": "1"}, 400, "integer"),
            ("POST", "/api/memory/read", {"space": "flash", "region": 1.5}, 400, "integer"),
            ("POST", "/api/memory/read", {"space": "flash", "region": 0, "count": 0}, 400, "count"),
            ("POST", "/api/memory/read", {"space": "memmap", "region": 2, "count": 4097}, 400, "count"),
            ("POST", "/api/memory/write?space=flash&region=9", b"\1", 400, "region"),
            ("POST", "/api/memory/write?space=flash&region=", b"\1", 400, "region"),
            ("POST", "/api/memory/write?space=disk&region=0", b"\1", 400, "space"),
            ("POST", "/api/memory/write?space=flash&region=0", b"", 400, "empty"),
            ("POST", "/api/memory/write?space=memmap&region=3", b"\1" * 4097, 413, "4096 bytes"),
            ("POST", "/api/memory/write?space=flash&region=3", big, 413, "larger than the server takes"),
            ("POST", "/api/firmware/load", b"", 400, "empty"),
            ("POST", "/api/firmware/load", big, 413, "larger than the server takes"),
            ("POST", "/api/firmware/burn", None, 409, "no firmware image is loaded"),
            ("DELETE", "/api/status", None, 405, "/api/status takes GET"),
        ]
        for method, path, body, expected, message in cases:
            with self.subTest(path=path, body=body if not isinstance(body, bytes) else len(body)):
                status, _, answer = self.server.request(method, path, body)
                self.assertEqual(status, expected, answer[:200])
                self.assertIn(message, json.loads(answer)["error"])
        self.assertEqual(self.server.call("GET", "/api/status")[0], 200)

    def test_framing_and_methods(self):
        cases = [
            # No Content-Length and no Transfer-Encoding: no body (not a wait for one).
            ("POST", "/api/readout/stop", {"Content-Length": None}, 200, None, None),
            ("POST", "/api/readout/stop", {"Content-Length": "-1"}, 400, "Content-Length", None),
            ("POST", "/api/readout/stop", {"Content-Length": "1x"}, 400, "Content-Length", None),
            ("GET", "/api/readout/stop", {}, 405, "takes POST", "POST"),
            ("PUT", "/api/memory/write", {}, 405, "takes POST", "POST"),
            ("POST", "/api/operation/data", {}, 405, "takes GET", "GET"),
            ("POST", "/", {}, 405, "takes GET", "GET"),
            ("POST", "/api/nothing", {}, 404, "no such page", None),
        ]
        for method, path, headers, expected, message, allow in cases:
            with self.subTest(method=method, path=path, headers=headers):
                status, answer_headers, answer = self.server.request(method, path, headers=headers)
                self.assertEqual(status, expected, answer)
                if message:
                    self.assertIn(message, json.loads(answer)["error"])
                self.assertEqual(answer_headers.get("Allow"), allow)

    def test_an_image_the_instrument_does_not_take_is_named(self):
        cases = [
            (b"\1" * 100, "QUNO_LOAD_SIZE_OUT_OF_BOUNDS"),
            (firmware_image(0x7DE0, (4, 2)).replace(b"ZKQ", b"ZKX"), "QUNO_LOAD_IDENTITY_MISMATCH"),
        ]
        for image, name in cases:
            with self.subTest(name=name):
                status, answer = self.server.call("POST", "/api/firmware/load", image)
                self.assertEqual(status, 422, answer)
                self.assertEqual(answer["load"]["name"], name)
        status, answer = self.server.call("GET", "/api/status")
        self.assertIsNone(answer["firmware"])

    def test_the_upload_limit_is_the_largest_image_the_library_loads(self):
        # The instrument runs firmware 3.x: an image's part past 32 KiB goes to flash region 3,
        # which ends at the flash's end. Its largest image loads; a byte more is refused.
        status, answer = self.server.call("GET", "/api/status")
        largest = 0x8000 + answer["regions"]["flash"][3]
        self.assertEqual(answer["limits"]["upload_max"], largest)
        status, loaded = self.server.call("POST", "/api/firmware/load", firmware_image(largest, (4, 2)))
        self.assertEqual(status, 200, loaded)
        self.assertEqual((loaded["procedure"], loaded["blocks"]), ("large-image", largest // 32))
        for size in (largest + 1, 2097142):
            with self.subTest(size=size):
                status, answer = self.server.call("POST", "/api/firmware/load", firmware_image(size, (4, 3)))
                self.assertEqual(status, 413, answer)
                self.assertIn(f"larger than the server takes ({largest} bytes)", answer["error"])
        self.assertEqual(self.server.call("GET", "/api/status")[1]["firmware"]["version"], [4, 2])


class Operations(ServerCase):
    """Memory, calibration and readouts through the API, as the page uses them."""

    def test_a_flash_region_round_trip(self):
        data = random.Random(7).randbytes(5000)
        written = self.server.run("/api/memory/write?space=flash&region=1", data)
        self.assertEqual(written["state"], "done", written)
        self.assertEqual(written["result"], {"space": "flash", "region": 1, "count": 5000, "verified": True})
        self.assertEqual(written["step"], "read-back")
        read = self.server.run("/api/memory/read", {"space": "flash", "region": 1, "count": 5000})
        self.assertEqual(read["state"], "done", read)
        status, headers, body = self.server.request("GET", "/api/operation/data")
        self.assertEqual(status, 200)
        self.assertEqual(body, data)
        self.assertIn('filename="flash-region1.bin"', headers["Content-Disposition"])
        # The kept bytes belong to the read: the next operation drops them.
        self.server.run("/api/memory/read", {"space": "memmap", "region": 3, "count": 16})
        status, _, body = self.server.request("GET", "/api/operation/data")
        self.assertEqual((status, len(body)), (200, 16))

    def test_calibration_stores_its_result(self):
        started = self.server.run("/api/lcm/start")
        self.assertEqual((started["state"], started["result"]), ("done", {"calibrating": True}))
        stopped = self.server.run("/api/lcm/stop", {"confirm": "calibration"})
        self.assertEqual(stopped["state"], "done", stopped)
        self.assertRegex(stopped["result"]["calibration"], r"^[0-9a-f]{48}$")
        read = self.server.run("/api/memory/read", {"space": "flash", "region": 2, "count": 24})
        self.assertEqual(read["state"], "done")
        _, _, body = self.server.request("GET", "/api/operation/data")
        self.assertEqual(body.hex(), stopped["result"]["calibration"])

    def test_the_calibration_region_is_replaced_only_when_confirmed(self):
        before = self.server.run("/api/memory/read", {"space": "flash", "region": 2, "count": 64})
        self.assertEqual(before["state"], "done")
        _, _, kept = self.server.request("GET", "/api/operation/data")
        for path, body in [
            ("/api/memory/write?space=flash&region=2", b"\1" * 64),
            ("/api/memory/write?space=flash&region=2&confirm=yes", b"\1" * 64),
            ("/api/lcm/stop", None),
            ("/api/lcm/stop", {"confirm": True}),
        ]:
            with self.subTest(path=path, body=body):
                status, answer = self.server.call("POST", path, body)
                self.assertEqual(status, 428, answer)
                self.assertIn("LCM calibration", answer["error"])
        self.server.run("/api/memory/read", {"space": "flash", "region": 2, "count": 64})
        _, _, after = self.server.request("GET", "/api/operation/data")
        self.assertEqual(after, kept, "the refusals left region 2 as it was")
        # Other regions, and the memory map's region 2, need no confirmation.
        self.assertEqual(self.server.run("/api/memory/write?space=memmap&region=2", b"\2" * 8)["state"], "done")
        written = self.server.run("/api/memory/write?space=flash&region=2&confirm=calibration", kept)
        self.assertEqual(written["state"], "done", written)

    def test_readings_arrive_as_events(self):
        def start():
            status, answer = self.server.call("POST", "/api/readout/start", {"rate": 100})
            self.assertEqual((status, answer["running"]), (200, True))

        events = self.server.events(12, after_start=start)
        self.server.call("POST", "/api/readout/stop")
        readings = [data for name, data in events if name == "reading"]
        self.assertGreaterEqual(len(readings), 10)
        for reading in readings:
            self.assertEqual((reading["value"], reading["status"]), (12.34, [3, 1, 0, 0, 0]))
        times = [reading["t"] for reading in readings]
        self.assertEqual(times, sorted(times))


class Busy(ServerCase):
    """One operation at a time: a burn holds the instrument, and every other operation, and
    a readout start, is told so."""

    def test_identity_is_refused_while_a_transfer_runs(self):
        self.assertEqual(self.server.call("GET", "/api/identity")[0], 200)
        asked = []

        def last(name, data):
            if name == "operation" and data["state"] == "running" and data.get("done", 0) > 0 and not asked:
                asked.append(self.server.call("GET", "/api/identity"))
            return name == "operation" and data["state"] != "running"

        def start():
            status, answer = self.server.call("POST", "/api/memory/read", {"space": "flash", "region": 3})
            self.assertEqual(status, 202, answer)

        events = self.server.events_until(last, after_start=start)
        self.assertEqual(events[-1][1]["state"], "done")
        status, answer = asked[0]
        self.assertEqual(status, 409, answer)
        self.assertRegex(answer["error"], "^busy: a flash-read is running")
        self.assertEqual(self.server.call("GET", "/api/identity")[0], 200)

    def test_a_burn_makes_the_rest_wait(self):
        status, loaded = self.server.call("POST", "/api/firmware/load", firmware_image(0x7DE0, (4, 2)))
        self.assertEqual(status, 200, loaded)
        self.assertEqual((loaded["version"], loaded["procedure"], loaded["blocks"]), ([4, 2], "boot-loader", 1007))
        status, answer = self.server.call("POST", "/api/firmware/burn")
        self.assertEqual(status, 202, answer)
        burn = answer["operation"]["id"]
        # The burn writes 1007 blocks and waits for the restart: seconds, while each of these
        # is answered at once.
        for method, path, body in [
            ("POST", "/api/memory/read", {"space": "flash", "region": 0, "count": 32}),
            ("POST", "/api/memory/write?space=flash&region=0", b"\1"),
            ("POST", "/api/lcm/start", None),
            ("POST", "/api/firmware/burn", None),
            ("POST", "/api/firmware/load", firmware_image(0x7DE0, (4, 3))),
            ("POST", "/api/readout/start", {"rate": 10}),
        ]:
            with self.subTest(path=path):
                status, answer = self.server.call(method, path, body)
                self.assertIn(status, (409, 503), answer)
                if status == 409:
                    self.assertRegex(answer["error"], "^busy: a firmware-burn is running")
        status, answer = self.server.call("GET", "/api/status")
        self.assertEqual(answer["operation"]["state"], "running", "the burn ran through the checks")

        final = self.server.operation_end(burn)
        self.assertEqual(final["state"], "done", final)
        self.assertEqual(final["result"]["outcome"]["name"], "QUNO_BURN_OK")
        self.assertEqual(final["result"]["firmware_after"], [4, 2])
        self.assertEqual(final["result"]["stages"][:2], ["writing", "verifying"])
        after = self.server.run("/api/memory/read", {"space": "flash", "region": 0, "count": 32})
        self.assertEqual(after["state"], "done")  # free again


class EventStreams(ServerCase):
    """The event streams' places: a reloaded page's old stream frees its place."""

    def test_places_of_streams_whose_clients_went_are_freed(self):
        limit = 4
        for round in range(3):  # as a page reloaded again and again
            with self.subTest(round=round):
                streams = [open_stream(self.server) for _ in range(limit)]
                self.assertEqual([status for status, _, _ in streams], [200] * limit)
                for _, connection, response in streams:
                    response.close()
                    connection.close()
        status, connection, response = open_stream(self.server)
        self.assertEqual(status, 200)
        held = [(connection, response)] + [open_stream(self.server)[1:] for _ in range(limit - 1)]
        status, connection, response = open_stream(self.server)
        self.assertEqual(status, 503)  # every place is held by a client still there
        connection.close()
        for connection, response in held:
            response.close()
            connection.close()


class SlowClients(ServerCase):
    """Clients that hold connections without finishing a request are cut off, and the server
    goes on answering the others."""

    def test_a_request_trickled_in_byte_by_byte_is_cut_off(self):
        clients = []
        for _ in range(20):  # more than the server has threads
            client = socket.create_connection((self.server.host, self.server.port), timeout=PATIENCE)
            client.sendall(b"G")
            clients.append(client)
        answered = []
        asking = threading.Thread(target=lambda: answered.append(self.server.call("GET", "/api/status")[0]))
        asking.start()
        trickle = itertools.cycle(b"ET /api/status HTTP/1.1\r\nX-Pad: " + b"a" * 1000)
        deadline = time.monotonic() + PATIENCE
        open_clients = list(clients)
        while open_clients and time.monotonic() < deadline:
            byte = bytes([next(trickle)])
            for client in list(open_clients):
                try:
                    client.sendall(byte)
                    readable, _, _ = select.select([client], [], [], 0)
                    if readable and client.recv(4096) == b"":
                        raise ConnectionResetError
                except OSError:
                    open_clients.remove(client)
            time.sleep(0.5)  # the pace of the trickle, not a wait for the server
        for client in clients:
            client.close()
        asking.join(PATIENCE)
        self.assertEqual(open_clients, [], "the server cut off every trickling client")
        self.assertEqual(answered, [200])

    def test_connections_past_the_queue_are_refused_at_once(self):
        clients = [socket.create_connection((self.server.host, self.server.port), timeout=PATIENCE)
                   for _ in range(60)]
        try:
            # The first answers to come are the refusals; the rest wait for a thread.
            readable, _, _ = select.select(clients, [], [], PATIENCE)
            answers = [client.recv(4096) for client in readable]
            busy = [a for a in answers if a.startswith(b"HTTP/1.1 503")]
            self.assertGreater(len(busy), 0, answers[:3])
            self.assertIn(b"too many clients", busy[0])
        finally:
            for client in clients:
                client.close()
        self.assertEqual(self.server.call("GET", "/api/status")[0], 200)


class ConnectionState(unittest.TestCase):
    """The connection state follows the library's reports."""

    def test_an_instrument_that_drops_off_is_reported_lost(self):
        server = Server("--sim-drop-off-after", "30")
        try:
            server.wait_connected()
            status, loaded = server.call("POST", "/api/firmware/load", firmware_image(0x7DE0, (4, 2)))
            self.assertEqual(status, 200, loaded)

            def start():
                self.assertEqual(server.call("POST", "/api/readout/start", {"rate": 100})[0], 200)

            states, readings = [], 0
            for name, data in server.events_until(lambda name, data: name == "connection", after_start=start):
                if name == "connection":
                    states.append(data["state"])
                elif name == "reading":
                    readings += 1
            self.assertEqual(states, ["lost"])
            self.assertGreater(readings, 0)
            status, answer = server.call("GET", "/api/status")
            self.assertEqual(answer["connection"], "lost")
            for path, body in [("/api/memory/read", {"space": "flash", "region": 0, "count": 32}),
                               ("/api/firmware/burn", None)]:
                with self.subTest(path=path):
                    status, answer = server.call("POST", path, body)
                    self.assertEqual(status, 503, answer)
                    self.assertIn("not connected (lost)", answer["error"])
        finally:
            self.assertEqual(server.stop(), 0)


class Stopping(unittest.TestCase):
    """A stop signal during a burn: the server waits for it, goes on serving its events, tells
    a second signal to wait, and ends with the burn's outcome and the tool's code for an
    interruption."""

    def test_a_burn_runs_to_its_end_and_its_outcome_is_told(self):
        server = Server()
        try:
            server.wait_connected()
            status, loaded = server.call("POST", "/api/firmware/load", firmware_image(0x7DE0, (4, 2)))
            self.assertEqual(status, 200, loaded)
            told = []

            def start():
                self.assertEqual(server.call("POST", "/api/firmware/burn")[0], 202)

            def last(name, data):
                if name != "operation" or data["kind"] != "firmware-burn":
                    return False
                if data["state"] == "running" and data.get("step") == "writing" and not told:
                    server.process.send_signal(signal.SIGTERM)
                    told.append(server.process.stderr.readline())
                    # Asked now, while the burn runs, a new operation is refused.
                    told.append(server.call("POST", "/api/memory/read", {"space": "flash", "region": 0})[1]["error"])
                    server.process.send_signal(signal.SIGINT)
                    told.append(server.process.stderr.readline())
                return data["state"] != "running"

            events = server.events_until(last, after_start=start)
            self.assertEqual(events[-1][1]["state"], "done", "the page saw the burn's end")
            self.assertEqual(events[-1][1]["result"]["outcome"]["name"], "QUNO_BURN_OK")
            code = server.process.wait(timeout=PATIENCE)
            rest = server.process.stderr.read()
        finally:
            if server.process.poll() is None:
                server.process.kill()
                server.process.wait()
            server.process.stdout.close()
            server.process.stderr.close()
        self.assertEqual(told[0], "quno: stopping once the firmware-burn has ended (it cannot be broken off)\n")
        self.assertIn("quno serve is stopping", told[1])
        self.assertEqual(told[2], "quno: the firmware-burn is still running: wait for it to end, quno serve stops then\n")
        self.assertEqual(code, 130, rest)
        self.assertIn("interrupted during the firmware-burn, which ran to its end: burned and verified", rest)


class OneInstrument(ServerCase):
    """The built-in simulated instrument listed, and picked: everything then goes to it."""

    def test_it_is_listed_and_driven_once_picked(self):
        status, answer = self.server.call("GET", "/api/instruments")
        self.assertEqual(status, 200, answer)
        [listed] = answer["instruments"]
        self.assertEqual((listed["serial"], listed["location"], listed["com"], listed["in_use"], listed["driven"]),
                         ("QSIM0001", "1-1", 3, True, False), "held by the server's default watch")
        self.assertIsNone(answer["instrument"])

        status, answer = self.server.call("POST", "/api/instrument", {"port": listed["port"]})
        self.assertEqual(status, 200, answer)
        picked = {k: listed[k] for k in ("port", "serial", "location", "com")}
        self.assertEqual(answer["instrument"], picked)
        self.server.wait_connected()
        self.assertEqual(self.server.call("GET", "/api/status")[1]["instrument"], picked)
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
        # Before a pick the first one found is driven, and the status names none.
        listing = self.listed()
        self.assertEqual([{k: e[k] for k in ("port", "serial", "location", "com")} for e in listing],
                         [self.FIRST, self.SECOND], "in the order of their locations, 1-2 before 1-10")
        self.assertEqual([(e["in_use"], e["driven"]) for e in listing], [(True, False), (False, False)])
        self.assertIsNone(self.server.call("GET", "/api/status")[1]["instrument"])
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
        self.assertIsNone(self.server.call("GET", "/api/status")[1]["instrument"])
        self.assertEqual(self.server.call("GET", "/api/identity")[1]["firmware"], [4, 1])

    def test_a_burn_stays_on_the_picked_one_and_no_pick_meets_it(self):
        self.pick(self.SECOND)
        status, loaded = self.server.call("POST", "/api/firmware/load", firmware_image(0x7DE0, (6, 3)))
        self.assertEqual(status, 200, loaded)
        self.assertEqual(loaded["instrument_firmware"], [5, 2])
        status, answer = self.server.call("POST", "/api/firmware/burn")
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


class Listening(unittest.TestCase):
    """Where quno serve listens, and how it ends."""

    def test_an_address_other_than_loopback_is_warned_of(self):
        server = Server(listen="0.0.0.0:0")
        try:
            self.assertEqual(server.call("GET", "/api/status", host=f"127.0.0.1:{server.port}")[0], 200)
        finally:
            self.assertEqual(server.stop(), 0)
        self.assertIn("not on loopback only", server.stderr)

    def test_loopback_is_not_warned_of(self):
        server = Server()
        self.assertEqual(server.stop(), 0)
        self.assertEqual(server.stderr, "")

    def test_a_stop_signal_sent_at_once_ends_every_server(self):
        # The signal comes as soon as the address is out, often before the server has begun to
        # listen. Many servers at once on one core make that common.
        def on_one_core():
            os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})

        for _ in range(10):
            servers = [subprocess.Popen([QUNO, "--json", "--simulate", "serve", "--listen", "127.0.0.1:0"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        stdin=subprocess.DEVNULL, preexec_fn=on_one_core)
                       for _ in range(40)]
            for server in servers:
                server.stdout.readline()
                server.send_signal(signal.SIGTERM)
            still_running = 0
            for server in servers:
                try:
                    server.wait(timeout=PATIENCE)
                except subprocess.TimeoutExpired:
                    still_running += 1
                    server.kill()
                    server.wait()
                server.stdout.close()
            self.assertEqual(still_running, 0)

    def test_a_port_in_use_is_refused_and_a_freed_one_taken_again(self):
        first = Server()
        try:
            # The server closes this connection first, so it lingers on the server's side.
            self.assertEqual(first.call("GET", "/api/status", headers={"Connection": "close"})[0], 200)
            done = subprocess.run([QUNO, "--simulate", "serve", "--listen", f"127.0.0.1:{first.port}"],
                                  capture_output=True, text=True, timeout=PATIENCE, stdin=subprocess.DEVNULL)
            self.assertEqual(done.returncode, 2, done.stderr)
            self.assertEqual(done.stderr, f"quno: cannot listen on 127.0.0.1:{first.port}: address in use\n")
        finally:
            self.assertEqual(first.stop(), 0)
        # The port's old connections still linger in TIME_WAIT; a new server takes it at once.
        second = Server(listen=f"127.0.0.1:{first.port}")
        try:
            self.assertEqual(second.call("GET", "/api/status")[0], 200)
        finally:
            self.assertEqual(second.stop(), 0)

    def test_addresses_it_does_not_take(self):
        for listen in ("8470", "example.com:80", "127.0.0.1:70000", "127.0.0.1:", "[::1:80", "1.2.3:80"):
            with self.subTest(listen=listen):
                done = subprocess.run([QUNO, "--simulate", "serve", "--listen", listen], capture_output=True,
                                      text=True, timeout=PATIENCE, stdin=subprocess.DEVNULL)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn("--listen takes HOST:PORT", done.stderr)


if __name__ == "__main__":
    QUNO = sys.argv[1]
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]])
