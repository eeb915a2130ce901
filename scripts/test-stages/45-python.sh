# The Python package: installed with pip into a throwaway virtual environment, its tests run
# there against the built library and the simulated instrument under umockdev, and the
# Python session of docs/python.md run end to end against quno-sim; mypy --strict checks the package.
set -euo pipefail
source scripts/lib.sh
configure_native
cmake --build build/native -j "${QUNO_JOBS:-4}" --target quno_sdk quno-sim make-test-image

# Debian's interpreter, which has pytest and setuptools (a python3 earlier on PATH may not).
python=${QUNO_PYTHON:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --system-site-packages: the environment sees Debian's setuptools and pytest. pip builds with
# that setuptools (--no-build-isolation) and never asks a package index (--no-index).
"$python" -m venv --system-site-packages "$work/venv"
rm -rf python/build  # what an earlier install left: setuptools would take it over
"$work/venv/bin/pip" install -q --no-index --no-build-isolation ./python
venv_python=$work/venv/bin/python
installed=$(cd "$work" && "$venv_python" -c 'import quno; print(quno.__file__)')
[[ $installed == "$work/venv/"* ]] || { echo "quno imported from $installed, not the environment"; exit 1; }

export QUNO_SDK_LIBRARY=$PWD/build/native/src/libquno_sdk.so.1
export QUNO_SIM=$PWD/build/native/tools/quno-sim
export QUNO_MAKE_TEST_IMAGE=$PWD/build/native/tools/make-test-image/make-test-image

# The package's types, every module strict (pyproject.toml points mypy at src/).
(cd python && "$venv_python" -m mypy --strict --cache-dir=/dev/null -p quno)

# Each test that needs the simulated instrument runs in a pytest of its own under quno-sim.
# They mostly wait on the instrument and on the programs they start: four at a time a core
# (pytest-xdist), at most eight.
workers=$((4 * $(nproc)))
((workers <= 8)) || workers=8
(cd python && timeout 900 "$venv_python" -m pytest -p no:cacheprovider -q -n "$workers" tests)

# The page's session, as a user runs it: the test image made by the page's command line.
page=docs/python.md
doc_block "$page" "session.py" >"$work/session.py"
image_line=$(sed -n 's|^\$ build/native/tools/make-test-image/make-test-image ||p' "$page")
[[ -s $work/session.py && -n $image_line ]] || { echo "$page lacks the Python session"; exit 1; }
read -r -a image_args <<<"$image_line"
(cd "$work" && "$QUNO_MAKE_TEST_IMAGE" "${image_args[@]}" && \
  timeout 120 "$QUNO_SIM" -- "$venv_python" session.py test-image.bin) | tee "$work/session.out"
grep -q "^value 12.340, mode 3" "$work/session.out"
grep -q "^firmware now 3.2$" "$work/session.out"
echo "python: package installed with pip, tests and the session of $page passed"
