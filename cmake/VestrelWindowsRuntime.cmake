# A Windows build made on Linux: its programs run under Wine (the emulator
# of CTest and of custom commands), and the DLLs they load are listed for
# the install, the portable zip and the installer.

# Wine 8 (Debian 12) never completes QSerialPort's reads on a COM port;
# Wine 10 in a Debian 13 root does, with the pseudo-terminal shim preloaded
# (scripts/dev.sh windows makes the root). Without a root the host's Wine runs
# the programs, and their serial tests cannot.
set(VESTREL_WINE_ROOT "" CACHE PATH "Debian 13 root with Wine 10 that runs the build's programs (empty: the host's Wine)")
if(VESTREL_WINE_ROOT)
    if(NOT EXISTS ${VESTREL_WINE_ROOT}/usr/lib/wine/wine64)
        message(FATAL_ERROR "No Wine in ${VESTREL_WINE_ROOT} (scripts/wine10-root.sh makes it)")
    endif()
    set(VESTREL_WINE ${VESTREL_WINE_ROOT}/usr/lib/wine/wine64)
else()
    find_program(VESTREL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
endif()
set(VESTREL_HOST_DONGLE_SIM "" CACHE FILEPATH
    "vestrel-dongle-sim built for the build machine: the far end of the Windows programs' COM port tests")
set(VESTREL_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH
    "Wine prefix the build's programs run in (scripts/dev.sh windows makes it afresh)")

get_filename_component(_qt_prefix "${Qt5_DIR}/../../.." ABSOLUTE)
set(VESTREL_QT_PREFIX ${_qt_prefix})

# Runtime DLLs of the compiler: C++ library, unwinder, threads; zlib for libzip.
set(VESTREL_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll zlib1.dll)
    find_file(_dll_${dll} ${dll} PATHS ${VESTREL_MINGW_RUNTIME_DIRS} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT _dll_${dll})
        message(FATAL_ERROR "${dll} not found in ${VESTREL_MINGW_RUNTIME_DIRS}")
    endif()
    list(APPEND VESTREL_RUNTIME_DLLS ${_dll_${dll}})
endforeach()
foreach(dll Qt5Core Qt5Gui Qt5Widgets Qt5Network Qt5SerialPort libzip)
    list(APPEND VESTREL_RUNTIME_DLLS ${VESTREL_QT_PREFIX}/bin/${dll}.dll)
endforeach()
# The records: SQLite, and libpq with the OpenSSL it imports (kept beside the
# program, so that another program's OpenSSL on PATH is never loaded).
foreach(dll sqlite3 libpq libssl-3-x64 libcrypto-3-x64)
    if(NOT EXISTS ${DB_MINGW_PREFIX}/bin/${dll}.dll)
        message(FATAL_ERROR "${dll}.dll not found in ${DB_MINGW_PREFIX}/bin")
    endif()
    list(APPEND VESTREL_RUNTIME_DLLS ${DB_MINGW_PREFIX}/bin/${dll}.dll)
endforeach()
# Plugins the program loads, by folder below plugins/.
set(VESTREL_QT_PLUGINS
    platforms/qwindows.dll
    styles/qwindowsvistastyle.dll
    imageformats/qico.dll)

# A program under Wine sees the build machine's files on drive Z:, its
# temporary folders on C:. Tests start on C: so that paths to their
# temporary files can be relative; paths into the source or build tree
# that a program is given carry the Z: drive.
set(VESTREL_HOST_PATH_PREFIX "Z:")
set(VESTREL_TEST_WORKING_DIRECTORY ${VESTREL_WINEPREFIX}/drive_c)

if(VESTREL_WINE)
    set(VESTREL_WINEPATH "")
    foreach(dir ${VESTREL_QT_PREFIX}/bin ${DB_MINGW_PREFIX}/bin ${VESTREL_MINGW_RUNTIME_DIRS})
        if(VESTREL_WINEPATH)
            string(APPEND VESTREL_WINEPATH "|")
        endif()
        string(APPEND VESTREL_WINEPATH "Z:${dir}")
    endforeach()
    string(REPLACE "|" ";" VESTREL_WINEPATH "${VESTREL_WINEPATH}")
    set(VESTREL_WINE_PLUGIN_PATH "Z:${VESTREL_QT_PREFIX}/plugins")
    set(VESTREL_WINE_PTY_SHIM "")
    set(VESTREL_WINE_ROOT_BINDS "")
    if(VESTREL_WINE_ROOT)
        # Built for the build machine, loaded into the root's Wine: it needs
        # nothing newer of the C library than the root has.
        find_program(VESTREL_HOST_CC NAMES cc gcc NO_CMAKE_FIND_ROOT_PATH REQUIRED)
        set(VESTREL_WINE_PTY_SHIM ${CMAKE_BINARY_DIR}/wine_pty_shim.so)
        add_custom_command(OUTPUT ${VESTREL_WINE_PTY_SHIM}
            COMMAND ${VESTREL_HOST_CC} -shared -fPIC -O2 -Wall -Wextra -Werror
                -o ${VESTREL_WINE_PTY_SHIM} ${PROJECT_SOURCE_DIR}/tools/wine_pty_shim/wine_pty_shim.c -ldl
            DEPENDS ${PROJECT_SOURCE_DIR}/tools/wine_pty_shim/wine_pty_shim.c
            COMMENT "Building the pseudo-terminal shim for Wine"
            VERBATIM)
        add_custom_target(vestrel_wine_pty_shim ALL DEPENDS ${VESTREL_WINE_PTY_SHIM})
        # The folders the programs and their tests use, seen in the root
        # under the same paths.
        set(_binds ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${VESTREL_QT_PREFIX} ${DB_MINGW_PREFIX}
            ${VESTREL_MINGW_RUNTIME_DIRS})
        list(REMOVE_DUPLICATES _binds)
        foreach(dir IN LISTS _binds)
            set(_inside FALSE)
            foreach(other IN LISTS _binds)
                string(FIND "${dir}/" "${other}/" _at)
                if(NOT other STREQUAL dir AND _at EQUAL 0)
                    set(_inside TRUE)
                endif()
            endforeach()
            if(NOT _inside)
                string(APPEND VESTREL_WINE_ROOT_BINDS " ${dir}")
            endif()
        endforeach()
        string(STRIP "${VESTREL_WINE_ROOT_BINDS}" VESTREL_WINE_ROOT_BINDS)
    endif()
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
        @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
else()
    message(STATUS "Wine not found: the Windows programs of this build are not run")
endif()
