#!/usr/bin/env bash
# Builds one commit twice, in two unrelated directories and under different
# umasks, and checks that every shipped program and its package (kx and its
# .deb; both kx.exe and their .zip files, and the arm64, armhf and i386 kx and
# .deb, where the cross compilers are) come out byte for byte the same, with
# no trace of either build path inside. Only kx itself is built in each tree:
# the packages hold nothing else, and CI's time is short.
#
# Usage: .ci/reproducible.sh [COMMIT]        (default: HEAD)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$repo" rev-parse "${1:-HEAD}")

# The one date a build may record: the commit's own.
SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The other shipped programs are built and packaged too where the commit has
# a preset for them and this machine the cross compiler.
presets=(release)
for entry in windows=x86_64-w64-mingw32-g++-posix windows-i686=i686-w64-mingw32-g++-posix \
  aarch64=aarch64-linux-gnu-g++ armhf=arm-linux-gnueabihf-g++ i386=i686-linux-gnu-g++; do
  if git -C "$repo" show "$commit:CMakePresets.json" | grep -q "\"name\": \"${entry%%=*}\"" &&
    command -v "${entry#*=}" >/dev/null; then
    presets+=("${entry%%=*}")
  fi
done

# build DIR UMASK: exports the commit into DIR, builds kx for each preset
# there and packages it.
build() {
  local dir=$1 mask=$2
  mkdir -p "$dir"
  git -C "$repo" archive --format=tar "$commit" | tar -x -C "$dir"
  for preset in "${presets[@]}"; do
    (
      umask "$mask"
      cd "$dir"
      cmake --preset "$preset" -DKX_BUILD_TESTS=OFF >>"$dir.log" 2>&1
      cmake --build --preset "$preset" --target kx >>"$dir.log" 2>&1
      cd "build/$preset"
      cpack >>"$dir.log" 2>&1
    ) || {
      cat "$dir.log" >&2
      echo "FAIL: $preset build in $dir failed" >&2
      exit 1
    }
  done
}

first="$scratch/a/kx"
second="$scratch/second-checkout/somewhere/deeper/kx-src"
echo "== building $commit in $first"
build "$first" 022
sleep 1 # so that a leaked clock reading differs between the two builds
echo "== building $commit in $second"
build "$second" 002

failures=0
compare() {
  local name=$1 one=$2 two=$3
  if [ ! -f "$one" ] || [ ! -f "$two" ]; then
    echo "FAIL: $name missing: $one $two" >&2
    failures=$((failures + 1))
  elif cmp -s "$one" "$two"; then
    echo "ok: $name identical (sha256 $(sha256sum "$one" | cut -c1-16))"
  else
    echo "FAIL: $name differs between the two builds:" >&2
    cmp -l "$one" "$two" | head -5 >&2 || true
    if command -v diffoscope >/dev/null; then diffoscope "$one" "$two" >&2 || true; fi
    failures=$((failures + 1))
  fi
}

# compare_build PRESET PROGRAM PACKAGE_GLOB: the program and its package must be
# identical in both trees, and neither may name a build path.
compare_build() {
  local preset=$1 program=$2 glob=$3 one="$first/build/$1" two="$second/build/$1" package
  package=$(cd "$one" && compgen -G "$glob")
  compare "$program" "$one/$program" "$two/$program"
  compare "$package" "$one/$package" "$two/$package"
  for file in "$one/$program" "$one/$package"; do
    if grep -a -q -e "$scratch" "$file" || { [[ $file == *.deb ]] &&
      dpkg-deb --fsys-tarfile "$file" | grep -a -q -e "$scratch"; }; then
      echo "FAIL: $(basename "$file") contains the build path $scratch" >&2
      failures=$((failures + 1))
    fi
  done
}

for preset in "${presets[@]}"; do
  case $preset in
    windows*) compare_build "$preset" kx.exe 'kx-*.zip' ;;
    *) compare_build "$preset" kx 'kx_*.deb' ;;
  esac
done

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "reproducible: programs and packages are identical across build directories"
