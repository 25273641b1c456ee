#!/usr/bin/env bash
# Writes every golden file anew from a build's kx, for a deliberate change of
# what kx prints; then read `git diff tests/golden` line by line before
# committing it. Usage: tests/golden/regenerate.sh [BUILD_DIR]
# (default build/release; build it first).
#
# A golden file holds what kx writes after its five-line banner, under the C
# locale, as a program file named "kx". Two placeholders keep it independent
# of the build: <BUG-REPORT-ADDRESS> for the configured address (usage
# texts), and <OS> for the system's description (the banner).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
kx=$build/kx
[ -x "$kx" ] || { echo "no kx in $build: build it first" >&2; exit 1; }
address=$(sed -n 's/^KX_BUG_REPORT_ADDRESS:STRING=//p' "$build/CMakeCache.txt")
[ -n "$address" ] || { echo "no KX_BUG_REPORT_ADDRESS in $build/CMakeCache.txt" >&2; exit 1; }
# The address as a sed pattern: every byte that means something there escaped.
address_pattern=$(printf '%s' "$address" | sed 's/[][\\.*^$|/]/\\&/g')

# Runs kx with the given parameters, as "kx", under the C locale.
run() {
  (exec -a kx env LC_ALL=C "$kx" "$@")
}
# What follows the banner, with the address put back as its placeholder.
after_banner() {
  run "$@" | tail -n +6 | sed "s|<$address_pattern>|<<BUG-REPORT-ADDRESS>>|"
}

golden=tests/golden
# file          parameters
while read -r file args; do
  # shellcheck disable=SC2086 # the parameters are split on purpose
  after_banner $args > "$golden/$file"
done <<'LIST'
n2.out           2
n3.out           3
n30.out          30
n100.out         100
n1000.out        1000
n1009.out        1009
n1000-quiet.out  1000 -q
usage.out
usage-unknown.out -x
history.out      -h
LIST
run 1000 | head -n 5 | sed 's/OS: .*; CmdLineCnt/OS: <OS>; CmdLineCnt/' > "$golden/banner-1000.out"
git status --short -- "$golden"
