# Cross-builds the Windows x86-64 program on Linux with MinGW-w64 (posix
# threads: std::thread and std::mutex need them) against a Qt prefix built
# for the same target.
#
#   cmake -S . -B build-windows -G Ninja \
#       -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#       -DQT_MINGW_PREFIX=<dir>/qt5-mingw64 -DDB_MINGW_PREFIX=<dir>/db-mingw64
#
# scripts/dev.sh windows does all of this, and runs the tests under Wine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QT_MINGW_PREFIX DB_MINGW_PREFIX)
if(NOT QT_MINGW_PREFIX)
    set(QT_MINGW_PREFIX "$ENV{QT_MINGW_PREFIX}")
endif()
if(NOT QT_MINGW_PREFIX)
    message(FATAL_ERROR "Set QT_MINGW_PREFIX to the Qt prefix for MinGW-w64 (qt5-mingw64)")
endif()

# SQLite, libpq and OpenSSL for the records (db-mingw64.tar.xz).
if(NOT DB_MINGW_PREFIX)
    set(DB_MINGW_PREFIX "$ENV{DB_MINGW_PREFIX}")
endif()
if(NOT DB_MINGW_PREFIX)
    message(FATAL_ERROR "Set DB_MINGW_PREFIX to the SQLite/libpq prefix for MinGW-w64 (db-mingw64)")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${QT_MINGW_PREFIX} ${DB_MINGW_PREFIX})
list(APPEND CMAKE_PREFIX_PATH ${QT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the target's .pc files only, with the prefix taken from
# where they lie (the Qt prefix is relocatable).
set(ENV{PKG_CONFIG_LIBDIR} "${QT_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --define-prefix)

# The runtime DLLs of this compiler, for running and shipping the programs.
set(VESTREL_MINGW_RUNTIME_DIRS
    /usr/lib/gcc/${_mingw}/12-posix
    /usr/${_mingw}/lib)
