"""The package's codes are the header's: every name, every value."""

import pickle
import re
from pathlib import Path

import pytest

import quno

HEADER = Path(__file__).resolve().parents[2] / "include" / "quno_sdk.h"
ENUMS = {
    "QUNOResult": quno.Result,
    "QUNOLoadResult": quno.LoadResult,
    "QUNOBurnStage": quno.BurnStage,
    "QUNOBurnResult": quno.BurnResult,
    "QUNOStatusCode": quno.Status,
    "QUNOPortUse": quno.PortUse,
    "QUNOInstrumentState": quno.InstrumentState,
    "QUNOBurnProcedure": quno.BurnProcedure,
}


def header_enums():
    """{C enum name: {constant name: value}} as include/quno_sdk.h declares them."""
    text = HEADER.read_text()
    enums = {}
    for body, name in re.findall(r"typedef enum \w+ \{(.*?)\} (\w+);", text, re.S):
        body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
        enums[name] = {m[0]: int(m[1]) for m in re.findall(r"(QUNO_\w+) = (-?\d+)", body)}
    return enums


def test_header_declares_the_eight_enums():
    assert set(header_enums()) == set(ENUMS)


@pytest.mark.parametrize("c_name", sorted(ENUMS))
def test_every_header_constant_has_its_value_in_the_enum_and_the_module(c_name):
    constants = header_enums()[c_name]
    enum = ENUMS[c_name]
    assert len(constants) == len(enum)
    for name, value in constants.items():
        member = getattr(quno, name)
        assert member == value and isinstance(member, enum)
        assert member.header_name == name
        assert member.description  # every code says what it means


def header_defines():
    """{macro name: value} of include/quno_sdk.h's numeric, text and byte-list constants."""
    defines = {}
    text = re.sub(r"\\\n", " ", HEADER.read_text())  # joined continuation lines
    for name, value in re.findall(r"^#define (QUNO_[A-Z0-9_]+) +(.+?)(?: */\*.*)?$", text, re.M):
        value = value.strip()
        if value.startswith("{"):
            defines[name] = bytes(int(v, 0) for v in value.strip("{} ").split(","))
        elif value.startswith('"'):
            defines[name] = value.strip('"').encode("ascii")
        elif re.fullmatch(r"0x[0-9A-Fa-f]+|\d+", value):
            defines[name] = int(value, 0)
    return defines


def header_regions(space):
    defines = header_defines()
    return tuple(
        (defines[f"QUNO_{space}_REGION{n}_BASE"], defines[f"QUNO_{space}_REGION{n}_SIZE"])
        for n in range(defines["QUNO_REGION_COUNT"])
    )


def test_the_packages_constants_are_the_headers():
    from quno import firmware, instrument, memory

    defines = header_defines()
    assert memory.FLASH_REGIONS == header_regions("FLASH")
    assert memory.MEMORY_MAP_REGIONS == header_regions("MEMMAP")
    assert instrument.INFO_LENGTH == defines["QUNO_INFO_BLOCK_SIZE"]
    assert instrument.SIGNATURE_OFFSET == defines["QUNO_INFO_SIGNATURE_OFFSET"]
    assert instrument.SIGNATURE_SIZE == defines["QUNO_INFO_SIGNATURE_SIZE"]
    assert instrument.FIRMWARE_OFFSETS == (defines["QUNO_INFO_FIRMWARE1_OFFSET"], defines["QUNO_INFO_FIRMWARE2_OFFSET"])
    assert instrument.CALIBRATION_REGION == defines["QUNO_CALIBRATION_REGION"]
    assert firmware.LARGE_IMAGE_THRESHOLD == defines["QUNO_LARGE_IMAGE_THRESHOLD"]


def progress_run_cases():
    """(reports, runs) of each line of the tools' shared progress-run cases."""
    path = HEADER.parents[1] / "tools" / "common" / "progress_runs.cases"
    cases = []
    for line in path.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        reports, runs = line.split("->")
        pairs = [tuple(int(n) for n in report.split("/")) for report in reports.split()]
        cases.append((pairs, [int(run) for run in runs.split()]))
    return cases


def test_progress_runs_follow_the_tools_shared_cases():
    from quno.progress import READ_PHASES, Runs

    cases = progress_run_cases()
    assert len(cases) >= 3
    for reports, runs in cases:
        follower = Runs(None, READ_PHASES)
        seen = []
        for done, total in reports:
            follower.observe(done, total)
            seen.append(follower.runs - 1)
        assert seen == runs, reports


def test_exceptions_carry_named_codes():
    error = quno.BurnError(-9)
    assert error.code is quno.BurnResult.MISMATCH
    assert "QUNO_BURN_MISMATCH" in str(error)
    assert quno.ImageError(quno.QUNO_LOAD_SIZE_OUT_OF_BOUNDS).code is quno.LoadResult.SIZE_OUT_OF_BOUNDS
    assert issubclass(quno.LibraryNotFound, ImportError)
    for kind in (quno.NotConnected, quno.TransferError, quno.VerifyError, quno.BurnError, quno.ImageError):
        assert issubclass(kind, quno.QunoError)


@pytest.mark.parametrize(
    "value, code",
    [(0, quno.BurnResult.OK), (-14, quno.BurnResult.HELD_AFTER_RESTART), (-100, quno.Status.NO_DEVICE)],
    ids=["ok", "held", "lost"],
)
def test_a_burns_outcome_report_carries_its_named_code(value, code):
    from quno import _calls

    # an open instrument's burn ends with its status: NO_DEVICE when it was unplugged
    stage, named = _calls._burn_report(quno.QUNO_STAGE_OUTCOME, value)
    assert stage is quno.BurnStage.OUTCOME and named is code


EXCEPTIONS = [
    quno.BurnError(-9),
    quno.ImageError(-6, "firmware image 'x.bin' not loaded"),
    quno.ImageNotFound(-2, "firmware image 'y.bin' not loaded"),
    quno.TransferError("raw command: short", quno.Result.SHORT, received=b"\x12\x55"),
    quno.NotConnected("readout: no instrument connected", quno.Result.NO_PORT),
    quno.ConnectTimeout("any instrument was not connected within 1 s"),
    quno.InstrumentBusy("the instrument with serial 'QX20' is attached, but held by another program", quno.Status.BUSY),
    quno.VerifyError("flash write: differs"),
    quno.ReentryError("readout called from inside a progress callback"),
    quno.LibraryNotFound("cannot load"),
]


@pytest.mark.parametrize("error", EXCEPTIONS, ids=lambda e: type(e).__name__)
def test_exceptions_survive_pickling_with_their_code_and_attributes(error):
    error.note = "kept"  # what a caller attached, such as a burn's outcome
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error)
    assert (copy.code, str(copy), repr(copy), copy.args, copy.note) == (error.code, str(error), repr(error), error.args, "kept")
    assert getattr(copy, "received", None) == getattr(error, "received", None)


def test_exception_reprs_name_their_codes():
    assert repr(quno.BurnError(-9)) == "BurnError('firmware burn failed', code=QUNO_BURN_MISMATCH)"
    assert repr(quno.VerifyError("differs")) == "VerifyError('differs')"
    assert quno.BurnError(-9).outcome is quno.BurnResult.MISMATCH


@pytest.mark.parametrize(
    "kind, bases",
    [
        (quno.NotConnected, (ConnectionError,)),
        (quno.ConnectTimeout, (quno.NotConnected, TimeoutError)),
        (quno.InstrumentBusy, (quno.NotConnected,)),
        (quno.TransferError, (OSError,)),
        (quno.ImageNotFound, (quno.ImageError, FileNotFoundError)),
        (quno.ReentryError, (RuntimeError,)),
        (quno.LibraryNotFound, (ImportError,)),
    ],
)
def test_exceptions_derive_from_the_python_exceptions_they_mean(kind, bases):
    assert issubclass(kind, quno.QunoError)
    for base in bases:
        assert issubclass(kind, base)
