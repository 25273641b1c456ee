#!/usr/bin/env bash
# Runs the README's commands as a reader would: every ```sh block, in the
# order the README gives them, in one shell (a `cd` in one block holds for the
# next), in a fresh copy of the sources with no build tree. A block the
# check must not run (an install as root, one that CI runs as a step of its
# own) is preceded by a line
#   <!-- readme_check: skip: <why> -->
# and one that only some machines can run by a line
#   <!-- readme_check: if: <command> -->
# which runs the block only where <command> succeeds (run first, in the same
# shell; what it says is shown when it fails). A line
#   <!-- readme_check: quiet -->
# before a block makes each of its commands fail the check when it writes
# anything to standard error. Blocks with another fence (sample output,
# synopses) are not commands.
#
# Usage: tests/readme_check.sh [README]   (default: README.md of this clone)
# SCRATCH=<dir> keeps the copy there instead of a removed temporary one.
# Fails, naming the README line, at the first command whose exit code is not
# 0; a command joined by && or | fails the check when any part of it fails.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
readme=$(realpath "${1:-$source_dir/README.md}")

if [ -n "${SCRATCH:-}" ]; then
  scratch=$SCRATCH
  mkdir -p "$scratch"
else
  scratch=$(mktemp -d)
  # A Wine server started by a command lingers for a moment over its prefix.
  trap 'WINEPREFIX="$scratch/kx/build/wineprefix" wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
fi
copy=$scratch/kx
rm -rf "$copy"

# The copy: a clone (the packaging reads the commit's date) with the tracked
# files of the working tree laid over it, so uncommitted edits are checked too.
git clone --quiet --no-hardlinks "$source_dir" "$copy"
git -C "$source_dir" ls-files -z | (cd "$source_dir" && tar --null -T - -cf -) | tar -xf - -C "$copy"

# The script: each command line of a chosen block becomes a group whose
# failure stops the run with the README line it came from.
script=$scratch/readme_commands.sh
awk -v readme="$readme" -v errors="$scratch/stderr" '
  function quote(s) { gsub(/\047/, "\047\\\047\047", s); return "\047" s "\047" }
  /^```/ {
    if (!in_block) {
      in_block = 1
      run = ($0 == "```sh" && !skip)
      block_quiet = quiet
      skip = 0
      quiet = 0
      if (run) {
        blocks++
        if (condition != "") {
          printf "if why=$( { %s\n} </dev/null 2>&1 ); then block=1; else block=0; echo %s \"$why\"; fi\n",
            condition, quote("skipped (" condition " fails):")
        } else {
          print "block=1"
        }
      }
      condition = ""
    } else {
      in_block = 0
      run = 0
    }
    next
  }
  in_block && run && $0 !~ /^[ \t]*(#.*)?$/ {
    print "if [ \"$block\" = 1 ]; then"
    printf "echo %s\n", quote("$ " $0)
    if (block_quiet) {
      printf "{ %s\n} </dev/null 2>%s || failed %d %s $?\n", $0, quote(errors), NR, quote($0)
      printf "if [ -s %s ]; then cat %s >&2; failed %d %s \"0, but it wrote to standard error\"; fi\n",
        quote(errors), quote(errors), NR, quote($0)
    } else {
      printf "{ %s\n} </dev/null || failed %d %s $?\n", $0, NR, quote($0)
    }
    print "fi"
    commands++
    next
  }
  in_block { next }
  /^<!-- readme_check: skip: .* -->$/ { skip = 1; next }
  /^<!-- readme_check: if: .* -->$/ {
    condition = $0
    sub(/^<!-- readme_check: if: /, "", condition)
    sub(/ -->$/, "", condition)
    next
  }
  /^<!-- readme_check: quiet -->$/ { quiet = 1; next }
  /^[ \t]*$/ { next }
  { skip = 0; quiet = 0; condition = "" }
  END {
    if (in_block) { print "echo " quote(readme ": a code block is not closed") " >&2; exit 1" }
    if (!commands) { print "echo " quote(readme ": no commands to run") " >&2; exit 1" }
  }
' "$readme" >"$script.body"
{
  echo 'set -uo pipefail'
  echo "failed() { echo \"FAIL: $readme:\$1: \$2 (exit code \$3)\" >&2; exit 1; }"
  cat "$script.body"
  echo 'echo "PASS: every command of the README ran"'
} >"$script"

# A home of its own, so that ~ in a command stays inside the copy; no pager.
mkdir -p "$scratch/home"
cd "$copy"
HOME=$scratch/home PAGER=cat MANPAGER=cat bash "$script"
