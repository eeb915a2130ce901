# The Linux backend (libudev, termios) against umockdev's mock sysfs and pseudo-terminals.
set -euo pipefail
source scripts/lib.sh
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j "${QUNO_JOBS}" --target quno_umockdev_tests
timeout 300 umockdev-wrapper build/native/tests/quno_umockdev_tests
