# The native build and its tests.
set -euo pipefail
source scripts/lib.sh
build_and_test native all
