"""Replacing the instrument's firmware: load an image file, then burn it.

Two procedures burn an image. The boot loader procedure sends the whole image to the
instrument's boot loader. The large-image procedure sends the first 32 KiB to the boot
loader and writes the rest into the serial flash's region 3 from its base on, **replacing
what region 3 held** there. Which one a burn runs, and what of region 3 it erases and
rewrites, is the library's to decide by the image and the instrument's firmware:
:meth:`Firmware.plan` tells it before the burn.
"""

from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from enum import Enum
from typing import Any, Callable, Optional, Tuple, Union

from . import _calls
from ._default import DEFAULT
from ._library import ON_WINDOWS
from ._link import Owner
from ._status import status_failure
from ._instrument_exports import BurnPlanRecord
from .codes import BurnProcedure, BurnResult, BurnStage, LoadResult, Status
from .errors import BurnError, ImageError, ImageNotFound, QunoError

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
BurnProgress = Callable[[BurnStage, Any], object]

# The statuses an open instrument's load and burn answer besides their own codes.
_STATUSES = frozenset(int(code) for code in Status if code is not Status.OK)

LARGE_IMAGE_THRESHOLD = 0x8000  # QUNO_LARGE_IMAGE_THRESHOLD: the boot loader's part of an image

_LOAD_EXPORT = "QUNOInstrumentLoadBinFile"
_BURN_EXPORT = "QUNOInstrumentBurnBinFile"
_PLAN_EXPORT = "QUNOInstrumentGetBurnPlan"


class Procedure(str, Enum):
    """How :func:`burn` puts an image into the instrument."""

    BOOT_LOADER = "boot loader"
    """the whole image goes to the boot loader"""
    LARGE_IMAGE = "large image"
    """the first 32 KiB go to the boot loader, the rest into flash region 3 from its base on"""

    def __str__(self) -> str:
        return self.value


_PROCEDURES = {BurnProcedure.BOOT_LOADER: Procedure.BOOT_LOADER, BurnProcedure.LARGE_IMAGE: Procedure.LARGE_IMAGE}


@dataclass(frozen=True)
class ImageInfo:
    """A loaded firmware image: its file's size in bytes and its two version bytes.

    ``large`` is True for an image over 32 KiB, which a burn may write in part into flash
    region 3: :meth:`Firmware.plan` tells whether it does.
    """

    path: str
    size: int
    version: Tuple[int, int]

    @property
    def large(self) -> bool:
        """Whether the image is over 32 KiB."""
        return self.size > LARGE_IMAGE_THRESHOLD


@dataclass(frozen=True)
class BurnPlan:
    """What a burn of the loaded image does on its instrument, as the library plans it by
    the burn's own rules (``QUNOInstrumentGetBurnPlan``), for the instrument as it
    identified last.

    ``blocks`` 32-byte blocks are sent, ``boot_loader_blocks`` of them to the boot loader;
    ``unburned_tail`` bytes at the image's end go in no block. The large-image procedure
    erases ``flash_erased`` bytes of flash region 3 from ``flash_address`` (its base) on and
    writes the image's upper part, ``flash_bytes``, there; what lies past the erased bytes
    stays. ``version`` is the image's version bytes.
    """

    procedure: Procedure
    blocks: int
    boot_loader_blocks: int
    unburned_tail: int
    flash_address: int
    flash_bytes: int
    flash_erased: int
    version: Tuple[int, int]

    @property
    def rewrites_flash_region_3(self) -> bool:
        """Whether the burn erases and rewrites part of flash region 3."""
        return self.procedure is Procedure.LARGE_IMAGE


def _narrow_path(path: PathLike) -> bytes:
    """The path as the library's narrow file API takes it: the file system encoding, or the
    ANSI code page on Windows."""
    if isinstance(path, bytes):
        name = path
    else:
        text = os.fspath(path)
        if isinstance(text, bytes):
            name = text
        elif ON_WINDOWS:
            try:
                name = text.encode("mbcs")
            except UnicodeEncodeError:
                raise ValueError(f"{text!r} cannot be written in the system's ANSI code page") from None
        else:
            name = os.fsencode(text)
    if b"\0" in name:
        raise ValueError("a file name cannot hold a NUL character")
    return name


def load(path: PathLike) -> ImageInfo:
    """Loads the firmware image file at `path` and keeps it in the library for :func:`burn`
    (until the next load). Touches no port.

    How large an image may be depends on the instrument identified last. A burn of an image
    over 32 KiB may rewrite part of flash region 3: :func:`plan` tells. Raises :class:`ImageNotFound` (a ``FileNotFoundError``)
    when the file does not exist, else :class:`ImageError` with the library's
    :class:`quno.codes.LoadResult`: the file is unreadable, of a size out of bounds, or its
    identity record does not match, or a burn is running. After OPEN_FAILED, NO_MEMORY,
    SHORT_READ and IDENTITY_MISMATCH no image is held any more; but a folder is refused
    with OPEN_FAILED before the library is asked, and the image held before stays.
    """
    return _load(DEFAULT.export(_LOAD_EXPORT), path)


def _load(export: Callable[..., Any], path: PathLike) -> ImageInfo:
    name = _narrow_path(path)
    if os.path.isdir(name):
        # The library would read a folder as a file of a size out of bounds.
        said = f"firmware image {os.fsdecode(name)!r} not loaded: it is a folder, not a file"
        raise ImageError(LoadResult.OPEN_FAILED, said)
    version1 = ctypes.c_int32()
    version2 = ctypes.c_int32()
    status = export(name, ctypes.byref(version1), ctypes.byref(version2))
    if status == Status.OK:
        # The load took the file whole: its size is the file's.
        return ImageInfo(os.fsdecode(name), os.stat(name).st_size, (version1.value, version2.value))
    try:
        code = LoadResult(status)
    except ValueError:
        if status in _STATUSES:
            raise status_failure(status, f"loading {os.fsdecode(name)!r}") from None
        raise QunoError(f"loading {os.fsdecode(name)!r}: the library answered the unknown code {status}") from None
    kind = ImageNotFound if code is LoadResult.NO_ATTRIBUTES else ImageError
    raise kind(code, f"firmware image {os.fsdecode(name)!r} not loaded")


def burn(progress: Optional[BurnProgress] = None) -> None:
    """Burns the loaded image into the instrument, restarts it and writes the image's
    version into its information block. Returns when the burn succeeded.

    The instrument need not be connected: the burn finds it. It takes about 7 ms per
    32-byte block plus 5 s for the restart. `progress(stage, value)` receives each report
    on the calling thread: `stage` a :class:`quno.codes.BurnStage` (its ``name`` is the
    stage's name), `value` the stage's progress figure, and for ``BurnStage.OUTCOME``
    (reported once, last) the :class:`quno.codes.BurnResult`. A call to the instrument
    from inside it raises :class:`quno.ReentryError` (the burn holds the instrument).

    A burn of an image over 32 KiB may rewrite flash region 3 with its part past 32 KiB (the
    large-image procedure, which reports ``BurnStage.PREPARING`` first): :func:`plan` tells
    beforehand whether it will.

    Nothing stops a burn half way, which would leave the instrument half programmed. Ctrl-C
    lets it run on, `progress` keeps receiving its reports, and once it is over
    KeyboardInterrupt is raised, its message naming the outcome. When `progress` raises, it
    is not called again, the burn runs to its end and the exception is raised then, in place
    of the burn's result. Either exception carries the burn's outcome as its ``outcome``
    attribute (a :class:`quno.codes.BurnResult`), so that a failure is never hidden.

    Raises :class:`BurnError` with the library's :class:`quno.codes.BurnResult` on failure.
    """
    _burn(DEFAULT.export(_BURN_EXPORT), progress)


def plan() -> Optional[BurnPlan]:
    """What :func:`burn` would do with the image loaded (see :class:`BurnPlan`), on the
    instrument as it identified last; None when no image is loaded. Asks the library what
    it holds: nothing is sent."""
    return _plan(DEFAULT.export(_PLAN_EXPORT))


def _plan(export: Callable[..., Any]) -> Optional[BurnPlan]:
    record = BurnPlanRecord()
    status = export(ctypes.byref(record))
    if status == BurnResult.NO_IMAGE:
        return None
    if status != Status.OK:
        raise status_failure(status, "burn plan")
    try:
        procedure = _PROCEDURES[BurnProcedure(record.procedure)]
    except ValueError:
        raise QunoError(f"burn plan: the library answered the unknown procedure {record.procedure}") from None
    return BurnPlan(
        procedure=procedure,
        blocks=record.blocks,
        boot_loader_blocks=record.bootLoaderBlocks,
        unburned_tail=record.unburnedTail,
        flash_address=record.flashAddress,
        flash_bytes=record.flashBytes,
        flash_erased=record.flashErased,
        version=(record.version1, record.version2),
    )


def _burn(export: Callable[..., Any], progress: Optional[BurnProgress]) -> None:
    result = _calls.call(
        export,
        _calls.BURN_ENTRY,
        None,
        what="firmware burn",
        kind="burn",
        report=progress,
        report_after_interrupt=True,
        interrupt_text=_interrupted_burn,
        outcome=_outcome,
    )
    if result == BurnResult.OK:
        return
    raise BurnError(_burn_code(result))


def _burn_code(result: int) -> BurnResult:
    try:
        return BurnResult(result)
    except ValueError:
        if result in _STATUSES:  # an open instrument lost before or during its burn
            raise status_failure(result, "firmware burn") from None
        raise QunoError(f"firmware burn: the library answered the unknown code {result}") from None


def _outcome(result: int) -> Any:
    try:
        return BurnResult(result)
    except ValueError:
        return Status(result) if result in _STATUSES else result


def _interrupted_burn(result: int) -> str:
    code: Union[BurnResult, Status]
    try:
        code = BurnResult(result)
    except ValueError:
        if result not in _STATUSES:
            return f"interrupted; the firmware burn ran to its end first: the unknown code {result}"
        code = Status(result)
    return f"interrupted; the firmware burn ran to its end first: {code.header_name} ({code.description})"


class Firmware:
    """An Instrument's firmware: :meth:`load` an image, see what a burn of it would do
    (:meth:`plan`), then :meth:`burn` it.

    For the default instrument (:func:`quno.connect`) these are :func:`load`, :func:`plan`
    and :func:`burn`. For one opened with :func:`quno.open` the image is held for that instrument
    alone and the burn works on it alone: after the restart it reopens that same instrument,
    whatever else is attached, and burns of different instruments run at the same time.
    After a successful burn it stays open; after a failed one its port may be closed
    (its calls raise :class:`quno.NotConnected`): close it and open it again. Unplugged
    during the burn, it raises :class:`quno.NotConnected` (``Status.NO_DEVICE``, also the
    ``BurnStage.OUTCOME`` report's value); back after the restart but held by another
    program, :class:`BurnError` with ``BurnResult.HELD_AFTER_RESTART``.
    """

    def __init__(self, instrument: Owner) -> None:
        self._instrument = instrument

    def __repr__(self) -> str:
        return f"<quno.firmware.Firmware of {self._instrument!r}>"

    def load(self, path: PathLike) -> ImageInfo:
        """Loads the image file at `path` for this instrument; see :func:`load`."""
        return _load(self._instrument._export("firmware load", _LOAD_EXPORT), path)

    def burn(self, progress: Optional[BurnProgress] = None) -> None:
        """Burns the image this instrument loaded; see :func:`burn`."""
        _burn(self._instrument._export("firmware burn", _BURN_EXPORT), progress)

    def plan(self) -> Optional[BurnPlan]:
        """What :meth:`burn` would do with the image this instrument loaded, on this
        instrument as it identified last; None when it loaded none. See :func:`plan`."""
        return _plan(self._instrument._export("burn plan", _PLAN_EXPORT))


__all__ = ["BurnPlan", "BurnProgress", "Firmware", "ImageInfo", "Procedure", "burn", "load", "plan", "BurnStage", "BurnResult"]
