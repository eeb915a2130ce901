#!/usr/bin/env bash
# The shared library exports exactly the functions the public header declares, nothing else,
# and carries its SONAME.
set -euo pipefail
library=$1
header=$2
# The header as a Linux compiler sees it: without the Windows-only declarations.
declared=$(cc -E -P -x c "$header" | grep -oE 'QUNO[A-Za-z]+\(' | tr -d '(' | sort -u)
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort -u)
if [[ "$declared" != "$exported" ]]; then
  echo "exports differ from the header (< header, > library):"
  diff <(echo "$declared") <(echo "$exported") || true
  exit 1
fi
readelf -d "$library" | grep -q 'SONAME.*libquno_sdk\.so\.1' || { echo "no SONAME"; exit 1; }
echo "$(echo "$exported" | wc -l) exports, all declared in the header"
