"""The statuses of the library's per-instrument calls in the library's own words, and the
exception each one raises."""

from __future__ import annotations

from .codes import Status
from ._library import library
from .errors import NotConnected, QunoError, TransferError, VerifyError


def status_text(status: int) -> str:
    """The library's own sentence for ``status`` (``QUNOStatusText``)."""
    text: bytes = library().QUNOStatusText(status)
    return text.decode("utf-8", "replace")


def status_failure(status: int, what: str) -> QunoError:
    """The exception for a per-instrument call that answered the failing QUNOStatus `status`,
    worded as the library words it."""
    try:
        code = Status(status)
    except ValueError:
        return QunoError(f"{what}: the library answered the unknown status {status}")
    message = f"{what}: {status_text(status)}"
    if code is Status.NO_DEVICE:
        return NotConnected(message, code)
    if code in (Status.IO, Status.TIMEOUT):
        return TransferError(message, code)
    if code is Status.VERIFY:
        return VerifyError(message, code)
    return QunoError(message, code)
