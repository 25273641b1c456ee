# Cross-builds kx for Linux on 32-bit ARM (Debian's armhf: ARMv7 with a
# hardware floating-point unit) with Debian's g++-arm-linux-gnueabihf.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(KX_CROSS_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/CrossLinux.cmake)
