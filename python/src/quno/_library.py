"""Finds and loads the QUNO SDK library and declares its exports for ctypes: the nineteen of
the default instrument here, those for several instruments in :mod:`quno._instrument_exports`.

The library is looked for once, at the first call that needs it, in this order:

1. ``QUNO_SDK_LIBRARY`` (a path) when set; nothing else is tried then.
2. The copy a platform wheel carries, ``quno/lib/libquno_sdk.so.1``, when there is one.
3. The system loader's ``libquno_sdk.so.1`` (Linux) or ``QUNO_SDK.dll`` (Windows).

A library of another major version than this package's is refused. When none loads,
:class:`LibraryNotFound` lists each place looked at with its reason, and what to do.
"""

from __future__ import annotations

import ctypes
import importlib
import os
import re
import sys
import sysconfig
import threading
from ctypes import POINTER, c_bool, c_char_p, c_double, c_int32, c_uint8, c_uint32
from pathlib import Path
from typing import List, Optional, Tuple

from ._instrument_exports import INSTRUMENT_EXPORTS
from .errors import LibraryNotFound

ENVIRONMENT_VARIABLE = "QUNO_SDK_LIBRARY"
ON_WINDOWS = sys.platform == "win32"
SYSTEM_NAME = "QUNO_SDK.dll" if ON_WINDOWS else "libquno_sdk.so.1"
# Where a platform wheel puts its copy of the library.
BUNDLED_PATH = Path(__file__).resolve().parent / "lib" / SYSTEM_NAME
# Where `cmake --install` puts the library for the default prefix /usr/local: the loader
# finds it there only once `ldconfig` has listed it in its cache.
MANUAL_INSTALL_DIRS: Tuple[str, ...] = tuple(dict.fromkeys((
    "/usr/local/lib",
    "/usr/local/lib64",
    f"/usr/local/lib/{sysconfig.get_config_var('MULTIARCH') or ''}".rstrip("/"),
)))


def _checkout_version() -> str:
    """The project version in the checkout this file lies in (python/src/quno/), read from
    the top CMakeLists.txt; for a package run from the source tree."""
    try:
        text = (Path(__file__).resolve().parents[3] / "CMakeLists.txt").read_text(encoding="utf-8")
    except (OSError, IndexError):
        return "0+unknown"
    match = re.search(r"project\(\s*quno_sdk\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", text)
    return match.group(1) if match else "0+unknown"


def package_version() -> str:
    """This package's version: the project version it was built with (``quno/_version.py``,
    written by the build), else the checkout's."""
    try:
        return str(importlib.import_module(f"{__package__}._version").VERSION)
    except ImportError:
        return _checkout_version()


PACKAGE_VERSION = package_version()
# The library's major version this package declares the exports of (None: not known, for a
# copy of the sources outside its checkout; any is taken then).
SUPPORTED_MAJOR: Optional[int] = None if PACKAGE_VERSION.startswith("0+") else int(PACKAGE_VERSION.split(".")[0])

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
    **INSTRUMENT_EXPORTS,
}

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
_origin: Optional[str] = None


class _WrongVersion(Exception):
    """The library loaded but is of another major version."""


def _needed() -> str:
    return f"this package (quno {PACKAGE_VERSION}) needs QUNO SDK {SUPPORTED_MAJOR}.x"


def _declare(library: ctypes.CDLL, where: str) -> None:
    for name, (result, arguments) in _EXPORTS.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise LibraryNotFound(f"{where} is not the QUNO SDK library: it lacks {name}") from None
        function.restype = result
        function.argtypes = arguments
    version = library.QUNOGetVersion() & 0xFFFFFFFF
    if SUPPORTED_MAJOR is not None and version >> 24 != SUPPORTED_MAJOR:
        raise _WrongVersion(f"{where} is QUNO SDK {version_text(version)}; {_needed()}")


def version_text(version: int) -> str:
    """``0x01000100`` as ``"1.0.1.0"``."""
    return ".".join(str((version >> shift) & 0xFF) for shift in (24, 16, 8, 0))


def _load(path: str, where: str) -> ctypes.CDLL:
    """Loads and declares the library at `path`; OSError or _WrongVersion when it cannot."""
    loaded = ctypes.CDLL(path)
    _declare(loaded, where)
    return loaded


def _unlisted_copies() -> List[str]:
    """Copies of the library where a manual install puts them, which the loader did not find."""
    return [
        os.path.join(folder, SYSTEM_NAME)
        for folder in MANUAL_INSTALL_DIRS
        if folder and os.path.exists(os.path.join(folder, SYSTEM_NAME))
    ]


def _system_loader_text() -> str:
    if ON_WINDOWS:
        return (
            f"{SYSTEM_NAME} through Windows' DLL search (the program's folder and the system "
            "folders; Python does not look on PATH or in the current folder)"
        )
    searched = "LD_LIBRARY_PATH, " if os.environ.get("LD_LIBRARY_PATH") else ""
    return f"{SYSTEM_NAME} through the system loader ({searched}the ldconfig cache, /lib and /usr/lib)"


def _advice(unlisted: List[str]) -> str:
    if ON_WINDOWS:
        return (
            f"Set {ENVIRONMENT_VARIABLE} to the full path of QUNO_SDK.dll from the QUNO SDK "
            "archive: the x86 DLL for a 32-bit Python, the x64 DLL for a 64-bit one."
        )
    steps = []
    if unlisted:
        steps.append(
            f"{' and '.join(unlisted)} {'is' if len(unlisted) == 1 else 'are'} installed but not yet in "
            "the loader's cache: run `sudo ldconfig`."
        )
    steps.append(
        "Install the libquno-sdk1 package, or the quno wheel that carries the library "
        "(pip install quno-*-manylinux_*.whl); after installing the library by hand "
        "(cmake --install), run `sudo ldconfig` so that the loader finds it; or set "
        f"{ENVIRONMENT_VARIABLE} to the library's full path."
    )
    return " ".join(steps)


def _find() -> Tuple[ctypes.CDLL, str]:
    """The library and where it came from; raises LibraryNotFound with every place looked at."""
    named = os.environ.get(ENVIRONMENT_VARIABLE)
    if named:
        where = f"{named!r} named by {ENVIRONMENT_VARIABLE}"
        try:
            return _load(named, where), where
        except OSError as error:
            raise LibraryNotFound(
                f"cannot load the QUNO SDK library {where}: {error}. Point {ENVIRONMENT_VARIABLE} "
                "at the library file, or unset it to use the one installed."
            ) from None
        except _WrongVersion as error:
            raise LibraryNotFound(
                f"{error}: point {ENVIRONMENT_VARIABLE} at a {SUPPORTED_MAJOR}.x library, or unset "
                "it to use the one installed."
            ) from None

    looked: List[str] = []
    if BUNDLED_PATH.exists():
        where = f"the copy this package carries, {str(BUNDLED_PATH)!r}"
        try:
            return _load(str(BUNDLED_PATH), where), where
        except (OSError, _WrongVersion) as error:
            looked.append(f"{where}: {error}")
    where = _system_loader_text()
    try:
        return _load(SYSTEM_NAME, f"{SYSTEM_NAME} (found by the system loader)"), where
    except OSError as error:
        looked.append(f"{where}: {error}")
    except _WrongVersion as error:
        looked.append(str(error))
    raise LibraryNotFound(
        f"cannot load the QUNO SDK library {SYSTEM_NAME}; looked at " + "; ".join(looked) + ". "
        + _advice([] if ON_WINDOWS else _unlisted_copies())
    )


def library() -> ctypes.CDLL:
    """The loaded library, loading it on first use; raises :class:`LibraryNotFound`."""
    global _library, _origin
    with _lock:
        if _library is None:
            _library, _origin = _find()
        return _library


def library_origin() -> Optional[str]:
    """Where the loaded library came from (``None`` before it is loaded)."""
    with _lock:
        return _origin

