#!/usr/bin/env python3
"""Makes the platform wheel from the pure one: adds the shared library as quno/lib/<its name>
(stripped of its debug information) and tags the wheel for the platform the library runs on.

The tag is manylinux_X_Y_<arch>, X.Y being the newest glibc symbol version the library
needs: pip installs it on systems with that glibc or later. The library also needs
libudev.so.1 and libstdc++.so.6 from the system, which every distribution with systemd and
a C++ runtime has; the wheel does not carry them.

Usage: wheel_with_library.py [--strip STRIP] PURE_WHEEL LIBRARY OUT_DIR
Prints the path of the wheel made."""

from __future__ import annotations

import argparse
import base64
import hashlib
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path
from typing import List, Tuple

# ELF e_machine values and the names wheel tags use for them.
MACHINES = {0x3E: "x86_64", 0xB7: "aarch64", 0x03: "i686"}


def machine(library: Path) -> str:
    header = library.read_bytes()[:20]
    if header[:4] != b"\x7fELF":
        sys.exit(f"{library} is no ELF file")
    value = int.from_bytes(header[18:20], "little" if header[5] == 1 else "big")
    if value not in MACHINES:
        sys.exit(f"{library}: no wheel tag for ELF machine {value:#x}")
    return MACHINES[value]


def glibc_floor(library: Path) -> Tuple[int, int]:
    """The newest GLIBC_X.Y version the library's symbol references name."""
    needs = subprocess.run(["readelf", "--version-info", "--wide", str(library)], check=True,
                           capture_output=True, text=True).stdout
    versions = [(int(major), int(minor)) for major, minor in re.findall(r"Name: GLIBC_(\d+)\.(\d+)", needs)]
    if not versions:
        sys.exit(f"{library} names no glibc symbol version")
    return max(versions)


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--strip", default="strip")
    parser.add_argument("pure_wheel", type=Path)
    parser.add_argument("library", type=Path)
    parser.add_argument("out_dir", type=Path)
    args = parser.parse_args()

    library = args.library.resolve()
    floor = glibc_floor(library)
    platform = f"manylinux_{floor[0]}_{floor[1]}_{machine(library)}"
    # quno-1.0.1-py3-none-any.whl -> quno-1.0.1-py3-none-<platform>.whl
    name, version = args.pure_wheel.name.split("-")[:2]
    tag = f"py3-none-{platform}"
    target = args.out_dir / f"{name}-{version}-{tag}.whl"
    dist_info = f"{name}-{version}.dist-info"
    soname = "libquno_sdk.so.1"

    with tempfile.TemporaryDirectory() as scratch:
        stripped = Path(scratch) / soname
        shutil.copyfile(library, stripped)
        subprocess.run([args.strip, "--strip-debug", "--strip-unneeded", str(stripped)], check=True)
        members: List[Tuple[zipfile.ZipInfo, bytes]] = []
        with zipfile.ZipFile(args.pure_wheel) as pure:
            for info in pure.infolist():
                if info.filename in (f"{dist_info}/RECORD",):
                    continue
                data = pure.read(info)
                if info.filename == f"{dist_info}/WHEEL":
                    text = data.decode()
                    text = re.sub(r"(?m)^Root-Is-Purelib: .*$", "Root-Is-Purelib: false", text)
                    text = re.sub(r"(?m)^Tag: .*\n", "", text).rstrip("\n") + f"\nTag: {tag}\n\n"
                    data = text.encode()
                members.append((info, data))
        library_info = zipfile.ZipInfo(f"quno/lib/{soname}", date_time=members[0][0].date_time)
        library_info.external_attr = 0o755 << 16
        library_info.compress_type = zipfile.ZIP_DEFLATED
        # The library goes before the metadata, as the wheel format asks.
        members.insert(next(i for i, (info, _) in enumerate(members) if info.filename.startswith(dist_info)),
                       (library_info, stripped.read_bytes()))

        partial = target.with_suffix(".partial")
        with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as out:
            record = []
            for info, data in members:
                out.writestr(info, data)
                record.append(record_line(info.filename, data))
            record.append(f"{dist_info}/RECORD,,")
            out.writestr(zipfile.ZipInfo(f"{dist_info}/RECORD", date_time=members[0][0].date_time),
                         "\n".join(record) + "\n")
        # Platform wheels of an earlier library (another glibc floor) would be taken for this one.
        for old in args.out_dir.glob(f"{name}-{version}-py3-none-manylinux_*.whl"):
            old.unlink()
        partial.rename(target)
    print(target)


if __name__ == "__main__":
    main()
