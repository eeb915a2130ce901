# The library's reference, made from its public header with doxygen: every function, type,
# constant and field documented, a warning fails it. The pages go to build/reference/html.
set -euo pipefail
rm -rf build/reference
doxygen docs/Doxyfile
test -s build/reference/html/quno__sdk_8h.html
echo "reference: build/reference/html/index.html"
