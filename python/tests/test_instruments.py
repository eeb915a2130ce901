"""Listing the attached instruments and opening one as an Instrument of its own."""

import os
import subprocess
import sys
import threading
from contextlib import contextmanager

import pytest

import quno

pytestmark = pytest.mark.sim()
WAIT_S = 60  # a safety bound only


def only_entry():
    entries = quno.instruments()
    assert len(entries) == 1, entries
    return entries[0]


def test_the_listing_tells_the_identity_and_whether_the_port_is_in_use():
    entry = only_entry()
    # quno-sim's instrument: serial QSIM0001, first port of bus 1, a ttyACM port.
    assert (entry.serial, entry.location, entry.in_use) == ("QSIM0001", "1-1", False)
    assert os.path.exists(entry.port) and entry.port == f"/dev/ttyACM{entry.com}"
    with quno.open(timeout=10.0) as inst:
        assert only_entry() == quno.InstrumentInfo(entry.port, "QSIM0001", "1-1", entry.com, True)
        assert inst.instrument_info == only_entry()
    assert not only_entry().in_use


@pytest.mark.parametrize("selector", ["port", "location", "none"])
def test_open_selects_and_close_lets_that_instrument_go(selector):
    entry = only_entry()
    chosen = {"port": {"port": entry.port}, "location": {"location": "1-1"}, "none": {}}[selector]
    inst = quno.open(**chosen, timeout=10.0)
    assert inst.read().value == pytest.approx(12.34)
    assert inst.info().signature == "ZKQ" and inst.connected
    assert "serial 'QSIM0001'" in repr(inst)
    inst.close()
    assert inst.closed and not inst.connected
    with pytest.raises(quno.NotConnected, match="closed"):
        inst.read()
    assert inst.instrument_info.location == "1-1"  # still names the instrument
    assert "closed serial 'QSIM0001'" in repr(inst)
    inst.close()  # again: nothing
    # The port is free again: the default instrument finds it.
    with quno.connect(timeout=10.0) as default:
        assert default.read().mode == 3
        assert default.instrument_info == quno.InstrumentInfo(entry.port, "QSIM0001", "1-1", entry.com, True)


@pytest.mark.parametrize(
    "chosen, named",
    [
        ({"serial": "QX99"}, "serial 'QX99'"),
        ({"location": "1-9"}, "location '1-9'"),
        ({"port": "/dev/ttyACM99"}, "port '/dev/ttyACM99'"),
        ({"serial": "QX99", "location": "1-1"}, "serial 'QX99' and location '1-1'"),
    ],
)
def test_open_of_no_matching_instrument_raises_connect_timeout(chosen, named):
    with pytest.raises(quno.ConnectTimeout, match=f"^no instrument with {named} was found within 0.3 s ") as raised:
        quno.open(**chosen, timeout=0.3)
    assert raised.value.code is quno.Status.NOT_FOUND


def test_an_instrument_open_is_not_opened_again_nor_connected():
    with quno.open(timeout=10.0) as inst:
        with pytest.raises(quno.InstrumentBusy, match="^every instrument attached is in use: open in this process"):
            quno.open(timeout=0)
        with pytest.raises(quno.ConnectTimeout):
            quno.connect(timeout=0.5)
        assert inst.read().value == pytest.approx(12.34)  # still its own


@contextmanager
def held_by_another_program():
    """The instrument opened by another Python process until the block ends."""
    code = "import sys, quno\nwith quno.open(timeout=30.0):\n    print('open', flush=True)\n    sys.stdin.read()\n"
    child = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "open\n"
        yield
    finally:
        child.stdin.close()
        assert child.wait(WAIT_S) == 0


@pytest.mark.parametrize(
    "holding, holder",
    [
        pytest.param(lambda: quno.open(timeout=10.0), "open in this process already", id="here"),
        pytest.param(lambda: quno.connect(timeout=10.0), "open in this process already", id="default"),
        pytest.param(held_by_another_program, "held by another program", id="elsewhere"),
    ],
)
def test_an_open_of_an_instrument_held_says_who_holds_it_at_once(holding, holder):
    with holding():
        # At once: the wait would be for one that is not attached.
        with pytest.raises(quno.InstrumentBusy) as raised:
            quno.open(serial="QSIM0001", timeout=WAIT_S)
        assert raised.value.message == f"the instrument with serial 'QSIM0001' is attached, but {holder}"
        assert raised.value.code is quno.Status.BUSY
        assert isinstance(raised.value, quno.NotConnected)


def test_selectors_are_text():
    with pytest.raises(TypeError, match="serial must be text"):
        quno.open(serial=20, timeout=0)
    with pytest.raises(ValueError, match="NUL"):
        quno.open(location="1-1\0", timeout=0)


def test_threads_write_and_read_their_own_regions_of_an_open_instrument():
    patterns = {region: bytes((region * 31 + i) & 0xFF for i in range(2000)) for region in (0, 1, 3)}
    got = {}
    with quno.open(timeout=10.0) as inst:
        def work(region):
            inst.memmap.write(region, patterns[region])
            got[region] = inst.memmap.read(region, len(patterns[region]))

        threads = [threading.Thread(target=work, args=(region,)) for region in patterns]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(WAIT_S)
    assert got == patterns


def test_close_waits_for_a_call_running_on_another_thread():
    inst = quno.open(timeout=10.0)
    expected = inst.flash.read(1, 0x8000)
    reading = threading.Event()
    outcome = {}

    def read():
        try:
            outcome["data"] = inst.flash.read(1, 0x8000, progress=lambda done, total: reading.set())
        except BaseException as error:
            outcome["error"] = error

    worker = threading.Thread(target=read)
    worker.start()
    assert reading.wait(WAIT_S)
    inst.close()  # the read under way ends first; the instrument is closed after it
    worker.join(WAIT_S)
    assert outcome == {"data": expected}
    assert inst.closed and not only_entry().in_use


def test_the_firmware_of_an_open_instrument_is_burned_and_it_stays_open(image_file):
    reports = []
    with quno.open(timeout=10.0) as inst:
        path = image_file(size=0x7DE3, version=(5, 1))
        loaded = inst.firmware.load(path)
        assert (loaded.size, loaded.version) == (0x7DE3, (5, 1))
        inst.firmware.burn(lambda stage, value: reports.append((stage, value)))
        assert inst.info().firmware == (5, 1)
        assert inst.read().value == pytest.approx(12.34)
    assert reports[-1] == (quno.BurnStage.OUTCOME, quno.BurnResult.OK)
    assert any(stage is quno.BurnStage.WRITING for stage, _ in reports)


INFO_REQUEST = b"\x12\x55\xAA\x00\x00"


@pytest.mark.parametrize(
    "call, kind, code",
    [
        pytest.param(
            lambda i: i.flash.read(0, 64), quno.TransferError, quno.Status.IO, id="short-read",
            marks=pytest.mark.sim("--fault", "short:block,length=10,times=1"),
        ),
        pytest.param(
            lambda i: i.read(), quno.TransferError, quno.Status.IO, id="short-readout",
            marks=pytest.mark.sim("--fault", "short:readout,length=26,times=1"),
        ),
        pytest.param(
            lambda i: i.memmap.write(1, b"written"), quno.VerifyError, quno.Status.VERIFY, id="write-read-back",
            marks=pytest.mark.sim("--fault", "garbage:block"),
        ),
        pytest.param(
            lambda i: i.lcm.stop(), quno.VerifyError, quno.Status.VERIFY, id="lcm-read-back",
            marks=pytest.mark.sim("--fault", "garbage:block"),
        ),
    ],
)
def test_an_open_instruments_failures_raise_by_the_status_and_it_stays_open(call, kind, code):
    with quno.open(timeout=10.0) as inst:
        with pytest.raises(kind) as raised:
            call(inst)
        assert type(raised.value) is kind and raised.value.code is code
        # Worded as the library words the status.
        assert raised.value.message.endswith(quno._library.library().QUNOStatusText(code).decode())
        assert inst.connected


def test_a_short_reply_of_an_open_instrument_carries_the_bytes_that_came():
    with quno.open(timeout=10.0) as inst:
        with pytest.raises(quno.TransferError) as raised:
            inst.command(INFO_REQUEST, 70)
        assert raised.value.code is quno.Status.IO
        block = raised.value.received
        assert len(block) == 64 and block[5:8] == b"ZKQ"
        assert inst.command(INFO_REQUEST, 64) == block


@pytest.mark.sim("--drop-off-after", "3")
def test_an_open_instrument_once_lost_raises_not_connected_for_every_call(image_file):
    with quno.open(timeout=10.0) as inst:
        for _ in range(10):  # it drops off at the third frame after identify
            try:
                inst.read()
            except quno.TransferError:
                pass
            except quno.NotConnected as error:
                assert error.code is quno.Status.NO_DEVICE
                break
        else:
            pytest.fail("the instrument was never lost")
        assert not inst.connected
        inst.firmware.load(image_file())  # touches no port
        calls = (lambda: inst.setting(1, 2, 3, 4), lambda: inst.flash.read(0, 32), inst.lcm.start, inst.firmware.burn)
        for call in calls:
            with pytest.raises(quno.NotConnected) as raised:
                call()
            assert raised.value.code is quno.Status.NO_DEVICE


@pytest.mark.sim("--drop-off-after", "3")
def test_the_watch_of_an_open_instrument_reports_its_loss_on_its_own_thread():
    reports = []
    threads = set()
    inside = []
    changed = threading.Condition()
    inst = quno.open(timeout=10.0)

    def report(connected):
        try:
            inst.close()
        except quno.ReentryError as error:
            inside.append(error)
        with changed:
            reports.append(connected)
            threads.add(threading.get_ident())
            changed.notify_all()

    inst.watch(report)
    with changed:  # the watch first reconnects it
        assert changed.wait_for(lambda: reports == [True], WAIT_S), reports
    for _ in range(10):  # it drops off at the third frame after identify
        try:
            inst.read()
        except quno.TransferError:
            pass
        except quno.NotConnected:
            break
    with changed:
        assert changed.wait_for(lambda: reports == [True, False], WAIT_S), reports
    assert threading.get_ident() not in threads
    assert len(inside) == 2 and not inst.closed
    assert not inst.connected
    inst.close()
    assert inst.closed and reports == [True, False]
    with pytest.raises(quno.NotConnected, match="closed"):
        inst.watch(report)


def test_the_default_instrument_names_the_instrument_it_is_connected_to(inst):
    entry = only_entry()
    assert inst.instrument_info == quno.InstrumentInfo(entry.port, "QSIM0001", "1-1", entry.com, True)
    inst.close()
    assert inst.instrument_info is None


def test_the_default_instrument_has_no_watch_of_its_own(inst):
    with pytest.raises(TypeError, match=r"quno\.watch"):
        inst.watch(lambda connected: None)


def test_an_open_the_library_gives_up_raises_with_its_status():
    stop = threading.Event()

    def cancelling():  # until the open under way hears it
        while not stop.wait(0.05):
            quno._library.library().QUNOCancelOpen()

    canceller = threading.Thread(target=cancelling)
    canceller.start()
    try:
        with pytest.raises(quno.QunoError, match="^opening the instrument with serial 'QX99': ") as raised:
            quno.open(serial="QX99", timeout=WAIT_S)
    finally:
        stop.set()
        canceller.join(WAIT_S)
    assert raised.value.code is quno.Status.CANCELLED
