#!/usr/bin/env bash
# kx under qemu-x86_64 as another processor lists the same bytes as kx run
# natively, for each N given: its progress and count lines (the sieve
# counted) and its listing (the sieve formed), into a file, as the
# emulated processor chooses its variants (KX_CPU is cleared). A variant
# that uses an instruction the model lacks ends the run with SIGILL. An N
# may be a sum in s, the numbers one segment of the sieve stands for on the
# model (8*s+1), as SEGMENT_BYTES (kx_segment_bytes) prints it there.
#
# Usage: same_bytes_under_qemu.sh QEMU MODEL KX SEGMENT_BYTES N...
set -euo pipefail
if [ $# -lt 5 ]; then
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
fi
qemu=$1 model=$2 kx=$3 segment_bytes=$4
shift 4
unset KX_CPU
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

bytes=$("$qemu" -cpu "$model" "$segment_bytes" 2>/dev/null)
if ! [[ "$bytes" =~ ^[1-9][0-9]*$ ]]; then
  echo "as $model, $segment_bytes printed no size of segment: '$bytes'"
  exit 1
fi
s=$((bytes * 30))
echo "as $model a segment is $bytes bytes, $s numbers"
failed=0
for sum in "$@"; do
  n=$((${sum//s/$s}))
  "$kx" "$n" >"$scratch/native"
  status=0
  "$qemu" -cpu "$model" "$kx" "$n" >"$scratch/emulated" 2>"$scratch/errors" || status=$?
  # qemu warns of each feature of the model its emulator lacks; any other
  # line is kx's own.
  grep -v "^qemu-x86_64[a-z-]*: warning: " "$scratch/errors" >"$scratch/kx-errors" || true
  if [ "$status" -ne 0 ] || [ -s "$scratch/kx-errors" ]; then
    echo "kx $n as $model: exit status $status, standard error:"
    cat "$scratch/kx-errors"
    failed=1
  elif ! cmp "$scratch/native" "$scratch/emulated"; then
    echo "kx $n as $model: not the bytes of the native run"
    failed=1
  else
    echo "kx $n as $model: the same $(wc -c <"$scratch/native") bytes"
  fi
done
exit "$failed"
