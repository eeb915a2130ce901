"""Loading firmware images and burning them into the simulated instrument."""

import gc
import itertools
import os
import signal

import pytest

import quno
from quno import BurnResult, BurnStage, LoadResult, Procedure

from conftest import make_image

pytestmark = pytest.mark.sim()

INFO_REQUEST = b"\x12\x55\xAA\x00\x00"
SMALLEST_IMAGE = 0x7DE0  # the identity record just fits


def test_load_returns_the_image_size_and_version(image_file):
    info = quno.firmware.load(image_file(SMALLEST_IMAGE + 5, (7, 9)))
    assert (info.size, info.version) == (SMALLEST_IMAGE + 5, (7, 9))
    assert os.path.basename(info.path) == f"image-{SMALLEST_IMAGE + 5}-7.9.bin"


def wrong_identity(size):
    data = bytearray(make_image(size))
    data[0x7DC6] ^= 0xFF  # "ZKQ" no more
    return bytes(data)


@pytest.mark.parametrize(
    "size, data, code",
    [
        (SMALLEST_IMAGE - 1, None, LoadResult.SIZE_OUT_OF_BOUNDS),
        (SMALLEST_IMAGE, wrong_identity(SMALLEST_IMAGE), LoadResult.IDENTITY_MISMATCH),
    ],
    ids=["too-small", "wrong-identity"],
)
def test_an_image_the_instrument_would_not_take_raises_image_error(image_file, size, data, code):
    with pytest.raises(quno.ImageError) as raised:
        quno.firmware.load(image_file(size, data=data))
    assert raised.value.code is code
    assert code.header_name in str(raised.value)


@pytest.mark.parametrize("folder", [".", "the-tmp-path"])
def test_a_folder_is_refused_as_no_file_and_the_image_loaded_before_stays(image_file, tmp_path, folder):
    quno.firmware.load(image_file(SMALLEST_IMAGE, (7, 9)))
    path = tmp_path if folder == "the-tmp-path" else folder
    with pytest.raises(quno.ImageError) as raised:
        quno.firmware.load(path)
    assert raised.value.code is LoadResult.OPEN_FAILED
    assert raised.value.message == f"firmware image {str(path)!r} not loaded: it is a folder, not a file"
    assert quno.firmware.plan().version == (7, 9)


def test_a_missing_file_raises_image_not_found(tmp_path):
    with pytest.raises(quno.ImageNotFound) as raised:
        quno.firmware.load(tmp_path / "no-such-image.bin")
    assert raised.value.code is LoadResult.NO_ATTRIBUTES
    assert isinstance(raised.value, FileNotFoundError) and isinstance(raised.value, quno.ImageError)


@pytest.mark.parametrize(
    "size, procedure",
    [
        pytest.param(0x8000, Procedure.BOOT_LOADER, id="32-KiB"),
        pytest.param(0x8001, Procedure.LARGE_IMAGE, id="over-32-KiB"),
        pytest.param(0x8001, Procedure.BOOT_LOADER, marks=pytest.mark.sim("--firmware", "2.9"), id="on-firmware-2"),
    ],
)
def test_the_plan_tells_the_procedure_a_burn_of_the_loaded_image_will_run(image_file, size, procedure):
    with quno.connect(timeout=10.0) as inst:
        assert inst.firmware.plan() is None  # nothing loaded yet
        image = inst.firmware.load(image_file(size, (4, 3)))
        plan = inst.firmware.plan()
    assert image.large is (size > 0x8000)
    assert plan == quno.firmware.plan()  # the default instrument's, either way
    assert (plan.procedure, plan.version) == (procedure, (4, 3))
    assert plan.rewrites_flash_region_3 is (plan.flash_bytes > 0) is (procedure is Procedure.LARGE_IMAGE)


def test_a_large_image_burn_rewrites_flash_region_3_as_planned(image_file):
    upper = 0x1000
    data = make_image(0x8000 + upper, (4, 3))
    with quno.connect(timeout=10.0) as inst:
        inst.flash.write(3, b"\x5a" * (2 * upper))
    quno.firmware.load(image_file(len(data), (4, 3), data=data))
    plan = quno.firmware.plan()
    assert plan.procedure is Procedure.LARGE_IMAGE
    assert (plan.flash_address, plan.flash_bytes, plan.flash_erased) == (quno.FLASH_REGIONS[3][0], upper, upper)
    stages = []
    quno.firmware.burn(lambda stage, value: stages.append(stage))
    assert stages[0] is BurnStage.PREPARING  # the large-image procedure's first stage
    with quno.connect(timeout=10.0) as inst:
        # the image's part past 32 KiB now heads region 3; what lies beyond it stays
        assert inst.flash.read(3, 2 * upper) == data[0x8000:] + b"\x5a" * upper


def test_a_raising_burn_callable_leaves_the_burn_to_end_and_keeps_its_outcome(image_file):
    quno.firmware.load(image_file(SMALLEST_IMAGE, (6, 1)))
    inst = quno.Instrument()
    calls = []

    def calling(stage, value):
        calls.append(stage)
        inst.read()  # the burn holds the instrument: raises at once

    with pytest.raises(quno.ReentryError, match="inside a burn callback") as raised:
        quno.firmware.burn(calling)
    assert raised.value.outcome is BurnResult.OK
    assert calls == [BurnStage.WRITING]  # not called again after it raised
    with quno.connect(timeout=10.0) as inst:
        assert inst.info().firmware == (6, 1)


@pytest.mark.sim("--fault", "silent:FWPS")
def test_a_failed_burn_is_not_hidden_by_its_raising_callable(image_file):
    quno.firmware.load(image_file(SMALLEST_IMAGE))

    def failing(stage, value):
        raise RuntimeError("display gone")

    with pytest.raises(RuntimeError, match="display gone") as raised:
        quno.firmware.burn(failing)
    assert raised.value.outcome is BurnResult.START_FAILED


def test_a_name_the_library_cannot_take_is_refused(tmp_path):
    with pytest.raises(ValueError):
        quno.firmware.load(str(tmp_path) + "/image\0.bin")


def test_burning_without_an_image_raises_burn_error(image_file):
    with pytest.raises(quno.ImageError):
        quno.firmware.load(image_file(SMALLEST_IMAGE, data=wrong_identity(SMALLEST_IMAGE)))  # drops what was held
    reports = []
    with pytest.raises(quno.BurnError) as raised:
        quno.firmware.burn(lambda stage, value: reports.append((stage, value)))
    assert raised.value.code is BurnResult.NO_IMAGE
    assert reports == [(BurnStage.OUTCOME, BurnResult.NO_IMAGE)]


@pytest.mark.parametrize(
    "code",
    [
        pytest.param(BurnResult.START_FAILED, marks=pytest.mark.sim("--fault", "silent:FWPS"), id="start-unanswered"),
        pytest.param(
            BurnResult.WRITE_NOT_ANSWERED, marks=pytest.mark.sim("--fault", "short:FWPW,length=10"), id="write-short"
        ),
    ],
)
def test_a_failing_burn_raises_burn_error_with_its_outcome(image_file, code):
    quno.firmware.load(image_file(SMALLEST_IMAGE))
    reports = []
    with pytest.raises(quno.BurnError) as raised:
        quno.firmware.burn(lambda stage, value: reports.append((stage, value)))
    assert raised.value.code is code
    assert code.header_name in str(raised.value)
    assert reports[-1] == (BurnStage.OUTCOME, code)


def test_a_burn_reports_its_stages_in_order_and_the_instrument_comes_back_with_the_image(image_file):
    with quno.connect(timeout=10.0) as inst:
        check = inst.command(INFO_REQUEST, 64)
        assert tuple(check[14:16]) == (3, 1)
    info = quno.firmware.load(image_file(SMALLEST_IMAGE, (4, 2)))
    assert info.version == (4, 2)

    reports = []
    load_during_burn = []

    def progress(stage, value):
        gc.collect()  # the library's callback must outlive a collection during the burn
        if not reports:
            try:
                quno.firmware.load(image_file(SMALLEST_IMAGE, (9, 9)))
            except quno.ImageError as error:
                load_during_burn.append(error.code)
        reports.append((stage, value))

    quno.firmware.burn(progress)

    assert load_during_burn == [LoadResult.BURN_RUNNING]
    stages = [stage for stage, _ in itertools.groupby(stage for stage, _ in reports)]
    assert stages == [BurnStage.WRITING, BurnStage.VERIFYING, BurnStage.VERIFIED, BurnStage.RESTARTED, BurnStage.OUTCOME]
    assert [stage.name for stage in stages] == ["WRITING", "VERIFYING", "VERIFIED", "RESTARTED", "OUTCOME"]
    for stage, low, high in [(BurnStage.WRITING, 0, 49), (BurnStage.VERIFYING, 49, 98)]:
        values = [value for s, value in reports if s is stage]
        assert values == sorted(values) and values[0] == low and values[-1] == high
    assert reports[-3:] == [(BurnStage.VERIFIED, 99), (BurnStage.RESTARTED, 100), (BurnStage.OUTCOME, BurnResult.OK)]

    # The restarted instrument carries the image's version in its information block.
    with quno.connect(timeout=10.0) as inst:
        assert tuple(inst.command(INFO_REQUEST, 64)[14:16]) == (4, 2)
        assert inst.read().mode == 3


def test_ctrl_c_during_a_burn_lets_it_finish_and_says_how_it_ended(image_file):
    quno.firmware.load(image_file(SMALLEST_IMAGE, (5, 0)))
    reports = []

    def progress(stage, value):
        if not reports:
            signal.raise_signal(signal.SIGINT)  # as Ctrl-C does, while the burn writes
        reports.append((stage, value))

    with pytest.raises(KeyboardInterrupt, match="ran to its end first: QUNO_BURN_OK") as raised:
        quno.firmware.burn(progress)
    assert raised.value.outcome is BurnResult.OK
    # every report still came, the outcome last
    assert reports[-3:] == [(BurnStage.VERIFIED, 99), (BurnStage.RESTARTED, 100), (BurnStage.OUTCOME, BurnResult.OK)]
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    with quno.connect(timeout=10.0) as inst:
        assert tuple(inst.command(INFO_REQUEST, 64)[14:16]) == (5, 0)
