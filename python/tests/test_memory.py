"""The serial flash and the memory map: round trips, progress, and each failure's exception."""

import gc
import itertools
import signal
import time

import pytest

import quno

from conftest import Integral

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
    assert reports[0] == (0, 100) and reports[-1] == (100, 100)
    assert reports == sorted(set(reports)) and set(reports) <= {(0, 100), (32, 100), (64, 100), (96, 100), (100, 100)}


def test_write_progress_comes_in_three_labelled_phases(inst):
    reports = []
    inst.memmap.write(2, pattern(100), progress=lambda done, total, phase: reports.append((phase, done, total)))
    phases = [phase for phase, _ in itertools.groupby(phase for phase, _, _ in reports)]
    assert phases == [quno.Phase.ERASE, quno.Phase.WRITE, quno.Phase.READ_BACK]
    assert [str(phase) for phase in phases] == ["erase", "write", "read-back"]
    ends = {phase: (done, total) for phase, done, total in reports}
    assert ends == {quno.Phase.ERASE: (4096, 4096), quno.Phase.WRITE: (100, 100), quno.Phase.READ_BACK: (128, 128)}
    assert reports[0] == (quno.Phase.ERASE, 0, 4096) and reports[2] == (quno.Phase.WRITE, 32, 100)


def test_progress_comes_at_most_a_few_dozen_times_a_second(inst):
    count = 0x10000  # 2048 pieces of 32 bytes, each reported by the library
    reports = []
    started = time.monotonic()
    inst.flash.read(3, count, progress=lambda done, total: reports.append(done))
    elapsed = time.monotonic() - started
    assert reports[0] == 0 and reports[-1] == count and reports == sorted(reports)
    assert len(reports) <= 2 + elapsed * quno.progress.REPORTS_PER_SECOND + 1, (len(reports), elapsed)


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
        pytest.param(lambda i: i.memmap.read(True, 1), id="region-bool"),
        pytest.param(lambda i: i.flash.read(1.0, 1), id="region-float"),
        pytest.param(lambda i: i.flash.read(1, 2.0), id="count-float"),
        pytest.param(lambda i: i.flash.read("1", 1), id="region-str"),
        pytest.param(lambda i: i.flash.write(1, 100), id="data-int"),
        pytest.param(lambda i: i.flash.write(None, 100), id="whole-flash-data-int"),
        pytest.param(lambda i: i.memmap.write(1, "text"), id="data-str"),
        pytest.param(lambda i: i.memmap.write(1, [1, 2]), id="data-list"),
    ],
)
def test_arguments_of_the_wrong_type_raise_type_error_and_change_nothing(inst, call):
    inst.flash.write(1, b"kept")
    inst.memmap.write(1, b"kept")
    with pytest.raises(TypeError):
        call(inst)
    assert inst.flash.read(1, 4) == inst.memmap.read(1, 4) == b"kept"


def test_regions_and_counts_of_other_integer_types_are_taken(inst):
    inst.flash.write(Integral(1), bytearray(b"numpy"))
    assert inst.flash.read(Integral(1), Integral(5)) == b"numpy"
    inst.memmap.write(1, memoryview(b"view"))
    assert inst.memmap.read(1, 4) == b"view"
    with pytest.raises(ValueError, match="0 to 3, not 4"):
        inst.flash.read(Integral(4), 1)


@pytest.mark.parametrize("space, region", [("flash", None), ("flash", 2), ("memmap", 2)])
def test_empty_data_is_refused_and_points_at_erase(inst, space, region):
    memory = getattr(inst, space)
    memory.write(2, b"calibration")
    with pytest.raises(ValueError, match=rf"{space}\.erase\("):
        memory.write(region, b"")
    assert memory.read(2, 11) == b"calibration"  # the region was not erased


@pytest.mark.parametrize("space, region, capacity", [("flash", 1, 0x8000), ("memmap", 3, 0x1000)])
def test_erase_leaves_the_whole_region_erased(inst, space, region, capacity):
    memory = getattr(inst, space)
    memory.write(region, pattern(capacity, 7))
    reports = []
    memory.erase(region, progress=lambda done, total, phase: reports.append((phase, done, total)))
    assert memory.read(region, capacity) == b"\xff" * capacity
    assert reports[0] == (quno.Phase.ERASE, 0, capacity) and reports[-1] == (quno.Phase.ERASE, capacity, capacity)
    assert {phase for phase, _, _ in reports} == {quno.Phase.ERASE}


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda i: i.flash.read(0, 64), id="flash-read"),
        pytest.param(lambda i: i.flash.read(None, 64), id="whole-flash-read"),
        pytest.param(lambda i: i.flash.write(1, b"abc"), id="flash-write"),
        pytest.param(lambda i: i.flash.write(None, b"abc"), id="whole-flash-write"),
        pytest.param(lambda i: i.memmap.read(1, 64), id="memmap-read"),
        pytest.param(lambda i: i.memmap.write(1, b"abc"), id="memmap-write"),
        pytest.param(lambda i: i.flash.erase(1), id="flash-erase"),
        pytest.param(lambda i: i.memmap.erase(1), id="memmap-erase"),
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
        if len(seen) == 2:
            signal.raise_signal(signal.SIGINT)  # as Ctrl-C does, while the read runs

    with pytest.raises(KeyboardInterrupt):
        inst.flash.read(0, count, progress=interrupting)
    assert len(seen) == 2 and 0 < seen[-1] < count  # progress stopped with the interrupt; the read finished
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert inst.read().mode == 3
    assert inst.flash.read(2, 0x8000) == data


@pytest.mark.parametrize("space", ["flash", "memmap"])
def test_ctrl_c_during_a_write_says_it_ran_to_its_end_and_verified(inst, space):
    memory = getattr(inst, space)
    data = pattern(0x1000, 4)

    def interrupting(done, total):
        if done == 0:
            signal.raise_signal(signal.SIGINT)

    with pytest.raises(KeyboardInterrupt, match=f"ran to its end first: {memory._name} region 1 holds the data, verified"):
        memory.write(1, data, progress=interrupting)
    assert memory.read(1, len(data)) == data


@pytest.mark.sim("--fault", "garbage:block")
def test_ctrl_c_during_a_failing_write_says_what_the_region_may_hold(inst):
    with pytest.raises(KeyboardInterrupt, match="write failed, so flash region 1 is erased or partly written"):
        inst.flash.write(1, b"data", progress=lambda done, total: signal.raise_signal(signal.SIGINT))


def test_a_raising_progress_callable_is_not_called_again_and_its_exception_follows_the_write(inst):
    calls = []

    def failing(done, total):
        calls.append(done)
        raise RuntimeError("stop showing progress")

    with pytest.raises(RuntimeError, match="stop showing progress"):
        inst.flash.write(1, pattern(2000, 6), progress=failing)
    assert calls == [0]
    # The library's write takes no stop: it ran to its end.
    assert inst.flash.read(1, 2000) == pattern(2000, 6)


def test_a_call_to_the_instrument_from_a_progress_callable_raises_at_once(inst):
    inst.flash.write(1, pattern(64, 2))
    caught = []

    def calling(done, total):
        if caught:
            return
        for call in (
            inst.read,
            lambda: inst.command(b"\x14", 27),
            lambda: inst.flash.read(0, 32),
            lambda: inst.memmap.write(1, b"x"),
            lambda: quno.connect(timeout=1.0),
            quno.stop,
            inst.close,
        ):
            with pytest.raises(quno.ReentryError, match="inside a progress callback") as raised:
                call()
            caught.append(raised.value)

    assert inst.flash.read(1, 64, progress=calling) == pattern(64, 2)
    assert len(caught) == 7 and not inst.closed
    # Not caught by the callable, it is raised once the transfer is over.
    with pytest.raises(quno.ReentryError):
        inst.flash.read(1, 64, progress=lambda done, total: inst.read())
    assert inst.read().mode == 3
