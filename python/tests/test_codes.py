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
}


def header_enums():
    """{C enum name: {constant name: value}} as include/quno_sdk.h declares them."""
    text = HEADER.read_text()
    enums = {}
    for body, name in re.findall(r"typedef enum \w+ \{(.*?)\} (\w+);", text, re.S):
        body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
        enums[name] = {m[0]: int(m[1]) for m in re.findall(r"(QUNO_\w+) = (-?\d+)", body)}
    return enums


def test_header_declares_the_four_enums():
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


def test_exceptions_carry_named_codes():
    error = quno.BurnError(-9)
    assert error.code is quno.BurnResult.MISMATCH
    assert "QUNO_BURN_MISMATCH" in str(error)
    assert quno.ImageError(quno.QUNO_LOAD_SIZE_OUT_OF_BOUNDS).code is quno.LoadResult.SIZE_OUT_OF_BOUNDS
    assert issubclass(quno.LibraryNotFound, ImportError)
    for kind in (quno.NotConnected, quno.TransferError, quno.VerifyError, quno.BurnError, quno.ImageError):
        assert issubclass(kind, quno.QunoError)


EXCEPTIONS = [
    quno.BurnError(-9),
    quno.ImageError(-6, "firmware image 'x.bin' not loaded"),
    quno.ImageNotFound(-2, "firmware image 'y.bin' not loaded"),
    quno.TransferError("raw command: short", quno.Result.SHORT, received=b"\x12\x55"),
    quno.NotConnected("readout: no instrument connected", quno.Result.NO_PORT),
    quno.ConnectTimeout("any instrument was not connected within 1 s"),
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
