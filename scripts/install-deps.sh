#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages: the lists in
# scripts/packages/*.txt (one package a line). Does nothing when all of it is there.
# A list may need a foreign architecture: scripts/packages/*.arch names it (one a line).
set -euo pipefail
cd "$(dirname "$0")"

SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"

for arch_file in packages/*.arch; do
  [[ -e $arch_file ]] || continue
  while read -r arch; do
    [[ -z $arch ]] && continue
    dpkg --print-foreign-architectures | grep -qx "$arch" || $SUDO dpkg --add-architecture "$arch"
  done <"$arch_file"
done

mapfile -t packages < <(cat packages/*.txt | sed 's/#.*//' | awk 'NF')
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$package")
done
if ((${#missing[@]})); then
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
