"""Connecting, letting go, and the connection reports of a watch."""

import gc
import threading

import pytest

import quno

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


def test_connect_to_an_absent_com_number_raises_not_connected():
    with pytest.raises(quno.NotConnected, match="COM 7 was not connected within 0.5 s"):
        quno.connect(com=7, timeout=0.5)


@pytest.mark.sim("--fault", "silent:identify")
def test_an_instrument_that_does_not_identify_is_not_connected():
    with pytest.raises(quno.NotConnected):
        quno.connect(timeout=1.0)


@pytest.mark.parametrize("com, timeout", [(-1, 1.0), (True, 1.0), ("3", 1.0), (None, -1.0), (None, float("nan")), (None, 5e6)])
def test_arguments_out_of_range_are_refused(com, timeout):
    with pytest.raises(ValueError):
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
        for call in (inst.read, lambda: inst.setting(1, 2, 3, 4), lambda: inst.command(b"\x01", 1)):
            with pytest.raises(quno.NotConnected):
                call()
