# Toolchain for 64-bit Windows with Debian's mingw-w64 cross compiler (the
# posix thread model, which std::thread needs). ZURT_DEPS_PREFIX names the
# prefix where scripts/build-windows installs the cross-built libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER  ${triple}-windres)

set(ZURT_DEPS_PREFIX "" CACHE PATH "prefix of the cross-built libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZURT_DEPS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${ZURT_DEPS_PREFIX})
set(CMAKE_PREFIX_PATH ${ZURT_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the cross prefix, never the build machine's .pc files.
if(ZURT_DEPS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${ZURT_DEPS_PREFIX}/lib/pkgconfig:${ZURT_DEPS_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Self-contained executables: the C and C++ runtimes and winpthreads linked
# in, so nothing but system DLLs has to lie beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# ctest (and test discovery) run the Windows executables under Wine, each
# within a time limit (scripts/lib/wine-test).
find_program(ZURT_WINE NAMES wine wine64)
if(ZURT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/wine-test)
endif()
