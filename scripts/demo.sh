#!/usr/bin/env bash
# Installs what is needed, builds, and takes `quno` on a short tour of the library against its
# built-in simulated instrument: identify, measurements, a flash round trip through files and
# a firmware burn with progress.
set -euo pipefail
cd "$(dirname "$0")/.."
# The compilers, CMake and what the tools need; the cross toolchains and Wine are for the tests.
./scripts/install-deps.sh base tools umockdev
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j "$(nproc)"

quno=build/native/tools/quno
make_test_image=build/native/tools/make-test-image/make-test-image
work=build/demo
rm -rf "$work"
mkdir -p "$work"
# The simulated flash is kept in a file, so it outlives each quno run.
sim=(--simulate --sim-flash "$work/flash.img")

step() { printf '\n\033[1m$ quno %s\033[0m\n' "$*"; }

step --simulate info
"$quno" "${sim[@]}" info

step --simulate read --watch 200 --count 3 --csv
"$quno" "${sim[@]}" read --watch 200 --count 3 --csv

head -c 20000 /dev/urandom >"$work/data.bin"
step --simulate flash write --region 3 data.bin
"$quno" "${sim[@]}" flash write --region 3 "$work/data.bin"
step --simulate flash read --region 3 --count 20000 back.bin
"$quno" "${sim[@]}" flash read --region 3 --count 20000 "$work/back.bin"
cmp "$work/data.bin" "$work/back.bin" && echo "data.bin and back.bin are equal"

# A firmware image: opaque bytes with the identity record at 0x7DC0 (marker 12 55 AA FF,
# signature "ZKQ" at +5, version bytes at +14 and +15), from the build's image maker.
"$make_test_image" --size 40000 --version 3.2 --fill random -o "$work/firmware.bin"
step --simulate firmware info firmware.bin
"$quno" "${sim[@]}" firmware info "$work/firmware.bin"
# A burn replaces the firmware: quno asks first, and --yes answers for the tour.
step --simulate firmware burn --yes firmware.bin
"$quno" "${sim[@]}" firmware burn --yes "$work/firmware.bin"

printf '\nThe tour is over. `%s --help` lists every command; docs/cli.md tells more.\n' "$quno"
