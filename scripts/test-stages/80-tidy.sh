# clang-tidy over the library, the simulator and the tools, with the checks in .clang-tidy;
# the Win32 platform folder through the compile commands of both MinGW builds.
set -euo pipefail
source scripts/lib.sh
# The compile commands of build/native (and what its build generates).
configure_native
cmake --build build/native -j "${QUNO_JOBS:-$(nproc)}" >/dev/null
# One file a run, the tools' first: they take the longest (the command-line and JSON
# libraries' headers), and the last to end then is a short one.
files=$({ git ls-files 'tools/*.cpp'; git ls-files 'src/*.cpp' 'sim/*.cpp'; } | grep -v '/win32/')
echo "$files" | xargs -P "${QUNO_JOBS:-$(nproc)}" -n 1 clang-tidy -p build/native --quiet \
  >build/tidy.log 2>&1 || true
for arch in i686 x86_64; do
  cmake --no-warn-unused-cli -S . -B "build/tidy-$arch" \
    -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/mingw-$arch.cmake" \
    -DCMAKE_CXX_USE_RESPONSE_FILE_FOR_INCLUDES=OFF >/dev/null
  python3 scripts/mingw_tidy_db.py "build/tidy-$arch/compile_commands.json" "build/tidy-$arch/clang" \
    "$arch-w64-mingw32"
  git ls-files 'src/platform/win32/*.cpp' | xargs -P "${QUNO_JOBS:-$(nproc)}" -n 2 \
    clang-tidy -p "build/tidy-$arch/clang" --quiet >>build/tidy.log 2>&1 || true
done
if grep -E '(warning|error):' build/tidy.log; then
  echo "clang-tidy found problems (build/tidy.log)"
  exit 1
fi
