# Shared by the stages: configure, build and run CTest in build/NAME with extra CMake options.
build_and_test() {
  local name=$1
  shift
  cmake -S . -B "build/${name}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "build/${name}" -j "${QUNO_JOBS:-$(nproc)}"
  ctest --test-dir "build/${name}" --output-on-failure -j "${QUNO_JOBS:-$(nproc)}"
}
