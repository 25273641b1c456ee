# What the Linux cross toolchain files share: Debian's g++-<triple> for the
# target triple KX_CROSS_TRIPLE, set by the file that includes this one
# (with KX_QEMU_PROCESSOR where qemu names the processor differently).
# Programs the build runs (the packer, the tests) go through qemu-user, named
# explicitly: no binfmt handler is needed or registered.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${KX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KX_CROSS_TRIPLE}-g++)
# objcopy and strip come with the compiler, under the same prefix; CMake
# finds them by it (the host's cannot rewrite this machine's ELF files).

# The target's libraries, as the cross-compiler packages install them. qemu
# looks up the dynamic loader and shared libraries there too.
set(CMAKE_FIND_ROOT_PATH /usr/${KX_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(NOT KX_QEMU_PROCESSOR)
  set(KX_QEMU_PROCESSOR ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${KX_QEMU_PROCESSOR}-static -L /usr/${KX_CROSS_TRIPLE})
