#!/usr/bin/env bash
# Checks what a user gets from a build: `cmake --install`, the Debian package
# (lintian, contents, the licence in its copyright notice, installing and
# removing it in a scratch root, running the installed kx) and the manual page
# (renders without a warning). Given a Windows build tree (64- or 32-bit), it
# checks the .zip instead: its name, its three files, the manual and the
# licence as CR LF text, and kx.exe from the archive run
# under Wine. Given a tree cross-built for another processor by the
# all-platforms command (e.g. build/release/aarch64, which holds the qemu wrapper
# qemu-<arch>), it runs every kx through that wrapper.
#
# Usage: tests/package_test.sh BUILD_DIR     (a configured and built tree)
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
tests=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# Runs an installed kx with N = 30: what follows its five banner lines must be
# the listing the build's own tests expect, and the whole output, banner with
# the stored version data included, must be what the program in the build tree
# prints (installing and stripping must not lose anything).
check_listing() {
  local kx=$1 where=$2 out rc=0
  out="$scratch/out"
  $run "$kx" 30 >"$out" || rc=$?
  if [ "$rc" -ne 0 ]; then
    fail "$where: kx 30 exited with $rc"
    return
  fi
  if tail -n +6 "$out" | cmp -s - "$tests/golden/n30.out"; then
    pass "$where: kx 30 lists the expected bytes"
  else
    fail "$where: kx 30 listing differs from tests/golden/n30.out"
    tail -n +6 "$out" | od -c | head -8 >&2
  fi
  if cmp -s "$out" "$scratch/built.out"; then
    pass "$where: banner and listing as the built kx prints them"
  else
    fail "$where: output differs from the built kx's:"
    diff <(head -5 "$scratch/built.out") <(head -5 "$out") >&2 || true
  fi
}

# The licence's terms as LICENSE words them, from "Permission" to the end.
licence_terms() { sed -n '/^Permission/,$p' "$tests/../LICENSE"; }

# The Debian copyright notice FILE: machine-readable, one licence for every
# file, naming the copyright line of LICENSE and holding its terms whole.
licence_holder=$(grep -m1 '^Copyright (c) ' "$tests/../LICENSE")
check_copyright() {
  local file=$1 where=$2
  if head -1 "$file" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' &&
    grep -qx 'Files: \*' "$file" && grep -qx 'License: Expat' "$file" &&
    grep -qx "Copyright: ${licence_holder#Copyright (c) }" "$file" &&
    sed -n '/^License: Expat$/,$p' "$file" | tail -n +2 | sed -n '/^ Permission/,$p' |
    sed 's/^ \.$//; s/^ //' | cmp -s - <(licence_terms); then
    pass "$where: copyright notice carries the licence in full (DEP-5, Expat)"
  else
    fail "$where: copyright notice is not the DEP-5 form of LICENSE"
  fi
}

# Lints a manual page with both formatters; any diagnostic is a failure.
check_manual() {
  local page=$1 where=$2 messages
  messages=$( { mandoc -Tlint "$page" 2>&1 || true; groff -ww -z -man "$page" 2>&1; } )
  if [ -n "$messages" ]; then
    fail "$where: manual page has warnings:"
    echo "$messages" >&2
  else
    pass "$where: manual page lints clean (mandoc -Tlint, groff -ww)"
  fi
  if ! MANWIDTH=80 man -l "$page" 2>&1 >/dev/null | cmp -s - /dev/null; then
    fail "$where: man -l prints warnings"
  fi
}

# The Windows package: kx.exe, kx.txt and LICENSE.txt in one folder, nothing
# else.
if [ -f "$build/kx.exe" ]; then
  # Each kind of program through its own Wine loader: Debian's `wine` takes
  # the 32-bit loader whenever wine32 is installed, for either kind.
  case $(file -b "$build/kx.exe") in
    PE32+*) bits=64 loaders=(/usr/lib/wine/wine64 wine64 wine) ;;
    PE32*) bits=32 loaders=(/usr/lib/wine/wine wine) ;;
    *) bits=unknown loaders=() ;;
  esac
  run=
  for loader in "${loaders[@]}"; do
    if command -v "$loader" >/dev/null && "$loader" --version >/dev/null 2>&1; then
      run=$loader
      break
    fi
  done
  export WINEDEBUG=-all WINEPREFIX="$scratch/wineprefix"
  # Started with the layout fixed, as the suites start Wine: a randomised
  # one now and then holds an address Wine maps at start, and the start
  # fails (tests/wine/WineSuite.cmake).
  [ -z "$run" ] || { export WINELOADER="$run"; run="setarch -R $run"; }
  # The scratch Wine prefix goes with the scratch directory, server first.
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
  if [ -n "$run" ]; then
    $run "$build/kx.exe" 30 >"$scratch/built.out"
  fi
  echo "== Windows .zip"
  rm -f "$build"/kx-*.zip
  (cd "$build" && cpack -G ZIP >"$scratch/cpack.log" 2>&1) || {
    cat "$scratch/cpack.log" >&2
    fail "cpack -G ZIP failed"
    exit 1
  }
  zips=("$build"/kx-*.zip)
  zip=${zips[0]}
  folder=$(basename "$zip" .zip)
  echo "package: $zip"
  # The name says which Windows the program is for.
  if [[ $folder == kx-*-win$bits ]]; then
    pass "zip named for $bits-bit Windows"
  else
    fail "zip $folder.zip holds a $bits-bit kx.exe"
  fi
  unzip -Z1 "$zip" | sort >"$scratch/contents"
  printf '%s\n' "$folder/LICENSE.txt" "$folder/kx.exe" "$folder/kx.txt" >"$scratch/expected"
  if [ "${#zips[@]}" -eq 1 ] && diff -u "$scratch/expected" "$scratch/contents" >&2; then
    pass "zip holds LICENSE.txt, kx.exe and kx.txt"
  else
    fail "zip contents differ (- expected, + found)"
  fi
  unzip -q "$zip" -d "$scratch/zip"
  manual="$scratch/zip/$folder/kx.txt"
  # Plain text for Notepad: printable ASCII, every line ended by CR LF.
  if LC_ALL=C grep -q -P '[^\x20-\x7e\r]' "$manual" ||
    LC_ALL=C grep -q -P '(?<!\r)$|\r(?!$)' "$manual" || ! grep -q '^ *-q, /q, --quiet' "$manual"; then
    fail "kx.txt is not the manual as plain CR LF text"
  else
    pass "kx.txt is the manual as plain CR LF text"
  fi
  # Written for a Windows reader: the regional settings, not the Unix locale
  # variables, no Unix manual page to turn to, and no word broken at a line
  # end (a hyphen at a line end must belong to a word the page spells with
  # one).
  broken=$(tr -d '\r' <"$manual" | awk '
    prev != "" && match($0, /[A-Za-z]+/) { print prev substr($0, RSTART, RLENGTH) }
    { prev = ""; if (match($0, /[A-Za-z]+-$/)) prev = substr($0, RSTART, RLENGTH) }' |
    while read -r word; do grep -qF -- "$word" "$build/kx.1" || echo "$word"; done)
  if [ -n "$broken" ]; then
    fail "kx.txt breaks words at line ends: ${broken//$'\n'/ }"
  elif grep -q 'LC_ALL' "$manual" || ! grep -q 'Region in the' "$manual"; then
    fail "kx.txt gives the Unix locale variables, not the Windows regional settings"
  elif grep -qE '[a-z]\([1-8]\)' "$manual"; then
    fail "kx.txt points to Unix manual pages: $(grep -oE '[a-z]+\([1-8]\)' "$manual" | tr -d '\r' | tr '\n' ' ')"
  elif ! grep -q 'Command Prompt' "$manual" || ! grep -qE '^ +cd /d "' "$manual" ||
    ! grep -qE '^ +kx [0-9]+ -q > [a-z]+\.txt' "$manual"; then
    fail "kx.txt does not say how to open a Command Prompt in kx's folder, run kx and redirect it"
  elif unix=$(tr -d '\r' <"$manual" | grep -nE '(^|[ (])(\./kx|~/|/usr/|/tmp/)|\$ |\| *(grep|tr|tail|head|sed|wc|less)\b|^ +(man|apt|sudo|chmod|export|ls|less|cat) ') ; then
    fail "kx.txt names Unix-only steps: ${unix//$'\n'/; }"
  else
    pass "kx.txt speaks of Windows and breaks no word"
  fi
  if sed 's/$/\r/' "$tests/../LICENSE" | cmp -s - "$scratch/zip/$folder/LICENSE.txt"; then
    pass "LICENSE.txt is the licence with CR LF line ends"
  else
    fail "LICENSE.txt is not LICENSE with CR LF line ends"
  fi
  if [ -n "$run" ]; then
    check_listing "$scratch/zip/$folder/kx.exe" "zip"
  elif [ -n "${CI:-}" ] && [ "${#loaders[@]}" -gt 0 ] && ! command -v "${loaders[-1]}" >/dev/null; then
    fail "Wine is needed in CI to run kx.exe from the zip"
  else
    echo "skipped: no Wine loader for $bits-bit programs runs here, kx.exe from the zip not run"
  fi
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all package checks passed"
  exit 0
fi

# A cross-built kx runs under the build's qemu wrapper.
run=
wrappers=("$build"/qemu-*)
if [ -x "${wrappers[0]}" ]; then
  run=${wrappers[0]}
  echo "running kx through $run"
fi
$run "$build/kx" 30 >"$scratch/built.out"
echo "== cmake --install"
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/kx share/man/man1/kx.1 share/doc/kx/copyright share/doc/kx/LICENSE; do
  [ -f "$prefix/$file" ] || fail "cmake --install: $file missing"
done
if cmp -s "$prefix/share/doc/kx/LICENSE" "$tests/../LICENSE"; then
  pass "cmake --install: the licence in share/doc/kx"
else
  fail "cmake --install: share/doc/kx/LICENSE is not LICENSE"
fi
[ -f "$prefix/share/doc/kx/copyright" ] && check_copyright "$prefix/share/doc/kx/copyright" "cmake --install"
[ -x "$prefix/bin/kx" ] && check_listing "$prefix/bin/kx" "cmake --install"
[ -f "$prefix/share/man/man1/kx.1" ] && check_manual "$prefix/share/man/man1/kx.1" "cmake --install"

echo "== Debian package"
rm -f "$build"/kx_*.deb
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || {
  cat "$scratch/cpack.log" >&2
  fail "cpack -G DEB failed"
  exit 1
}
debs=("$build"/kx_*_*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "expected one kx_*.deb, found: ${debs[*]}"
  exit 1
fi
deb=${debs[0]}
echo "package: $deb"

if lintian --fail-on error --allow-root "$deb" >"$scratch/lintian.log" 2>&1; then
  pass "lintian: no errors"
else
  fail "lintian reports errors:"
  cat "$scratch/lintian.log" >&2
fi
grep -v '^I: ' "$scratch/lintian.log" || true

# The changelog's newest entry must name the version being packaged.
changelog_version=$(dpkg-parsechangelog -l "$tests/../packaging/changelog" -S Version)
package_version=$(dpkg-deb -f "$deb" Version)
if [ "$changelog_version" = "$package_version" ]; then
  pass "changelog names version $package_version"
else
  fail "packaging/changelog names $changelog_version, the package is $package_version"
fi

# Every member owned by root, the program executable, the data read-only, and
# nothing but these paths.
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sort -k3 >"$scratch/contents"
cat >"$scratch/expected" <<'EOF'
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/kx
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/kx/
-rw-r--r-- root/root ./usr/share/doc/kx/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/kx/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/kx.1.gz
EOF
# A static kx carries the override that tells lintian it is meant.
if file -L "$build/kx" | grep -q 'statically linked'; then
  cat >>"$scratch/expected" <<'EOF'
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/kx
EOF
  sort -k3 -o "$scratch/expected" "$scratch/expected"
fi
if diff -u "$scratch/expected" "$scratch/contents" >&2; then
  pass "package contents, owners and modes"
else
  fail "package contents differ (- expected, + found)"
fi

extracted="$scratch/extracted"
dpkg -x "$deb" "$extracted"
check_listing "$extracted/usr/bin/kx" "dpkg -x"
check_copyright "$extracted/usr/share/doc/kx/copyright" "package"
gzip -dc "$extracted/usr/share/man/man1/kx.1.gz" >"$scratch/kx.1"
check_manual "$scratch/kx.1" "package"

# The whole end-to-end suite against the packaged program, when it is built.
if [ -x "$build/tests/kx_e2e_tests" ]; then
  if KX_BINARY="$extracted/usr/bin/kx" "$build/tests/kx_e2e_tests" >"$scratch/e2e.log" 2>&1; then
    pass "end-to-end tests pass against the packaged kx"
  else
    fail "end-to-end tests fail against the packaged kx:"
    grep -E '^\[  FAILED' "$scratch/e2e.log" >&2 || tail -20 "$scratch/e2e.log" >&2
  fi
fi

# apt must accept the file as it is (dependencies resolvable on this system);
# simulated, so the machine running the test is left alone. A package for
# another architecture is installed into the scratch root only, by force.
architecture=$(dpkg-deb -f "$deb" Architecture)
foreign=()
if [ "$architecture" != "$(dpkg --print-architecture)" ]; then
  foreign=(--force-architecture)
  echo "skipped: apt-get install -s (the package is for $architecture)"
elif apt-get install -s "$deb" >"$scratch/apt.log" 2>&1 && grep -q '^Inst kx ' "$scratch/apt.log"; then
  pass "apt-get install -s $(basename "$deb") resolves"
else
  fail "apt would not install the package:"
  cat "$scratch/apt.log" >&2
fi

# Install and purge with dpkg in a root of its own: the package must install
# without maintainer-script surprises and leave nothing behind when removed.
root="$scratch/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg_root=(dpkg --root="$root" --force-not-root --force-depends "${foreign[@]}" --log=/dev/null)
if "${dpkg_root[@]}" -i "$deb" >"$scratch/dpkg.log" 2>&1; then
  check_listing "$root/usr/bin/kx" "dpkg --root -i"
  "${dpkg_root[@]}" --purge kx >>"$scratch/dpkg.log" 2>&1 || fail "dpkg --purge kx failed"
  left=$(find "$root" -mindepth 1 -path "$root/var" -prune -o -print)
  if [ -n "$left" ]; then
    fail "files left after dpkg --purge: $left"
  else
    pass "dpkg --root install and purge leave nothing behind"
  fi
else
  fail "dpkg --root -i failed:"
  cat "$scratch/dpkg.log" >&2
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all package checks passed"
