# Addresses and keys that belong to a build, not to the source tree.
# They reach the code through the generated header vestrel_build_settings.h.

set(VESTREL_UPDATE_HOST "update.vestrel.example" CACHE STRING
    "Host name of the update server (queried on port 8383)")
set(VESTREL_DONGLE_FW_URL "https://www.vestrel.example/download/3497/" CACHE STRING
    "Page offering the OTA dongle's own firmware (Help menu)")
set(VESTREL_DOWNLOAD_SITE "https://www.vestrel.example/download" CACHE STRING
    "Base address of the version-history downloads")
set(VESTREL_SIGN_PUBLISHER "Vestrel Technology Co., Ltd." CACHE STRING
    "Publisher whose Authenticode signature an update program must carry (Windows)")
set(VESTREL_SIGN_PUBLIC_KEY "" CACHE STRING
    "Ed25519 public key (64 hex digits) that signs update programs on other systems; empty refuses every update")
set(VESTREL_BUILD_TIME "2025-04-23 09:02:55" CACHE STRING
    "Release date shown in the about box")

configure_file(${CMAKE_CURRENT_LIST_DIR}/vestrel_build_settings.h.in
    ${CMAKE_BINARY_DIR}/generated/vestrel_build_settings.h @ONLY)

add_library(vestrel_build_settings INTERFACE)
add_library(vestrel::build_settings ALIAS vestrel_build_settings)
target_include_directories(vestrel_build_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
