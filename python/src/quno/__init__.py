"""Python access to the QUNO USB measuring instrument through the QUNO SDK library.

>>> import quno
>>> with quno.connect(timeout=5.0) as inst:
...     print(inst.read().value)

Several instruments: :func:`instruments` lists them, :func:`open` opens one of its own.

>>> for entry in quno.instruments():
...     print(entry.serial, entry.location, entry.port)
>>> with quno.open(serial="QX20") as first, quno.open(serial="QX23") as second:
...     print(first.read().value, second.read().value)

The library is loaded at the first call that needs it: from ``QUNO_SDK_LIBRARY`` when that
is set, else the copy a platform wheel carries, else ``libquno_sdk.so.1`` (Linux) or
``QUNO_SDK.dll`` (Windows) through the system loader; :class:`LibraryNotFound` (an
ImportError) names where it looked and what to do when none loads.
Every failure raises an exception carrying the library's named code; none returns False.
"""

from . import codes, firmware
from ._library import ENVIRONMENT_VARIABLE, PACKAGE_VERSION, library, version_text
from .codes import *  # noqa: F401,F403  (the header's names: QUNO_RESULT_OK, ...)
from .codes import BurnProcedure, BurnResult, BurnStage, InstrumentState, LoadResult, PortUse, Result, Status
from .errors import (
    BurnError,
    ConnectTimeout,
    ImageError,
    ImageNotFound,
    InstrumentBusy,
    LibraryNotFound,
    NotConnected,
    QunoError,
    ReentryError,
    TransferError,
    VerifyError,
)
from .firmware import BurnPlan, ImageInfo, Procedure
from .instrument import Identity, Instrument, InstrumentInfo, Lcm, Port, Reading, connect, instruments, ports, stop, watch
# Re-exported by name for type checkers, though left out of __all__ (see there).
from .instrument import open as open
from .memory import FLASH_REGIONS, MEMORY_MAP_REGIONS, Flash, Memory, MemoryMap
from .progress import Phase

__version__ = PACKAGE_VERSION
# quno.open is left out of __all__: `from quno import *` must not hide the built-in open.  # the project version (set in the top CMakeLists.txt)


def library_version() -> str:
    """The loaded library's version, e.g. ``"1.0.1.0"``."""
    return version_text(library().QUNOGetVersion() & 0xFFFFFFFF)


__all__ = [
    "BurnError",
    "BurnPlan",
    "BurnProcedure",
    "BurnResult",
    "BurnStage",
    "ConnectTimeout",
    "ENVIRONMENT_VARIABLE",
    "FLASH_REGIONS",
    "Flash",
    "Identity",
    "ImageError",
    "ImageInfo",
    "ImageNotFound",
    "Instrument",
    "InstrumentBusy",
    "InstrumentInfo",
    "InstrumentState",
    "Lcm",
    "LibraryNotFound",
    "LoadResult",
    "MEMORY_MAP_REGIONS",
    "Memory",
    "MemoryMap",
    "NotConnected",
    "Phase",
    "Port",
    "PortUse",
    "Procedure",
    "QunoError",
    "Reading",
    "ReentryError",
    "Result",
    "Status",
    "TransferError",
    "VerifyError",
    "codes",
    "connect",
    "firmware",
    "instruments",
    "library_version",
    "ports",
    "stop",
    "watch",
]
