#!/usr/bin/env bash
# kx, built with ThreadSanitizer, lists N on two threads into a file and
# into a pipe, and into /dev/null on as many as the machine and N give it
# (six at most): each exits 0 with nothing on standard error (where the
# sanitizer reports), and the file and the pipe get the same bytes.
#
# Usage: threaded_listing.sh KX N
set -euo pipefail
if [ $# -ne 2 ]; then
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
fi
kx=$1 n=$2
if [ "$(nproc)" -lt 2 ]; then
  echo "not race-checked: kx takes a second thread only on two processors or more"
  exit 0
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
"$kx" "$n" >"$scratch/file" 2>"$scratch/file-errors" || { echo "into a file: exit $?"; failed=1; }
"$kx" "$n" -q >/dev/null 2>"$scratch/null-errors" || { echo "into /dev/null: exit $?"; failed=1; }
set +o pipefail
"$kx" "$n" 2>"$scratch/pipe-errors" | cat >"$scratch/pipe"
status=${PIPESTATUS[0]}
set -o pipefail
if [ "$status" -ne 0 ]; then
  echo "into a pipe: exit $status"
  failed=1
fi
for output in file pipe null; do
  if [ -s "$scratch/$output-errors" ]; then
    echo "into $output, standard error:"
    cat "$scratch/$output-errors"
    failed=1
  fi
done
if ! cmp "$scratch/file" "$scratch/pipe"; then
  failed=1
fi
grep -a "primes were found" "$scratch/file" || { echo "no count line"; failed=1; }
exit "$failed"
