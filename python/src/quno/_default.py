"""The library's one instrument, which every :class:`quno.Instrument` speaks to today.

Everything that reaches the library's default instrument goes through :data:`DEFAULT`: the
exports an Instrument calls, whether its port is open, and the letting go (``QUNOFree``). An
instrument opened with :func:`quno.open` stands in its place with a :class:`Link` of its own
(:mod:`quno._opened`), whose exports act on its handle.

Each time the package lets go of the instrument (:func:`quno.stop`, a close, a connect that
timed out, which stops the library's watch itself) the link's generation moves on: an
Instrument made before then reads ``closed``.
"""

from __future__ import annotations

import ctypes
import threading
from typing import Any, Optional, Protocol

from ._library import library, port_open
from .codes import Result
from .errors import result_failure
from .memory import read_failure, write_failure
from .progress import Runs


class Link(Protocol):
    """What an Instrument speaks to its instrument through."""

    @property
    def generation(self) -> int:
        """Moves on each time the package lets go of the instrument."""

    def functions(self) -> Any:
        """An object whose attributes are the default exports (``QUNOReadValue``, ...),
        acting on this instrument."""

    def port_open(self) -> bool:
        """Whether the instrument's port is open."""

    def release(self) -> None:
        """Lets go of the instrument."""

    def failure(self, what: str, result: Any, kind: str, runs: Optional[Runs] = None) -> Optional[Exception]:
        """The exception for what an export of :meth:`functions` returned, None when it
        succeeded. `kind` is the export's kind: "result" for the settings and raw commands,
        "readout" for the readout, "read" for the other calls without data to verify,
        "write" for the verified writes (whose progress `runs` tell a mismatch)."""


class DefaultLink:
    """The library's default instrument."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._generation = 0

    @property
    def generation(self) -> int:
        return self._generation

    def functions(self) -> ctypes.CDLL:
        """The library, whose exports act on this instrument."""
        return library()

    def port_open(self) -> bool:
        return port_open()

    def failure(self, what: str, result: Any, kind: str, runs: Optional[Runs] = None) -> Optional[Exception]:
        """The default exports answer a result (0 to 2) or true or false; a false one tells
        no reason, which the port and the write's progress runs then tell."""
        if kind == "result":
            return result_failure(result, what)
        if kind == "readout":
            return None if result == Result.OK else read_failure(what, self.port_open)
        if result:
            return None
        if kind == "write" and runs is not None:
            return write_failure(what, runs, self.port_open)
        return read_failure(what, self.port_open)

    def release(self) -> None:
        """Lets go of the instrument: stops the watch and closes the port."""
        library().QUNOFree()
        self.released()

    def released(self) -> None:
        """Notes that the library let go of the instrument by itself."""
        with self._lock:
            self._generation += 1


DEFAULT = DefaultLink()
