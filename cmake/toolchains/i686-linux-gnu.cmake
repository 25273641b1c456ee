# Cross-builds kx for 32-bit x86 Linux (Debian's i386) with Debian's
# g++-i686-linux-gnu. It runs under qemu-i386 rather than natively, so it is
# tested on machines whose kernel cannot execute 32-bit x86 code too.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KX_CROSS_TRIPLE i686-linux-gnu)
set(KX_QEMU_PROCESSOR i386)
include(${CMAKE_CURRENT_LIST_DIR}/CrossLinux.cmake)
# Every program is linked statically, the tests too: Debian 12's qemu-i386
# (7.2) hangs in the first pthread_create of a dynamically linked 32-bit x86
# program, before it maps the thread's stack; statically linked ones run.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
