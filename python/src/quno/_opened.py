"""An instrument opened with :func:`quno.open`: its handle, and the listing of the attached
instruments.

The handle is released once: by :meth:`OpenLink.release` after every call running on it has
returned (the library allows no call on a released handle), or when the link is collected.
"""

from __future__ import annotations

import ctypes
import os
import threading
import weakref
from contextlib import contextmanager
from dataclasses import dataclass
from typing import Any, Callable, Iterator, List, Optional, Set, Tuple

from . import _calls
from ._instrument_exports import InstrumentInfoRecord
from ._library import library
from ._link import Link
from .codes import PortUse, Status
from .errors import NotConnected, QunoError


def _status_code(status: int) -> Optional[Status]:
    try:
        return Status(status)
    except ValueError:
        return None


def _text(raw: bytes) -> str:
    # Surrogate escapes keep bytes that are no UTF-8, so that the text selects again.
    return raw.decode("utf-8", "surrogateescape")


def selector(value: "Optional[str | os.PathLike[str]]", name: str) -> Optional[bytes]:
    """A selector of QUNOOpenInstrument as the library takes it (None: any)."""
    if value is None:
        return None
    text = os.fspath(value) if isinstance(value, (str, os.PathLike)) else None
    if not isinstance(text, str):
        raise TypeError(f"{name} must be text, not {type(value).__name__}")
    encoded = text.encode("utf-8", "surrogateescape")
    if b"\0" in encoded:
        raise ValueError(f"{name} cannot hold a NUL character")
    return encoded


@dataclass(frozen=True)
class InstrumentInfo:
    """What tells an attached instrument from another, as :func:`quno.instruments` lists it.

    ``port`` is what :func:`quno.open` takes as `port` (``/dev/ttyACM0``; an interface path on
    Windows); ``serial`` the USB serial number ("" when the instrument has none);
    ``location`` its place on the bus (``"1-2.3"`` on Linux, the location path on Windows;
    may be ""); ``com`` its COM number (on Linux the number ending the ttyACM name; -1:
    none); ``in_use`` whether its port is held: open in this library, or (on Linux)
    claimed by another program with an exclusive flock.
    """

    port: str
    serial: str
    location: str
    com: int
    in_use: bool

    @classmethod
    def from_record(cls, record: InstrumentInfoRecord) -> "InstrumentInfo":
        return cls(
            port=_text(record.port),
            serial=_text(record.serial),
            location=_text(record.location),
            com=int(record.com),
            in_use=bool(record.inUse),
        )


def _records() -> List[InstrumentInfoRecord]:
    """The library's records of the attached instruments, in its listing order."""
    functions = library()
    room = 8
    while True:
        records = (InstrumentInfoRecord * room)()
        for record in records:
            record.size = ctypes.sizeof(InstrumentInfoRecord)
        attached = ctypes.c_int32()
        status = functions.QUNOListInstruments(records, room, ctypes.byref(attached))
        if status != Status.OK:
            raise QunoError("the system could not list its devices", _status_code(status))
        count = attached.value
        if count <= room:
            return list(records[:count])
        room = count  # more were attached than there was room for: list again


def list_instruments() -> List[InstrumentInfo]:
    """The attached instruments in the library's listing order."""
    return [InstrumentInfo.from_record(record) for record in _records()]


def port_uses(port: Optional[bytes], serial: Optional[bytes], location: Optional[bytes]) -> Set[Optional[PortUse]]:
    """Who holds the ports of the attached instruments that match the selectors (a null or
    empty one matches any), as the listing tells it: to say who holds the one an open was
    refused."""
    wanted = ((port, "port"), (serial, "serial"), (location, "location"))
    uses: Set[Optional[PortUse]] = set()
    for record in _records():
        if all(not value or value == getattr(record, field) for value, field in wanted):
            try:
                uses.add(PortUse(record.inUse))
            except ValueError:  # a use a later library tells
                uses.add(None)
    return uses


def connected_instrument_info() -> Optional[InstrumentInfo]:
    """The identity of the instrument the default exports are connected to, or None."""
    record = InstrumentInfoRecord()
    functions = library()
    if functions.QUNOInstrumentGetInfo(functions.QUNODefaultInstrument(), ctypes.byref(record)) != Status.OK:
        return None
    return InstrumentInfo.from_record(record)


def _close_handle(handle: int) -> None:
    library().QUNOCloseInstrument(handle)


class OpenLink(Link):
    """One instrument opened with QUNOOpenInstrument, until released."""

    def __init__(self, handle: int) -> None:
        self._handle = handle
        self._changed = threading.Condition()
        self._running = 0  # calls on the handle under way
        self._released = False
        self._close = weakref.finalize(self, _close_handle, handle)
        self._info = self._read_info()
        self._watch_key: Optional[int] = None

    @property
    def generation(self) -> int:
        return 1 if self._released else 0

    @contextmanager
    def holding(self) -> Iterator[int]:
        """The handle, kept from release while the caller's call runs."""
        with self._changed:
            if self._released:
                raise NotConnected("this Instrument was closed")
            self._running += 1
        try:
            yield self._handle
        finally:
            with self._changed:
                self._running -= 1
                self._changed.notify_all()

    def info(self) -> InstrumentInfo:
        """The instrument's identity as it was when opened (kept after the release)."""
        return self._info

    def _read_info(self) -> InstrumentInfo:
        record = InstrumentInfoRecord()
        if library().QUNOInstrumentGetInfo(self._handle, ctypes.byref(record)) != Status.OK:
            self._close()
            raise QunoError("the library did not tell the open instrument's identity")
        return InstrumentInfo.from_record(record)

    def watch(self, callback: Optional[Callable[[bool], Any]]) -> None:
        """Starts the library's watch of this instrument, or hands it a new callback."""
        key = _calls.set_instrument_watch_target(self._watch_key, callback or (lambda _connected: None))
        self._watch_key = key
        with self.holding() as handle:
            status = library().QUNOInstrumentWatch(handle, _calls.INSTRUMENT_CONNECTION_ENTRY, key)
            if status != Status.OK:
                raise QunoError("the library could not start watching the instrument", _status_code(status))

    def stop_watch(self) -> None:
        with self.holding() as handle:
            library().QUNOInstrumentStopWatch(handle)
        self._forget_watch()

    def _forget_watch(self) -> None:
        if self._watch_key is not None:
            _calls.set_instrument_watch_target(self._watch_key, None)

    def release(self) -> None:
        """Closes the instrument (and stops its watch) once every call running on it has
        returned."""
        with self._changed:
            if self._released:
                return
            self._released = True
            self._changed.wait_for(lambda: self._running == 0)
        self._close()
        self._forget_watch()


def open_link(
    port: Optional[bytes], serial: Optional[bytes], location: Optional[bytes], milliseconds: int
) -> Tuple[int, Optional[OpenLink]]:
    """QUNOOpenInstrument's status, and the instrument matching the selectors, opened within
    `milliseconds`, for QUNO_STATUS_OK."""
    handle = ctypes.c_void_p()
    status = library().QUNOOpenInstrument(port, serial, location, milliseconds, ctypes.byref(handle))
    if status != Status.OK or not handle.value:
        return (Status.NOT_FOUND if status == Status.OK else status), None
    return status, OpenLink(handle.value)
