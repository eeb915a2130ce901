# The release artifacts for Linux, as a user gets them: the Debian packages and the Python
# wheels that `cmake --build BUILD --target package` leaves in the build folder. BUILD is the
# native stage's optimised build (10-native.sh, which runs before this one), configured again
# for the prefix /usr and Debian's interpreter: nothing is compiled again (CPack strips the
# line tables from what it packs, the wheel's maker from the library it adds), and a run of
# this stage alone builds it whole. The configuration stays so; the stages before this one
# work either way. The two stages must not run side by side.
#  - lintian on the packages (no error; the warnings it gives are explained in docs/packages.md);
#  - the platform wheel in a fresh virtual environment with no library on the system, a
#    session against quno-sim; the pure wheel against a library the system loader finds;
#  - the packages installed with apt-get into a clean Debian 12 root (debootstrap), the
#    three checks a user makes there, then removed: nothing of them is left.
# The Debian root is made once per build folder (about a minute, from Debian's mirror) and
# copied afresh for every run.
set -euo pipefail
source scripts/lib.sh
stage_start=$(date +%s)
build=build/native
# debootstrap, chroot and the mounts in the root need root.
(($(id -u) == 0)) || { echo "the Debian packages stage runs as root (debootstrap, chroot)"; exit 1; }

# The prefix, and Debian's interpreter, which has pip, setuptools and wheel (a python3
# earlier on PATH may not).
configure_native -DCMAKE_INSTALL_PREFIX=/usr -DPython3_EXECUTABLE=/usr/bin/python3 -DQUNO_BUILD_WHEELS=ON
rm -f "$build"/*.deb
cmake --build "$build" -j "${QUNO_JOBS}" --target package >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
packages=(libquno-sdk1 libquno-sdk-dev quno-tools python3-quno)
debs=()
for package in "${packages[@]}"; do
  deb=$(compgen -G "$build/${package}_${version}-*_*.deb") || { echo "no $package package in $build"; exit 1; }
  debs+=("$deb")
done
pure_wheel=$build/quno-$version-py3-none-any.whl
platform_wheel=$(compgen -G "$build/quno-$version-py3-none-manylinux_*_x86_64.whl") \
  || { echo "no platform wheel in $build"; exit 1; }
# 1.0.1 as QUNOGetVersion gives it, 0x01000100.
version_number() { IFS=. read -r major minor patch _ <<<"$1"; printf '0x%02x%02x%02x00' "$major" "$minor" "$patch"; }
echo "built: ${debs[*]##*/} ${pure_wheel##*/} ${platform_wheel##*/}"

work=$(mktemp -d "$PWD/build/packages.XXXXXX")
root=$work/root
sim_pid=""
cleanup() {
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null || true
  for mount in "$root/dev/pts" "$root/proc"; do
    mountpoint -q "$mount" 2>/dev/null && umount "$mount"
  done
  # --one-file-system: never into a mount left in the root.
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

# --- lintian ---------------------------------------------------------------------------------
lintian --fail-on error "${debs[@]}" | tee "$work/lintian.txt"
# The tags docs/packages.md explains; a new one fails here until it is mended or explained there.
unexplained=$(grep -E '^[EW]: ' "$work/lintian.txt" \
  | grep -v -E ': initial-upload-closes-no-bugs' || true)
[[ -z $unexplained ]] || { echo "lintian tags docs/packages.md does not explain:"; echo "$unexplained"; exit 1; }

# --- the wheels ------------------------------------------------------------------------------
# The wheel's platform tag names the glibc floor: the newest GLIBC_ version the library needs.
floor=$(unzip -p "$platform_wheel" quno/lib/libquno_sdk.so.1 >"$work/wheel-lib.so" &&
  readelf --version-info --wide "$work/wheel-lib.so" | grep -o 'Name: GLIBC_[0-9.]*' | sed 's/.*GLIBC_//' \
  | sort -V | tail -n 1)
[[ $platform_wheel == *"manylinux_${floor//./_}_x86_64.whl" ]] \
  || { echo "${platform_wheel##*/} does not name the library's glibc floor $floor"; exit 1; }
readelf -S "$work/wheel-lib.so" | grep -q '\.debug_info' && { echo "the wheel's library is not stripped"; exit 1; }

ldconfig -p | grep -q 'libquno_sdk\.so\.1 ' && { echo "this machine has libquno_sdk installed: the wheel test needs one without"; exit 1; }
/usr/bin/python3 -m venv "$work/venv"
"$work/venv/bin/pip" install -q --no-index "$platform_wheel"
env -u QUNO_SDK_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH "$work/venv/bin/python" - "$work/venv" <<'PY'
import sys
import quno
quno.library_version()
mapped = {line.split()[-1] for line in open("/proc/self/maps") if "libquno_sdk" in line}
assert mapped and all(path.startswith(sys.argv[1]) for path in mapped), mapped
print("wheel: the library loaded from", *mapped)
PY
# A session against quno-sim, as docs/python.md runs it (without the burn).
doc_block docs/python.md "session.py" >"$work/session.py"
[[ -s $work/session.py ]] || { echo "docs/python.md lacks the Python session"; exit 1; }
quno_sim=$PWD/$build/tools/quno-sim
(cd "$work" && env -u QUNO_SDK_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH \
  timeout 120 "$quno_sim" -- "$work/venv/bin/python" session.py) | tee "$work/session.out"
grep -q "^value 12.340, mode 3" "$work/session.out"
grep -q "^calibration " "$work/session.out"

# The pure wheel loads the library the system loader finds.
/usr/bin/python3 -m venv "$work/venv-pure"
"$work/venv-pure/bin/pip" install -q --no-index "$pure_wheel"
[[ -z $(unzip -l "$pure_wheel" | grep '\.so') ]] || { echo "the pure wheel carries a library"; exit 1; }
loaded=$(env -u QUNO_SDK_LIBRARY LD_LIBRARY_PATH="$PWD/$build/src" "$work/venv-pure/bin/python" -c \
  'import quno; print(quno.__version__, quno.library_version())')
[[ $loaded == "$version $version."* ]] || { echo "the pure wheel gave: $loaded"; exit 1; }
echo "wheels: ${platform_wheel##*/} in a fresh environment ran a session; the pure one loads an installed library"

# --- a clean Debian 12 root ------------------------------------------------------------------
pristine=build/debian-12-root
if [[ ! -e $pristine/.complete ]]; then
  root_start=$(date +%s)
  rm -rf --one-file-system "$pristine"
  # What a user's machine has, and what the checks use: a compiler, pkg-config, Python.
  debootstrap --variant=minbase --include=gcc,libc6-dev,pkgconf,python3 bookworm "$pristine" \
    http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 \
    || { tail -n 20 "$work/debootstrap.log"; exit 1; }
  chroot "$pristine" apt-get update -q >/dev/null
  touch "$pristine/.complete"
  echo "Debian 12 root made in $(($(date +%s) - root_start)) s"
fi
cp -a "$pristine" "$root"
mount -t proc proc "$root/proc"
# quno --simulate serves its instrument on a pseudo-terminal: a devpts of the root's own.
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
ln -sf pts/ptmx "$root/dev/ptmx"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 HOME=/root "$@"; }
snapshot() { in_root find / -xdev -path /proc -prune -o -print | sort; }
snapshot >"$work/before.txt"

mkdir -p "$root/tmp/debs"
cp "${debs[@]}" "$root/tmp/debs/"
install_start=$(date +%s)
apt_install() { in_root sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y -q $*" >>"$work/apt.log" 2>&1 \
  || { cat "$work/apt.log"; exit 1; }; }
# The library first, on its own (what it depends on is in the root already, so no other
# package's trigger runs ldconfig): its own trigger puts it in the loader's cache.
apt_install "./tmp/debs/${debs[0]##*/}"
in_root ldconfig -p | grep -q 'libquno_sdk\.so\.1 ' || { echo "ldconfig's cache lacks libquno_sdk.so.1"; exit 1; }
apt_install ./tmp/debs/*.deb
echo "installed in the Debian root in $(($(date +%s) - install_start)) s"

# The three checks, with no further step.
info=$(in_root quno --simulate info)
grep -q '^signature: *ZKQ$' <<<"$info" || { echo "$info"; echo "quno --simulate info in the root"; exit 1; }
cp tests/package/consumer.c "$root/tmp/consumer.c"
in_root sh -c 'cc -std=c99 -Wall -Werror -DQUNO_VERSION_NUMBER="$1" /tmp/consumer.c -o /tmp/consumer \
  $(pkg-config --cflags --libs quno_sdk) && /tmp/consumer' _ "$(version_number "$version")"
in_root python3 -c 'import quno; print("python3-quno", quno.__version__, "library", quno.library_version())'
# The udev rule is in udev's folder.
rule=/usr/lib/udev/rules.d/60-quno.rules
[[ -f $root$rule ]] || { echo "no $rule"; exit 1; }
for package in "${packages[@]}"; do in_root dpkg -L "$package"; done | sort -u >"$work/owned.txt"

# Removed as a user removes them, with what apt brought in for them.
in_root sh -c "DEBIAN_FRONTEND=noninteractive apt-get purge -y -q --autoremove ${packages[*]}" >>"$work/apt.log" 2>&1 \
  || { cat "$work/apt.log"; exit 1; }
# Nothing of ours is left: no path the packages brought, and no new path naming quno outside
# dpkg's and apt's own records and the logs (what the dependencies' scripts leave, such as
# D-Bus's machine-id, is theirs).
left=$(comm -13 "$work/before.txt" <(snapshot) | grep -v -E '^/(var/(lib/(dpkg|apt)|log|cache)|tmp)(/|$)' || true)
[[ -z $left ]] || echo "left by the dependencies after removal: $(tr '\n' ' ' <<<"$left")"
grep -i quno <<<"$left" && { echo "left after removal (above)"; exit 1; }
while read -r path; do
  grep -qxF "$path" "$work/before.txt" && continue  # a folder that was there before
  [[ ! -e $root$path && ! -L $root$path ]] || { echo "left after removal: $path"; exit 1; }
done <"$work/owned.txt"
[[ ! -e $root$rule ]] || { echo "$rule left after removal"; exit 1; }
in_root ldconfig -p | grep -q 'libquno_sdk' && { echo "ldconfig's cache still lists libquno_sdk"; exit 1; }
echo "debian: $(wc -l <"$work/owned.txt") paths installed in a clean Debian 12 root, the three checks passed, all removed"
echo "debian packages stage took $(($(date +%s) - stage_start)) s"
