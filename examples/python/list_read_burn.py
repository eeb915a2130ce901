"""Lists the attached QUNO instruments, opens two of them by serial number, reads a
measurement from each, and burns a firmware image into the first.

    python3 list_read_burn.py IMAGE [SERIAL-A SERIAL-B]

Without serial numbers it takes the first two instruments listed that have one. Exits 0 when
everything went through, 1 (with the library's code and its meaning) when a call failed, 2 for
a wrong command line. Needs the ``quno`` package (``pip install ./python``) and the library
where the package finds it (``QUNO_SDK_LIBRARY``, the wheel's copy, or the system loader).
"""

import sys
from typing import List, Optional

import quno

# How long an open waits for its instrument to be attached (it may be enumerating still).
OPEN_WAIT_S = 5.0


def list_instruments() -> List[quno.InstrumentInfo]:
    """Prints the attached instruments and returns them, in the library's listing order."""
    attached = quno.instruments()
    print(f"{len(attached)} instrument(s) attached")
    for entry in attached:
        serial, location = entry.serial or "-", entry.location or "-"
        in_use = " (in use)" if entry.in_use else ""
        print(f"  serial {serial:<12} port {entry.port:<16} location {location}{in_use}")
    return attached


def read(inst: quno.Instrument, serial: str) -> None:
    reading = inst.read()
    # The mode (status byte 1) sets the value's scale.
    print(f"{serial}: value {reading.value:.3f} (mode {reading.mode})")


def load_and_burn(inst: quno.Instrument, serial: str, image: str) -> None:
    # The image is held for this instrument alone, and its size rules follow this
    # instrument's firmware.
    loaded = inst.firmware.load(image)
    print(f"loaded {image}: firmware {loaded.version[0]}.{loaded.version[1]}")

    # A burn reports many times a stage: one line as each stage begins is enough here. The
    # callable runs while the burn holds the instrument, so it must not use the instrument;
    # the outcome, reported last, is what the burn raises on failure.
    last_stage: Optional[quno.BurnStage] = None

    def report(stage: quno.BurnStage, value: object) -> None:
        nonlocal last_stage
        if stage is quno.BurnStage.OUTCOME or stage is last_stage:
            return
        last_stage = stage
        print(f"  {stage.name.lower()} ({value}%)", flush=True)

    # Tens of seconds: the instrument programs and reads back each block, then restarts.
    # Raises quno.BurnError with the outcome when it fails.
    print(f"burning {serial}")
    inst.firmware.burn(report)
    # After success the instrument is open again; it tells its new firmware.
    major, minor = inst.info().firmware
    print(f"burn of {serial}: done, firmware now {major}.{minor}")


def main(argv: List[str]) -> int:
    if len(argv) not in (2, 4):
        print("usage: list_read_burn.py IMAGE [SERIAL-A SERIAL-B]", file=sys.stderr)
        return 2
    image = argv[1]
    try:
        attached = list_instruments()
        if len(argv) == 4:
            serial_a, serial_b = argv[2], argv[3]
        else:
            serials = [entry.serial for entry in attached if entry.serial]
            if len(serials) < 2:
                print("two instruments with a serial number are needed", file=sys.stderr)
                return 1
            serial_a, serial_b = serials[:2]

        # Each Instrument closes its own instrument when its block ends, also on an
        # exception; after a failed burn whose end closed the port, closing still releases it.
        with quno.open(serial=serial_a, timeout=OPEN_WAIT_S) as first:
            print(f"opened {serial_a}")
            with quno.open(serial=serial_b, timeout=OPEN_WAIT_S) as second:
                print(f"opened {serial_b}")
                read(first, serial_a)
                read(second, serial_b)
                load_and_burn(first, serial_a, image)
    except quno.QunoError as error:
        # Its text names the library's code and what the code means.
        print(f"failed: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
