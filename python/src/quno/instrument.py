"""Connecting to the instrument, its readout, settings and raw commands, its identity, and the
LCM calibration; listing the attached instruments and opening several.

Two kinds of :class:`Instrument`: :func:`connect` gives the library's default instrument
(one per process, which every such Instrument shares); :func:`open` gives an instrument of
its own, chosen by serial number, location or port, so that several can be open at once.

Threads: every call may come from any thread, and an :class:`Instrument` may be shared
between threads. The library lets one exchange with an instrument run at a time; a second
thread's call on the same instrument waits until the first has returned (a burn holds the
instrument for its whole run). Calls on different instruments run at the same time. Progress
and burn callables run on the calling thread, a watch callback on the library's monitor
thread.
"""

from __future__ import annotations

import atexit
import ctypes
import errno
import math
import os
import threading
import time
from dataclasses import dataclass, field
from types import TracebackType
from typing import Any, Callable, List, Optional, Tuple, Type

from . import _calls
from ._args import byte_data, integer, seconds
from ._default import DEFAULT, DefaultLink
from ._library import ON_WINDOWS, library
from ._link import Link
from ._opened import (
    InstrumentInfo,
    OpenLink,
    connected_instrument_info,
    list_instruments,
    open_link,
    port_uses,
    selector,
)
from ._status import status_failure, status_text
from .codes import PortUse, Status
from .errors import ConnectTimeout, InstrumentBusy, NotConnected, QunoError, TransferError
from .firmware import Firmware
from .memory import Flash, MemoryMap
from .progress import WRITE_PHASES, Progress, Runs

NO_TIME_LIMIT_MS = 0xFFFFFFFF
ANY_COM = -1
CALIBRATION_LENGTH = 24
CALIBRATION_REGION = 2
# The information block's layout (QUNO_INFO_BLOCK_SIZE and its offsets in quno_sdk.h).
INFO_LENGTH = 64
SIGNATURE_OFFSET = 5
SIGNATURE_SIZE = 3
FIRMWARE_OFFSETS = (14, 15)

# A wait for one COM number goes to the library in slices this long, so that Ctrl-C is taken
# between two of them. Each slice that ends without the instrument stops the library's search
# and the next starts it again at once.
_COM_WAIT_SLICE_MS = 250
# A wait for any instrument is the package's own; it looks for Ctrl-C this often.
_ANY_WAIT_SLICE_S = 0.1


@dataclass(frozen=True)
class Reading:
    """One measurement readout.

    ``status`` holds status bytes 1 to 5 of the readout (each 0..255); status byte 1 is the
    ``mode`` and selects the scale of ``value``; what bytes 2 to 5 mean is the instrument's.
    ``value`` is the instrument's 16-bit raw value in the mode's unit: divided by 100 in modes
    3 and 4 (0 to 655.35), by 1000 in every other mode (0 to 65.535). ``timestamp`` is when
    the readout's answer was in, in seconds since the epoch (``time.time()``); it is left out
    of comparisons, so that two readings of the same values are equal.
    """

    mode: int
    status: Tuple[int, int, int, int, int]
    value: float
    timestamp: float = field(default=0.0, compare=False)


@dataclass(frozen=True)
class Identity:
    """What the instrument tells of itself: its 64-byte information block, the signature at
    bytes 5 to 7 (``"ZKQ"``) and its firmware version (bytes 14 and 15)."""

    signature: str
    firmware: Tuple[int, int]
    block: bytes = field(repr=False)


def _milliseconds(timeout: Optional[float]) -> int:
    if timeout is None:
        return NO_TIME_LIMIT_MS
    value = seconds(timeout, "timeout")
    if math.isnan(value):
        raise ValueError("timeout must be seconds or None, not nan")
    if value < 0:
        raise ValueError(f"timeout must not be negative, not {timeout!r}")
    milliseconds = int(math.ceil(value * 1000))
    if milliseconds >= NO_TIME_LIMIT_MS:
        raise ValueError(f"timeout {timeout!r} s is too long; pass None for no limit")
    return milliseconds


def _com_number(com: Optional[int]) -> int:
    if com is None:
        return ANY_COM
    return integer(com, "com", 0, 0x7FFFFFFF)


def _wait_for_any(link: DefaultLink, milliseconds: int) -> bool:
    """Watches for any instrument until one is connected or `milliseconds` have passed,
    looking for Ctrl-C in between; True when connected."""
    connected = threading.Event()
    _calls.set_watch_target(lambda up: connected.set() if up else None)
    _stop_watch_at_exit()
    if library().QUNOInit(_calls.CONNECTION_ENTRY) != 1:
        _calls.set_watch_target(None)
        raise QunoError("the library could not start watching for the instrument")
    deadline = None if milliseconds == NO_TIME_LIMIT_MS else time.monotonic() + milliseconds / 1000
    try:
        # An instrument connected already is not reported again.
        while not (connected.is_set() or link.reaches()):
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                return False
            connected.wait(_ANY_WAIT_SLICE_S if left is None else min(left, _ANY_WAIT_SLICE_S))
        return True
    finally:
        _calls.set_watch_target(None)  # a connection made by connect() is reported to nobody


def _wait_for_com(link: DefaultLink, com_number: int, milliseconds: int) -> bool:
    """Asks the library for the instrument with COM number `com_number` in slices; True when
    connected. The library stops its watch after every slice that times out."""
    deadline = None if milliseconds == NO_TIME_LIMIT_MS else time.monotonic() + milliseconds / 1000
    while True:
        left_ms = _COM_WAIT_SLICE_MS if deadline is None else int(math.ceil((deadline - time.monotonic()) * 1000))
        if left_ms <= 0:
            return False
        if library().QUNOConnect(com_number, min(left_ms, _COM_WAIT_SLICE_MS)):
            return True
        link.released()


def connect(
    com: Optional[int] = None, timeout: Optional[float] = 5.0, *, port: "Optional[os.PathLike[str] | str]" = None
) -> "Instrument":
    """Waits until the instrument with COM number `com` (None: any), or the one at the port
    path `port` (``/dev/ttyACM3``, ``COM3``; see :func:`ports`), is connected, at most
    `timeout` seconds (None: no limit), and returns it as an :class:`Instrument`.

    The library keeps the connection (and finds the instrument again after it was lost)
    until :meth:`Instrument.close`. An instrument connected already is returned at once
    when `com` accepts it. A running :func:`watch` stops receiving reports; call
    :func:`watch` again afterwards to have them. Ctrl-C ends the wait at once: the package
    then lets go of the instrument and raises KeyboardInterrupt.

    Raises :class:`ConnectTimeout` (a :class:`NotConnected` and a ``TimeoutError``) when no
    instrument was connected in time. The library then stops watching and lets go of any
    instrument it had: every :class:`Instrument` made before reads ``closed``. A `port`
    that does not exist raises FileNotFoundError, one that is no instrument port
    :class:`NotConnected`, both at once.
    """
    _calls.guard_watch("connect()")
    if port is not None:
        if com is not None:
            raise ValueError("connect() takes a COM number or a port, not both")
        com = _com_for_path(port)
    com_number = _com_number(com)
    milliseconds = _milliseconds(timeout)
    link = DEFAULT
    had_connection = link.reaches()
    try:
        if com_number == ANY_COM:
            connected = _wait_for_any(link, milliseconds)
        else:
            connected = _wait_for_com(link, com_number, milliseconds)
    except BaseException:
        link.release()
        raise
    if not connected:
        link.release()
        which = "any instrument" if com is None else f"the instrument on COM {com_number}"
        if port is not None:
            which = f"the instrument at {os.fspath(port)} (COM {com_number})"
        limit = "" if timeout is None else f" within {timeout} s"
        dropped = "; the instrument connected before was let go too" if had_connection else ""
        raise ConnectTimeout(f"{which} was not connected{limit}{dropped}")
    return Instrument(link)


_exit_handler_registered = False
_watch_lock = threading.Lock()


def _stop_at_exit() -> None:
    # The library's monitor thread must not call into an interpreter that is going away.
    _calls.set_watch_target(None)
    DEFAULT.release()


def _stop_watch_at_exit() -> None:
    """Registers the stop at exit, once: the watch calls into Python from then on."""
    global _exit_handler_registered
    with _watch_lock:
        if not _exit_handler_registered:
            atexit.register(_stop_at_exit)
            _exit_handler_registered = True


def watch(callback: Optional[Callable[[bool], Any]]) -> None:
    """Starts watching for the instrument (any COM number) and returns at once.

    `callback(connected)` receives True each time the instrument is connected and False
    each time it is lost. It is called on the library's monitor thread, not on the thread
    that called :func:`watch`: it must not call :func:`connect`, :func:`watch`,
    :func:`stop` or :meth:`Instrument.close` (they raise :class:`ReentryError` there), and
    what it shares with other threads needs their care. An exception it raises is reported
    through ``sys.unraisablehook``. A running watch keeps its connection; only the callback
    is replaced. The package keeps what the library calls alive for the life of the
    process; at exit it stops the watch. Raises :class:`QunoError` when the library could
    not start its thread.
    """
    _calls.guard_watch("watch()")
    functions = library()
    _calls.set_watch_target(callback)
    _stop_watch_at_exit()
    if functions.QUNOInit(
        _calls.CONNECTION_ENTRY if callback is not None else _calls.NO_CONNECTION_REPORTS
    ) != 1:
        raise QunoError("the library could not start watching for the instrument")


def stop() -> None:
    """Stops watching: closes the port and forgets the watch's callback (no report is
    made for the stop itself); every :class:`Instrument` then reads ``closed``. Blocks up
    to 3 s for the library's monitor thread."""
    _calls.guard_watch("stop()")
    DEFAULT.release()
    _calls.set_watch_target(None)


class Instrument:
    """The connected instrument. Use it as a context manager, or call :meth:`close`.

    The library holds one instrument per process: every :class:`Instrument` speaks to it,
    and closing one (or :func:`stop`, or a :func:`connect` that timed out) lets go of the
    instrument for all of them; they then read ``closed``. Safe to share between threads
    (see :mod:`quno.instrument`).
    """

    def __init__(self, link: Link = DEFAULT) -> None:
        self._link = link
        self._generation = link.generation
        self._closed = False
        self.flash = Flash(self)
        """The serial flash (see :class:`quno.memory.Flash`)."""
        self.memmap = MemoryMap(self)
        """The memory map (see :class:`quno.memory.MemoryMap`)."""
        self.lcm = Lcm(self)
        """The LCM calibration."""
        self.firmware = Firmware(self)
        """Loading and burning a firmware image (see :class:`quno.firmware.Firmware`)."""

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        if isinstance(self._link, OpenLink):
            entry = self._link.info()
            named = f"serial {entry.serial!r}" if entry.serial else f"location {entry.location!r}"
            return f"<quno.Instrument {state} {named} at {entry.port}>"
        return f"<quno.Instrument {state}>"

    @property
    def instrument_info(self) -> Optional[InstrumentInfo]:
        """For an instrument opened with :func:`open`: its identity (port, serial, location,
        COM number) as it was when opened, ``in_use`` True; still told once closed, to name
        the instrument. For the default instrument (:func:`connect`): the identity of the
        instrument it is connected to now, None while it is not connected or once closed."""
        if not isinstance(self._link, OpenLink):
            return None if self.closed else connected_instrument_info()
        return self._link.info()

    def __enter__(self) -> "Instrument":
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        error: Optional[BaseException],
        trace: Optional[TracebackType],
    ) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        """True once the package let go of the instrument: :meth:`close` on this or another
        Instrument, :func:`stop`, or a :func:`connect` that timed out. A lost instrument
        does not close it: the library finds it again (see :attr:`connected`)."""
        return self._closed or self._link.generation != self._generation

    @property
    def connected(self) -> bool:
        """True while not closed and the library has the instrument's port open: False
        from the call that found it lost (unplugged) on, until the library finds it again.
        The library tells it without I/O: it answers at once, also while another thread's
        exchange runs and from inside a progress or burn callable."""
        return not self.closed and self._link.reaches()

    def close(self) -> None:
        """Lets go of the instrument. The default instrument: stops the library's watch and
        closes the port (``QUNOFree``). One opened with :func:`open`: closes that instrument
        alone, once the calls running on it from other threads have returned. Closing
        again, or after another close, does nothing."""
        _calls.guard_watch("Instrument.close()")
        if not self.closed:
            self._closed = True
            self._link.release()
        self._closed = True

    def watch(self, callback: Optional[Callable[[bool], Any]]) -> None:
        """For an instrument from :func:`open`: watches it, and finds this same instrument
        again when it was lost (same serial number; without one, same location), never
        another. The watch first reconnects it and reports True; then `callback(False)` on
        each loss and `callback(True)` on each return, on the library's watch thread for
        this instrument (as :func:`quno.watch`'s callback: it must not call
        :meth:`watch`, :meth:`stop_watch` or :meth:`close`). A running watch gets the new
        callback. :meth:`close` stops it. For the default instrument, use :func:`quno.watch`.

        Raises TypeError for the default instrument, :class:`NotConnected` once closed,
        :class:`QunoError` when the library could not start its thread.
        """
        _calls.guard_watch("Instrument.watch()")
        link = self._opened_link("Instrument.watch()")
        link.watch(callback)

    def stop_watch(self) -> None:
        """Stops the watch of an instrument from :func:`open` (its port is closed until it
        is opened again: close it and open it again)."""
        _calls.guard_watch("Instrument.stop_watch()")
        self._opened_link("Instrument.stop_watch()").stop_watch()

    def _opened_link(self, what: str) -> OpenLink:
        if not isinstance(self._link, OpenLink):
            raise TypeError(f"{what} is for an instrument from quno.open(); watch the default one with quno.watch()")
        if self.closed:
            raise NotConnected(f"{what}: this Instrument was closed")
        return self._link

    def _check(self, what: str, status: Any) -> None:
        """Raises the exception for the QUNOStatus a call named `what` answered."""
        error = self._link.failure(what, status)
        if error is not None:
            raise error

    def _export(self, what: str, name: str) -> Callable[..., Any]:
        """The per-instrument export `name` on this instrument, for a call named `what`."""
        _calls.guard(what)
        if self.closed:
            raise NotConnected(f"{what}: this Instrument was closed")
        return self._link.export(name)

    def read(self) -> Reading:
        """Reads the current measurement (see :class:`Reading`).

        Raises :class:`NotConnected` without a connection, :class:`TransferError` when the
        reply was too short or not a readout.
        """
        export = self._export("readout", "QUNOInstrumentReadValue")
        status = [ctypes.c_int32() for _ in range(5)]
        value = ctypes.c_double()
        result = export(*(ctypes.byref(s) for s in status), ctypes.byref(value))
        stamp = time.time()
        self._check("readout", result)
        values = tuple(s.value for s in status)
        return Reading(mode=values[0], status=values, value=value.value, timestamp=stamp)  # type: ignore[arg-type]

    def info(self) -> Identity:
        """What the instrument told of itself when it identified last: its information
        block, with its signature and firmware version. The library keeps the block from
        the identify that connected or opened the instrument (and from its return after a
        burn): nothing is sent, and no other thread's call is waited for.

        Raises :class:`NotConnected` without a connection or once the instrument was lost.
        """
        what = "information block"
        if self.closed:
            raise NotConnected(f"{what}: this Instrument was closed")
        if not self._link.reaches():
            self._check(what, Status.NO_DEVICE)
        block = (ctypes.c_uint8 * INFO_LENGTH)()
        self._check(what, self._link.export("QUNOInstrumentGetInfoBlock")(block))
        data = bytes(block)
        major, minor = FIRMWARE_OFFSETS
        signature = data[SIGNATURE_OFFSET : SIGNATURE_OFFSET + SIGNATURE_SIZE].decode("ascii", "replace")
        return Identity(signature, (data[major], data[minor]), data)

    def setting(self, *values: int) -> None:
        """Sends the settings frame with four values (``00 v1 v2 v3 v4 00 01 00``) or six
        (``00 v1 .. v6 00``), each 0..255. Reads nothing back.

        Raises ValueError for another count or a value out of range, TypeError for a value
        that is no integer, :class:`NotConnected` without a connection,
        :class:`TransferError` when the write ended short.
        """
        if len(values) not in (4, 6):
            raise ValueError(f"setting takes four or six values, not {len(values)}")
        checked = [integer(value, "setting values", 0, 0xFF) for value in values]
        name = "QUNOInstrumentUpdateSetting" if len(checked) == 4 else "QUNOInstrumentUpdateSettingEx"
        self._check("settings", self._export("settings", name)(*checked))

    def command(self, data: bytes, reply_len: int = 0) -> bytes:
        """Sends the raw command `data` (a bytes-like object) and returns the `reply_len`
        reply bytes (b"" for 0).

        Raises TypeError for data that is not bytes-like (an int is no command),
        :class:`NotConnected` without a connection, :class:`TransferError` when the command
        was not sent whole or the reply came back shorter; its ``received`` holds the bytes
        that did arrive. Reply bytes beyond `reply_len` stay queued and are read as the
        start of the next answer.
        """
        reply_len = integer(reply_len, "reply_len", 0, 0x7FFFFFFF)
        data = byte_data(data)
        if len(data) > 0x7FFFFFFF:
            raise ValueError("command too long")
        export = self._export("raw command", "QUNOInstrumentSendCommandEx")
        command = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
        reply = (ctypes.c_uint8 * reply_len)()
        length = ctypes.c_int32(reply_len)
        result = export(command, len(data), reply if reply_len else None, ctypes.byref(length) if reply_len else None)
        error = self._link.failure("raw command", result)
        if isinstance(error, TransferError):
            # The count is changed only for a short reply; after a short write it still
            # holds reply_len and nothing was read.
            error.received = bytes(reply)[: length.value] if length.value < reply_len else b""
        if error is not None:
            raise error
        return bytes(reply)


class Lcm:
    """The instrument's LCM calibration."""

    def __init__(self, instrument: Instrument) -> None:
        self._instrument = instrument

    def __repr__(self) -> str:
        return f"<quno.Lcm of {self._instrument!r}: stores its calibration in flash region {CALIBRATION_REGION}>"

    def start(self) -> None:
        """Tells the instrument to begin an LCM calibration.

        Raises :class:`NotConnected` without a connection, :class:`TransferError` when the
        request or its answer did not go through in full.
        """
        what = "LCM calibration start"
        self._instrument._check(what, self._instrument._export(what, "QUNOInstrumentStartLCMCalibration")())

    def stop(self, progress: Optional[Progress] = None) -> bytes:
        """Ends the LCM calibration, stores the instrument's 24 calibration bytes at the
        start of flash region 2 (erased, written, read back) and returns them.

        `progress` receives the store's phases as for a flash write. Raises
        :class:`NotConnected` without a connection, :class:`TransferError` when an exchange
        failed (region 2 may then be left erased or partly written), :class:`VerifyError`
        when what was read back differs.
        """
        what = "LCM calibration stop"
        export = self._instrument._export(what, "QUNOInstrumentStopLCMCalibration")
        runs = Runs(progress, WRITE_PHASES)
        result = _calls.call(export, _calls.PROGRESS_ENTRY, None, what=what, report=progress, observe=runs.observe)
        self._instrument._check(what, result)
        return self._instrument.flash.read(CALIBRATION_REGION, CALIBRATION_LENGTH)


def instruments() -> List[InstrumentInfo]:
    """The attached instruments, each with its port, serial number, location, COM number
    and whether its port is held (``in_use``: open in this library, or on Linux claimed by
    another program with an exclusive flock): ordered by location, numbers compared as
    numbers (``1-2`` before ``1-10``), those without a location last.

    Opens no port and sends nothing to any instrument: it reads the system's device data
    alone. Raises :class:`QunoError` when the system could not list its devices.
    """
    return list_instruments()


@dataclass(frozen=True)
class Port:
    """An attached instrument's serial port: its device (``/dev/ttyACM3``; ``COM3`` on
    Windows), the COM number the library knows it by (-1: none), and its USB location
    (``"1-2.3"``, as :class:`InstrumentInfo` tells it; may be "")."""

    device: str
    com: int
    location: str


def _device(entry: InstrumentInfo) -> str:
    # On Windows the listing's port is the device's interface path; COMn names its port.
    return f"COM{entry.com}" if ON_WINDOWS and entry.com >= 0 else entry.port


def ports() -> List[Port]:
    """The attached instruments' serial ports, in the order :func:`instruments` lists them
    (opens no port and sends nothing)."""
    return [Port(_device(entry), entry.com, entry.location) for entry in list_instruments()]


def _same_device(path: str, port: Port) -> bool:
    if ON_WINDOWS:  # pragma: no cover - Windows only
        name = path.upper()
        if name.startswith("\\\\.\\"):  # the device namespace: \\.\COM10
            name = name[4:]
        return name == port.device
    try:
        return os.path.samefile(path, port.device)
    except OSError:
        return False


def _com_for_path(path: "os.PathLike[str] | str") -> int:
    """The COM number of the instrument port at `path`, by which the default instrument
    connects to it.

    Raises FileNotFoundError when `path` does not exist, :class:`NotConnected` when it is no
    attached instrument's port or its COM number is shared with another one's.
    """
    text = os.fspath(path)
    if not ON_WINDOWS and not os.path.exists(text):
        raise FileNotFoundError(errno.ENOENT, "no such port", text)
    present = ports()
    matching = [port for port in present if _same_device(text, port)]
    if not matching:
        listed = ", ".join(port.device for port in present) or "none present"
        raise NotConnected(
            f"{text} is not an instrument's port: the library opens only the instrument's USB "
            f"serial devices (present: {listed}). For the simulated instrument, run the "
            "program under 'quno-sim -- COMMAND'"
        )
    com = matching[0].com
    if com < 0 or sum(1 for port in present if port.com == com) > 1:
        raise NotConnected(f"{text} cannot be told from another instrument's port by its COM number {com}")
    return com


def open(
    *,
    serial: Optional[str] = None,
    location: Optional[str] = None,
    port: "Optional[os.PathLike[str] | str]" = None,
    timeout: Optional[float] = 5.0,
) -> Instrument:
    """Opens the attached instrument that matches every selector given, its USB `serial`
    number, its `location` on the bus (``"1-2.3"``) and its `port` (as
    :func:`instruments` lists it), and returns it as an :class:`Instrument` of its own; with
    none given, the first one in the listing order that is not in use. Waits for one to
    appear up to `timeout` seconds (None: no limit; 0: one look). Ctrl-C ends the wait.

    Any number of instruments can be open at once, each read and written from its own
    threads; closing the Instrument closes that instrument alone. An instrument open
    elsewhere (another program, the default instrument of :func:`connect`, another
    :func:`open`) is not opened. No watch runs: when the instrument is lost its calls raise
    :class:`NotConnected`; close it and open it again.

    Raises :class:`InstrumentBusy` at once when the instrument asked for is attached but held
    (with no selector: when every one attached is), :class:`ConnectTimeout` when none
    matching was attached in time (each with the library's status as its ``code``),
    :class:`QunoError` with the status when its port may not be opened, ValueError or
    TypeError for a selector that is no text.
    """
    _calls.guard_watch("open()")
    wanted = (selector(port, "port"), selector(serial, "serial"), selector(location, "location"))
    milliseconds = _milliseconds(timeout)
    deadline = None if milliseconds == NO_TIME_LIMIT_MS else time.monotonic() + milliseconds / 1000
    asked = [f"{name} {value!r}" for name, value in (("serial", serial), ("location", location)) if value]
    if port:
        asked.append(f"port {os.fspath(port)!r}")
    named = "instrument with " + " and ".join(asked) if asked else ""
    # The first look is one search, so that an instrument attached but held is told at once:
    # the library answers that only once its time is up.
    attempt_ms = 0
    while True:
        status, link = open_link(*wanted, attempt_ms)
        if link is not None:
            return Instrument(link)
        if status == Status.BUSY:
            raise _held(named, wanted)
        if status != Status.NOT_FOUND:
            raise status_failure(status, f"opening the {named or 'instrument'}")
        left_ms = _COM_WAIT_SLICE_MS if deadline is None else int(math.ceil((deadline - time.monotonic()) * 1000))
        if left_ms <= 0:
            break
        # In slices, so that Ctrl-C is taken between two of them.
        attempt_ms = min(left_ms, _COM_WAIT_SLICE_MS)
    limit = "" if timeout is None else f" within {timeout} s"
    raise ConnectTimeout(f"no {named or 'instrument'} was found{limit}", Status.NOT_FOUND)


def _held(named: str, wanted: Tuple[Optional[bytes], Optional[bytes], Optional[bytes]]) -> InstrumentBusy:
    """The refusal of an open whose instrument is held, saying who holds it as far as the
    system tells."""
    uses = port_uses(*wanted)
    if uses == {PortUse.HELD_HERE}:
        holder = "open in this process already"
    elif uses == {PortUse.HELD_ELSEWHERE}:
        holder = "held by another program"
    else:
        holder = status_text(Status.BUSY)
    if named:
        return InstrumentBusy(f"the {named} is attached, but {holder}", Status.BUSY)
    return InstrumentBusy(f"every instrument attached is in use: {holder}", Status.BUSY)


__all__ = [
    "Identity",
    "Instrument",
    "InstrumentInfo",
    "Lcm",
    "Port",
    "Reading",
    "connect",
    "instruments",
    "ports",
    "stop",
    "watch",
]
