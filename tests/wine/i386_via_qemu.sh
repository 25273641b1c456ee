#!/bin/sh
# i386_via_qemu.sh check | run QEMU PRELOAD PROGRAM [ARGUMENT...]
#
# Runs PROGRAM where the kernel cannot run 32-bit x86 programs, with every
# i386 ELF program it starts (itself too, if it is one) handed to QEMU, a
# qemu-i386, and with the library PRELOAD preloaded into each of them
# (qemu_fixed_noreplace.cpp, which 32-bit Wine needs under qemu-i386).
#
# The hand-over is a binfmt_misc registration, made in a user namespace of
# PROGRAM's own: since Linux 6.7 a user namespace that mounts binfmt_misc
# has registrations of its own, seen only by the processes inside it. So
# nothing on the machine outside changes, nothing needs root, and nothing is
# left registered when PROGRAM ends or is killed, where a registration for
# the whole machine would have every user's Wine start its 32-bit programs
# under emulation, and stay if a run were killed. Only PROGRAM and what it
# starts are inside: a Wine server started outside serves them as usual.
#
# `check` tells, changing nothing, whether this machine can do that; when it
# cannot, the reason goes to standard output.
set -eu
dir=/proc/sys/fs/binfmt_misc
# An ELF file of 32-bit class, little-endian, of any OS ABI, an executable or
# a shared object (a position-independent program), for machine 3 (i386).
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

usage() {
  echo "usage: $0 check | run QEMU PRELOAD PROGRAM [ARGUMENT...]" >&2
  exit 2
}

case ${1-} in
check)
  [ $# -eq 1 ] || usage
  if ! why=$(unshare --user --map-root-user --mount sh -c \
    'mount -t binfmt_misc binfmt_misc "$1" 2>&1' sh "$dir"); then
    echo "binfmt_misc cannot be mounted in a user namespace (Linux 6.7 or later): $why"
    exit 1
  fi
  ;;
run)
  [ $# -ge 4 ] || usage
  shift
  exec unshare --user --map-root-user --mount sh "$0" inside "$@"
  ;;
inside)
  # The F flag has the kernel open QEMU now, so that programs started after
  # a change of root or of mounts still find it.
  mount -t binfmt_misc binfmt_misc "$dir"
  printf '%s' ":kx-i386:M::$magic:$mask:$2:F" >"$dir/register"
  # qemu puts it into the environment of each 32-bit program it runs (a path
  # with a comma would not do); the library takes it out again once loaded,
  # so the 64-bit programs they start are spared a loader warning.
  export QEMU_SET_ENV="LD_PRELOAD=$3"
  shift 3
  exec "$@"
  ;;
*)
  usage
  ;;
esac
