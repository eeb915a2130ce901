# The C and C++ sources follow .clang-format.
set -euo pipefail
files=$(git ls-files '*.cpp' '*.h' '*.c' | grep -v '^web/')
# shellcheck disable=SC2086
if ! clang-format --dry-run --Werror $files; then
  echo "format: run clang-format -i on the files above"
  exit 1
fi
echo "format: every source follows .clang-format"
