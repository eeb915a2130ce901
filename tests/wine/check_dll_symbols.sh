#!/usr/bin/env bash
# What ships beside QUNO_SDK.dll for debuggers and MSVC hosts, checked in its build folder:
# the DLL stripped, with a debug link whose CRC matches QUNO_SDK.dll.debug (its DWARF), a
# CodeView record naming QUNO_SDK.pdb (its public symbols), and QUNO_SDK.lib importing every
# export of the .def from QUNO_SDK.dll.
# Usage: check_dll_symbols.sh DLL-FOLDER DEF-FILE MINGW-TRIPLE
set -euo pipefail
dir=$1 def=$2 triple=$3
dll=$dir/QUNO_SDK.dll
fail() { echo "check_dll_symbols: $*"; exit 1; }

sections=$("$triple-objdump" -h "$dll")
grep -q ' \.debug_' <<<"$sections" && fail "the DLL still carries DWARF sections"
symbol_table=$("$triple-objdump" -t "$dll")
grep -q 'QUNOLoadBinFile' <<<"$symbol_table" && fail "the DLL still carries its symbol table"

[[ -s $dir/QUNO_SDK.dll.debug ]] || fail "no QUNO_SDK.dll.debug"
# Read whole before grep -q looks: an early exit of grep would fail the pipe (pipefail).
debug_sections=$("$triple-objdump" -h "$dir/QUNO_SDK.dll.debug")
grep -q ' \.debug_info' <<<"$debug_sections" \
  || fail "QUNO_SDK.dll.debug holds no DWARF"
python3 - "$dll" "$dir/QUNO_SDK.dll.debug" <<'PY' || fail "the debug link does not match"
import struct, sys, zlib
image = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", image, 0x3C)[0]
count = struct.unpack_from("<H", image, pe + 6)[0]
table = pe + 24 + struct.unpack_from("<H", image, pe + 20)[0]
# The section whose content is the debug link: the file's name, padding to 4, its CRC-32.
for i in range(count):
    _, _, _, size, offset = struct.unpack_from("<8sIIII", image, table + 40 * i)
    link = image[offset:offset + size]
    if link.startswith(b"QUNO_SDK.dll.debug\0"):
        crc, = struct.unpack_from("<I", link, (len(b"QUNO_SDK.dll.debug") + 4) // 4 * 4)
        actual = zlib.crc32(open(sys.argv[2], "rb").read()) & 0xFFFFFFFF
        sys.exit(0 if crc == actual else 1)
sys.exit(1)
PY

headers=$("$triple-objdump" -p "$dll")
grep -q 'format RSDS .* pdb QUNO_SDK.pdb' <<<"$headers" || fail "no CodeView record for QUNO_SDK.pdb"
[[ -s $dir/QUNO_SDK.pdb ]] || fail "no QUNO_SDK.pdb"
grep -qa 'QUNOLoadBinFile' "$dir/QUNO_SDK.pdb" || fail "QUNO_SDK.pdb lacks the public symbols"

symbols=$(llvm-nm "$dir/QUNO_SDK.lib")
prefix=""
[[ $triple == i686-* ]] && prefix=_
for name in $(awk '$1 ~ /^QUNO/ { print $1 }' "$def"); do
  grep -qx "[0-9a-f]* T __imp_${prefix}${name}" <<<"$symbols" || fail "QUNO_SDK.lib does not import $name"
done
echo "symbols: stripped DLL, QUNO_SDK.dll.debug (debug link), QUNO_SDK.pdb, QUNO_SDK.lib"
