# Installs into a throwaway prefix and builds a small C host against the installed package,
# once with CMake's find_package and once with pkg-config, and runs both.
set -euo pipefail
source scripts/lib.sh

configure_native
cmake --build build/native -j "${QUNO_JOBS}"

prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
cmake --install build/native --prefix "$prefix" >/dev/null
libdir=$(find "$prefix" -name 'libquno_sdk.so.1' -printf '%h\n' | head -n1)

# What a host and a user get.
for file in include/quno_sdk.h bin/quno bin/quno-sim lib/udev/rules.d/60-quno.rules \
  share/quno_sdk/dotnet/QunoSdk.cs share/man/man1/quno.1.gz share/man/man1/quno-sim.1.gz \
  share/bash-completion/completions/quno share/bash-completion/completions/quno-sim; do
  [[ -e "$prefix/$file" ]] || { echo "not installed: $file"; exit 1; }
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/native/CMakeCache.txt)
[[ -L "$libdir/libquno_sdk.so" && -e "$libdir/libquno_sdk.so.$version" ]] \
  || { echo "library or its links missing in $libdir"; exit 1; }
readelf -d "$libdir/libquno_sdk.so.1" | grep -q 'SONAME.*\[libquno_sdk\.so\.1\]' \
  || { echo "libquno_sdk.so.1 lacks its SONAME"; exit 1; }
"$prefix/bin/quno" --help >/dev/null
# The Python package, with the version it was installed as, loading the installed library.
site=$(find "$prefix" -path '*/dist-packages/quno/_version.py' -printf '%h\n' | head -n1)
[[ -n $site ]] || { echo "the Python package is not installed"; exit 1; }
loaded=$(cd / && PYTHONPATH="${site%/quno}" QUNO_SDK_LIBRARY="$libdir/libquno_sdk.so.1" /usr/bin/python3 -c \
  'import quno; print(quno.__file__, quno.__version__, quno.library_version())')
[[ $loaded == "$site/__init__.py $version $version."* ]] || { echo "the installed Python package gave: $loaded"; exit 1; }
# The manual page is well formed, and the completion offers the commands.
for page in quno quno-sim; do
  LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null \
    | { ! grep .; } || { echo "$page.1 has warnings"; exit 1; }
done
bash -c 'source "$1"; COMP_WORDS=(quno fl); COMP_CWORD=1; _quno; [[ ${COMPREPLY[*]} == flash ]]' _ \
  "$prefix/share/bash-completion/completions/quno" || { echo "the completion does not offer flash"; exit 1; }

# CMake: find_package(quno_sdk) and the imported target.
cmake -S tests/package -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer"

# pkg-config.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
version=$(pkg-config --modversion quno_sdk)
IFS=. read -r major minor patch <<<"$version"
cc -std=c99 -Wall -Werror -DQUNO_VERSION_NUMBER="$(printf '0x%02x%02x%02x00' "$major" "$minor" "$patch")" \
  tests/package/consumer.c -o "$work/consumer-pc" \
  $(pkg-config --cflags --libs quno_sdk)
LD_LIBRARY_PATH="$libdir" "$work/consumer-pc"
echo "package: installed, found by CMake and pkg-config, consumer ran"
