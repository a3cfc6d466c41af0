# Cross-building the Windows plug-in (Fernquill.dll) and the Windows test host
# with Debian's MinGW-w64 for x86_64.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The win32 thread model is used throughout (gcc-win32 / g++-win32): the
# posix model would pull in libwinpthread, a DLL no Windows ships, or its
# static copy. Everything built with this file uses one model; mixing the two
# links two incompatible C++ runtimes.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FERNQUILL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FERNQUILL_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${FERNQUILL_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${FERNQUILL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${FERNQUILL_MINGW_TRIPLE}-gcc-ar-win32 CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${FERNQUILL_MINGW_TRIPLE}-gcc-ranlib-win32 CACHE FILEPATH "Ranlib")

# Headers and libraries come from the MinGW sysroot only, never from the
# build machine; programs (code generators, test tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${FERNQUILL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)


# No link time in the PE header: the linker would otherwise stamp each DLL and
# EXE with the moment it was linked, and two builds of one commit (the tested
# tree's and the release zip's) would differ in those four bytes. Windows
# reads the field only for bound imports, which nothing here uses.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--no-insert-timestamp")
