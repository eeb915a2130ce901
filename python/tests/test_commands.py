"""Readout, settings, raw commands and the LCM calibration against the simulated instrument."""

import gc

import pytest

import quno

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
    "values",
    [(1, 2, 3), (1, 2, 3, 4, 5), (256, 0, 0, 0), (-1, 0, 0, 0), (0, 0, 0, 1.0), (True, 0, 0, 0)],
    ids=["three", "five", "256", "minus-1", "float", "bool"],
)
def test_settings_the_library_would_cut_to_8_bits_are_refused(inst, values):
    with pytest.raises(ValueError):
        inst.setting(*values)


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
    assert raised.value.code is quno.Result.SHORT
    check_info_block(raised.value.received)
    check_info_block(inst.command(INFO_REQUEST, 64))


@pytest.mark.parametrize("reply_len", [-1, True, 1.5])
def test_a_reply_length_that_is_no_count_is_refused(inst, reply_len):
    with pytest.raises(ValueError):
        inst.command(INFO_REQUEST, reply_len)


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda i: i.read(), id="read"),
        pytest.param(lambda i: i.setting(1, 2, 3, 4), id="setting"),
        pytest.param(lambda i: i.setting(1, 2, 3, 4, 5, 6), id="setting-6"),
        pytest.param(lambda i: i.command(INFO_REQUEST, 64), id="command"),
        pytest.param(lambda i: i.lcm.start(), id="lcm-start"),
        pytest.param(lambda i: i.lcm.stop(), id="lcm-stop"),
    ],
)
def test_without_a_port_each_call_raises_not_connected(unconnected, call):
    with pytest.raises(quno.NotConnected) as raised:
        call(unconnected)
    assert raised.value.code in (None, quno.Result.NO_PORT)


def test_lcm_calibration_stores_its_bytes_in_flash_region_2(inst):
    inst.flash.write(2, b"\x5A" * 100)
    reports = []

    def collecting(done, total):
        gc.collect()  # nothing the library calls may go with it
        reports.append((done, total))

    inst.lcm.start()
    assert inst.lcm.stop(progress=collecting) == CALIBRATION
    assert reports == [(0, 32768), (32768, 32768), (24, 24), (24, 24), (0, 32), (32, 32)]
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
