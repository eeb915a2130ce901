"""The HTTP API of `quno serve` against its simulated instrument: the token, Host and Origin
checks, one operation at a time, refusals of bad input, and the operations end to end.

Run by CTest, one test class per entry: serve_api_test.py QUNO [unittest arguments].
"""

import hashlib
import http.client
import json
import random
import sys
import unittest

import serve_support
from serve_support import ServerCase, firmware_image

QUNO = ""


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
        self.assertEqual((loaded["procedure"], loaded["blocks"]), ("large image", largest // 32))
        for size in (largest + 1, 2097142):
            with self.subTest(size=size):
                status, answer = self.server.call("POST", "/api/firmware/load", firmware_image(size, (4, 3)))
                self.assertEqual(status, 413, answer)
                self.assertIn(f"larger than the server takes ({largest} bytes)", answer["error"])
                self.assertIsNone(self.server.call("GET", "/api/status")[1]["firmware"],
                                  "the image loaded before is not ready any more")


class Uploads(ServerCase):
    """A file's bytes are taken as the body whatever its type, except in a form's encoding,
    which does not carry them as they are; every size told is the one that was met."""

    def multipart(self, data):
        boundary = "quno-test-boundary"
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"image.bin\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n").encode() + data + f"\r\n--{boundary}--\r\n".encode()
        return body, f"multipart/form-data; boundary={boundary}"

    def test_a_file_is_taken_whatever_its_type_but_a_form(self):
        image = firmware_image(0x8000, (6, 1))  # 32 KiB: four times a form body's limit
        form, multipart_type = self.multipart(image)
        cases = [
            ("/api/firmware/load", image, None, 200),
            ("/api/firmware/load", image, "application/octet-stream", 200),
            ("/api/firmware/load", image, "Text/Plain; charset=utf-8", 200),
            ("/api/firmware/load", image, "application/x-www-form-urlencoded", 415),
            ("/api/firmware/load", image, "Application/X-WWW-Form-Urlencoded; charset=x", 415),
            ("/api/firmware/load", form, multipart_type, 415),
            ("/api/memory/write?space=flash&region=1", image, "application/x-www-form-urlencoded", 415),
            ("/api/memory/write?space=flash&region=1", form, multipart_type, 415),
        ]
        for path, body, content_type, expected in cases:
            with self.subTest(path=path, content_type=content_type):
                status, headers, answer = self.server.request("POST", path, body, headers={"Content-Type": content_type})
                answer = json.loads(answer)
                self.assertEqual(status, expected, answer)
                if expected == 415:
                    self.assertIn("Content-Type: application/octet-stream", answer["error"])
                    self.assertEqual(headers.get("Accept-Post"), "application/octet-stream")
                else:
                    self.assertEqual((answer["size"], answer["version"]), (len(image), [6, 1]))
        # The connection a refusal answered is ready for the next request.
        connection = http.client.HTTPConnection(self.server.host, self.server.port, timeout=serve_support.PATIENCE)
        try:
            for path, body, content_type, expected in [
                ("/api/firmware/load", image, "application/x-www-form-urlencoded", 415),
                ("/api/firmware/load", image, "application/octet-stream", 200),
            ]:
                connection.request("POST", path, body, {"X-Quno-Token": self.server.token, "Content-Type": content_type,
                                                         "Host": f"{self.server.host}:{self.server.port}"})
                response = connection.getresponse()
                self.assertEqual(response.status, expected, response.read())
                response.read()
        finally:
            connection.close()

    def test_the_size_a_refusal_names_is_the_limit_that_was_met(self):
        status, answer = self.server.call("GET", "/api/status")
        upload_max = answer["limits"]["upload_max"]
        form_max = 8192  # the HTTP library's limit for a form's body
        cases = [
            # A JSON route takes a small form body (curl -d), and names a form's own limit.
            ("/api/readout/start", b'{"rate": 10}', "application/x-www-form-urlencoded", 200, None),
            ("/api/readout/start", b" " * (form_max + 1), "application/x-www-form-urlencoded", 413,
             f"form body (application/x-www-form-urlencoded) is taken up to {form_max} bytes"),
            ("/api/readout/start", b" " * (upload_max + 1), "application/x-www-form-urlencoded", 413,
             f"larger than the server takes ({upload_max} bytes)"),
            ("/api/firmware/load", b"\1" * (upload_max + 1), "application/octet-stream", 413,
             f"larger than the server takes ({upload_max} bytes)"),
            ("/api/memory/write?space=flash&region=1", b"\1" * (upload_max + 1), None, 413,
             f"larger than the server takes ({upload_max} bytes)"),
        ]
        for path, body, content_type, expected, message in cases:
            with self.subTest(path=path, size=len(body), content_type=content_type):
                status, _, answer = self.server.request("POST", path, body, headers={"Content-Type": content_type})
                self.assertEqual(status, expected, answer[:300])
                if message:
                    self.assertIn(message, json.loads(answer)["error"])
        self.server.call("POST", "/api/readout/stop")


class ReadyImage(ServerCase):
    """The image a burn writes is the one loaded last, which the load, the status and the
    burn name by its size, version, SHA-256 and file name; a load that fails leaves none
    ready, and a burn must name the image it means."""

    def load(self, image, name=None):
        path = "/api/firmware/load" + (f"?name={name}" if name else "")
        status, answer = self.server.call("POST", path, image)
        self.assertEqual(status, 200, answer)
        return answer

    def test_a_load_tells_which_image_it_holds(self):
        # Sizes whose last 64-byte piece of the digest is whole, short, and too long for the
        # length that ends it; and a large image.
        for size, version, name in [(0x8000, (6, 1), "six.bin"), (0x7DE0, (5, 1), None),
                                    (0x7DE0 + 27, (5, 2), "odd%20name.bin"), (0x8020, (7, 0), "large.bin")]:
            with self.subTest(size=size):
                image = firmware_image(size, version)
                loaded = self.load(image, name)
                self.assertEqual((loaded["size"], loaded["version"], loaded["sha256"], loaded["name"]),
                                 (size, list(version), hashlib.sha256(image).hexdigest(),
                                  (name or "").replace("%20", " ")))
                self.assertEqual(self.server.call("GET", "/api/status")[1]["firmware"], loaded)

    def test_a_load_that_fails_leaves_no_image_ready(self):
        ready = firmware_image(0x7DE0, (5, 1))
        upload_max = self.server.call("GET", "/api/status")[1]["limits"]["upload_max"]
        cases = [
            # The library keeps the image held before after these two.
            ("size out of bounds", b"\1" * 100, None, 422),
            ("no such size", firmware_image(upload_max, (6, 1)) + b"\1", None, 413),
            ("identity mismatch", firmware_image(0x7DE0, (6, 1)).replace(b"ZKQ", b"ZKX"), None, 422),
            ("a form", firmware_image(0x7DE0, (6, 1)), "application/x-www-form-urlencoded", 415),
            ("empty", b"", None, 400),
        ]
        for what, image, content_type, expected in cases:
            with self.subTest(what=what):
                loaded = self.load(ready)
                status, _, answer = self.server.request("POST", "/api/firmware/load", image,
                                                        headers={"Content-Type": content_type})
                self.assertEqual(status, expected, answer[:300])
                self.assertIsNone(self.server.call("GET", "/api/status")[1]["firmware"])
                status, answer = self.server.call("POST", "/api/firmware/burn", {"sha256": loaded["sha256"]})
                self.assertEqual(status, 409, answer)
                self.assertIn("no firmware image is loaded", answer["error"])

    def test_a_burn_must_name_the_image_ready(self):
        loaded = self.load(firmware_image(0x7DE0, (5, 1)), "five.bin")
        other = hashlib.sha256(b"another image").hexdigest()
        cases = [
            (None, 428, "name the image to burn"),
            ({}, 428, "name the image to burn"),
            ({"sha256": other}, 412, "not the one named"),
            ({"version": [6, 1]}, 412, "not the one named"),
            ({"sha256": loaded["sha256"], "version": [5, 2]}, 412, "not the one named"),
            ({"sha256": other, "version": [5, 1]}, 412, "not the one named"),
            ({"sha256": loaded["sha256"][:-1]}, 400, "64 hexadecimal digits"),
            ({"sha256": 5}, 400, "64 hexadecimal digits"),
            ({"version": "5.1"}, 400, "[major, minor]"),
            ({"version": [5, 256]}, 400, "[major, minor]"),
            ({"version": [5]}, 400, "[major, minor]"),
        ]
        for body, expected, message in cases:
            with self.subTest(body=body):
                status, answer = self.server.call("POST", "/api/firmware/burn", body)
                self.assertEqual(status, expected, answer)
                self.assertIn(message, answer["error"])
                if expected != 400:  # the refusal says which image a burn would write
                    self.assertIn(f"firmware 5.1 (five.bin, sha256 {loaded['sha256'][:12]}", answer["error"])
        self.assertEqual(self.server.call("GET", "/api/operation")[1]["operation"]["kind"], "firmware-load",
                         "no burn ran")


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


class FailingTransfers(unittest.TestCase):
    """A transfer the instrument fails is told in the library's words, with its status."""

    def test_each_failure_names_its_status(self):
        for fault, path, body, name, error in [
            ("silent:block,times=1", "/api/memory/write?space=memmap&region=2", b"\2" * 64, "QUNO_STATUS_IO",
             "the write to memory-map region 2 failed: a frame was not sent whole or not answered in full"),
            ("garbage:block", "/api/memory/write?space=flash&region=1", b"\3" * 64, "QUNO_STATUS_VERIFY",
             "verification failed: what was read back from flash region 1 differs from what was written"),
            ("silent:block", "/api/memory/read", {"space": "flash", "region": 1, "count": 64}, "QUNO_STATUS_IO",
             "the read of flash region 1 failed: a frame was not sent whole or not answered in full"),
            ("silent:lcm", "/api/lcm/start", None, "QUNO_STATUS_IO", "the calibration could not be started: "),
        ]:
            with self.subTest(fault=fault, path=path):
                server = serve_support.Server("--sim-fault", fault)
                try:
                    server.wait_connected()
                    ended = server.run(path, body)
                finally:
                    self.assertEqual(server.stop(), 0, server.stderr)
                self.assertEqual((ended["state"], ended["result"]["status"]["name"]), ("failed", name), ended)
                self.assertTrue(ended["error"].startswith(error), ended["error"])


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
        self.assertEqual((loaded["version"], loaded["procedure"], loaded["blocks"]), ([4, 2], "boot loader", 1007))
        status, answer = self.server.call("POST", "/api/firmware/burn", {"version": [4, 2]})
        self.assertEqual(status, 202, answer)
        self.assertEqual(answer["image"], loaded)
        burn = answer["operation"]["id"]
        # The burn writes 1007 blocks and waits for the restart: seconds, while each of these
        # is answered at once.
        for method, path, body in [
            ("POST", "/api/memory/read", {"space": "flash", "region": 0, "count": 32}),
            ("POST", "/api/memory/write?space=flash&region=0", b"\1"),
            ("POST", "/api/lcm/start", None),
            ("POST", "/api/firmware/burn", {"sha256": loaded["sha256"]}),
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
        self.assertEqual(final["result"]["image"], loaded, "the result names the image burned")
        self.assertEqual(self.server.call("GET", "/api/status")[1]["firmware"], loaded,
                         "the load refused during the burn left the image ready")
        after = self.server.run("/api/memory/read", {"space": "flash", "region": 0, "count": 32})
        self.assertEqual(after["state"], "done")  # free again


if __name__ == "__main__":
    QUNO = serve_support.set_quno(sys.argv[1])
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]])
