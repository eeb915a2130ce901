#!/usr/bin/env bash
# Reads the export and import tables of a QUNO_SDK.dll and checks them against the .def:
# exactly its names, each with its ordinal, nothing else exported; the machine type; and
# only system DLLs imported (no C++ runtime, libgcc or winpthreads DLL). Prints the table.
# Usage: check_dll_exports.sh DLL DEF i386|x86-64
set -euo pipefail
dll=$1
def=$2
machine=$3
case $machine in
  i386) objdump=i686-w64-mingw32-objdump format=pei-i386 magic=PE32 ;;
  x86-64) objdump=x86_64-w64-mingw32-objdump format=pei-x86-64 magic=PE32+ ;;
  *) echo "machine must be i386 or x86-64" >&2; exit 2 ;;
esac
fail() { echo "$dll: $*" >&2; exit 1; }

headers=$($objdump -p "$dll")
$objdump -f "$dll" | grep -q "file format $format\$" || fail "not $format"
grep -E '^Magic' <<<"$headers" | grep -qF "($magic)" || fail "not $magic"

# The name pointer table gives each name's index into the address table; its ordinal is
# that index plus the ordinal base.
base=$(awk '/^Ordinal Base/ {print $3; exit}' <<<"$headers")
# Every ordinal that carries an address (forwarders included), from the address table.
addressed=$(awk '
  /^Export Address Table -- Ordinal Base/ {inside = 1; next}
  inside && /^[[:space:]]*$/ {exit}
  inside {sub(/.*\+base\[/, ""); sub(/\].*/, ""); print $1 + 0}' <<<"$headers")
exported=$(awk -v base="$base" '
  /^\[Ordinal\/Name Pointer\] Table/ {inside = 1; next}
  inside && /^[[:space:]]*$/ {exit}
  inside {gsub(/[][]/, " "); print $1 + base, $2}' <<<"$headers" | sort -n)
# The name table is sorted by name; both lists are compared in ordinal order.
expected=$(awk '$1 ~ /^QUNO/ {sub(/^@/, "", $2); print $2, $1}' "$def" | sort -n)

echo "$dll ($machine): ordinal name"
echo "$exported" | sed 's/^/  /'
[[ "$exported" == "$expected" ]] || { diff <(echo "$expected") <(echo "$exported") >&2 || true; fail "export table differs from $def (< def, > dll)"; }
[[ "$addressed" == "$(awk '{print $1}' <<<"$expected")" ]] \
  || fail "the address table holds other ordinals than the names: $(echo $addressed)"

imports=$(awk '/DLL Name:/ {print toupper($3)}' <<<"$headers" | sort -u)
echo "  imports: $(echo $imports)"
for dll_name in $imports; do
  case $dll_name in
    KERNEL32.DLL | USER32.DLL | SETUPAPI.DLL | WINMM.DLL | MSVCRT.DLL | ADVAPI32.DLL) ;;
    *) fail "imports $dll_name, which is not a system DLL" ;;
  esac
done
