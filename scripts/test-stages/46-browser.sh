# The page of quno serve: web/dist, which the tool embeds, must be what web/src builds with the
# locked packages, and the page must work in headless Chromium against quno serve --simulate.
# The screenshot it takes stays in build/browser/serve-page.png.
set -euo pipefail
source scripts/lib.sh
configure_native
cmake --build build/native -j "${QUNO_JOBS:-$(nproc)}" --target quno make-test-image
cd web
npm ci --no-audit --no-fund
npm run check
QUNO=../build/native/tools/quno QUNO_MAKE_TEST_IMAGE=../build/native/tools/make-test-image/make-test-image \
  SCREENSHOT_DIR=../build/browser node --test test/
