"""The library's default instrument: the one :func:`quno.connect` connects and the library's
watch finds again.

Its calls go through its handle, ``QUNODefaultInstrument()``, as an opened instrument's go
through its own: each answers a QUNOStatus. Connecting, watching and letting go are the
default exports' (``QUNOInit``, ``QUNOConnect``, ``QUNOFree``), and so is the burn: it closes
the port at its end, so that a watch started afterwards connects the instrument anew and
reports it (an open instrument's burn keeps its port open).

Each time the package lets go of the instrument (:func:`quno.stop`, a close, a connect that
timed out, which stops the library's watch itself) the link's generation moves on: an
Instrument made before then reads ``closed``.
"""

from __future__ import annotations

import threading
from contextlib import contextmanager
from typing import Any, Callable, Iterator, Optional

from . import _calls
from ._library import library
from ._link import Link
from .codes import InstrumentState, Status
from .errors import NotConnected, QunoError


class DefaultLink(Link):
    """The library's default instrument."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._generation = 0
        self._handle: Optional[int] = None

    @property
    def generation(self) -> int:
        return self._generation

    @contextmanager
    def holding(self) -> Iterator[int]:
        # The library never releases this handle: nothing to keep it from.
        if self._handle is None:
            self._handle = int(library().QUNODefaultInstrument())
        yield self._handle

    def export(self, name: str) -> Callable[..., Any]:
        if name != "QUNOInstrumentBurnBinFile":
            return super().export(name)

        def burn(report: Any, _user: Any) -> Any:
            entry = _calls.DEFAULT_BURN_ENTRY if report is _calls.BURN_ENTRY else _calls.NO_DEFAULT_BURN
            return library().QUNOBurnBinFile(entry)

        return burn

    def failure(self, what: str, status: int) -> Optional[QunoError]:
        # Without a port and without a watch the default instrument was never lost: it was
        # not connected (before a connect, after a stop or a connect that timed out).
        if status == Status.NO_DEVICE and self.state() is InstrumentState.CLOSED:
            return NotConnected(f"{what}: no instrument connected", Status.NO_DEVICE)
        return super().failure(what, status)

    def release(self) -> None:
        """Lets go of the instrument: stops the watch and closes the port."""
        library().QUNOFree()
        self.released()

    def released(self) -> None:
        """Notes that the library let go of the instrument by itself."""
        with self._lock:
            self._generation += 1


DEFAULT = DefaultLink()
