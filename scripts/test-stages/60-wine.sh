# The Windows DLL, x86 and x64, cross-built with MinGW-w64 and tested under Wine, headless:
# the export tables read from both DLLs, a host program that loads the DLL, the unit tests
# as a Windows program, and the whole Win32 path against the simulator. One throwaway Wine
# prefix per architecture and run.
set -euo pipefail
source scripts/lib.sh
stage_start=$(date +%s)

usb_class='{a5dcbf10-6530-11d2-901f-00c04fb951ed}'
serial=QUNOWINE1
interface_name="usb#vid_04d8&pid_000a#$(tr '[:upper:]' '[:lower:]' <<<"$serial")#${usb_class}"

# The simulator is served from the Linux side.
configure_native
cmake --build build/native -j "${QUNO_JOBS}" --target quno_sim_serve make-test-image >/dev/null
make_test_image=build/native/tools/make-test-image/make-test-image

mkdir -p build
work=$(mktemp -d "$PWD/build/wine.XXXXXX")
sim_pid=""
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null || true
  stop_wine_prefixes "$work"
  rm -rf "$work"
}
trap cleanup EXIT

# The two cross builds; side by side first where the machine has the cores, the loop's builds
# are then up to date.
build_mingw() {
  cmake --no-warn-unused-cli -S . -B "build/mingw-$1" \
    -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/mingw-$1.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${unity_build[@]}" >/dev/null
  cmake --build "build/mingw-$1" -j "${QUNO_JOBS}" >/dev/null
}
if (($(nproc) >= 8)); then
  build_mingw i686 & i686_build=$!
  build_mingw x86_64 & x86_64_build=$!
  wait "$i686_build"
  wait "$x86_64_build"
fi

for arch in i686 x86_64; do
  case $arch in
    i686) machine=i386 wine=/usr/lib/wine/wine winearch=win32 ;;
    x86_64) machine=x86-64 wine=/usr/lib/wine/wine64 winearch=win64 ;;
  esac
  echo "--- $arch"
  build=build/mingw-$arch
  build_mingw "$arch"

  # The export table as the DLL carries it.
  bash tests/wine/check_dll_exports.sh "$build/src/QUNO_SDK.dll" src/quno_sdk.def "$machine"
  # Stripped, with its symbols and the MSVC import library beside it.
  bash tests/wine/check_dll_symbols.sh "$build/src" src/quno_sdk.def "$arch-w64-mingw32"

  prefix_start=$(date +%s)
  new_wine_prefix "$work" "$arch" "$winearch" "$wine"
  echo "prefix made in $(($(date +%s) - prefix_start)) s"

  # A crash would start Wine's debugger and wait: every program runs with a time limit.
  "$make_test_image" -o "$work/image-$arch.bin"  # 32 KiB, version 4.2
  timeout 120 "$wine" "$build/tests/wine/dll_host.exe" "$(windows_path "$build/src/QUNO_SDK.dll")" \
    "$(windows_path "$work/image-$arch.bin")"
  ctest --test-dir "$build" --output-on-failure

  # quno.exe against its built-in simulated instrument, as the README's tour runs it.
  tour=$work/tour-$arch
  mkdir -p "$tour"
  quno=("$wine" "$build/tools/quno.exe" --simulate --sim-flash "$(windows_path "$tour")\\flash.img")
  # Windows programs end their lines with CR LF.
  help=$(timeout 120 "$wine" "$build/tools/quno.exe" --help | tr -d '\r')
  grep -q -- '--sim-firmware' <<<"$help" || { echo "$help"; echo "quno.exe --help lacks --sim-*"; exit 1; }
  info=$(timeout 120 "${quno[@]}" info | tr -d '\r')
  grep -q '^signature: *ZKQ$' <<<"$info" || { echo "$info"; echo "quno.exe --simulate info"; exit 1; }
  head -c 20000 /dev/urandom >"$tour/data.bin"
  timeout 120 "${quno[@]}" flash write --region 3 "$(windows_path "$tour/data.bin")"
  timeout 120 "${quno[@]}" flash read --region 3 --count 20000 "$(windows_path "$tour")\\back.bin"
  cmp "$tour/data.bin" "$tour/back.bin"
  # A firmware file named outside ASCII, which quno.exe passes on in the ANSI code page.
  firmware="$tour/Šifra-€uro.bin"
  "$make_test_image" --size 40000 --version 3.2 --fill random -o "$firmware"
  burn=$(timeout 300 "${quno[@]}" --json firmware burn --yes "$(windows_path "$firmware")" | tr -d '\r')
  grep -q '"result":0,"firmware_after":\[3,2\]' <<<"$burn" || { echo "$burn"; echo "quno.exe --simulate firmware burn"; exit 1; }
  echo "quno.exe --simulate: info, a flash round trip of 20000 bytes, a burn of $(basename "$firmware")"

  # The Win32 path: the simulator's pty behind the fake instrument's interface path.
  build/native/tests/wine/quno_sim_serve >"$work/sim-$arch.log" &
  sim_pid=$!
  for _ in $(seq 100); do
    [[ -s $work/sim-$arch.log ]] && break
    sleep 0.05
  done
  pty=$(head -n 1 "$work/sim-$arch.log")
  [[ -c $pty ]] || { echo "the simulator gave no pty"; exit 1; }
  ln -s "$pty" "$WINEPREFIX/dosdevices/$interface_name"
  WINEPATH=$(windows_path "$build/src") timeout 300 "$wine" "$build/tests/wine/win32_path.exe" \
    "$serial" "\\\\?\\$interface_name"
  if [[ $arch == i686 ]]; then
    # A MinGW-built host that loaded libgcc_s_dw2-1.dll before the DLL.
    timeout 120 "$wine" "$build/tests/wine/libgcc_host.exe" \
      "$(windows_path "$build/tests/wine/host_runtime/libgcc_s_dw2-1.dll")" \
      "$(windows_path "$build/src/QUNO_SDK.dll")" "$serial"
  fi
  # Wine first: its server holds the pty as its terminal, and a hang-up would make it dump
  # its state.
  stop_wine
  kill "$sim_pid"
  wait "$sim_pid" || true
  sim_pid=""
  frames=$(tail -n +2 "$work/sim-$arch.log")
  identifies=$(grep -c '^identify 12 55 aa 00 00$' <<<"$frames" || true)
  ((identifies >= 3)) || { echo "$frames"; echo "the simulator saw $identifies identify requests"; exit 1; }
  grep -qx 'settings 00 11 22 33 44 00 01 00' <<<"$frames" \
    || grep -q ' 00 11 22 33 44 00 01 00$' <<<"$frames" \
    || { echo "$frames"; echo "the settings frame did not reach the simulator"; exit 1; }
  echo "simulator log: $identifies identify requests, the settings frame"
  rm -rf "$WINEPREFIX"
done
echo "wine stage took $(($(date +%s) - stage_start)) s"
