#!/usr/bin/env bash
# Installs what is needed, builds, and runs the test stages of scripts/test-stages/: every
# stage, or the ones named (scripts/test.sh native wine; a stage is named by its file without
# number and .sh, e.g. 10-native.sh is "native"). At the end it prints each stage's time.
#
# With the cores for it, stages that need nothing of each other run side by side. Each
# stage's output goes to build/stages/NAME.log; one that runs alone is shown as it runs, one
# that runs beside others is shown whole when it ends. No stage starts after a failure
# (QUNO_KEEP_GOING=1: the others still run).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

# What each stage needs to have passed first ("-": nothing). A stage without an entry runs
# alone, after every stage with one, in the order of the names; so does bench, which
# measures. A need that was not chosen is not waited for.
declare -A stage_needs=(
  [format]=- [reference]=- [native]=- [tsan]=- [asan]=- [clang]=- [fuzz]=-
  [wine]=native [python]=native [browser]=native [umockdev]=native [package]=native
  [tidy]=native [examples]=native
)
# The quick check first, then the longest, so that the last to end starts early.
priority=(format reference native asan tsan wine tidy clang python fuzz browser umockdev examples package)

stage_name() { local base=${1##*/}; base=${base%.sh}; echo "${base#[0-9]*-}"; }

declare -A stage_file=()
all=()
for file in scripts/test-stages/*.sh; do
  name=$(stage_name "$file")
  stage_file[$name]=$file
  all+=("$name")
done
chosen=()
for arg in "$@"; do
  name=$(stage_name "$arg")
  [[ -n ${stage_file[$name]:-} ]] || { echo "test.sh: no stage '$arg' (stages: ${all[*]})" >&2; exit 2; }
  chosen+=("$name")
done
((${#chosen[@]})) || chosen=("${all[@]}")

./scripts/install-deps.sh

# Side by side only where a stage's build or tests would not wait for cores: one stage per
# four cores, at most four (on two cores, one at a time), each building with its share of
# them (a sanitizer build's compiler takes up to a gigabyte).
slots=$(($(nproc) / 4))
((slots <= 4)) || slots=4
((slots >= 1)) || slots=1
logs=build/stages
rm -rf "$logs"
mkdir -p "$logs"

# The stages that can run side by side, in the order of priority, then the others by name.
declare -A is_chosen=() state=()
for name in "${chosen[@]}"; do is_chosen[$name]=1; state[$name]=waiting; done
beside=() alone=()
for name in "${priority[@]}"; do
  [[ -n ${is_chosen[$name]:-} && -n ${stage_needs[$name]:-} ]] && beside+=("$name")
done
for name in "${chosen[@]}"; do
  if [[ -z ${stage_needs[$name]:-} ]]; then
    alone+=("$name")
  elif [[ " ${priority[*]} " != *" $name "* ]]; then
    beside+=("$name")
  fi
done
((${#beside[@]} > 1 && slots > 1)) || slots=1
jobs=$(($(nproc) / slots))
((slots == 1)) || jobs=$((jobs + 1))
export QUNO_JOBS=${QUNO_JOBS:-$jobs}
# Every build of the stages stops on a compiler warning.
export QUNO_WARNINGS_AS_ERRORS=1
# Stages side by side configure and build one tree (build/native) by turns.
export -f cmake
echo "=== stages: ${beside[*]} ${alone[*]} (${slots} at a time, $QUNO_JOBS build jobs each) ==="

declare -A pid_of=() seconds=()
failed=0
total_start=$SECONDS

# Starts a stage in its own process group, its output in its log; its status and time go to
# NAME.end when it ends. With "idle", at the idle priority (SCHED_IDLE).
start_stage() {
  local name=$1 priority=${2:-}
  local idle=()
  [[ $priority == idle ]] && idle=(chrt --idle 0)
  echo "=== ${stage_file[$name]##*/} started${idle:+ beside the others, at the idle priority} ==="
  : >"$logs/$name.log"
  # The system shares the processor between sessions first (autogroups): the idle stage's
  # session takes the lowest share as well.
  "${idle[@]}" setsid bash -c '[[ -z $4 ]] || echo 19 2>/dev/null >/proc/self/autogroup || true
    start=$SECONDS; bash "$1" </dev/null >"$2" 2>&1; rc=$?
    echo "$rc $((SECONDS - start))" >"$3"' _ "${stage_file[$name]}" "$logs/$name.log" \
    "$logs/$name.end" "${idle[*]}" &
  pid_of[$name]=$!
  state[$name]=running
}

# Reaps a stage that ended: its result, and its whole log unless it was shown as it ran.
finish_stage() {
  local name=$1 shown=$2 rc=1 took=0
  wait "${pid_of[$name]}" || true
  [[ -s $logs/$name.end ]] && read -r rc took <"$logs/$name.end"
  seconds[$name]=$took
  [[ $shown == shown ]] || { echo "=== ${stage_file[$name]##*/} ==="; cat "$logs/$name.log"; }
  if ((rc == 0)); then
    state[$name]=passed
    echo "=== ${stage_file[$name]##*/} passed in $(format_seconds "$took") ==="
  else
    state[$name]=failed
    failed=1
    echo "=== ${stage_file[$name]##*/} FAILED (status $rc) after $(format_seconds "$took"); log: $logs/$name.log ==="
  fi
}

# Ends the running stages' process groups when the run is interrupted.
stop_stages() {
  local name
  for name in "${!pid_of[@]}"; do
    [[ ${state[$name]} == running ]] && kill -- "-${pid_of[$name]}" 2>/dev/null || true
  done
}
trap 'stop_stages; exit 130' INT TERM

ready() {  # true when every chosen need of stage $1 has passed
  local need
  for need in ${stage_needs[$1]//-/}; do
    [[ -z ${is_chosen[$need]:-} || ${state[$need]} == passed ]] || return 1
  done
}

may_start() { ((failed == 0)) || [[ ${QUNO_KEEP_GOING:-} == 1 ]]; }

run_alone() {
  start_stage "$1"
  tail -n +1 -f --pid="${pid_of[$1]}" "$logs/$1.log"
  finish_stage "$1" shown
}

# One at a time, clang-tidy aside: it needs only the native build and nothing of its findings
# rests on timing, so it runs from then on beside the others at the idle priority, taking
# only the processor time they leave (chiefly while tests and benchmarks wait on the
# instrument's pauses); the run waits for it at the end.
background=""
((slots > 1 || ${#chosen[@]} == 1)) || [[ -z ${is_chosen[tidy]:-} ]] || background=tidy
start_background() {
  [[ -n $background && ${state[$background]} == waiting ]] && may_start && ready "$background" \
    && start_stage "$background" idle
  return 0
}
if ((slots == 1)); then
  start_background
  for name in "${beside[@]}"; do
    may_start || break
    [[ $name == "$background" ]] && continue
    ready "$name" && run_alone "$name"
    start_background
  done
else
  while may_start; do
    running=0 started=0
    for name in "${beside[@]}"; do [[ ${state[$name]} == running ]] && running=$((running + 1)); done
    for name in "${beside[@]}"; do
      ((running < slots)) || break
      if [[ ${state[$name]} == waiting ]] && ready "$name"; then
        start_stage "$name"
        running=$((running + 1)) started=1
      fi
    done
    ((running > 0)) || break
    ((started)) || wait -n || true
    for name in "${beside[@]}"; do
      [[ ${state[$name]} == running && -e $logs/$name.end ]] && finish_stage "$name" whole
    done
  done
  # After a failure: the stages still running end first.
  for name in "${beside[@]}"; do
    [[ ${state[$name]} == running ]] && finish_stage "$name" whole
  done
fi
for name in "${alone[@]}"; do
  may_start || break
  run_alone "$name"
done
if [[ -n $background && ${state[$background]} == running ]]; then
  finish_stage "$background" whole
fi

# Each stage's time, and the closing line of its tests.
echo "=== times (${slots} at a time on $(nproc) cores) ==="
for name in "${beside[@]}" "${alone[@]}"; do
  case ${state[$name]} in
    passed | failed)
      summary=$(grep -E '^[0-9]+% tests passed' "$logs/$name.log" | tr '\n' ';' | sed 's/;$//' || true)
      [[ $name != "$background" ]] || summary="beside the others, at the idle priority"
      printf '%-10s %-7s %8s  %s\n' "$name" "${state[$name]}" "$(format_seconds "${seconds[$name]}")" "$summary"
      ;;
    *) printf '%-10s %-7s %8s\n' "$name" "not run" "-" ;;
  esac
done
printf '%-10s %-7s %8s\n' total "" "$(format_seconds $((SECONDS - total_start)))"
if ((failed)); then
  echo "=== stages failed: see their logs in $logs ==="
  exit 1
fi
for name in "${chosen[@]}"; do
  [[ ${state[$name]} == passed ]] || { echo "=== stage $name did not run ==="; exit 1; }
done
echo "=== all stages passed ==="
