#!/usr/bin/env bash
# Builds one commit twice, in two unrelated directories and under different
# umasks, and checks that the program and the Debian package come out byte for
# byte the same, with no trace of either build path inside.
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

# build DIR UMASK: exports the commit into DIR, builds the release
# configuration there and packages it.
build() {
  local dir=$1 mask=$2
  mkdir -p "$dir"
  git -C "$repo" archive --format=tar "$commit" | tar -x -C "$dir"
  (
    umask "$mask"
    cd "$dir"
    cmake --preset release -DKX_BUILD_TESTS=OFF >"$dir.log" 2>&1
    cmake --build --preset release >>"$dir.log" 2>&1
    cd build/release
    cpack -G DEB >>"$dir.log" 2>&1
  ) || {
    cat "$dir.log" >&2
    echo "FAIL: build in $dir failed" >&2
    exit 1
  }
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

compare kx "$first/build/release/kx" "$second/build/release/kx"
deb_name=$(cd "$first/build/release" && ls kx_*.deb)
compare "$deb_name" "$first/build/release/$deb_name" "$second/build/release/$deb_name"

# Neither build path may appear in what is shipped.
for file in "$first/build/release/kx" "$first/build/release/$deb_name"; do
  if grep -a -q -e "$scratch" "$file" || { [[ $file == *.deb ]] &&
    dpkg-deb --fsys-tarfile "$file" | grep -a -q -e "$scratch"; }; then
    echo "FAIL: $(basename "$file") contains the build path $scratch" >&2
    failures=$((failures + 1))
  fi
done

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "reproducible: kx and $deb_name are identical across build directories"
