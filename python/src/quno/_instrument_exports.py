"""The library's exports for several instruments (ordinals 21 on), declared for ctypes.

An open instrument is a ``QUNOInstrument*``, handled here as a ``c_void_p``. Its callbacks
are cdecl on every platform and carry the caller's ``user`` pointer first.
"""

from __future__ import annotations

import ctypes
from ctypes import POINTER, c_char, c_char_p, c_double, c_int32, c_uint8, c_uint16, c_uint32, c_void_p
from typing import Any, Dict, List, Tuple


class InstrumentInfoRecord(ctypes.Structure):
    """``QUNOInstrumentInfo``: what tells an attached instrument from another; made with its
    ``size`` set, as the library asks."""

    _fields_ = [
        ("size", c_uint32),
        ("port", c_char * 512),
        ("serial", c_char * 128),
        ("location", c_char * 128),
        ("com", c_int32),
        ("inUse", c_int32),
        ("vendorId", c_uint16),
        ("productId", c_uint16),
        ("firmware1", c_int32),
        ("firmware2", c_int32),
        ("signature", c_char * 4),
    ]

    def __init__(self) -> None:
        super().__init__()
        self.size = ctypes.sizeof(InstrumentInfoRecord)


class BurnPlanRecord(ctypes.Structure):
    """``QUNOBurnPlan``: what a burn of the loaded image does; made with its ``size`` set."""

    _fields_ = [
        ("size", c_uint32),
        ("procedure", c_int32),
        ("blocks", c_uint32),
        ("bootLoaderBlocks", c_uint32),
        ("unburnedTail", c_uint32),
        ("flashAddress", c_uint32),
        ("flashBytes", c_uint32),
        ("flashErased", c_uint32),
        ("version1", c_int32),
        ("version2", c_int32),
    ]

    def __init__(self) -> None:
        super().__init__()
        self.size = ctypes.sizeof(BurnPlanRecord)


InstrumentProgressReport = ctypes.CFUNCTYPE(None, c_void_p, c_uint32, c_uint32)
InstrumentBurnReport = ctypes.CFUNCTYPE(None, c_void_p, c_int32, c_int32)
InstrumentConnectionReport = ctypes.CFUNCTYPE(None, c_void_p, c_void_p, c_int32)

_Handle = c_void_p
_Bytes = POINTER(c_uint8)
_Int = POINTER(c_int32)
_Progress = [InstrumentProgressReport, c_void_p]

# name: (result type, argument types). Every call answers with a QUNOStatus (an int32), but
# QUNODefaultInstrument, which gives the handle, and the two that give a text.
INSTRUMENT_EXPORTS: Dict[str, Tuple[Any, List[Any]]] = {
    "QUNOListInstruments": (c_int32, [POINTER(InstrumentInfoRecord), c_int32, _Int]),
    "QUNOOpenInstrument": (c_int32, [c_char_p, c_char_p, c_char_p, c_uint32, POINTER(_Handle)]),
    "QUNOCloseInstrument": (c_int32, [_Handle]),
    "QUNOInstrumentWatch": (c_int32, [_Handle, InstrumentConnectionReport, c_void_p]),
    "QUNOInstrumentStopWatch": (c_int32, [_Handle]),
    "QUNOInstrumentGetInfo": (c_int32, [_Handle, POINTER(InstrumentInfoRecord)]),
    "QUNODefaultInstrument": (_Handle, []),
    "QUNOInstrumentGetState": (c_int32, [_Handle, _Int]),
    "QUNOInstrumentGetInfoBlock": (c_int32, [_Handle, _Bytes]),
    "QUNOStatusText": (c_char_p, [c_int32]),
    "QUNOLoadResultText": (c_char_p, [c_int32]),
    "QUNOInstrumentGetBurnPlan": (c_int32, [_Handle, POINTER(BurnPlanRecord)]),
    "QUNOOpenInstrumentByCom": (c_int32, [c_int32, c_uint32, POINTER(_Handle)]),
    "QUNOCancelOpen": (c_int32, []),
    "QUNOInstrumentUpdateSetting": (c_int32, [_Handle] + [c_int32] * 4),
    "QUNOInstrumentUpdateSettingEx": (c_int32, [_Handle] + [c_int32] * 6),
    "QUNOInstrumentSendCommand": (c_int32, [_Handle, _Bytes, c_int32, _Bytes, c_int32]),
    "QUNOInstrumentSendCommandEx": (c_int32, [_Handle, _Bytes, c_int32, _Bytes, _Int]),
    "QUNOInstrumentReadValue": (c_int32, [_Handle] + [_Int] * 5 + [POINTER(c_double)]),
    "QUNOInstrumentSPIFlashRead": (c_int32, [_Handle, _Bytes, c_uint32] + _Progress),
    "QUNOInstrumentSPIFlashReadEx": (c_int32, [_Handle, c_int32, _Bytes, c_uint32] + _Progress),
    "QUNOInstrumentMemMapReadEx": (c_int32, [_Handle, c_int32, _Bytes, c_uint32] + _Progress),
    "QUNOInstrumentSPIFlashWrite": (c_int32, [_Handle, _Bytes, c_uint32] + _Progress),
    "QUNOInstrumentSPIFlashWriteEx": (c_int32, [_Handle, c_int32, _Bytes, c_uint32] + _Progress),
    "QUNOInstrumentMemMapWriteEx": (c_int32, [_Handle, c_int32, _Bytes, c_uint32] + _Progress),
    "QUNOInstrumentStartLCMCalibration": (c_int32, [_Handle]),
    "QUNOInstrumentStopLCMCalibration": (c_int32, [_Handle] + _Progress),
    "QUNOInstrumentLoadBinFile": (c_int32, [_Handle, c_char_p, _Int, _Int]),
    "QUNOInstrumentBurnBinFile": (c_int32, [_Handle, InstrumentBurnReport, c_void_p]),
}
