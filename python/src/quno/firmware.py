"""Replacing the instrument's firmware: load an image file, then burn it."""

from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from typing import Any, Callable, Optional, Tuple, Union

from . import _calls
from ._library import ON_WINDOWS, library
from .codes import BurnResult, BurnStage, LoadResult
from .errors import BurnError, ImageError, QunoError

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
BurnProgress = Callable[[BurnStage, Any], object]


@dataclass(frozen=True)
class ImageInfo:
    """A loaded firmware image: its file's size in bytes and its two version bytes."""

    path: str
    size: int
    version: Tuple[int, int]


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

    How large an image may be depends on the instrument identified last. Raises
    :class:`ImageError` with the library's :class:`quno.codes.LoadResult`: the file is
    missing or unreadable, of a size out of bounds, or its identity record does not match,
    or a burn is running. After OPEN_FAILED, NO_MEMORY, SHORT_READ and IDENTITY_MISMATCH no
    image is held any more.
    """
    name = _narrow_path(path)
    version1 = ctypes.c_int32()
    version2 = ctypes.c_int32()
    size = library().QUNOLoadBinFile(name, ctypes.byref(version1), ctypes.byref(version2))
    if size > 0:
        return ImageInfo(os.fsdecode(name), size, (version1.value, version2.value))
    try:
        code = LoadResult(size)
    except ValueError:
        raise QunoError(f"loading {os.fsdecode(name)!r}: the library answered the unknown code {size}") from None
    raise ImageError(code, f"firmware image {os.fsdecode(name)!r} not loaded")


def burn(progress: Optional[BurnProgress] = None) -> None:
    """Burns the loaded image into the instrument, restarts it and writes the image's
    version into its information block. Returns when the burn succeeded.

    The instrument need not be connected: the burn finds it. It takes about 7 ms per
    32-byte block plus 5 s for the restart. `progress(stage, value)` receives each report
    on the calling thread: `stage` a :class:`quno.codes.BurnStage` (its ``name`` is the
    stage's name), `value` the stage's progress figure, and for ``BurnStage.OUTCOME``
    (reported once, last) the :class:`quno.codes.BurnResult`. It must not call the
    instrument. Ctrl-C cannot abandon a burn, which would leave the instrument half
    programmed: the burn runs on, `progress` keeps receiving its reports, and once it is
    over KeyboardInterrupt is raised, its message naming the outcome.

    Raises :class:`BurnError` with the library's :class:`quno.codes.BurnResult` on failure.
    """
    result = _calls.call(
        library().QUNOBurnBinFile,
        _calls.BURN_ENTRY,
        report=progress,
        report_after_interrupt=True,
        interrupt_text=_interrupted_burn,
    )
    if result == BurnResult.OK:
        return
    raise BurnError(_burn_code(result))


def _burn_code(result: int) -> BurnResult:
    try:
        return BurnResult(result)
    except ValueError:
        raise QunoError(f"firmware burn: the library answered the unknown code {result}") from None


def _interrupted_burn(result: int) -> str:
    try:
        code = BurnResult(result)
    except ValueError:
        outcome = f"the unknown code {result}"
    else:
        outcome = f"{code.header_name} ({code.description})"
    return f"interrupted; the firmware burn ran to its end first: {outcome}"


__all__ = ["BurnProgress", "ImageInfo", "burn", "load", "BurnStage", "BurnResult"]
