"""Readout, settings, raw commands and the LCM calibration against the simulated instrument."""

import array
import gc
import time

import pytest

import quno

from conftest import Integral

pytestmark = pytest.mark.sim()

INFO_REQUEST = b"\x12\x55\xAA\x00\x00"  # answered with the 64-byte information block
CALIBRATION = bytes(range(0xC0, 0xD8))  # what the simulated instrument measures


def check_info_block(block, version=(3, 1)):
    assert len(block) == 64
    assert block[0] == 0xA5 and block[5:8] == b"ZKQ"
    assert tuple(block[14:16]) == version


@pytest.mark.parametrize(
    "status, value",
    [
        pytest.param((3, 1, 0, 0, 0), 12.34, marks=pytest.mark.sim(), id="mode-3-hundredths"),
        pytest.param((4, 0, 7, 0, 255), 2.5, marks=pytest.mark.sim("--readout", "4,0,7,0,255,250"), id="mode-4"),
        pytest.param((0, 9, 8, 7, 6), 65.535, marks=pytest.mark.sim("--readout", "0,9,8,7,6,65535"), id="mode-0-thousandths"),
    ],
)
def test_read_returns_mode_status_and_scaled_value(inst, status, value):
    reading = inst.read()
    assert reading == quno.Reading(mode=status[0], status=status, value=pytest.approx(value))
    assert isinstance(reading.value, float)


@pytest.mark.sim("--fault", "short:readout,length=26,times=1")
def test_a_short_readout_raises_transfer_error_and_the_next_one_works(inst):
    with pytest.raises(quno.TransferError):
        inst.read()
    assert inst.read().value == pytest.approx(12.34)


@pytest.mark.parametrize("values", [(1, 2, 3, 4), (0, 255, 0, 255, 17, 1)])
def test_settings_go_out_as_whole_frames(inst, values):
    inst.setting(*values)
    inst.setting(*values)
    # The instrument splits its input into frames: a settings frame one byte off would turn
    # the readout request into part of a frame, and the readout would not be answered.
    assert inst.read().mode == 3


@pytest.mark.parametrize(
    "values, error",
    [
        ((1, 2, 3), ValueError),
        ((1, 2, 3, 4, 5), ValueError),
        ((256, 0, 0, 0), ValueError),
        ((-1, 0, 0, 0), ValueError),
        ((0, 0, 0, 1.0), TypeError),
        ((True, 0, 0, 0), TypeError),
        ((0, "1", 0, 0), TypeError),
    ],
    ids=["three", "five", "256", "minus-1", "float", "bool", "str"],
)
def test_settings_the_library_would_cut_to_8_bits_are_refused(inst, values, error):
    with pytest.raises(error):
        inst.setting(*values)


def test_integers_of_other_types_are_taken_as_their_value(inst):
    # numpy's integers, like this one, are integers by operator.index
    inst.setting(Integral(1), Integral(2), Integral(3), Integral(255))
    check_info_block(inst.command(INFO_REQUEST, Integral(64)))
    with pytest.raises(ValueError, match="0 to 255, not 256"):
        inst.setting(Integral(256), 0, 0, 0)


def test_command_returns_the_reply(inst):
    check_info_block(inst.command(INFO_REQUEST, 64))
    assert inst.command(b"\x00" * 8) == b""  # a settings frame, no reply asked for
    assert inst.read().mode == 3


def test_reply_bytes_beyond_the_length_asked_stay_for_the_next_command(inst):
    head = inst.command(INFO_REQUEST, 16)
    rest = inst.command(b"", 48)
    check_info_block(head + rest)


def test_a_short_reply_raises_transfer_error_with_the_bytes_that_came(inst):
    with pytest.raises(quno.TransferError) as raised:
        inst.command(INFO_REQUEST, 70)
    assert raised.value.code is quno.Status.IO
    check_info_block(raised.value.received)
    check_info_block(inst.command(INFO_REQUEST, 64))


@pytest.mark.parametrize("reply_len, error", [(-1, ValueError), (True, TypeError), (1.5, TypeError)])
def test_a_reply_length_that_is_no_count_is_refused(inst, reply_len, error):
    with pytest.raises(error):
        inst.command(INFO_REQUEST, reply_len)


@pytest.mark.parametrize("data", [3, 0, "\x14", None, [0x14]], ids=["int", "zero", "str", "none", "list"])
def test_a_command_that_is_no_bytes_is_refused_and_nothing_is_sent(inst, data):
    with pytest.raises(TypeError, match="bytes-like"):
        inst.command(data)
    # NULs sent for an int would leave the link out of step: the readout would fail
    assert inst.read().mode == 3


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview, lambda b: array.array("B", b)], ids=["bytes", "bytearray", "memoryview", "array"])
def test_a_command_takes_any_bytes_like_object(inst, kind):
    check_info_block(inst.command(kind(INFO_REQUEST), 64))


def test_a_reading_carries_the_time_its_answer_came(inst):
    before = time.time()
    reading = inst.read()
    assert before <= reading.timestamp <= time.time()
    assert reading == quno.Reading(3, (3, 1, 0, 0, 0), pytest.approx(12.34))  # the time is not compared


def test_info_tells_the_signature_and_the_firmware_version(inst):
    identity = inst.info()
    assert (identity.signature, identity.firmware) == ("ZKQ", (3, 1))
    check_info_block(identity.block)
    assert inst.read().mode == 3


@pytest.mark.sim("--drop-off-after", "1")
@pytest.mark.parametrize("opening", [lambda: quno.connect(timeout=10.0), lambda: quno.open(timeout=10.0)],
                         ids=["default", "opened"])
def test_info_tells_the_block_of_the_last_identify_and_sends_nothing(opening):
    with opening() as inst:
        # It drops off at the first frame after identify: that is the readout's.
        for _ in range(2):
            identity = inst.info()
            assert (identity.signature, identity.firmware) == ("ZKQ", (3, 1))
            check_info_block(identity.block)
        with pytest.raises(quno.NotConnected):
            inst.read()
        with pytest.raises(quno.NotConnected, match="lost") as raised:
            inst.info()
        assert raised.value.code is quno.Status.NO_DEVICE


def test_instrument_flash_memmap_and_lcm_say_what_they_are(inst):
    assert repr(inst) == "<quno.Instrument open>"
    assert "region 2" in repr(inst.lcm) and "open" in repr(inst.lcm)
    assert repr(inst.flash).startswith("<Flash of <quno.Instrument open>: regions 0 at 0x000000 (32 KiB)")
    assert "3 at 0x308000 (4 KiB)" in repr(inst.memmap)
    inst.close()
    assert repr(inst) == "<quno.Instrument closed>"


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda i: i.read(), id="read"),
        pytest.param(lambda i: i.setting(1, 2, 3, 4), id="setting"),
        pytest.param(lambda i: i.setting(1, 2, 3, 4, 5, 6), id="setting-6"),
        pytest.param(lambda i: i.command(INFO_REQUEST, 64), id="command"),
        pytest.param(lambda i: i.info(), id="info"),
        pytest.param(lambda i: i.lcm.start(), id="lcm-start"),
        pytest.param(lambda i: i.lcm.stop(), id="lcm-stop"),
    ],
)
def test_without_a_port_each_call_raises_not_connected(unconnected, call):
    with pytest.raises(quno.NotConnected, match="no instrument connected") as raised:
        call(unconnected)
    assert raised.value.code is quno.Status.NO_DEVICE


def test_lcm_calibration_stores_its_bytes_in_flash_region_2(inst):
    inst.flash.write(2, b"\x5A" * 100)
    reports = []

    def collecting(done, total):
        gc.collect()  # nothing the library calls may go with it
        reports.append((done, total))

    inst.lcm.start()
    assert inst.lcm.stop(progress=collecting) == CALIBRATION
    # each phase's start and end: erase, write, read-back
    assert reports == [(0, 32768), (32768, 32768), (24, 24), (0, 32), (32, 32)]
    # the region was erased whole before the bytes went in
    assert inst.flash.read(2, 100) == CALIBRATION + b"\xff" * 76


@pytest.mark.sim("--fault", "silent:lcm,times=1")
def test_an_unanswered_lcm_start_raises_transfer_error(inst):
    with pytest.raises(quno.TransferError):
        inst.lcm.start()
    inst.lcm.start()


@pytest.mark.sim("--fault", "short:lcm,length=20")
def test_a_short_lcm_stop_answer_raises_transfer_error_and_stores_nothing(inst):
    inst.flash.write(2, b"kept")
    with pytest.raises(quno.TransferError):
        inst.lcm.stop()
    assert inst.flash.read(2, 4) == b"kept"


@pytest.mark.sim("--fault", "garbage:block")
def test_calibration_bytes_read_back_different_raise_verify_error(inst):
    with pytest.raises(quno.VerifyError):
        inst.lcm.stop()
