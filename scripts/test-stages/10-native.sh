# The native build (configure_native in scripts/lib.sh: optimised as a user's Release build,
# with line tables) and all its tests. The stages after this one reuse the build as it is,
# and the Debian packages are made from it.
set -euo pipefail
source scripts/lib.sh
build_and_test native all "${native_options[@]}"
