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
  local select=(-L "^(${labels})\$")
  [[ $labels != all ]] || select=()
  # Most tests wait on the instrument's pauses and the programs they start, not on a core
  # (the whole native suite takes under a minute of processor time): six at a time a core,
  # at most twenty (three stages side by side on many cores run sixty).
  local cores=${QUNO_JOBS:-$(nproc)}
  local test_jobs=$((6 * cores)) realtime_jobs=$((4 * cores))
  ((test_jobs <= 20)) || test_jobs=20
  ((realtime_jobs <= 16)) || realtime_jobs=16
  # The realtime tests are paced by real milliseconds: they run at the normal priority and
  # the others beside them at a lower one, so that none of their answers is late for want of
  # a core. Their report follows the others'.
  local realtime_log=build/${name}/realtime-tests.log realtime_pid="" status=0 realtime_tests
  realtime_tests=$(ctest --test-dir "build/${name}" -N "${select[@]}" -L '^realtime$')
  if grep -q 'Test *#' <<<"$realtime_tests"; then
    ctest --test-dir "build/${name}" --output-on-failure -j "$realtime_jobs" "${select[@]}" \
      -L '^realtime$' >"$realtime_log" 2>&1 &
    realtime_pid=$!
  fi
  nice -n 10 ctest --test-dir "build/${name}" --output-on-failure -j "${QUNO_TEST_JOBS:-$test_jobs}" \
    "${select[@]}" -LE '^realtime$' || status=1
  if [[ -n $realtime_pid ]]; then
    wait "$realtime_pid" || status=1
    echo "--- the realtime tests"
    cat "$realtime_log"
  fi
  return "$status"
}

# build/native, which every stage that needs a plain build uses: optimised as a user's Release
# build is (-O3, so its optimiser's warnings are seen), with line tables only (-g1), so that a
# backtrace still names each frame's file and line while the tools' files, heavy with the JSON
# and command-line templates, compile in little more than half the time they take with -g.
native_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O3 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O3 -g1 -DNDEBUG")
# Configures build/native so, with any further options.
configure_native() { cmake -S . -B build/native "${native_options[@]}" "$@" >/dev/null; }

# CMake options for a build whose files are compiled sixteen to a unit: a third of the
# processor time. The stages that check a build for what only its compiler or runtime sees
# (sanitizers, clang's analysis, the Windows cross builds) build so; the native build compiles
# each file alone, as a user's build does, and so keeps every file whole on its own includes.
unity_build=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)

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

# The code block (in language $3, python unless given) that follows the line holding $2 in the
# page $1 (docs/python.md): the stages run what the pages show, so a page cannot drift from
# what works.
doc_block() {
  awk -v mark="$2" -v fence="\`\`\`${3:-python}" 'index($0, mark) { found = 1; next }
    found && $0 == fence { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$1"
}

# Wine, headless and quiet, one throwaway prefix per architecture under a work folder.
# Ends the server of $WINEPREFIX and what runs in it; nothing to do when none runs.
stop_wine() { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }
# Ends the servers of the prefixes made under folder $1.
stop_wine_prefixes() {
  local prefix
  for prefix in "$1"/prefix-*; do
    [[ -d $prefix ]] && WINEPREFIX=$prefix stop_wine
  done
  return 0
}
# The path a Windows program is given for the file $1.
windows_path() { echo "Z:$(realpath "$1" | tr / '\\')"; }
# Makes the prefix $1/prefix-$2 (WINEPREFIX, WINEARCH $3) with wine program $4 and the null
# graphics driver: top-level windows without a display.
new_wine_prefix() {
  export WINEPREFIX=$1/prefix-$2 WINEARCH=$3 WINEDEBUG=-all
  "$4" wineboot -i >/dev/null 2>&1
  "$4" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  stop_wine
}
