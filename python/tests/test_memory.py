"""The serial flash and the memory map: round trips, progress, and each failure's exception."""

import gc
import signal

import pytest

import quno

pytestmark = pytest.mark.sim()


def pattern(count, seed=1):
    return bytes((i * 31 + seed * 17 + i // 256) & 0xFF for i in range(count))


SPACES = [
    pytest.param("flash", 0, 100, id="flash-0"),
    pytest.param("flash", 2, 0x8000, id="flash-2-whole"),
    pytest.param("flash", 3, 5000, id="flash-3"),
    pytest.param("memmap", 0, 777, id="memmap-0"),
    pytest.param("memmap", 1, 0x2000, id="memmap-1-whole"),
    pytest.param("memmap", 3, 33, id="memmap-3"),
]


@pytest.mark.parametrize("space, region, count", SPACES)
def test_region_round_trip(inst, space, region, count):
    memory = getattr(inst, space)
    data = pattern(count, region)
    memory.write(region, data)
    assert memory.read(region, count) == data


def test_whole_flash_write_pads_with_ff_and_reads_across_regions(inst):
    data = pattern(0x8000 + 100)  # region 0 and the start of region 1
    inst.flash.write(None, data)
    back = inst.flash.read(None, 0x9000)
    assert back[: len(data)] == data
    assert back[len(data):] == b"\xff" * (0x9000 - len(data))  # up to the next 4 KiB
    assert inst.flash.read(1, 100) == data[0x8000:]


def test_a_region_read_runs_on_into_the_next_region(inst):
    inst.memmap.write(1, b"\x11" * 0x2000)
    inst.memmap.write(2, b"\x22" * 16)
    # region 1 (8 KiB at 0x300000) ends where region 2 begins
    assert inst.memmap.read(1, 0x2000 + 4) == b"\x11" * 0x2000 + b"\x22" * 4


def test_read_progress_counts_up_to_the_total(inst):
    reports = []
    inst.flash.read(0, 100, progress=lambda done, total: reports.append((done, total)))
    assert reports == [(0, 100), (32, 100), (64, 100), (96, 100), (100, 100)]


def test_write_progress_comes_in_three_runs(inst):
    reports = []
    inst.memmap.write(2, pattern(100), progress=lambda done, total: reports.append((done, total)))
    assert reports[:2] == [(0, 4096), (4096, 4096)]  # erase
    assert reports[2:7] == [(32, 100), (64, 100), (96, 100), (100, 100), (100, 100)]  # write
    assert reports[7:] == [(0, 128), (32, 128), (64, 128), (96, 128), (128, 128)]  # read-back


def test_nothing_the_library_calls_is_collected_during_a_transfer(inst):
    data = pattern(4096, 5)

    def collecting(done, total):
        gc.collect()

    inst.flash.write(1, data, progress=collecting)
    assert inst.flash.read(1, 4096, progress=collecting) == data


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda i: i.flash.read(4, 1), id="region-4"),
        pytest.param(lambda i: i.memmap.read(-1, 1), id="region-minus-1"),
        pytest.param(lambda i: i.memmap.read(True, 1), id="region-bool"),
        pytest.param(lambda i: i.flash.read(0, -1), id="negative-count"),
        pytest.param(lambda i: i.flash.write(0, bytes(0x8001)), id="over-region-capacity"),
        pytest.param(lambda i: i.memmap.write(3, bytes(0x1001)), id="over-memmap-capacity"),
        pytest.param(lambda i: i.flash.read(3, 0x1000000), id="past-the-address-space"),
        pytest.param(lambda i: i.flash.write(None, bytes(0x1000001)), id="whole-flash-too-long"),
    ],
)
def test_arguments_the_library_would_refuse_raise_value_error(inst, call):
    with pytest.raises(ValueError):
        call(inst)


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda i: i.flash.read(0, 64), id="flash-read"),
        pytest.param(lambda i: i.flash.read(None, 64), id="whole-flash-read"),
        pytest.param(lambda i: i.flash.write(1, b"abc"), id="flash-write"),
        pytest.param(lambda i: i.flash.write(None, b"abc"), id="whole-flash-write"),
        pytest.param(lambda i: i.memmap.read(1, 64), id="memmap-read"),
        pytest.param(lambda i: i.memmap.write(1, b"abc"), id="memmap-write"),
    ],
)
def test_without_a_port_every_transfer_raises_not_connected(unconnected, call):
    with pytest.raises(quno.NotConnected):
        call(unconnected)


def test_a_zero_count_needs_no_port(unconnected):
    assert unconnected.flash.read(0, 0) == b""


@pytest.mark.sim("--fault", "short:block,length=10,times=1")
@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda i: i.flash.read(0, 64), id="flash-read"),
        pytest.param(lambda i: i.memmap.write(1, b"abc"), id="memmap-write-erase"),
    ],
)
def test_a_short_answer_raises_transfer_error_and_the_next_call_works(inst, call):
    with pytest.raises(quno.TransferError):
        call(inst)
    inst.flash.write(0, b"after")
    assert inst.flash.read(0, 5) == b"after"


@pytest.mark.sim("--fault", "silent:block")
def test_no_answer_raises_transfer_error(inst):
    with pytest.raises(quno.TransferError):
        inst.memmap.read(0, 32)


@pytest.mark.sim("--fault", "garbage:block")
@pytest.mark.parametrize("space", ["flash", "memmap"])
def test_data_read_back_different_raises_verify_error(inst, space):
    with pytest.raises(quno.VerifyError):
        getattr(inst, space).write(1, b"written")


def test_an_exception_in_progress_is_raised_after_the_transfer(inst):
    inst.flash.write(1, pattern(300, 9))
    calls = []

    def failing(done, total):
        calls.append(done)
        raise RuntimeError("stop showing progress")

    with pytest.raises(RuntimeError, match="stop showing progress"):
        inst.flash.read(1, 300, progress=failing)
    assert calls == [0]  # not called again after it raised
    assert inst.flash.read(1, 300) == pattern(300, 9)


def test_ctrl_c_during_a_long_read_leaves_the_library_usable(inst):
    count = 256 * 1024
    data = pattern(0x8000, 3)
    inst.flash.write(2, data)
    seen = []

    def interrupting(done, total):
        seen.append(done)
        if done == 32 * 100:
            signal.raise_signal(signal.SIGINT)  # as Ctrl-C does, while the read runs

    with pytest.raises(KeyboardInterrupt):
        inst.flash.read(0, count, progress=interrupting)
    assert seen[-1] == 32 * 100  # progress stopped with the interrupt; the read finished
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert inst.read().mode == 3
    assert inst.flash.read(2, 0x8000) == data
