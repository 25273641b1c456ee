#!/bin/sh
# wine32.sh [WINE ARGUMENT...]
# wine32.sh --check
# wine32.sh --build-preload LIBRARY [COMPILER FLAG...]
#
# Runs 32-bit Wine (Debian's wine32:i386, /usr/lib/wine/wine, or $KX_WINE32)
# with the arguments given, e.g. a 32-bit kx.exe and its parameters, on any
# x86-64 machine: as it is where the kernel runs 32-bit programs, and where
# it cannot, under qemu-i386 (i386_via_qemu.sh), with the library 32-bit Wine
# needs preloaded there (qemu_fixed_noreplace.cpp). That library is built on
# first use with i686-linux-gnu-g++ into $KX_WINE32_QEMU_DIR (default:
# build/wine32-qemu of this checkout). A prefix ($WINEPREFIX) that does not
# exist yet is made as a 32-bit one, the same way.
#
# --check tells, changing nothing, whether 32-bit Wine can run here: exit
# code 0, or 2 and the reason on standard error.
# --build-preload builds only that library, into LIBRARY (what the build of
# the Wine tests does).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source=$here/qemu_fixed_noreplace.cpp

# Builds the preload library into $1, the further arguments as extra flags;
# into a scratch file first, so that a run that reads it never finds it half
# written. --as-needed: it uses nothing of libstdc++, which a machine's
# 32-bit side may not have.
build_preload() {
  out=$1
  shift
  mkdir -p "$(dirname "$out")"
  i686-linux-gnu-g++ -std=c++20 -O2 -Wall -Wextra -fno-exceptions -fPIC -shared \
    -Wl,--as-needed "$@" -o "$out.$$" "$source"
  mv -f "$out.$$" "$out"
}

if [ "${1-}" = --build-preload ]; then
  [ $# -ge 2 ] || { echo "usage: $0 --build-preload LIBRARY [COMPILER FLAG...]" >&2; exit 2; }
  shift
  build_preload "$@"
  exit 0
fi

check=false
if [ "${1-}" = --check ]; then
  check=true
fi
loader=${KX_WINE32:-/usr/lib/wine/wine}
if "$loader" --version >/dev/null 2>&1; then
  $check && exit 0
  exec "$loader" "$@"
fi
[ -e "$loader" ] || {
  echo "wine32.sh: 32-bit Wine ($loader, Debian package wine32:i386) is not installed" >&2
  exit 2
}
fail() {
  echo "wine32.sh: $loader does not run here (this kernel runs no 32-bit programs), and $*" >&2
  exit 2
}
qemu=$(command -v qemu-i386-static) ||
  fail "qemu-i386-static (Debian package qemu-user-static) is missing"
if ! why=$(sh "$here/i386_via_qemu.sh" check); then
  fail "it cannot run under qemu-i386 here: $why"
fi
preload=${KX_WINE32_QEMU_DIR:-$here/../../build/wine32-qemu}/libkx_fixed_noreplace.so
if [ ! -f "$preload" ] || [ "$source" -nt "$preload" ]; then
  command -v i686-linux-gnu-g++ >/dev/null ||
    fail "i686-linux-gnu-g++ (Debian package g++-i686-linux-gnu), which builds the library it needs under qemu-i386, is missing"
  $check && exit 0
  build_preload "$preload"
fi
$check && exit 0
exec sh "$here/i386_via_qemu.sh" run "$qemu" "$preload" "$loader" "$@"
