# Cross-builds the 32-bit Windows kx.exe with MinGW-w64 on a Linux host: the
# program for 32-bit Windows, which cannot start the 64-bit one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(KX_MINGW_PREFIX i686-w64-mingw32)
# The posix-threads variant: the sieve and the listing use std::thread, which
# the win32-threads variant of this compiler does not provide.
set(CMAKE_C_COMPILER ${KX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No -msse2 or newer: kx.exe must still start on a processor without SSE2.
# The byte scan picks its SSE2 form at run time where the processor has it.

# The runtime goes into the executable, so kx.exe runs on a bare Windows (or
# Wine) without the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
