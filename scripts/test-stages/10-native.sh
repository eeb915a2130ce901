# The native build and its tests.
set -euo pipefail
source scripts/lib.sh
# Line tables only (-g1): a backtrace still names each frame's file and line, and the tools'
# files, heavy with the JSON and command-line templates, compile in little more than half the
# time.
# The stages after this one reuse the build as it is.
flags="-O2 -g1 -DNDEBUG"
build_and_test native all -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags"
