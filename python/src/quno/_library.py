"""Finds and loads the QUNO SDK library and declares its nineteen exports for ctypes.

The library is looked for once, at the first call that needs it:
``QUNO_SDK_LIBRARY`` (a path) when set, else the system loader's ``libquno_sdk.so.1``
(Linux) or ``QUNO_SDK.dll`` (Windows).
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from ctypes import POINTER, c_bool, c_char_p, c_double, c_int32, c_uint8, c_uint32
from typing import Optional

from .codes import Result
from .errors import LibraryNotFound

ENVIRONMENT_VARIABLE = "QUNO_SDK_LIBRARY"
ON_WINDOWS = sys.platform == "win32"
SYSTEM_NAME = "QUNO_SDK.dll" if ON_WINDOWS else "libquno_sdk.so.1"
SUPPORTED_MAJOR = 1

# The exports and ConnectionCallback/ProgressCallback are cdecl; BurnCallback is stdcall,
# which on 32-bit Windows means the callee removes its arguments: ctypes' WINFUNCTYPE.
ConnectionCallback = ctypes.CFUNCTYPE(None, c_int32)
ProgressCallback = ctypes.CFUNCTYPE(None, c_uint32, c_uint32)
if ON_WINDOWS:
    BurnCallback = ctypes.WINFUNCTYPE(None, c_int32, c_int32)  # type: ignore[attr-defined]
else:
    BurnCallback = ctypes.CFUNCTYPE(None, c_int32, c_int32)

_Bytes = POINTER(c_uint8)
_Int = POINTER(c_int32)

# name: (result type, argument types)
_EXPORTS = {
    "QUNOInit": (c_int32, [ConnectionCallback]),
    "QUNOConnect": (c_bool, [c_int32, c_uint32]),
    "QUNOFree": (c_int32, []),
    "QUNOUpdateSetting": (c_int32, [c_int32] * 4),
    "QUNOUpdateSettingEx": (c_int32, [c_int32] * 6),
    "QUNOSendCommand": (c_int32, [_Bytes, c_int32, _Bytes, c_int32]),
    "QUNOSendCommandEx": (c_int32, [_Bytes, c_int32, _Bytes, _Int]),
    "QUNOReadValue": (c_int32, [_Int] * 5 + [POINTER(c_double)]),
    "QUNOGetVersion": (c_int32, []),
    "QUNOLoadBinFile": (c_int32, [c_char_p, _Int, _Int]),
    "QUNOBurnBinFile": (c_int32, [BurnCallback]),
    "QUNOSPIFlashRead": (c_bool, [_Bytes, c_uint32, ProgressCallback]),
    "QUNOSPIFlashReadEx": (c_bool, [c_int32, _Bytes, c_uint32, ProgressCallback]),
    "QUNOSPIFlashWrite": (c_bool, [_Bytes, c_uint32, ProgressCallback]),
    "QUNOSPIFlashWriteEx": (c_bool, [c_int32, _Bytes, c_uint32, ProgressCallback]),
    "QUNOMemMapReadEx": (c_bool, [c_int32, _Bytes, c_uint32, ProgressCallback]),
    "QUNOMemMapWriteEx": (c_bool, [c_int32, _Bytes, c_uint32, ProgressCallback]),
    "QUNOStartLCMCalibration": (c_bool, []),
    "QUNOStopLCMCalibration": (c_bool, [ProgressCallback]),
}

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def _install_hint() -> str:
    return (
        f"Install the QUNO SDK (it provides {SYSTEM_NAME}; on Linux `cmake --install` puts it "
        f"in the system's library path) or set {ENVIRONMENT_VARIABLE} to the library's path."
    )


def _open(path: str) -> ctypes.CDLL:
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        if os.environ.get(ENVIRONMENT_VARIABLE):
            raise LibraryNotFound(
                f"cannot load the QUNO SDK library {path!r} named by {ENVIRONMENT_VARIABLE}: {error}"
            ) from None
        raise LibraryNotFound(
            f"cannot load the QUNO SDK library {SYSTEM_NAME}: {error}. {_install_hint()}"
        ) from None


def _declare(library: ctypes.CDLL, path: str) -> None:
    for name, (result, arguments) in _EXPORTS.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise LibraryNotFound(f"{path!r} is not the QUNO SDK library: it lacks {name}") from None
        function.restype = result
        function.argtypes = arguments
    version = library.QUNOGetVersion() & 0xFFFFFFFF
    if version >> 24 != SUPPORTED_MAJOR:
        raise LibraryNotFound(
            f"{path!r} is QUNO SDK {version_text(version)}; this package needs version "
            f"{SUPPORTED_MAJOR}.x. {_install_hint()}"
        )


def version_text(version: int) -> str:
    """``0x01000100`` as ``"1.0.1.0"``."""
    return ".".join(str((version >> shift) & 0xFF) for shift in (24, 16, 8, 0))


def library() -> ctypes.CDLL:
    """The loaded library, loading it on first use; raises :class:`LibraryNotFound`."""
    global _library
    with _lock:
        if _library is None:
            path = os.environ.get(ENVIRONMENT_VARIABLE) or SYSTEM_NAME
            loaded = _open(path)
            _declare(loaded, path)
            _library = loaded
        return _library


def port_open() -> bool:
    """Whether the library has a port to the instrument open.

    An empty raw command sends nothing; the library answers it with NO_PORT when no port is
    open. It tells a lost instrument from a failed exchange where an export answers only
    true or false.
    """
    return library().QUNOSendCommand(None, 0, None, 0) != Result.NO_PORT
