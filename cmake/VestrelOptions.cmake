# Build options shared by every target of the project. Targets link
# vestrel::options instead of touching global flags.

option(VESTREL_WERROR "Treat compiler warnings as errors" OFF)
set(VESTREL_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, address (with undefined) or thread")
set_property(CACHE VESTREL_SANITIZE PROPERTY STRINGS "" address thread)
option(VESTREL_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
set(VESTREL_QT_MAJOR 5 CACHE STRING "Major version of Qt to build with: 5 (5.15) or 6 (6.4 and later)")
set_property(CACHE VESTREL_QT_MAJOR PROPERTY STRINGS 5 6)
if(VESTREL_QT_MAJOR STREQUAL "5")
    set(VESTREL_QT_MIN_VERSION 5.15)
elseif(VESTREL_QT_MAJOR STREQUAL "6")
    set(VESTREL_QT_MIN_VERSION 6.4)
else()
    message(FATAL_ERROR "VESTREL_QT_MAJOR must be 5 or 6")
endif()
option(VESTREL_BENCHMARKS "Build the throughput benchmarks (with BUILD_TESTING)" ON)
option(VESTREL_SIMULATED_DONGLE "Offer the in-process simulated dongle as a serial port" ON)

# Pseudo-terminals: the simulator's pty runner, vestrel-dongle-sim and the
# tests and benchmarks that open the simulated dongle as a real serial port
# are built only where the system has them.
if(WIN32)
    set(VESTREL_HAVE_PTY OFF)
else()
    set(VESTREL_HAVE_PTY ON)
endif()

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

add_library(vestrel_options INTERFACE)
add_library(vestrel::options ALIAS vestrel_options)
target_compile_features(vestrel_options INTERFACE cxx_std_17)
target_compile_options(vestrel_options INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra>
    $<$<AND:$<BOOL:${VESTREL_WERROR}>,$<CXX_COMPILER_ID:GNU,Clang>>:-Werror>
    # The sources hold Chinese literals in UTF-8.
    $<$<CXX_COMPILER_ID:MSVC>:/W4 /utf-8 /permissive- /Zc:__cplusplus>
    $<$<AND:$<BOOL:${VESTREL_WERROR}>,$<CXX_COMPILER_ID:MSVC>>:/WX>)
target_compile_definitions(vestrel_options INTERFACE
    QT_NO_CAST_FROM_BYTEARRAY
    QT_NO_URL_CAST_FROM_STRING
    $<$<BOOL:${VESTREL_HAVE_PTY}>:VESTREL_HAVE_PTY=1>)

if(VESTREL_SANITIZE STREQUAL "address")
    set(_vestrel_san_flags -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(VESTREL_SANITIZE STREQUAL "thread")
    set(_vestrel_san_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT VESTREL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VESTREL_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(_vestrel_san_flags)
    target_compile_options(vestrel_options INTERFACE ${_vestrel_san_flags})
    target_link_options(vestrel_options INTERFACE ${_vestrel_san_flags})
endif()

if(VESTREL_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VESTREL_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
endif()
