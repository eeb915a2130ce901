#!/usr/bin/env bash
# The shared library exports exactly the functions the public header declares, nothing else,
# each in the version node QUNO_SDK_1, and carries its SONAME.
set -euo pipefail
library=$1
header=$2
# The header as a Linux compiler sees it: without the Windows-only declarations.
declared=$(cc -E -P -x c "$header" | grep -oE 'QUNO[A-Za-z]+\(' | tr -d '(' | sort -u)
versioned=$(nm -D --defined-only "$library" | awk '{print $3}' | sort -u)
unversioned=$(grep -v '@@QUNO_SDK_1$' <<<"$versioned" | grep -v '^QUNO_SDK_1$' || true)
if [[ -n "$unversioned" ]]; then
  echo "exports outside the version node QUNO_SDK_1:"
  echo "$unversioned"
  exit 1
fi
exported=$(grep -v '^QUNO_SDK_1$' <<<"$versioned" | sed 's/@@QUNO_SDK_1$//')
if [[ "$declared" != "$exported" ]]; then
  echo "exports differ from the header (< header, > library):"
  diff <(echo "$declared") <(echo "$exported") || true
  exit 1
fi
readelf -d "$library" | grep -q 'SONAME.*libquno_sdk\.so\.1' || { echo "no SONAME"; exit 1; }
echo "$(echo "$exported" | wc -l) exports, all declared in the header"
