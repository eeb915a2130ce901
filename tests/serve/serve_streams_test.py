"""`quno serve` over time: its event streams, slow clients, the instrument's connection
coming and going, stopping the server, and where it listens.

Run by CTest, one test class per entry: serve_streams_test.py QUNO [unittest arguments].
"""

import itertools
import os
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

import serve_support
from serve_support import PATIENCE, Server, ServerCase, firmware_image, open_stream

QUNO = ""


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
            # Those past the queue are refused; the rest wait for a thread, and the server
            # closes them when they send nothing for long enough, which on a loaded machine can
            # come first. So every client is read until a refusal comes.
            answers = []
            waiting = list(clients)
            deadline = time.monotonic() + PATIENCE
            busy = []
            while waiting and not busy and time.monotonic() < deadline:
                readable, _, _ = select.select(waiting, [], [], max(0, deadline - time.monotonic()))
                for client in readable:
                    answers.append(client.recv(4096))
                    waiting.remove(client)
                busy = [a for a in answers if a.startswith(b"HTTP/1.1 503")]
            self.assertGreater(len(busy), 0, answers[:3])
            self.assertIn(b"too many clients", busy[0])
        finally:
            for client in clients:
                client.close()
        # The clients gone, the threads still take each closed connection from the queue
        # before the server has room again: it answers once they have.
        deadline = time.monotonic() + PATIENCE
        status = self.server.call("GET", "/api/status")[0]
        while status == 503 and time.monotonic() < deadline:
            time.sleep(0.05)
            status = self.server.call("GET", "/api/status")[0]
        self.assertEqual(status, 200)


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

            # The readings that fail say why, in the library's words: the first one met a
            # frame that went unanswered, the later ones the loss.
            lost = "the instrument was lost"
            states, readings, reasons = [], 0, []

            def last(name, data):
                nonlocal readings
                if name == "connection":
                    states.append(data["state"])
                elif name == "reading":
                    readings += 1
                elif name == "readout" and data["failing"]:
                    reasons.append(data["reason"])
                return bool(states) and any(reason.startswith(lost) for reason in reasons)

            server.events_until(last, after_start=start)
            self.assertEqual(states, ["lost"])
            self.assertGreater(readings, 0)
            self.assertTrue(all(reasons), reasons)
            status, answer = server.call("GET", "/api/status")
            self.assertEqual(answer["connection"], "lost")
            self.assertTrue(answer["readout"]["failing"])
            self.assertTrue(answer["readout"]["reason"].startswith(lost), answer["readout"])
            for path, body in [("/api/memory/read", {"space": "flash", "region": 0, "count": 32}),
                               ("/api/firmware/burn", {"sha256": loaded["sha256"]})]:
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
                self.assertEqual(server.call("POST", "/api/firmware/burn", {"sha256": loaded["sha256"]})[0], 202)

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
    QUNO = serve_support.set_quno(sys.argv[1])
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]])
