# The Linux backend (libudev, termios) against umockdev's mock sysfs and pseudo-terminals.
set -euo pipefail
source scripts/lib.sh
configure_native
cmake --build build/native -j "${QUNO_JOBS}" --target quno_umockdev_tests
timeout 300 umockdev-wrapper build/native/tests/quno_umockdev_tests

# The C# declarations (bindings/dotnet) compiled with Mono's compiler and run against the
# shared library, with the simulator attached as a USB device.
cmake --build build/native -j "${QUNO_JOBS}" --target quno_sdk quno-sim make-test-image
mkdir -p build/dotnet
mcs -warnaserror -out:build/dotnet/SimulatorCheck.exe bindings/dotnet/QunoSdk.cs \
  bindings/dotnet/tests/SimulatorCheck.cs
# The library version as QUNOGetVersion gives it: one byte per part of the project version.
version=$(sed -nE 's/^project\(quno_sdk VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
IFS=. read -r major minor patch tweak <<<"$version"
expected=$(printf '0x%02x%02x%02x%02x' "$major" "$minor" "$patch" "${tweak:-0}")
build/native/tools/make-test-image/make-test-image --size 40000 --version 3.2 --fill random \
  -o build/dotnet/image.bin
LD_LIBRARY_PATH=$PWD/build/native/src timeout 300 build/native/tools/quno-sim -- \
  mono build/dotnet/SimulatorCheck.exe "$expected" build/dotnet/image.bin

# The per-instrument exports through the same declarations, against three simulated
# instruments at once.
mcs -warnaserror -out:build/dotnet/InstrumentsCheck.exe bindings/dotnet/QunoSdk.cs \
  bindings/dotnet/tests/InstrumentsCheck.cs
LD_LIBRARY_PATH=$PWD/build/native/src timeout 300 build/native/tools/quno-sim --count 3 -- \
  mono build/dotnet/InstrumentsCheck.exe build/dotnet/image.bin
