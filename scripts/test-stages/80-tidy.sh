# clang-tidy over the library, the simulator and the tools, with the checks in .clang-tidy.
set -euo pipefail
mkdir -p build
files=$(git ls-files 'src/*.cpp' 'sim/*.cpp' 'tools/*.cpp' | grep -v '/win32/')
echo "$files" | xargs -P "${QUNO_JOBS:-$(nproc)}" -n 4 clang-tidy -p build/native --quiet \
  >build/tidy.log 2>&1 || true
if grep -E '(warning|error):' build/tidy.log; then
  echo "clang-tidy found problems (build/tidy.log)"
  exit 1
fi
