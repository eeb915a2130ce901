"""Connecting to the instrument, its readout, settings and raw commands, and the LCM
calibration."""

from __future__ import annotations

import atexit
import ctypes
import math
import threading
from dataclasses import dataclass
from types import TracebackType
from typing import Any, Callable, Optional, Tuple, Type

from . import _calls
from ._library import library
from .codes import Result
from .errors import NotConnected, QunoError, TransferError, raise_for_result
from .memory import Flash, MemoryMap, Progress, _WriteRuns, read_failure, write_failure

NO_TIME_LIMIT_MS = 0xFFFFFFFF
ANY_COM = -1
CALIBRATION_LENGTH = 24
CALIBRATION_REGION = 2


@dataclass(frozen=True)
class Reading:
    """One measurement readout.

    ``status`` holds status bytes 1 to 5 (0..255); the first is the ``mode``. ``value`` is
    the raw value divided by 100 in modes 3 and 4, by 1000 otherwise.
    """

    mode: int
    status: Tuple[int, int, int, int, int]
    value: float


def _milliseconds(timeout: Optional[float]) -> int:
    if timeout is None:
        return NO_TIME_LIMIT_MS
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or math.isnan(timeout):
        raise ValueError(f"timeout must be seconds or None, not {timeout!r}")
    if timeout < 0:
        raise ValueError(f"timeout must not be negative, not {timeout!r}")
    milliseconds = int(math.ceil(timeout * 1000))
    if milliseconds >= NO_TIME_LIMIT_MS:
        raise ValueError(f"timeout {timeout!r} s is too long; pass None for no limit")
    return milliseconds


def _com_number(com: Optional[int]) -> int:
    if com is None:
        return ANY_COM
    if isinstance(com, bool) or not isinstance(com, int) or not 0 <= com <= 0x7FFFFFFF:
        raise ValueError(f"com must be a COM number (0 or more) or None, not {com!r}")
    return com


def connect(com: Optional[int] = None, timeout: Optional[float] = 5.0) -> "Instrument":
    """Waits until the instrument with COM number `com` (None: any) is connected, at most
    `timeout` seconds (None: no limit), and returns it as an :class:`Instrument`.

    The library keeps the connection (and finds the instrument again after it was lost)
    until :meth:`Instrument.close`. A running :func:`watch` stops receiving reports; call
    :func:`watch` again afterwards to have them. Raises :class:`NotConnected` when no
    instrument was connected in time (the library then stops watching). The wait runs in
    the library: Ctrl-C takes effect when it ends (so with no limit, once an instrument is
    connected); it then lets go of the instrument and raises KeyboardInterrupt.
    """
    com_number = _com_number(com)
    milliseconds = _milliseconds(timeout)
    functions = library()
    try:
        connected = functions.QUNOConnect(com_number, milliseconds)
    except KeyboardInterrupt:
        functions.QUNOFree()
        raise
    if not connected:
        which = "any instrument" if com is None else f"the instrument on COM {com}"
        limit = "" if timeout is None else f" within {timeout} s"
        raise NotConnected(f"{which} was not connected{limit}")
    return Instrument()


_exit_handler_registered = False
_watch_lock = threading.Lock()


def _stop_at_exit() -> None:
    # The library's monitor thread must not call into an interpreter that is going away.
    _calls.set_watch_target(None)
    library().QUNOFree()


def watch(callback: Optional[Callable[[bool], Any]]) -> None:
    """Starts watching for the instrument (any COM number) and returns at once.

    `callback(connected)` receives True each time the instrument is connected and False
    each time it is lost. It is called on the library's monitor thread, not on the thread
    that called :func:`watch`: it must not call :func:`connect`, :func:`watch`,
    :func:`stop` or :meth:`Instrument.close`, and what it shares with other threads needs
    their care. An exception it raises is reported through ``sys.unraisablehook``. A
    running watch keeps its connection; only the callback is replaced. The package keeps
    what the library calls alive for the life of the process; at exit it stops the watch.
    Raises :class:`QunoError` when the library could not start its thread.
    """
    global _exit_handler_registered
    functions = library()
    with _watch_lock:
        _calls.set_watch_target(callback)
        if not _exit_handler_registered:
            atexit.register(_stop_at_exit)
            _exit_handler_registered = True
    if functions.QUNOInit(
        _calls.CONNECTION_ENTRY if callback is not None else _calls.NO_CONNECTION_REPORTS
    ) != 1:
        raise QunoError("the library could not start watching for the instrument")


def stop() -> None:
    """Stops watching: closes the port and forgets the watch's callback (no report is
    made for the stop itself). Blocks up to 3 s for the library's monitor thread."""
    library().QUNOFree()
    _calls.set_watch_target(None)


class Instrument:
    """The connected instrument. Use it as a context manager, or call :meth:`close`.

    The library holds one instrument per process: every :class:`Instrument` speaks to it,
    and closing one lets go of the instrument for all.
    """

    def __init__(self) -> None:
        self._closed = False
        self.flash = Flash()
        """The serial flash (see :class:`quno.memory.Flash`)."""
        self.memmap = MemoryMap()
        """The memory map (see :class:`quno.memory.MemoryMap`)."""
        self.lcm = Lcm(self)
        """The LCM calibration."""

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
        """True once :meth:`close` was called on this object."""
        return self._closed

    def close(self) -> None:
        """Lets go of the instrument: stops the library's watch and closes the port
        (``QUNOFree``). Closing again does nothing."""
        if not self._closed:
            self._closed = True
            stop()

    def _functions(self) -> ctypes.CDLL:
        if self._closed:
            raise NotConnected("this Instrument was closed")
        return library()

    def read(self) -> Reading:
        """Reads the current measurement.

        Raises :class:`NotConnected` without a connection, :class:`TransferError` when the
        reply was too short or not a readout.
        """
        functions = self._functions()
        status = [ctypes.c_int32() for _ in range(5)]
        value = ctypes.c_double()
        result = functions.QUNOReadValue(*(ctypes.byref(s) for s in status), ctypes.byref(value))
        if result != Result.OK:
            raise read_failure("readout")
        values = tuple(s.value for s in status)
        return Reading(mode=values[0], status=values, value=value.value)  # type: ignore[arg-type]

    def setting(self, *values: int) -> None:
        """Sends the settings frame with four values (``00 v1 v2 v3 v4 00 01 00``) or six
        (``00 v1 .. v6 00``), each 0..255. Reads nothing back.

        Raises ValueError for another count or a value out of range, :class:`NotConnected`
        without a connection, :class:`TransferError` when the write ended short.
        """
        if len(values) not in (4, 6):
            raise ValueError(f"setting takes four or six values, not {len(values)}")
        for value in values:
            if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= 0xFF:
                raise ValueError(f"setting values must be 0 to 255, not {value!r}")
        functions = self._functions()
        export = functions.QUNOUpdateSetting if len(values) == 4 else functions.QUNOUpdateSettingEx
        raise_for_result(export(*values), "settings")

    def command(self, data: bytes, reply_len: int = 0) -> bytes:
        """Sends the raw command `data` and returns the `reply_len` reply bytes (b"" for 0).

        Raises :class:`NotConnected` without a connection, :class:`TransferError` when the
        command was not sent whole or the reply came back shorter; its ``received`` holds
        the bytes that did arrive. Reply bytes beyond `reply_len` stay queued and are read
        as the start of the next answer.
        """
        if isinstance(reply_len, bool) or not isinstance(reply_len, int) or not 0 <= reply_len <= 0x7FFFFFFF:
            raise ValueError(f"reply_len must be 0 or more, not {reply_len!r}")
        data = bytes(data)
        if len(data) > 0x7FFFFFFF:
            raise ValueError("command too long")
        functions = self._functions()
        command = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
        reply = (ctypes.c_uint8 * reply_len)()
        length = ctypes.c_int32(reply_len)
        result = functions.QUNOSendCommandEx(
            command, len(data), reply if reply_len else None, ctypes.byref(length) if reply_len else None
        )
        try:
            raise_for_result(result, "raw command")
        except TransferError as error:
            # The count is changed only for a short reply; after a short write it still
            # holds reply_len and nothing was read.
            error.received = bytes(reply)[: length.value] if length.value < reply_len else b""
            raise
        return bytes(reply)


class Lcm:
    """The instrument's LCM calibration."""

    def __init__(self, instrument: Instrument) -> None:
        self._instrument = instrument

    def start(self) -> None:
        """Tells the instrument to begin an LCM calibration.

        Raises :class:`NotConnected` without a connection, :class:`TransferError` when the
        request or its answer did not go through in full.
        """
        if not self._instrument._functions().QUNOStartLCMCalibration():
            raise read_failure("LCM calibration start")

    def stop(self, progress: Optional[Progress] = None) -> bytes:
        """Ends the LCM calibration, stores the instrument's 24 calibration bytes at the
        start of flash region 2 (erased, written, read back) and returns them.

        `progress` receives ``(done, total)`` of the store as for a flash write. Raises
        :class:`NotConnected` without a connection, :class:`TransferError` when an exchange
        failed (region 2 may then be left erased or partly written), :class:`VerifyError`
        when what was read back differs.
        """
        functions = self._instrument._functions()
        runs = _WriteRuns(progress)
        ok = _calls.call(functions.QUNOStopLCMCalibration, _calls.PROGRESS_ENTRY, report=runs)
        if not ok:
            raise write_failure("LCM calibration stop", runs)
        return self._instrument.flash.read(CALIBRATION_REGION, CALIBRATION_LENGTH)


__all__ = ["Instrument", "Lcm", "Reading", "connect", "stop", "watch"]
