"""The library's result codes, statuses, burn stages and load codes, named as in ``quno_sdk.h``.

Each enum member is the header's name without its prefix (``BurnResult.MISMATCH`` is
``QUNO_BURN_MISMATCH``); ``member.header_name`` gives the full name and ``member.description``
what the header says of it. The full names are also module constants
(``quno.QUNO_BURN_MISMATCH``), for code written from the header.
"""

from __future__ import annotations

from enum import IntEnum
from typing import Dict


class _Code(IntEnum):
    """An integer code of the library with its header name and meaning."""

    @classmethod
    def _prefix(cls) -> str:
        raise NotImplementedError

    @classmethod
    def _descriptions(cls) -> Dict[int, str]:
        raise NotImplementedError

    @property
    def header_name(self) -> str:
        """The name of this code in ``quno_sdk.h``, e.g. ``"QUNO_BURN_MISMATCH"``."""
        return self._prefix() + self.name

    @property
    def description(self) -> str:
        """What the code means, as the header states it."""
        return self._descriptions()[int(self)]


class Result(_Code):
    """Result of the settings, raw command and readout exports (``QUNOResult``)."""

    OK = 0
    NO_PORT = 1
    SHORT = 2

    @classmethod
    def _prefix(cls) -> str:
        return "QUNO_RESULT_"

    @classmethod
    def _descriptions(cls) -> Dict[int, str]:
        return _RESULT_TEXT


class LoadResult(_Code):
    """Failure codes of loading a firmware image (``QUNOLoadResult``)."""

    OPEN_FAILED = -1
    NO_ATTRIBUTES = -2
    SIZE_OUT_OF_BOUNDS = -3
    NO_MEMORY = -4
    SHORT_READ = -5
    IDENTITY_MISMATCH = -6
    NULL_ARGUMENT = -7
    BURN_RUNNING = -8

    @classmethod
    def _prefix(cls) -> str:
        return "QUNO_LOAD_"

    @classmethod
    def _descriptions(cls) -> Dict[int, str]:
        return _LOAD_TEXT


class BurnStage(_Code):
    """The stages a firmware burn reports, in this order (``QUNOBurnStage``)."""

    PREPARING = 0
    WRITING = 1
    VERIFYING = 2
    VERIFIED = 3
    RESTARTED = 4
    OUTCOME = 5

    @classmethod
    def _prefix(cls) -> str:
        return "QUNO_STAGE_"

    @classmethod
    def _descriptions(cls) -> Dict[int, str]:
        return _STAGE_TEXT


class Status(_Code):
    """Status of the per-instrument calls besides the burn's outcomes (``QUNOStatusCode``)."""

    OK = 0
    NO_DEVICE = -100
    BUSY = -101
    ACCESS = -102
    NOT_FOUND = -103
    TIMEOUT = -104
    IO = -105
    VERIFY = -106
    REJECTED = -107
    INVALID_ARGUMENT = -108
    CANCELLED = -109

    @classmethod
    def _prefix(cls) -> str:
        return "QUNO_STATUS_"

    @classmethod
    def _descriptions(cls) -> Dict[int, str]:
        return _STATUS_TEXT


class PortUse(_Code):
    """Who holds an attached instrument's port, as a listing tells it (``QUNOPortUse``)."""

    FREE = 0
    HELD_HERE = 1
    HELD_ELSEWHERE = 2

    @classmethod
    def _prefix(cls) -> str:
        return "QUNO_PORT_"

    @classmethod
    def _descriptions(cls) -> Dict[int, str]:
        return _PORT_USE_TEXT


class InstrumentState(_Code):
    """The state of an instrument (``QUNOInstrumentState``)."""

    OPEN = 0
    LOST = 1
    BURNING = 2
    WAITING = 3
    CLOSED = 4

    @classmethod
    def _prefix(cls) -> str:
        return "QUNO_STATE_"

    @classmethod
    def _descriptions(cls) -> Dict[int, str]:
        return _STATE_TEXT


class BurnProcedure(_Code):
    """The two ways a burn writes an image, as the library plans it (``QUNOBurnProcedure``)."""

    BOOT_LOADER = 0
    LARGE_IMAGE = 1

    @classmethod
    def _prefix(cls) -> str:
        return "QUNO_PROCEDURE_"

    @classmethod
    def _descriptions(cls) -> Dict[int, str]:
        return _PROCEDURE_TEXT


class BurnResult(_Code):
    """Outcomes of a firmware burn (``QUNOBurnResult``)."""

    OK = 0
    NO_IMAGE = -1
    IDENTIFY_FAILED = -2
    NO_INSTRUMENT = -3
    START_FAILED = -4
    WRITE_NOT_SENT = -5
    WRITE_NOT_ANSWERED = -6
    READ_BACK_NOT_SENT = -7
    READ_BACK_NOT_ANSWERED = -8
    MISMATCH = -9
    RESTART_NOT_SENT = -10
    NOT_BACK = -11
    INFO_NOT_SENT = -12
    INFO_NOT_ANSWERED = -13
    HELD_AFTER_RESTART = -14

    @classmethod
    def _prefix(cls) -> str:
        return "QUNO_BURN_"

    @classmethod
    def _descriptions(cls) -> Dict[int, str]:
        return _BURN_TEXT


_RESULT_TEXT = {
    0: "every transfer moved exactly the bytes asked for",
    1: "no port is open (not connected, or lost during the call)",
    2: "a transfer moved another count, or the arguments describe no buffer",
}

_LOAD_TEXT = {
    -1: "the file cannot be opened for reading",
    -2: "the file's attributes cannot be had (no such file)",
    -3: "too small, too large for the boot loader, or 2 GiB+",
    -4: "no memory for the image",
    -5: "the file delivered fewer bytes than its size",
    -6: "the identity record at 0x7DC0 does not match",
    -7: "a null file name or version pointer",
    -8: "a burn is running",
}

_STATUS_TEXT = {
    0: "the call did what it was asked",
    -100: "the instrument was lost: nothing is sent to it until its handle is closed or its watch has it back",
    -101: "its port is held by another program or another handle",
    -102: "no permission to open its port",
    -103: "no attached instrument matches",
    -104: "an answer did not come in time",
    -105: "a frame was not sent whole or not answered in full",
    -106: "the data read back differs from what was written",
    -107: "the device did not identify as the instrument",
    -108: "a null handle or pointer, or a value out of range",
    -109: "the call was cancelled from another thread",
}

_PORT_USE_TEXT = {
    0: "nobody known: it can be opened",
    1: "an instrument of this process has it open",
    2: "another program holds it (Linux: its lock)",
}

_STATE_TEXT = {
    0: "its port is open: calls reach it",
    1: "it had a port and has none now, and no watch searches for it",
    2: "a burn runs on it",
    3: "its watch (or a burn after the restart) searches for it",
    4: "the default instrument without a port and without a watch that searches",
}

_PROCEDURE_TEXT = {
    0: "every block through the boot loader",
    1: "the first 32 KiB through the boot loader, the rest through the serial flash (region 3)",
}

_STAGE_TEXT = {
    0: "preparing the serial flash for a large image's upper part",
    1: "writing the image",
    2: "reading it back",
    3: "all data verified, the restart follows",
    4: "restart sent, waited; reopening",
    5: "the outcome, exactly once and last",
}

_BURN_TEXT = {
    0: "the instrument came back and took its information block",
    -1: "no image is held",
    -2: "the instrument opened but failed identify",
    -3: "no instrument opened within 5 attempts",
    -4: '"FWPS" not sent whole or not answered in 2 s',
    -5: "a write frame not sent whole, the port closed, or a large image's flash part failed",
    -6: "the answer to a write frame was short",
    -7: "a read-back request not sent whole",
    -8: "the answer to a read-back request was short",
    -9: "data read back differs from the image",
    -10: '"FWPU" not sent whole',
    -11: "not found again within 15 attempts",
    -12: "the information block was not sent whole",
    -13: "the answer to the information block was short",
    -14: "back after the restart, but its port held by another program: the information block was not written",
}

QUNO_RESULT_OK = Result.OK
QUNO_RESULT_NO_PORT = Result.NO_PORT
QUNO_RESULT_SHORT = Result.SHORT

QUNO_LOAD_OPEN_FAILED = LoadResult.OPEN_FAILED
QUNO_LOAD_NO_ATTRIBUTES = LoadResult.NO_ATTRIBUTES
QUNO_LOAD_SIZE_OUT_OF_BOUNDS = LoadResult.SIZE_OUT_OF_BOUNDS
QUNO_LOAD_NO_MEMORY = LoadResult.NO_MEMORY
QUNO_LOAD_SHORT_READ = LoadResult.SHORT_READ
QUNO_LOAD_IDENTITY_MISMATCH = LoadResult.IDENTITY_MISMATCH
QUNO_LOAD_NULL_ARGUMENT = LoadResult.NULL_ARGUMENT
QUNO_LOAD_BURN_RUNNING = LoadResult.BURN_RUNNING

QUNO_STATUS_OK = Status.OK
QUNO_STATUS_NO_DEVICE = Status.NO_DEVICE
QUNO_STATUS_BUSY = Status.BUSY
QUNO_STATUS_ACCESS = Status.ACCESS
QUNO_STATUS_NOT_FOUND = Status.NOT_FOUND
QUNO_STATUS_TIMEOUT = Status.TIMEOUT
QUNO_STATUS_IO = Status.IO
QUNO_STATUS_VERIFY = Status.VERIFY
QUNO_STATUS_REJECTED = Status.REJECTED
QUNO_STATUS_INVALID_ARGUMENT = Status.INVALID_ARGUMENT
QUNO_STATUS_CANCELLED = Status.CANCELLED

QUNO_PORT_FREE = PortUse.FREE
QUNO_PORT_HELD_HERE = PortUse.HELD_HERE
QUNO_PORT_HELD_ELSEWHERE = PortUse.HELD_ELSEWHERE

QUNO_STATE_OPEN = InstrumentState.OPEN
QUNO_STATE_LOST = InstrumentState.LOST
QUNO_STATE_BURNING = InstrumentState.BURNING
QUNO_STATE_WAITING = InstrumentState.WAITING
QUNO_STATE_CLOSED = InstrumentState.CLOSED

QUNO_PROCEDURE_BOOT_LOADER = BurnProcedure.BOOT_LOADER
QUNO_PROCEDURE_LARGE_IMAGE = BurnProcedure.LARGE_IMAGE

QUNO_STAGE_PREPARING = BurnStage.PREPARING
QUNO_STAGE_WRITING = BurnStage.WRITING
QUNO_STAGE_VERIFYING = BurnStage.VERIFYING
QUNO_STAGE_VERIFIED = BurnStage.VERIFIED
QUNO_STAGE_RESTARTED = BurnStage.RESTARTED
QUNO_STAGE_OUTCOME = BurnStage.OUTCOME

QUNO_BURN_OK = BurnResult.OK
QUNO_BURN_NO_IMAGE = BurnResult.NO_IMAGE
QUNO_BURN_IDENTIFY_FAILED = BurnResult.IDENTIFY_FAILED
QUNO_BURN_NO_INSTRUMENT = BurnResult.NO_INSTRUMENT
QUNO_BURN_START_FAILED = BurnResult.START_FAILED
QUNO_BURN_WRITE_NOT_SENT = BurnResult.WRITE_NOT_SENT
QUNO_BURN_WRITE_NOT_ANSWERED = BurnResult.WRITE_NOT_ANSWERED
QUNO_BURN_READ_BACK_NOT_SENT = BurnResult.READ_BACK_NOT_SENT
QUNO_BURN_READ_BACK_NOT_ANSWERED = BurnResult.READ_BACK_NOT_ANSWERED
QUNO_BURN_MISMATCH = BurnResult.MISMATCH
QUNO_BURN_RESTART_NOT_SENT = BurnResult.RESTART_NOT_SENT
QUNO_BURN_NOT_BACK = BurnResult.NOT_BACK
QUNO_BURN_INFO_NOT_SENT = BurnResult.INFO_NOT_SENT
QUNO_BURN_INFO_NOT_ANSWERED = BurnResult.INFO_NOT_ANSWERED
QUNO_BURN_HELD_AFTER_RESTART = BurnResult.HELD_AFTER_RESTART
