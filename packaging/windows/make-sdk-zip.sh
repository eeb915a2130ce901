#!/usr/bin/env bash
# Makes the Windows SDK archive, quno-sdk-<version>-windows.zip, from the x86 and x64 MinGW
# builds, each installed (cmake --install) into a staging folder first, so the archive holds
# what the install rules install:
#
#   quno-sdk-<version>-windows/
#     README-Windows.txt    docs/windows.md, the page on Windows
#     CHANGELOG.md
#     include/quno_sdk.h
#     quno_sdk.def          the export table (names and ordinals; the same for both)
#     dotnet/QunoSdk.cs     the exports' P/Invoke declarations
#     x86/, x64/            QUNO_SDK.dll, QUNO_SDK.lib (MSVC), libQUNO_SDK.dll.a (MinGW),
#                           QUNO_SDK.pdb and QUNO_SDK.dll.debug (symbols), quno.exe
#     SHA256SUMS            of every other file
#
# Usage: make-sdk-zip.sh X86-BUILD X64-BUILD OUT-DIR. Prints the archive's path.
set -euo pipefail
x86_build=$1 x64_build=$2 out_dir=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$x86_build/CMakeCache.txt")
x64_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$x64_build/CMakeCache.txt")
[[ -n $version && $version == "$x64_version" ]] \
  || { echo "make-sdk-zip: the builds' versions differ or are unknown ('$version', '$x64_version')" >&2; exit 1; }
name=quno-sdk-$version-windows
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/$name
mkdir -p "$tree/include" "$tree/dotnet"

for arch in x86 x64; do
  build=$x86_build
  [[ $arch == x64 ]] && build=$x64_build
  stage=$scratch/install-$arch
  cmake --install "$build" --prefix "$stage" >/dev/null
  mkdir -p "$tree/$arch"
  for file in bin/QUNO_SDK.dll bin/QUNO_SDK.pdb bin/QUNO_SDK.dll.debug bin/quno.exe \
    lib/QUNO_SDK.lib lib/libQUNO_SDK.dll.a; do
    [[ -f $stage/$file ]] || { echo "make-sdk-zip: $build installs no $file" >&2; exit 1; }
    cp "$stage/$file" "$tree/$arch/"
  done
  # The tool ships without its debug information (the DLL is stripped by its build already).
  strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
  "$strip" --strip-debug "$tree/$arch/quno.exe"
done
# What is the same for both architectures, from the x86 install.
stage=$scratch/install-x86
cp "$stage/include/quno_sdk.h" "$tree/include/"
cp "$stage/lib/quno_sdk.def" "$tree/"
cp "$stage/share/quno_sdk/dotnet/QunoSdk.cs" "$tree/dotnet/"
cp "$source_dir/CHANGELOG.md" "$tree/"

# The page on Windows, whole, with Windows' line ends.
grep -q '^## Use from Visual Studio$' "$source_dir/docs/windows.md" \
  || { echo "make-sdk-zip: docs/windows.md has no section on Visual Studio" >&2; exit 1; }
sed 's/$/\r/' "$source_dir/docs/windows.md" >"$tree/README-Windows.txt"

(cd "$tree" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)

archive=$out_dir/$name.zip
rm -f "$archive"
# -X: no extra file attributes (owner ids); the names sorted, so the listing is stable.
(cd "$scratch" && find "$name" -type f | LC_ALL=C sort | zip -X -q "$archive" -@)
echo "$archive"
