# Cross-builds kx for Linux on IBM Z with Debian's g++-s390x-linux-gnu: a
# big-endian machine, built to test the byte-order-dependent code (not shipped).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KX_CROSS_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/CrossLinux.cmake)
