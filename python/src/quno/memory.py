"""The instrument's serial flash and memory map: two 24-bit address spaces of four regions."""

from __future__ import annotations

import ctypes
from typing import Any, Callable, Optional, Sequence, Tuple

from . import _calls
from ._args import byte_data, integer
from ._link import Owner
from .codes import Status
from .progress import ERASE_PHASES, READ_PHASES, WRITE_PHASES, Phase, Progress, Runs

ADDRESS_SPACE = 0x1000000
ERASE_UNIT = 0x1000
MAX_COUNT = 0xFFFFFFFF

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


def _buffer(data: bytes) -> "ctypes.Array[ctypes.c_uint8]":
    return (ctypes.c_uint8 * len(data)).from_buffer_copy(data)


def _count(count: Any) -> int:
    return integer(count, "count", 0, MAX_COUNT)


def _succeeded(status: Any) -> bool:
    return bool(status == Status.OK)


def _after_write(where: str, succeeded: Callable[[Any], bool]) -> Callable[[Any], str]:
    """The message of a Ctrl-C that came during a write to `where`, by its outcome (the
    export's result, which `succeeded` reads)."""

    def text(result: Any) -> str:
        ok = succeeded(result)
        state = f"{where} holds the data, verified" if ok else (
            f"the write failed, so {where} is erased or partly written: write it again"
        )
        return f"interrupted; the write ran to its end first: {state}"

    return text


def _after_erase(where: str, succeeded: Callable[[Any], bool]) -> Callable[[Any], str]:
    def text(result: Any) -> str:
        ok = succeeded(result)
        state = f"{where} is erased" if ok else f"{where} may be partly erased: erase it again"
        return f"interrupted; the erase ran to its end first: {state}"

    return text


class Memory:
    """One of the instrument's address spaces: read, write and erase its regions 0 to 3.

    A progress callable receives ``(done, total)`` in bytes, or ``(done, total, phase)``
    (see :mod:`quno.progress`), on the calling thread while the library holds the
    instrument: a call to the instrument from inside it raises :class:`quno.ReentryError`.
    A write reports three phases, each with its own total: erase, write, read-back.

    A progress callable that raises does not stop the transfer: the library's transfers
    take no stop, a read starts only at a region's base (so it cannot be asked for in
    pieces) and a write erases its whole region before the first byte goes. The callable is
    not called again; the transfer runs to its end and its exception is raised then, in
    place of the data or the write's outcome. Ctrl-C likewise lets the transfer finish and
    then raises KeyboardInterrupt; after a write its message says whether the data was
    written and verified.
    """

    def __init__(
        self, instrument: Owner, name: str, regions: Sequence[Tuple[int, int]], read: str, write: str
    ) -> None:
        self._instrument = instrument
        self._name = name
        self._regions = tuple(regions)
        self._read_export = read
        self._write_export = write

    def __repr__(self) -> str:
        return f"<{type(self).__name__} of {self._instrument!r}: regions {self._describe_regions()}>"

    def _describe_regions(self) -> str:
        return ", ".join(f"{n} at {base:#08x} ({size // 1024} KiB)" for n, (base, size) in enumerate(self._regions))

    @property
    def regions(self) -> Tuple[Tuple[int, int], ...]:
        """``(base, capacity)`` of regions 0 to 3."""
        return self._regions

    def _region(self, region: Any) -> int:
        return integer(region, f"{self._name} region", 0, len(self._regions) - 1)

    def _export(self, name: str, what: str) -> Callable[..., Any]:
        return self._instrument._export(what, name)

    def read(self, region: int, count: int, progress: Optional[Progress] = None) -> bytes:
        """Reads `count` bytes from the base of `region` on (running on into the following
        regions when `count` exceeds it) and returns them.

        Raises TypeError for a region or count that is no integer, ValueError when the span
        passes the end of the address space, :class:`NotConnected` when no instrument is
        connected, :class:`TransferError` when a frame went wrong.
        """
        region = self._region(region)
        count = _count(count)
        base = self._regions[region][0]
        if base + count > ADDRESS_SPACE:
            raise ValueError(f"{count} bytes from {base:#08x} run past the end of the {self._name}")
        what = f"{self._name} read"
        return self._run_read(what, count, progress, self._export(self._read_export, what), region)

    def write(self, region: int, data: bytes, progress: Optional[Progress] = None) -> None:
        """Writes `data` (a bytes-like object) at the base of `region`, verified: the whole
        region is erased, the data written, read back and compared.

        Raises TypeError for data that is not bytes-like (an int is no data), ValueError for
        empty data (the library would erase the region and write nothing: use
        :meth:`erase` for that) or data larger than the region, :class:`VerifyError` when
        what was read back differs, :class:`NotConnected` or :class:`TransferError` when the
        exchange failed. After a failure the region may be left erased or partly written.
        """
        region = self._region(region)
        data = byte_data(data)
        base, capacity = self._regions[region]
        if not data:
            raise ValueError(
                f"no data to write to {self._name} region {region}; to erase the region, "
                f"call {self._attribute()}.erase({region})"
            )
        if len(data) > capacity:
            raise ValueError(
                f"{len(data)} bytes do not fit {self._name} region {region} ({capacity} bytes at {base:#08x})"
            )
        what = f"{self._name} write to region {region}"
        export = self._export(self._write_export, what)
        self._run_write(what, f"{self._name} region {region}", data, progress, export, region)

    def erase(self, region: int, progress: Optional[Progress] = None) -> None:
        """Erases the whole of `region` (every byte reads 0xFF afterwards).

        `progress` receives the erase's one phase. Raises :class:`NotConnected` or
        :class:`TransferError` when the exchange failed; the region may then be partly
        erased.
        """
        region = self._region(region)
        what = f"{self._name} erase of region {region}"
        export = self._export(self._write_export, what)
        runs = Runs(progress, ERASE_PHASES)
        # A region write of nothing is the library's erase: the region is erased, no byte is
        # written and none compared.
        result = _calls.call(
            export, region, None, 0, _calls.PROGRESS_ENTRY, None, what=what, report=progress, observe=runs.observe,
            interrupt_text=_after_erase(f"{self._name} region {region}", _succeeded),
        )
        self._instrument._check(what, result)

    def _attribute(self) -> str:
        return "flash" if isinstance(self, Flash) else "memmap"

    def _run_read(
        self, what: str, count: int, progress: Optional[Progress], export: Callable[..., Any], *leading: int
    ) -> bytes:
        buffer = (ctypes.c_uint8 * count)()
        runs = Runs(progress, READ_PHASES)
        entry = _calls.PROGRESS_ENTRY if progress is not None else _calls.NO_PROGRESS
        result = _calls.call(
            export, *leading, buffer, count, entry, None, what=what, report=progress, observe=runs.observe
        )
        self._instrument._check(what, result)
        return bytes(buffer)

    def _run_write(
        self,
        what: str,
        where: str,
        data: bytes,
        progress: Optional[Progress],
        export: Callable[..., Any],
        *leading: int,
    ) -> None:
        runs = Runs(progress, WRITE_PHASES)
        result = _calls.call(
            export, *leading, _buffer(data), len(data), _calls.PROGRESS_ENTRY, None,
            what=what, report=progress, observe=runs.observe,
            interrupt_text=_after_write(where, _succeeded),
        )
        self._instrument._check(what, result)


class Flash(Memory):
    """The serial flash. ``region=None`` reads or writes from address 0 across regions.
    Region 2 holds the LCM calibration; a write or erase of it replaces the calibration."""

    def __init__(self, instrument: Owner) -> None:
        super().__init__(instrument, "flash", FLASH_REGIONS, "QUNOInstrumentSPIFlashReadEx", "QUNOInstrumentSPIFlashWriteEx")

    def read(self, region: Optional[int], count: int, progress: Optional[Progress] = None) -> bytes:
        """Reads `count` bytes from the base of `region` on, or from address 0 when `region`
        is None; see :meth:`Memory.read`."""
        if region is not None:
            return super().read(region, count, progress)
        count = _count(count)
        if count > ADDRESS_SPACE:
            raise ValueError(f"{count} bytes run past the end of the flash")
        return self._run_read("flash read", count, progress, self._export("QUNOInstrumentSPIFlashRead", "flash read"))

    def write(self, region: Optional[int], data: bytes, progress: Optional[Progress] = None) -> None:
        """Writes `data` at the base of `region`; with `region` None from address 0 across
        regions, the length rounded up to 4 KiB erased and filled with 0xFF after the data;
        see :meth:`Memory.write`."""
        if region is not None:
            return super().write(region, data, progress)
        data = byte_data(data)
        if not data:
            raise ValueError("no data to write to the flash; to erase a region, call flash.erase(region)")
        if -(-len(data) // ERASE_UNIT) * ERASE_UNIT > ADDRESS_SPACE:
            raise ValueError(f"{len(data)} bytes run past the end of the flash")
        export = self._export("QUNOInstrumentSPIFlashWrite", "flash write")
        self._run_write("flash write", "the flash from address 0", data, progress, export)


class MemoryMap(Memory):
    """The memory map; every transfer names its region."""

    def __init__(self, instrument: Owner) -> None:
        super().__init__(instrument, "memory map", MEMORY_MAP_REGIONS, "QUNOInstrumentMemMapReadEx", "QUNOInstrumentMemMapWriteEx")


__all__ = ["FLASH_REGIONS", "MEMORY_MAP_REGIONS", "Flash", "Memory", "MemoryMap", "Phase", "Progress"]
