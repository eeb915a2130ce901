"""Exceptions raised for the library's failures; each carries the library's named code.

Where a failure means what one of Python's own exceptions means, it derives from that too, so
that code written for files and sockets handles it: :class:`NotConnected` is a
``ConnectionError``, :class:`ConnectTimeout` also a ``TimeoutError``, :class:`TransferError` an
``OSError``, :class:`ImageNotFound` a ``FileNotFoundError``. Every exception survives pickling
(for ``multiprocessing``) with its code and attributes.
"""

from __future__ import annotations

from typing import Any, Dict, Optional, Tuple, Type

from .codes import BurnResult, LoadResult, _Code


def _rebuild(kind: Type["QunoError"], args: Tuple[Any, ...], state: Dict[str, Any]) -> "QunoError":
    # The constructors take other arguments than the ones an exception keeps in ``args``:
    # rebuilt without calling them, from the message and the attributes.
    error = kind.__new__(kind, *args)
    BaseException.__init__(error, *args)
    error.__dict__.update(state)
    return error


class QunoError(Exception):
    """A failure reported by the QUNO SDK library.

    ``code`` is the library's code as a member of one of the enums in :mod:`quno.codes`
    (``None`` where the library tells none: :func:`quno.connect`'s wait, whose export
    answers only true or false, and what the package refuses before it asks the library).
    """

    def __init__(self, message: str, code: Optional[_Code] = None) -> None:
        super().__init__(message)
        self.message = message
        self.code = code

    def __str__(self) -> str:
        if self.code is None:
            return self.message
        return f"{self.message} ({self.code.header_name}: {self.code.description})"

    def __repr__(self) -> str:
        code = "" if self.code is None else f", code={self.code.header_name}"
        return f"{type(self).__name__}({self.message!r}{code})"

    def __reduce__(self) -> Tuple[Any, ...]:
        return (_rebuild, (type(self), self.args, dict(self.__dict__)))


class LibraryNotFound(QunoError, ImportError):
    """The QUNO SDK library could not be loaded; the message says what to install or set."""


class NotConnected(QunoError, ConnectionError):
    """No port to the instrument is open: it was not connected, or was lost during the call."""


class ConnectTimeout(NotConnected, TimeoutError):
    """:func:`quno.connect` found no instrument within its time limit, or :func:`quno.open`
    none that matches (its ``code`` is then ``Status.NOT_FOUND``)."""


class InstrumentBusy(NotConnected):
    """:func:`quno.open` found the instrument asked for attached but held: open in this
    process already (by another :func:`quno.open` or the default instrument), or by another
    program. ``code`` is ``Status.BUSY``."""


class ReentryError(QunoError, RuntimeError):
    """A call that exchanges with the instrument was made from inside a progress or burn
    callback (which runs while the library holds the instrument, so the call would wait for
    ever), or :func:`quno.connect`, :func:`quno.watch`, :func:`quno.stop` or
    :meth:`quno.Instrument.close` from inside a watch callback."""


class TransferError(QunoError, OSError):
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


class ImageNotFound(ImageError, FileNotFoundError):
    """The firmware image file does not exist (``LoadResult.NO_ATTRIBUTES``)."""


class BurnError(QunoError):
    """A firmware burn failed; ``code`` is its :class:`quno.codes.BurnResult`."""

    code: BurnResult

    def __init__(self, code: int, message: Optional[str] = None) -> None:
        burn_code = BurnResult(code)
        super().__init__(message or "firmware burn failed", burn_code)

    @property
    def outcome(self) -> BurnResult:
        """The burn's outcome: the same as ``code``."""
        return self.code

