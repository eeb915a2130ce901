"""Exceptions raised for the library's failures; each carries the library's named code."""

from __future__ import annotations

from typing import Optional

from .codes import BurnResult, LoadResult, Result, _Code


class QunoError(Exception):
    """A failure reported by the QUNO SDK library.

    ``code`` is the library's code as a member of one of the enums in :mod:`quno.codes`
    (``None`` where the export answers only true or false).
    """

    def __init__(self, message: str, code: Optional[_Code] = None) -> None:
        super().__init__(message)
        self.message = message
        self.code = code

    def __str__(self) -> str:
        if self.code is None:
            return self.message
        return f"{self.message} ({self.code.header_name}: {self.code.description})"


class LibraryNotFound(QunoError, ImportError):
    """The QUNO SDK library could not be loaded; the message says what to install or set."""


class NotConnected(QunoError):
    """No port to the instrument is open: it was not connected, or was lost during the call."""


class TransferError(QunoError):
    """A frame was not sent whole or its answer did not arrive in full and in time.

    For a raw command, ``received`` holds the reply bytes that did arrive.
    """

    def __init__(self, message: str, code: Optional[_Code] = None, received: bytes = b"") -> None:
        super().__init__(message, code)
        self.received = received


class VerifyError(QunoError):
    """Data read back from the instrument differs from what was written."""


class ImageError(QunoError):
    """A firmware image could not be loaded; ``code`` is a :class:`quno.codes.LoadResult`."""

    code: LoadResult

    def __init__(self, code: int, message: Optional[str] = None) -> None:
        load_code = LoadResult(code)
        super().__init__(message or "firmware image not loaded", load_code)


class BurnError(QunoError):
    """A firmware burn failed; ``code`` is its :class:`quno.codes.BurnResult`."""

    code: BurnResult

    def __init__(self, code: int, message: Optional[str] = None) -> None:
        burn_code = BurnResult(code)
        super().__init__(message or "firmware burn failed", burn_code)


def raise_for_result(result: int, what: str) -> None:
    """Raises the exception for a settings/raw command ``result``; returns for OK."""
    try:
        code = Result(result)
    except ValueError:
        raise QunoError(f"{what}: the library answered the unknown result {result}") from None
    if code is Result.OK:
        return
    if code is Result.NO_PORT:
        raise NotConnected(f"{what}: no instrument connected", code)
    raise TransferError(f"{what}: not sent whole or not answered in full", code)
