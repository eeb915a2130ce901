# The host examples of examples/ (C, C#, Python), each built as a host builds it and run
# against two simulated instruments: listed, both read, a firmware image burned into the
# first. Then each again with the first instrument's boot loader silent, where it must fail
# with the burn's outcome in words. Last, the README's first host program.
set -euo pipefail
source scripts/lib.sh
configure_native
cmake --build build/native -j "${QUNO_JOBS:-4}" --target quno_sdk quno-sim make-test-image

out=build/examples
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# C: the public header and the shared library only, as plain C99 and C11, with both compilers.
for compiler in "gcc -std=c99" "clang -std=c11"; do
  read -r cc standard <<<"$compiler"
  "$cc" "$standard" -pedantic -Wall -Wextra -Werror -Iinclude examples/c/list_read_burn.c \
    -Lbuild/native/src -lquno_sdk -o "$out/list_read_burn-$cc"
done

# C#: the SDK's declarations and the example, with Mono's compiler.
mcs -warnaserror -out:"$out/ListReadBurn.exe" bindings/dotnet/QunoSdk.cs \
  examples/csharp/ListReadBurn.cs

# Python: the package installed with pip into a throwaway environment, as 45-python.sh does,
# from a copy of python/: that stage may be building in python/ at the same time. The copy is
# told the project's version, which the package reads from the checkout otherwise.
cp -r python "$work/python"
rm -rf "$work/python/build"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
QUNO_VERSION=$(sed -nE 's/^project\(quno_sdk VERSION ([0-9.]+).*/\1/p' CMakeLists.txt) \
  "$work/venv/bin/pip" install -q --no-index --no-build-isolation "$work/python"
# Its calls checked against the package's types as well, as a typed host's are.
"$work/venv/bin/python" -m mypy --strict --cache-dir=/dev/null examples/python/list_read_burn.py

# An image over 32 KiB: the burn takes its large-image procedure, which reports every stage.
build/native/tools/make-test-image/make-test-image --size 40000 --version 3.2 -o "$out/image.bin"

export LD_LIBRARY_PATH=$PWD/build/native/src
export QUNO_SDK_LIBRARY=$PWD/build/native/src/libquno_sdk.so.1
export LC_ALL=C
declare -A example=(
  [c-gcc]="$out/list_read_burn-gcc"
  [c-clang]="$out/list_read_burn-clang"
  [csharp]="mono $out/ListReadBurn.exe"
  [python]="$work/venv/bin/python examples/python/list_read_burn.py"
)

# Every run at once: each has a simulated bus of its own, and spends its time waiting on the
# instruments' pauses.
pids=()
for name in "${!example[@]}"; do
  read -r -a command <<<"${example[$name]}"
  (set +e
    timeout 120 build/native/tools/quno-sim --count 2 -- "${command[@]}" "$out/image.bin" \
      >"$out/$name.out" 2>&1
    echo $? >"$out/$name.rc"
    timeout 120 build/native/tools/quno-sim --count 2 --fault silent:FWPS -- "${command[@]}" \
      "$out/image.bin" >"$out/$name.fail.out" 2>&1
    echo $? >"$out/$name.fail.rc") &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

failures=0
fail() {
  echo "examples: $1: $2 (output: $3)"
  sed 's/^/  | /' "$3"
  failures=$((failures + 1))
}
for name in "${!example[@]}"; do
  run=$out/$name.out
  status=$(cat "$out/$name.rc")
  [[ $status == 0 ]] || fail "$name" "exit status $status" "$run"
  for line in "serial QSIM0001 +port /dev/ttyACM[0-9]+ +location 1-1" \
    "serial QSIM0002 +port /dev/ttyACM[0-9]+ +location 1-2" \
    "QSIM0001: value 12\.340 \(mode 3\)" "QSIM0002: value 12\.340 \(mode 3\)" \
    "loaded .*image\.bin: firmware 3\.2" \
    "preparing" "writing" "verifying" "verified" "restarted" \
    "burn of QSIM0001: done, firmware now 3\.2"; do
    grep -Eq "^ *$line" "$run" || fail "$name" "no line '$line'" "$run"
  done

  # The failed burn: a non-zero status and the outcome, as the library or the binding says it.
  run=$out/$name.fail.out
  status=$(cat "$out/$name.fail.rc")
  [[ $status == 1 ]] || fail "$name" "failed burn: exit status $status" "$run"
  outcome="the instrument's boot loader did not start"
  [[ $name != python ]] || outcome="QUNO_BURN_START_FAILED"
  grep -q "$outcome" "$run" || fail "$name" "failed burn: no '$outcome'" "$run"
  ! grep -q "burn of QSIM0001: done" "$run" || fail "$name" "failed burn told as done" "$run"
done
((failures == 0)) || exit 1

# The README's first host program, built as the README builds it, with a simulated instrument.
doc_block README.md "## A first host program" c >"$work/host.c"
[[ -s $work/host.c ]] || { echo "examples: the README lacks its first host program"; exit 1; }
gcc -std=c99 -pedantic -Wall -Wextra -Werror -Iinclude "$work/host.c" -Lbuild/native/src -lquno_sdk \
  -o "$out/host"
said=$(timeout 60 build/native/tools/quno-sim -- "$out/host")
[[ $said == "value 12.340 (mode 3)" ]] || { echo "examples: the README's host said '$said'"; exit 1; }
echo "examples: C, C# and Python listed, read and burned two simulated instruments; the README's host read one"
