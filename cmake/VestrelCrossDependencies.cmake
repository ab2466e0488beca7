# Libraries a cross build takes from the build machine's sources instead of
# the target's packages: the header-only JSON library and GoogleTest, built
# for the target from /usr/src/googletest.

set(VESTREL_JSON_HEADER_DIR /usr/include CACHE PATH
    "Folder holding nlohmann/json.hpp (header-only, the build machine's copy serves)")
set(VESTREL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources to build for the target")

if(NOT EXISTS ${VESTREL_JSON_HEADER_DIR}/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann/json.hpp not found below ${VESTREL_JSON_HEADER_DIR} (package nlohmann-json3-dev)")
endif()
# Only nlohmann/ is exposed: the rest of the build machine's /usr/include
# must stay out of a target build.
set(_json_dir ${CMAKE_BINARY_DIR}/cross-headers)
file(MAKE_DIRECTORY ${_json_dir})
if(NOT EXISTS ${_json_dir}/nlohmann)
    file(CREATE_LINK ${VESTREL_JSON_HEADER_DIR}/nlohmann ${_json_dir}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_json_dir})

if(BUILD_TESTING)
    if(NOT EXISTS ${VESTREL_GTEST_SOURCE_DIR}/CMakeLists.txt)
        message(FATAL_ERROR "GoogleTest sources not found in ${VESTREL_GTEST_SOURCE_DIR} (package googletest)")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(${VESTREL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gmock ALIAS gmock)
endif()
