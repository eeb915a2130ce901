"""What the tests of `quno serve` share: the server on a free loopback port, its event
streams, a test case with one server for the class, and firmware images."""

import http.client
import json
import os
import re
import signal
import subprocess
import time
import unittest

# quno, as the test file's command line names it (set_quno).
QUNO = ""
# Bounds every wait for the server or the instrument; the tests wait for events, and this
# only keeps a broken server from hanging them.
PATIENCE = 120


def set_quno(quno):
    """Names the quno under test; returns it."""
    global QUNO
    QUNO = quno
    return quno


def firmware_image(size, version):
    """A firmware image the simulated instrument takes, made by the build's make-test-image
    tool (QUNO_MAKE_TEST_IMAGE): random bytes with its identity record at 0x7DC0."""
    return subprocess.run([os.environ["QUNO_MAKE_TEST_IMAGE"], "--size", str(size), "--fill", "random",
                           "--seed", str(size), "--version", "%d.%d" % version, "--output", "-"],
                          check=True, stdout=subprocess.PIPE).stdout


class Server:
    """quno serve on a free loopback port, ended with SIGTERM."""

    def __init__(self, *args, listen="127.0.0.1:0", testbed=None, env=None):
        """`testbed`: the command that runs quno with instruments of its own, in place of
        --simulate; `env`: variables set for it besides the test's own."""
        command = [*testbed, QUNO, "--json"] if testbed else [QUNO, "--json", "--simulate"]
        self.process = subprocess.Popen([*command, *args, "serve", "--listen", listen],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        stdin=subprocess.DEVNULL, env={**os.environ, **(env or {})})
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
        # The stream's keep-alives come every second: a wait for an event that never comes
        # ends here.
        deadline = time.monotonic() + PATIENCE
        try:
            while True:
                if time.monotonic() > deadline:
                    raise AssertionError(f"the event awaited did not come; these did: {events[-10:]}")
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
