# Shared by scripts/test.sh and the stages.

# Configures and builds build/NAME with extra CMake options, then runs its CTest tests with
# the labels LABELS chooses (tests/CMakeLists.txt gives each test one): "all", a regular
# expression for ctest -L ("unit|e2e"), or "none" (a build only).
build_and_test() {
  local name=$1 labels=$2
  shift 2
  cmake -S . -B "build/${name}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "build/${name}" -j "${QUNO_JOBS:-$(nproc)}"
  # A test without a known label would run in no stage that chooses by label.
  local unlabelled
  unlabelled=$(ctest --test-dir "build/${name}" -N -LE '^(unit|e2e|realtime)$' | grep 'Test *#' || true)
  if [[ -n $unlabelled ]]; then
    echo "$unlabelled"
    echo "build/${name}: these tests have no label unit, e2e or realtime (tests/CMakeLists.txt)"
    return 1
  fi
  [[ $labels == none ]] && { echo "build/${name}: built, no tests run here"; return 0; }
  local select=()
  [[ $labels == all ]] || select=(-L "^(${labels})\$")
  ctest --test-dir "build/${name}" --output-on-failure -j "${QUNO_JOBS:-$(nproc)}" "${select[@]}"
}

# CMake, with each configure (-B DIR) and build (--build DIR) of a tree under that tree's
# lock: stages that run side by side (scripts/test.sh) share build/native, and take turns
# with it. Anything else goes straight through.
cmake() {
  local tree="" previous=""
  local arg
  for arg in "$@"; do
    case $previous in -B | --build) tree=$arg ;; esac
    previous=$arg
  done
  if [[ -z $tree ]]; then
    command cmake "$@"
    return
  fi
  mkdir -p "$tree"
  flock "$tree/.tree.lock" cmake "$@"
}

# 75 -> "1m15s".
format_seconds() {
  local s=$1
  if ((s >= 60)); then printf '%dm%02ds' $((s / 60)) $((s % 60)); else printf '%ds' "$s"; fi
}
