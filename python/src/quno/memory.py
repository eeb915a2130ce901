"""The instrument's serial flash and memory map: two 24-bit address spaces of four regions."""

from __future__ import annotations

import ctypes
from typing import Callable, Optional, Sequence, Tuple

from . import _calls
from ._library import library, port_open
from .errors import NotConnected, TransferError, VerifyError

Progress = Callable[[int, int], object]

ADDRESS_SPACE = 0x1000000
ERASE_UNIT = 0x1000

# (base, capacity) of regions 0 to 3.
FLASH_REGIONS: Tuple[Tuple[int, int], ...] = (
    (0x000000, 0x8000),
    (0x008000, 0x8000),
    (0x010000, 0x8000),  # holds the LCM calibration
    (0x018000, 1952 * 1024),
)
MEMORY_MAP_REGIONS: Tuple[Tuple[int, int], ...] = (
    (0x000000, 0x100000),
    (0x300000, 0x2000),
    (0x302000, 0x1000),
    (0x308000, 0x1000),
)

# A verified write reports three runs of progress: erase, write, read-back. It fails after
# the last run has reported its end only when what was read back differs.
_VERIFIED_WRITE_RUNS = 3


class _WriteRuns:
    """Passes a write's progress on and tells how far the write got."""

    def __init__(self, progress: Optional[Progress]) -> None:
        self.progress = progress
        self.runs = 0
        self.last: Optional[Tuple[int, int]] = None

    def __call__(self, done: int, total: int) -> None:
        if self.last is None or done < self.last[0] or total != self.last[1]:
            self.runs += 1
        self.last = (done, total)
        if self.progress is not None:
            self.progress(done, total)

    def all_frames_answered(self) -> bool:
        return (
            self.runs == _VERIFIED_WRITE_RUNS
            and self.last is not None
            and self.last[0] == self.last[1]
        )


def _buffer(data: bytes) -> "ctypes.Array[ctypes.c_uint8]":
    return (ctypes.c_uint8 * len(data)).from_buffer_copy(data)


def _check_count(count: int) -> None:
    if isinstance(count, bool) or not isinstance(count, int) or count < 0:
        raise ValueError(f"count must be a non-negative integer, not {count!r}")


def write_failure(what: str, runs: _WriteRuns) -> Exception:
    """The exception for a verified write that returned false."""
    if runs.all_frames_answered():
        return VerifyError(f"{what}: the data read back differs from the data written")
    if not port_open():
        return NotConnected(f"{what}: no instrument connected")
    return TransferError(f"{what}: a frame was not sent whole or not answered in full")


def read_failure(what: str) -> Exception:
    """The exception for a read that returned false."""
    if not port_open():
        return NotConnected(f"{what}: no instrument connected")
    return TransferError(f"{what}: a frame was not sent whole or not answered in full")


class Memory:
    """One of the instrument's address spaces: read and write its regions 0 to 3.

    A progress callable receives ``(done, total)`` in bytes on the calling thread while the
    library's lock is held: it must not call the instrument. A write reports three runs,
    each with its own total: erase, write, read-back.
    """

    def __init__(self, name: str, regions: Sequence[Tuple[int, int]], read: str, write: str) -> None:
        self._name = name
        self._regions = tuple(regions)
        self._read_export = read
        self._write_export = write

    @property
    def regions(self) -> Tuple[Tuple[int, int], ...]:
        """``(base, capacity)`` of regions 0 to 3."""
        return self._regions

    def _base(self, region: int) -> int:
        if isinstance(region, bool) or not isinstance(region, int) or not 0 <= region < len(self._regions):
            raise ValueError(f"{self._name} region must be 0 to 3, not {region!r}")
        return self._regions[region][0]

    def read(self, region: int, count: int, progress: Optional[Progress] = None) -> bytes:
        """Reads `count` bytes from the base of `region` on (running on into the following
        regions when `count` exceeds it) and returns them.

        Raises ValueError when the span passes the end of the address space,
        :class:`NotConnected` when no instrument is connected, :class:`TransferError` when a
        frame went wrong.
        """
        base = self._base(region)
        _check_count(count)
        if base + count > ADDRESS_SPACE:
            raise ValueError(f"{count} bytes from {base:#08x} run past the end of the {self._name}")
        export = getattr(library(), self._read_export)
        return self._run_read(f"{self._name} read", count, progress, export, region)

    def write(self, region: int, data: bytes, progress: Optional[Progress] = None) -> None:
        """Writes `data` at the base of `region`, verified: the whole region is erased, the
        data written, read back and compared.

        Raises ValueError when `data` is larger than the region, :class:`VerifyError` when
        what was read back differs, :class:`NotConnected` or :class:`TransferError` when the
        exchange failed. After a failure the region may be left erased or partly written.
        """
        base = self._base(region)
        capacity = self._regions[region][1]
        data = bytes(data)
        if len(data) > capacity:
            raise ValueError(
                f"{len(data)} bytes do not fit {self._name} region {region} ({capacity} bytes at {base:#08x})"
            )
        export = getattr(library(), self._write_export)
        self._run_write(f"{self._name} write to region {region}", data, progress, export, region)

    @staticmethod
    def _run_read(
        what: str, count: int, progress: Optional[Progress], export: Callable[..., bool], *leading: int
    ) -> bytes:
        buffer = (ctypes.c_uint8 * count)()
        entry = _calls.PROGRESS_ENTRY if progress is not None else _calls.NO_PROGRESS
        ok = _calls.call(export, *leading, buffer, count, entry, report=progress)
        if not ok:
            raise read_failure(what)
        return bytes(buffer)

    @staticmethod
    def _run_write(
        what: str, data: bytes, progress: Optional[Progress], export: Callable[..., bool], *leading: int
    ) -> None:
        runs = _WriteRuns(progress)
        ok = _calls.call(export, *leading, _buffer(data), len(data), _calls.PROGRESS_ENTRY, report=runs)
        if not ok:
            raise write_failure(what, runs)


class Flash(Memory):
    """The serial flash. ``region=None`` reads or writes from address 0 across regions."""

    def __init__(self) -> None:
        super().__init__("flash", FLASH_REGIONS, "QUNOSPIFlashReadEx", "QUNOSPIFlashWriteEx")

    def read(self, region: Optional[int], count: int, progress: Optional[Progress] = None) -> bytes:
        """Reads `count` bytes from the base of `region` on, or from address 0 when `region`
        is None; see :meth:`Memory.read`."""
        if region is not None:
            return super().read(region, count, progress)
        _check_count(count)
        if count > ADDRESS_SPACE:
            raise ValueError(f"{count} bytes run past the end of the flash")
        return self._run_read("flash read", count, progress, library().QUNOSPIFlashRead)

    def write(self, region: Optional[int], data: bytes, progress: Optional[Progress] = None) -> None:
        """Writes `data` at the base of `region`; with `region` None from address 0 across
        regions, the length rounded up to 4 KiB erased and filled with 0xFF after the data;
        see :meth:`Memory.write`."""
        if region is not None:
            return super().write(region, data, progress)
        data = bytes(data)
        if -(-len(data) // ERASE_UNIT) * ERASE_UNIT > ADDRESS_SPACE:
            raise ValueError(f"{len(data)} bytes run past the end of the flash")
        self._run_write("flash write", data, progress, library().QUNOSPIFlashWrite)


class MemoryMap(Memory):
    """The memory map; every transfer names its region."""

    def __init__(self) -> None:
        super().__init__("memory map", MEMORY_MAP_REGIONS, "QUNOMemMapReadEx", "QUNOMemMapWriteEx")
