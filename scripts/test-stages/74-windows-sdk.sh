# The Windows SDK archive, as a user gets it: made from the x86 and x64 MinGW builds, unpacked
# in a folder of its own, its checksums verified, and the consumer checks run under Wine
# against what is inside (not the build trees): the export tables and symbols of both DLLs,
# a host that loads the DLL by name and ordinal, a host compiled for the MSVC target and
# linked by lld-link against the archive's QUNO_SDK.lib, a MinGW host linked against its
# libQUNO_SDK.dll.a, and the archive's quno.exe --simulate.
set -euo pipefail
source scripts/lib.sh
stage_start=$(date +%s)

# The firmware image the DLL host loads, written by the tests' image tool.
configure_native
cmake --build build/native -j "${QUNO_JOBS}" --target make-test-image >/dev/null
make_test_image=build/native/tools/make-test-image/make-test-image

for arch in i686 x86_64; do
  cmake --no-warn-unused-cli -S . -B "build/mingw-$arch" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "${unity_build[@]}" >/dev/null
  cmake --build "build/mingw-$arch" -j "${QUNO_JOBS}" >/dev/null
done
archive=$(bash packaging/windows/make-sdk-zip.sh build/mingw-i686 build/mingw-x86_64 build/windows-sdk)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/mingw-i686/CMakeCache.txt)
[[ ${archive##*/} == "quno-sdk-$version-windows.zip" ]] || { echo "archive named ${archive##*/}"; exit 1; }

mkdir -p build
work=$(mktemp -d "$PWD/build/windows-sdk.XXXXXX")
cleanup() {
  stop_wine_prefixes "$work"
  rm -rf "$work"
}
trap cleanup EXIT

unzip -q "$archive" -d "$work"
sdk=$work/quno-sdk-$version-windows
(cd "$sdk" && sha256sum --quiet -c SHA256SUMS) || { echo "SHA256SUMS does not match the archive"; exit 1; }
listed=$(cd "$sdk" && find . -type f ! -name SHA256SUMS | wc -l)
(($(wc -l <"$sdk/SHA256SUMS") == listed)) || { echo "SHA256SUMS does not list every file"; exit 1; }
for file in include/quno_sdk.h quno_sdk.def dotnet/QunoSdk.cs CHANGELOG.md; do
  [[ -s $sdk/$file ]] || { echo "the archive lacks $file"; exit 1; }
done
# README-Windows.txt is the page on Windows as it is, with Windows' line ends.
cmp -s <(sed 's/$/\r/' docs/windows.md) "$sdk/README-Windows.txt" \
  || { echo "README-Windows.txt is not docs/windows.md with CRLF line ends"; exit 1; }
grep -q $'^## Use from Visual Studio\r$' "$sdk/README-Windows.txt" || { echo "README-Windows.txt lacks its sections"; exit 1; }

for arch in x86 x64; do
  case $arch in
    x86) triple=i686-w64-mingw32 machine=i386 wine=/usr/lib/wine/wine winearch=win32 build=build/mingw-i686
      msvc_target=i686-pc-windows-msvc safeseh=/safeseh dlltool_machine=i386 ;;
    x64) triple=x86_64-w64-mingw32 machine=x86-64 wine=/usr/lib/wine/wine64 winearch=win64 build=build/mingw-x86_64
      msvc_target=x86_64-pc-windows-msvc safeseh="" dlltool_machine=i386:x86-64 ;;
  esac
  echo "--- $arch"
  dir=$sdk/$arch
  bash tests/wine/check_dll_exports.sh "$dir/QUNO_SDK.dll" "$sdk/quno_sdk.def" "$machine" >/dev/null
  bash tests/wine/check_dll_symbols.sh "$dir" "$sdk/quno_sdk.def" "$triple"

  # Hosts built against the archive alone: its header and its import libraries.
  hosts=$work/hosts-$arch
  mkdir -p "$hosts"
  number=$(IFS=. read -r major minor patch _ <<<"$version"; printf '0x%02x%02x%02x00' "$major" "$minor" "$patch")
  "$triple-gcc-posix" -std=c99 -Wall -Werror -DQUNO_VERSION_NUMBER="$number" -I"$sdk/include" \
    tests/package/consumer.c "$dir/libQUNO_SDK.dll.a" -o "$hosts/mingw_consumer.exe"
  kernel32_def=$(cat tests/wine/consumer_kernel32.def)
  [[ $arch == x64 ]] && kernel32_def=$(sed -E 's/@[0-9]+//' <<<"$kernel32_def")
  echo "$kernel32_def" >"$hosts/kernel32.def"
  llvm-dlltool -m "$dlltool_machine" -k -d "$hosts/kernel32.def" -l "$hosts/kernel32.lib"
  clang --target="$msvc_target" -ffreestanding -O1 -Wall -Wextra -Werror -I"$sdk/include" \
    -DQUNO_VERSION_NUMBER="$number" -c tests/wine/msvc_consumer.c -o "$hosts/msvc_consumer.obj"
  lld-link /nologo /entry:consumerMain /subsystem:console /nodefaultlib $safeseh \
    /out:"$hosts/msvc_consumer.exe" "$hosts/msvc_consumer.obj" "$hosts/kernel32.lib" "$dir/QUNO_SDK.lib"

  new_wine_prefix "$work" "$arch" "$winearch" "$wine"
  # The hosts find the archive's DLL on WINEPATH; a crash would wait in Wine's debugger, so
  # every program runs with a time limit.
  WINEPATH=$(windows_path "$dir")
  export WINEPATH
  "$make_test_image" -o "$hosts/image.bin"  # 32 KiB, version 4.2
  timeout 120 "$wine" "$build/tests/wine/dll_host.exe" "$(windows_path "$dir/QUNO_SDK.dll")" \
    "$(windows_path "$hosts/image.bin")"
  timeout 120 "$wine" "$hosts/msvc_consumer.exe"
  timeout 120 "$wine" "$hosts/mingw_consumer.exe"
  info=$(timeout 120 "$wine" "$dir/quno.exe" --simulate info | tr -d '\r')
  grep -q '^signature: *ZKQ$' <<<"$info" || { echo "$info"; echo "the archive's quno.exe --simulate info"; exit 1; }
  grep -q "library $version" <<<"$(timeout 120 "$wine" "$dir/quno.exe" --version | tr -d '\r')" \
    || { echo "the archive's quno.exe names another version"; exit 1; }
  stop_wine
  unset WINEPATH
  echo "$arch: the archive's DLL, import libraries and quno.exe passed"
done
echo "windows SDK archive: ${archive##*/}, $(unzip -l "$archive" | tail -n 1 | awk '{print $2}') files"
echo "windows SDK stage took $(($(date +%s) - stage_start)) s"
