"""A bench of several simulated instruments: runs COMMAND with them attached as USB devices.

    python bench.py SERIAL@LOCATION [SERIAL@LOCATION ...] -- COMMAND [ARGS...]

Each SERIAL@LOCATION is one instrument: its USB serial number (empty: none) and its place
on the bus (``1-2``, ``1-2.3``). Each is served by a quno-sim of its own on a
pseudo-terminal (``QUNO_SIM``, else ``quno-sim`` on PATH), relayed to the device node of a
USB device in a umockdev testbed that COMMAND sees through umockdev's preload. Instrument i
sits on ttyACM<20+i>. The exit status is COMMAND's.

The relay carries bytes only: a hang-up and the instrument's restart are not passed on, so
the bench suits reads and writes, not burns (quno-sim's own testbed serves one instrument
with those).
"""

from __future__ import annotations

import ctypes
import errno
import os
import select
import shutil
import subprocess
import sys
import threading
import tty
from typing import List, Sequence, Tuple

FIRST_TTY = 20
PRELOAD = "libumockdev-preload.so.0"
# A master whose slave nobody holds open reads EIO at once; the relay looks again this often.
IDLE_POLL_S = 0.005


def _umockdev() -> ctypes.CDLL:
    lib = ctypes.CDLL("libumockdev.so.0")
    lib.umockdev_testbed_new.restype = ctypes.c_void_p
    lib.umockdev_testbed_get_root_dir.restype = ctypes.c_char_p
    lib.umockdev_testbed_get_root_dir.argtypes = [ctypes.c_void_p]
    lib.umockdev_testbed_add_from_string.restype = ctypes.c_int
    lib.umockdev_testbed_add_from_string.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    lib.umockdev_testbed_get_dev_fd.restype = ctypes.c_int
    lib.umockdev_testbed_get_dev_fd.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    return lib


def _description(serial: str, location: str, tty_name: str) -> str:
    usb = f"/devices/pci0000:00/0000:00:14.0/usb1/{location}"
    interface = f"{usb}/{location}:1.0"
    text = f"P: {usb}\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=04d8\nA: idProduct=000a\n"
    if serial:
        text += f"A: serial={serial}\n"
    text += f"\nP: {interface}\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=02\n"
    text += f"\nP: {interface}/tty/{tty_name}\nN: {tty_name}\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/{tty_name}\n"
    return text


def _relay(host: int, instrument: int, stop: threading.Event) -> None:
    """Copies bytes both ways between the testbed's master and the instrument's terminal."""
    while not stop.is_set():
        ready, _, _ = select.select([host, instrument], [], [], 0.2)
        for source, target in ((host, instrument), (instrument, host)):
            if source not in ready:
                continue
            try:
                data = os.read(source, 65536)
            except OSError as error:
                if error.errno != errno.EIO:
                    raise
                stop.wait(IDLE_POLL_S)  # the host has its port closed
                continue
            view = memoryview(data)
            while view:
                view = view[os.write(target, view):]


def _parse(named: Sequence[str]) -> List[Tuple[str, str]]:
    devices = []
    for entry in named:
        serial, at, location = entry.partition("@")
        if not at or not location:
            raise SystemExit(f"bench: {entry!r} is not SERIAL@LOCATION")
        devices.append((serial, location))
    return devices


def main(arguments: Sequence[str]) -> int:
    if "--" not in arguments:
        raise SystemExit(__doc__)
    split = list(arguments).index("--")
    devices, command = _parse(arguments[:split]), list(arguments[split + 1:])
    program = os.environ.get("QUNO_SIM") or shutil.which("quno-sim")
    if not program or not command:
        raise SystemExit("bench: quno-sim not found (set QUNO_SIM), or no command")
    umockdev = _umockdev()
    testbed = umockdev.umockdev_testbed_new()
    root = umockdev.umockdev_testbed_get_root_dir(testbed).decode()
    stop = threading.Event()
    sims: List[subprocess.Popen[str]] = []
    relays: List[threading.Thread] = []
    try:
        for index, (serial, location) in enumerate(devices):
            sim = subprocess.Popen([program], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
            sims.append(sim)
            assert sim.stdout is not None
            terminal = os.open(sim.stdout.readline().strip(), os.O_RDWR | os.O_NOCTTY)
            tty.setraw(terminal)
            name = f"ttyACM{FIRST_TTY + index}"
            if not umockdev.umockdev_testbed_add_from_string(testbed, _description(serial, location, name).encode(), None):
                raise SystemExit(f"bench: umockdev refused {serial}@{location}")
            host = umockdev.umockdev_testbed_get_dev_fd(testbed, f"/dev/{name}".encode())
            relay = threading.Thread(target=_relay, args=(host, terminal, stop), daemon=True)
            relay.start()
            relays.append(relay)
        env = dict(os.environ, UMOCKDEV_DIR=root)
        env["LD_PRELOAD"] = ":".join(p for p in (PRELOAD, env.get("LD_PRELOAD", "")) if p)
        return subprocess.run(command, env=env).returncode
    finally:
        stop.set()
        for relay in relays:
            relay.join(5)
        for sim in sims:
            sim.terminate()
            sim.wait(10)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
