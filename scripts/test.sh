#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: each stage in scripts/test-stages/,
# in the order of their names.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

export QUNO_JOBS=${QUNO_JOBS:-$(nproc)}
# Every build of the stages stops on a compiler warning.
export QUNO_WARNINGS_AS_ERRORS=1
for stage in scripts/test-stages/*.sh; do
  echo "=== ${stage##*/} ==="
  bash "$stage"
done
echo "=== all stages passed ==="
