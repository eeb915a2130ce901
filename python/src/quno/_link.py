"""What an Instrument reaches its instrument through: a link to a handle of the library's
per-instrument calls (a ``QUNOInstrument*``).

The default instrument's link (:mod:`quno._default`) holds ``QUNODefaultInstrument()``, which
the library never releases; an opened instrument's (:mod:`quno._opened`) holds the handle
``QUNOOpenInstrument`` gave, until it is released. Every call answers a QUNOStatus, so a
failure is told by the library itself: a loss is ``QUNO_STATUS_NO_DEVICE`` from the call that
found it on, and the state (``QUNOInstrumentGetState``) is told without I/O and without waiting
for a call that runs.
"""

from __future__ import annotations

import ctypes
from typing import Any, Callable, ContextManager, Optional, Protocol

from ._library import library
from ._status import status_failure
from .codes import InstrumentState, Status
from .errors import NotConnected, QunoError

# The states in which calls reach the instrument: a burn has its port open but while it
# restarts it.
REACHING = (InstrumentState.OPEN, InstrumentState.BURNING)


class Owner(Protocol):
    """What an Instrument's parts (its flash, memory map and firmware) act through: they know
    the Instrument by this alone, and it is made of them."""

    def _export(self, what: str, name: str) -> Callable[..., Any]:
        """The per-instrument export `name` on the instrument, for a call named `what`; raises
        when the Instrument is closed or the call would wait for the one it is part of."""

    def _check(self, what: str, status: Any) -> None:
        """Raises the exception for the QUNOStatus a call named `what` answered."""


class Link:
    """A handle of the per-instrument calls, and the letting go of it."""

    @property
    def generation(self) -> int:
        """Moves on each time the package lets go of the instrument: an Instrument made
        before then reads ``closed``."""
        raise NotImplementedError

    def holding(self) -> ContextManager[int]:
        """The handle, kept from release while the caller's call runs; raises
        :class:`NotConnected` once released."""
        raise NotImplementedError

    def release(self) -> None:
        """Lets go of the instrument."""
        raise NotImplementedError

    def export(self, name: str) -> Callable[..., Any]:
        """The per-instrument export `name`, called with this link's handle first."""
        function = getattr(library(), name)

        def call(*arguments: Any) -> Any:
            with self.holding() as handle:
                return function(handle, *arguments)

        return call

    def state(self) -> Optional[InstrumentState]:
        """The instrument's state now (None once released)."""
        value = ctypes.c_int32()
        try:
            with self.holding() as handle:
                if library().QUNOInstrumentGetState(handle, ctypes.byref(value)) != Status.OK:
                    return None
        except NotConnected:
            return None
        try:
            return InstrumentState(value.value)
        except ValueError:  # a state of a later library
            return None

    def reaches(self) -> bool:
        """Whether calls reach the instrument now: its port is open."""
        return self.state() in REACHING

    def failure(self, what: str, status: int) -> Optional[QunoError]:
        """The exception for the QUNOStatus a call named `what` answered; None for OK."""
        if status == Status.OK:
            return None
        return status_failure(status, what)
