# The page of quno serve: web/dist, which the tool embeds, must be what web/src builds with the
# locked packages, and the page must work in headless Chromium against quno serve --simulate.
# The screenshot it takes stays in build/browser/serve-page.png.
set -euo pipefail
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j "${QUNO_JOBS:-$(nproc)}" --target quno
cd web
npm ci --no-audit --no-fund
npm run check
QUNO=../build/native/tools/quno SCREENSHOT_DIR=../build/browser node --test test/
