"""``python -m quno``: the instrument's read-only commands from the command line.

    python -m quno list                 the instrument's ports present
    python -m quno info                 the library's version, the instrument's firmware
    python -m quno read [--count N]     N readouts (default 1), one line each

``--com N`` or ``--port PATH`` choose the instrument, ``--timeout S`` bounds the wait for
it, ``--json`` prints JSON lines. Exit status: 0 done, 1 the library or the instrument
failed, 2 a wrong command line, 3 no instrument connected in time, 130 Ctrl-C.
"""

from __future__ import annotations

import argparse
import json
import sys
from typing import Any, Dict, List, Optional, Sequence

from . import __version__, library_version
from .errors import LibraryNotFound, NotConnected, QunoError
from .instrument import Instrument, connect, ports

__all__: List[str] = ["main"]

EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_NOT_CONNECTED = 3
EXIT_INTERRUPTED = 130


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python -m quno", description="The QUNO instrument's read-only commands.")
    parser.add_argument("--version", action="version", version=f"quno {__version__}")
    parser.add_argument("--json", action="store_true", help="print JSON, one object a line")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--com", type=int, metavar="N", help="the instrument with COM number N")
    where.add_argument("--port", metavar="PATH", help="the instrument at port PATH (see 'list')")
    parser.add_argument(
        "--timeout", type=float, default=5.0, metavar="S", help="wait at most S seconds for the instrument (default 5)"
    )
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)
    commands.add_parser("list", help="list the instrument's ports present")
    commands.add_parser("info", help="the library's version and the instrument's firmware")
    read = commands.add_parser("read", help="read the measurement")
    read.add_argument("--count", type=int, default=1, metavar="N", help="how many readouts (default 1)")
    return parser


def _print(arguments: argparse.Namespace, record: Dict[str, Any], text: str) -> None:
    print(json.dumps(record) if arguments.json else text, flush=True)


def _connect(arguments: argparse.Namespace) -> Instrument:
    return connect(com=arguments.com, timeout=arguments.timeout, port=arguments.port)


def _list(arguments: argparse.Namespace) -> None:
    present = ports()
    if arguments.json:
        print(json.dumps({"ports": [{"device": p.device, "com": p.com, "location": p.location} for p in present]}))
        return
    if not present:
        print("no instrument present")
    for port in present:
        print(f"COM{port.com:<4} {port.device}  {port.location}")


def _info(arguments: argparse.Namespace) -> None:
    with _connect(arguments) as instrument:
        identity = instrument.info()
    major, minor = identity.firmware
    _print(
        arguments,
        {"library": library_version(), "signature": identity.signature, "firmware_version": [major, minor]},
        f"library {library_version()}\nsignature {identity.signature}\nfirmware {major}.{minor}",
    )


def _read(arguments: argparse.Namespace) -> None:
    with _connect(arguments) as instrument:
        for _ in range(arguments.count):
            reading = instrument.read()
            _print(
                arguments,
                {"time": reading.timestamp, "mode": reading.mode, "status": list(reading.status), "value": reading.value},
                f"value {reading.value:.3f}  mode {reading.mode}  status {' '.join(map(str, reading.status))}",
            )


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the command line `argv` (default: the process's); returns the exit status."""
    parser = _parser()
    arguments = parser.parse_args(argv)
    if arguments.command == "read" and arguments.count < 1:
        parser.error("--count must be 1 or more")
    commands = {"list": _list, "info": _info, "read": _read}
    try:
        commands[arguments.command](arguments)
    except KeyboardInterrupt:
        print("quno: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except (NotConnected, FileNotFoundError) as error:
        print(f"quno: {error}", file=sys.stderr)
        return EXIT_NOT_CONNECTED
    except (LibraryNotFound, QunoError, ValueError, TypeError) as error:
        print(f"quno: {error}", file=sys.stderr)
        return EXIT_FAILED
    except BrokenPipeError:  # the reader went away (| head): nothing more to say
        return 0
    except OSError as error:  # standard output could not be written
        print(f"quno: {error}", file=sys.stderr)
        return EXIT_FAILED
    return 0


if __name__ == "__main__":
    sys.exit(main())
