# arm64: 64-bit ARM (ARMv8-A, NEON always present).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CHUNKCOUNT_CROSS_TRIPLE aarch64-linux-gnu)
set(CHUNKCOUNT_CROSS_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
