#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages: the lists in
# scripts/packages/*.txt (one package a line), or only the lists named (install-deps.sh base
# tools). Does nothing when all of it is there.
# A list may need a foreign architecture: scripts/packages/NAME.arch names it (one a line).
set -euo pipefail
cd "$(dirname "$0")"

lists=("$@")
if ((${#lists[@]} == 0)); then
  for list in packages/*.txt; do lists+=("$(basename "$list" .txt)"); done
fi
for list in "${lists[@]}"; do
  [[ -e packages/$list.txt ]] || { echo "install-deps.sh: no package list '$list'" >&2; exit 2; }
done

SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"

for list in "${lists[@]}"; do
  arch_file=packages/$list.arch
  [[ -e $arch_file ]] || continue
  while read -r arch; do
    [[ -z $arch ]] && continue
    dpkg --print-foreign-architectures | grep -qx "$arch" || $SUDO dpkg --add-architecture "$arch"
  done <"$arch_file"
done

mapfile -t packages < <(for list in "${lists[@]}"; do cat "packages/$list.txt"; done | sed 's/#.*//' | awk 'NF')
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$package")
done
if ((${#missing[@]})); then
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
