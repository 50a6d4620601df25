# riscv64: 64-bit RISC-V (RV64GC).
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(CHUNKCOUNT_CROSS_TRIPLE riscv64-linux-gnu)
set(CHUNKCOUNT_CROSS_QEMU riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
