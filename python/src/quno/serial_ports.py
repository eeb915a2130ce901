"""The instrument's serial ports present on this system, and connecting by a port's path.

The library finds the instrument itself among the system's USB devices (vendor 0x04D8,
product 0x000A) and knows it by its COM number: on Linux the number that ends the tty's
name (``/dev/ttyACM3`` is 3), on Windows the ``COMn`` name's. :func:`ports` lists the same
devices as the library would find them, and :func:`connect` by a port's path connects to the
COM number of that port.

A port that is no such USB device (a pseudo-terminal such as the one ``quno-sim`` serves
without a command) is refused at once: the library does not open it. Run the host under
``quno-sim -- COMMAND`` instead, which attaches the simulated instrument as a USB device.
"""

from __future__ import annotations

import errno
import os
import re
import sys
from dataclasses import dataclass
from typing import Any, List, Optional

from .errors import NotConnected

VENDOR = "04d8"
PRODUCT = "000a"
_SYSFS_TTY = "/sys/class/tty"


@dataclass(frozen=True)
class Port:
    """An instrument's serial port: its device (``/dev/ttyACM3``, ``COM3``), the COM number
    the library knows it by (-1: none), and where the system lists it (the tty's sysfs path
    on Linux, the USB device instance on Windows)."""

    device: str
    com: int
    location: str


def _com_of(name: str) -> int:
    match = re.search(r"(\d+)$", name)
    return int(match.group(1)) if match else -1


def _read(path: str) -> str:
    try:
        with open(path, encoding="ascii", errors="replace") as file:
            return file.read().strip().lower()
    except OSError:
        return ""


def _linux_ports() -> List[Port]:
    try:
        names = sorted(os.listdir(_SYSFS_TTY))
    except OSError:
        return []
    found = []
    for name in names:
        # The tty's own folder lies below its USB interface and device: the nearest folder up
        # with idVendor is the USB device.
        folder = os.path.realpath(os.path.join(_SYSFS_TTY, name))
        while folder.startswith("/sys/devices/") and not os.path.exists(os.path.join(folder, "idVendor")):
            folder = os.path.dirname(folder)
        if _read(os.path.join(folder, "idVendor")) != VENDOR or _read(os.path.join(folder, "idProduct")) != PRODUCT:
            continue
        device = os.path.join("/dev", name)
        if os.path.exists(device):
            found.append(Port(device, _com_of(name), os.path.realpath(os.path.join(_SYSFS_TTY, name))))
    return found


def _windows_ports() -> List[Port]:  # pragma: no cover - Windows only
    import winreg

    reg: Any = winreg
    present = set()
    try:
        with reg.OpenKey(reg.HKEY_LOCAL_MACHINE, r"HARDWARE\DEVICEMAP\SERIALCOMM") as comm:
            index = 0
            while True:
                try:
                    present.add(str(reg.EnumValue(comm, index)[1]).upper())
                except OSError:
                    break
                index += 1
    except OSError:
        return []
    found = []
    usb = rf"SYSTEM\CurrentControlSet\Enum\USB\VID_{VENDOR.upper()}&PID_{PRODUCT.upper()}"
    try:
        with reg.OpenKey(reg.HKEY_LOCAL_MACHINE, usb) as devices:
            index = 0
            while True:
                try:
                    instance = reg.EnumKey(devices, index)
                except OSError:
                    break
                index += 1
                try:
                    with reg.OpenKey(devices, instance + r"\Device Parameters") as parameters:
                        name = str(reg.QueryValueEx(parameters, "PortName")[0]).upper()
                except OSError:
                    continue
                if name in present:
                    found.append(Port(name, _com_of(name), usb + "\\" + instance))
    except OSError:
        return []
    return sorted(found, key=lambda port: port.com)


def ports() -> List[Port]:
    """The instrument's ports present now, as the library would find them (whether each
    answers is not asked: that takes its port)."""
    return _windows_ports() if sys.platform == "win32" else _linux_ports()


def _same_device(path: str, port: Port) -> bool:
    if sys.platform == "win32":  # pragma: no cover - Windows only
        name = path.upper()
        if name.startswith("\\\\.\\"):  # the device namespace: \\.\COM10
            name = name[4:]
        return name == port.device
    try:
        return os.path.samefile(path, port.device)
    except OSError:
        return False


def com_for_path(path: "os.PathLike[str] | str") -> int:
    """The COM number of the instrument port at `path`.

    Raises FileNotFoundError when `path` does not exist, :class:`NotConnected` when it is no
    instrument port or its COM number is shared with another instrument port.
    """
    text = os.fspath(path)
    if sys.platform != "win32" and not os.path.exists(text):
        raise FileNotFoundError(errno.ENOENT, "no such port", text)
    present = ports()
    matching = [port for port in present if _same_device(text, port)]
    if not matching:
        listed = ", ".join(port.device for port in present) or "none present"
        raise NotConnected(
            f"{text} is not an instrument's port: the library opens only the instrument's USB "
            f"serial devices ({VENDOR}:{PRODUCT}; present: {listed}). For the simulated "
            "instrument, run the program under 'quno-sim -- COMMAND'"
        )
    com = matching[0].com
    if com < 0 or sum(1 for port in present if port.com == com) > 1:
        raise NotConnected(
            f"{text} cannot be told from the library's other instrument ports by its COM number {com}"
        )
    return com


__all__ = ["Port", "com_for_path", "ports"]
