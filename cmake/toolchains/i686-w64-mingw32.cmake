# Cross-builds the 32-bit Windows kx.exe with MinGW-w64 on a Linux host: the
# program for 32-bit Windows, which cannot start the 64-bit one.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KX_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
# No -msse2 or newer: kx.exe must still start on a processor without SSE2.
# The byte scan picks its SSE2 form at run time where the processor has it.
