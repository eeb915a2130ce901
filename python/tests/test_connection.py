"""Connecting, letting go, and the connection reports of a watch."""

import gc
import signal
import threading
import time

import pytest

import quno

from conftest import Integral

pytestmark = pytest.mark.sim()
REPORT_WAIT_S = 30  # a safety bound: the reports come within a second or so


class Reports:
    """Connection reports as they arrive on the library's thread."""

    def __init__(self):
        self.values = []
        self.threads = set()
        self.changed = threading.Condition()

    def __call__(self, connected):
        with self.changed:
            self.values.append(connected)
            self.threads.add(threading.get_ident())
            self.changed.notify_all()

    def wait_for(self, values):
        with self.changed:
            assert self.changed.wait_for(lambda: self.values == values, REPORT_WAIT_S), self.values


def test_connect_returns_the_instrument_and_the_context_lets_go():
    with quno.connect(timeout=10.0) as inst:
        assert not inst.closed
        assert inst.read().mode == 3
    assert inst.closed
    with pytest.raises(quno.NotConnected, match="closed"):
        inst.read()
    # The library itself let go: a fresh object finds no port.
    with pytest.raises(quno.NotConnected):
        quno.Instrument().setting(1, 2, 3, 4)


def test_connect_by_com_number():
    with quno.connect(com=3, timeout=10.0) as inst:
        assert inst.read().value == pytest.approx(12.34)


def test_connect_to_an_absent_com_number_raises_connect_timeout():
    with pytest.raises(quno.ConnectTimeout, match="COM 7 was not connected within 0.5 s$") as raised:
        quno.connect(com=7, timeout=0.5)
    assert isinstance(raised.value, quno.NotConnected)
    assert isinstance(raised.value, TimeoutError) and isinstance(raised.value, ConnectionError)


def test_a_connect_that_times_out_closes_the_instruments_made_before():
    first = quno.connect(timeout=10.0)
    assert first.connected
    # The library stops its watch when the wait times out, and lets go of the instrument.
    with pytest.raises(quno.ConnectTimeout, match="the instrument connected before was let go too"):
        quno.connect(com=7, timeout=0.5)
    assert first.closed and not first.connected
    with pytest.raises(quno.NotConnected, match="closed"):
        first.read()
    with quno.connect(com=Integral(3), timeout=10.0) as again:
        assert again.read().mode == 3


def test_connect_by_port_path_and_the_ports_listed():
    listed = quno.ports()
    # The instruments' listing: quno-sim's instrument sits on the bus's first port.
    assert [(port.device, port.com, port.location) for port in listed] == [("/dev/ttyACM3", 3, "1-1")]
    assert [(e.port, e.com, e.location) for e in quno.instruments()] == [(p.device, p.com, p.location) for p in listed]
    with quno.connect(port=listed[0].device, timeout=10.0) as inst:
        assert inst.read().mode == 3


@pytest.mark.parametrize(
    "port, error, says",
    [
        ("/nonexistent/ttyACM0", FileNotFoundError, "no such port"),
        ("/dev/null", quno.NotConnected, "not an instrument's port.*present: /dev/ttyACM3.*quno-sim -- COMMAND"),
    ],
)
def test_a_port_path_that_is_no_instrument_port_is_refused_at_once(port, error, says):
    quno.Instrument()  # nothing is connected before: the refusal needs no search
    with pytest.raises(error, match=says):
        quno.connect(port=port, timeout=None)


@pytest.mark.sim("--fault", "silent:identify")
@pytest.mark.parametrize("com", [None, 3], ids=["any", "com-3"])
def test_ctrl_c_ends_a_wait_without_a_time_limit(com):
    main = threading.main_thread().ident
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        signal.pthread_kill(main, signal.SIGINT)

    timer = threading.Timer(0.5, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt) as raised:
            quno.connect(com=com, timeout=None)
    finally:
        timer.cancel()
    # It came from inside the wait, soon after the signal (a bound for safety; the wait
    # itself would never end).
    assert any(entry.name == "connect" for entry in raised.traceback)
    assert time.monotonic() - sent[0] < 5.0
    assert not quno.Instrument().connected  # the package let go of the search


@pytest.mark.sim("--fault", "silent:identify")
def test_an_instrument_that_does_not_identify_is_not_connected():
    with pytest.raises(quno.NotConnected):
        quno.connect(timeout=1.0)


@pytest.mark.parametrize(
    "com, timeout, error",
    [
        (-1, 1.0, ValueError),
        (True, 1.0, TypeError),
        ("3", 1.0, TypeError),
        (3.0, 1.0, TypeError),
        (None, -1.0, ValueError),
        (None, float("nan"), ValueError),
        (None, 5e6, ValueError),
        (None, "1", TypeError),
    ],
)
def test_arguments_out_of_range_are_refused(com, timeout, error):
    with pytest.raises(error):
        quno.connect(com=com, timeout=timeout)


def test_watch_reports_on_the_library_thread_and_stop_forgets_the_callback():
    reports = Reports()
    quno.watch(reports)
    try:
        reports.wait_for([True])
        assert threading.get_ident() not in reports.threads
        # The watch's connection serves the exports too.
        assert quno.Instrument().read().mode == 3
    finally:
        quno.stop()
    with pytest.raises(quno.NotConnected):
        quno.Instrument().read()
    assert reports.values == [True]  # the stop itself is not reported


def test_a_watch_callback_that_calls_connect_or_stop_is_told_at_once():
    reports = Reports()
    refused = []

    def calling(connected):
        for call in (lambda: quno.connect(timeout=1.0), quno.stop, lambda: quno.watch(None)):
            try:
                call()
            except quno.ReentryError as error:
                refused.append(error)
        reports(connected)

    quno.watch(calling)
    try:
        reports.wait_for([True])
        assert len(refused) == 3 and all("watch callback" in str(error) for error in refused)
        assert quno.Instrument().read().mode == 3
    finally:
        quno.stop()


def make_watch_callback(sink):
    """A callback that nothing but the package refers to once this returns."""
    return lambda connected: sink(connected)


@pytest.mark.sim("--drop-off-after", "3")
def test_watch_callback_survives_a_collection_and_reports_a_loss():
    reports = Reports()
    with quno.connect(timeout=10.0) as inst:
        quno.watch(make_watch_callback(reports))  # replaces connect's own; keeps the connection
        gc.collect()
        readings = 0
        for _ in range(10):  # it drops off at the third frame after identify
            try:
                inst.read()
                readings += 1
            except quno.TransferError:
                pass
            except quno.NotConnected:
                break
        assert readings == 2
        reports.wait_for([False])
        # lost, not closed: the library looks for it again
        assert not inst.connected and not inst.closed
        for call in (inst.read, lambda: inst.setting(1, 2, 3, 4), lambda: inst.command(b"\x01", 1)):
            with pytest.raises(quno.NotConnected):
                call()


INFO_REQUEST = b"\x12\x55\xAA\x00\x00"


@pytest.mark.sim("--drop-off-after", "1")
@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda i: i.read(), id="read"),
        pytest.param(lambda i: i.command(INFO_REQUEST, 64), id="command"),
        pytest.param(lambda i: i.flash.read(0, 64), id="flash-read"),
        pytest.param(lambda i: i.memmap.write(1, b"lost"), id="memmap-write"),
        pytest.param(lambda i: i.lcm.start(), id="lcm-start"),
    ],
)
def test_the_call_that_finds_the_instrument_lost_raises_not_connected(call):
    with quno.connect(timeout=10.0) as inst:
        # It drops off at the first frame after identify. On a slow machine that call's answer
        # time may run out before the system has removed the device: it then fails as an
        # exchange does, and the loss is the next call's to find.
        for _ in range(10):
            try:
                call(inst)
            except quno.TransferError:
                continue
            except quno.NotConnected as error:
                lost = error
                break
        else:
            pytest.fail("the loss was never found")
        assert lost.code is quno.Status.NO_DEVICE
        # Lost from that call on, not closed: the watch looks for it again.
        assert not inst.connected and not inst.closed
        with pytest.raises(quno.NotConnected) as again:
            inst.setting(1, 2, 3, 4)
        assert again.value.code is quno.Status.NO_DEVICE


@pytest.mark.parametrize("opening", [lambda: quno.connect(timeout=10.0), lambda: quno.open(timeout=10.0)],
                         ids=["default", "opened"])
def test_connected_answers_while_a_transfer_holds_the_instrument(opening):
    seen = []
    with opening() as inst:
        # The library holds the instrument while it reports a transfer's progress.
        inst.flash.read(1, 4096, progress=lambda done, total: seen.append(inst.connected))
        assert seen and all(seen)
