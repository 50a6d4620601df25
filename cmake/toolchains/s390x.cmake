# s390x: 64-bit big-endian IBM Z.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CHUNKCOUNT_CROSS_TRIPLE s390x-linux-gnu)
set(CHUNKCOUNT_CROSS_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
