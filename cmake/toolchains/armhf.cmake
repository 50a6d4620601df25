# armhf: 32-bit ARMv7 with hardware floating point.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CHUNKCOUNT_CROSS_TRIPLE arm-linux-gnueabihf)
set(CHUNKCOUNT_CROSS_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
