# Cross-building the arm64 (AArch64) Linux edition on an x86-64 machine with
# Debian's cross compilers (crossbuild-essential-arm64):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# The plug-ins, vst2host and the tests, built for arm64. ctest runs the tests
# under qemu-aarch64 (qemu-user), the emulator set below; the build runs the
# LV2 Turtle generator under it too. vst2host's libraries are Debian's arm64
# packages installed beside the native ones (multiarch: dpkg
# --add-architecture arm64, then libsndfile1-dev:arm64 and the others); CMake
# finds them in /usr/lib/aarch64-linux-gnu, the compiler's own library
# directory, and pkg-config is the cross one, which reads only their .pc files.
#
# Nothing here touches the floating-point options: fernquill_numerics gives
# every compile -ffp-contract=off, which matters more here than anywhere, as
# GCC for AArch64 fuses multiply-adds unless told not to.
set(CMAKE_SYSTEM_NAME Linux)
# The architecture the bundles are laid out for (the VST 3 bundle's
# Contents/aarch64-linux) and the kernels are chosen by.
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(FERNQUILL_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${FERNQUILL_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FERNQUILL_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${FERNQUILL_CROSS_TRIPLE})
set(PKG_CONFIG_EXECUTABLE ${FERNQUILL_CROSS_TRIPLE}-pkg-config CACHE FILEPATH "pkg-config for arm64")

# -L: the arm64 C library and dynamic loader of the cross toolchain; the
# multiarch libraries in /usr/lib/aarch64-linux-gnu are found by the loader
# through the system's library cache.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${FERNQUILL_CROSS_TRIPLE})

# Programs (code generators, test tools) come from the build machine;
# headers and libraries from the cross sysroot or the multiarch directories.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
