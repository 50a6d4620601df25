# Shared part of the cross toolchains: Debian's cross compiler for
# CHUNKCOUNT_CROSS_TRIPLE, its sysroot under /usr/<triple>, and qemu-user to run
# what is built. Executables are linked statically, so the emulator needs no
# target sysroot (no -L) to run them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CHUNKCOUNT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CHUNKCOUNT_CROSS_TRIPLE}-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/${CHUNKCOUNT_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${CHUNKCOUNT_CROSS_QEMU})
