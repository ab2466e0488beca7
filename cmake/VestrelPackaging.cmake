# Resources beside the program, installation and the .deb package.
#
# The program finds its icons and user guides in res/image and res/file
# below its resource root, which for this build is the executable's folder:
# the build copies them there, and the install lays them out the same way.
#
#   cmake --build <build> --target vestrel_icons        redraw res/image/*.ico
#   cmake --build <build> --target vestrel_user_guides  regenerate res/file/*.pdf
#   cmake --install <build> --prefix <dir>              install the program
#   cpack --config <build>/CPackConfig.cmake            build the .deb

# The files of the program's icon and document tables; the build and the
# install stop when one of them is missing.
set(VESTREL_ICON_FILES
    blank.ico chip.ico close.ico data_file.ico edit_file.ico file.ico help_file.ico
    language.ico load.ico open.ico ota.ico param.ico program.ico prohibit.ico
    remove.ico run.ico save_cfg.ico sel.ico select.ico setting.ico start.ico
    unselect.ico warn.ico logo.ico)
# The user guides, in the order of their sources in docs/.
set(VESTREL_DOC_FILES
    "VESTREL 2.4G OTA 工具用户指南.pdf"
    "vestrel 2.4g ota tool user's guide.pdf")
set(VESTREL_DOC_SOURCES user_guide_zh.html user_guide_en.html)
set(VESTREL_RES_SOURCE_DIR ${PROJECT_SOURCE_DIR}/res)
# Both tables as paths below res/: image/blank.ico ... file/<guide>.pdf
list(TRANSFORM VESTREL_ICON_FILES PREPEND image/ OUTPUT_VARIABLE VESTREL_RES_FILES)
list(TRANSFORM VESTREL_DOC_FILES PREPEND file/ OUTPUT_VARIABLE _doc_rel)
list(APPEND VESTREL_RES_FILES ${_doc_rel})

add_subdirectory(${PROJECT_SOURCE_DIR}/tools/icons ${PROJECT_BINARY_DIR}/tools/icons)
add_subdirectory(${PROJECT_SOURCE_DIR}/tools/docgen ${PROJECT_BINARY_DIR}/tools/docgen)

# The version as the program writes it: 0.0.8 reads V0.0.008.
string(REGEX MATCH "[0-9][0-9][0-9]$" _patch3 "00${PROJECT_VERSION_PATCH}")
set(VESTREL_VERSION_TEXT "V${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${_patch3}")

set(_guide_commands)
foreach(source pdf IN ZIP_LISTS VESTREL_DOC_SOURCES VESTREL_DOC_FILES)
    list(APPEND _guide_commands COMMAND vestrel-docgen
        --screenshots ${PROJECT_SOURCE_DIR}/docs/screenshots
        --set VERSION=${VESTREL_VERSION_TEXT}
        ${PROJECT_SOURCE_DIR}/docs/${source} ${VESTREL_RES_SOURCE_DIR}/file/${pdf})
endforeach()
add_custom_target(vestrel_user_guides ${_guide_commands}
    COMMENT "Printing the user guides of docs/ to res/file"
    VERBATIM)

# Copies res/image and res/file beside the executable of `target`, so a run
# from the build tree finds them. A missing table file fails the build.
function(vestrel_add_resources target)
    get_target_property(out_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT out_dir)
        get_target_property(out_dir ${target} BINARY_DIR)
    endif()
    set(copies)
    foreach(rel IN LISTS VESTREL_RES_FILES)
        set(dst ${out_dir}/res/${rel})
        add_custom_command(OUTPUT ${dst}
            COMMAND ${CMAKE_COMMAND} -E copy ${VESTREL_RES_SOURCE_DIR}/${rel} ${dst}
            DEPENDS ${VESTREL_RES_SOURCE_DIR}/${rel}
            VERBATIM)
        list(APPEND copies ${dst})
    endforeach()
    add_custom_target(${target}_resources ALL DEPENDS ${copies})
    add_dependencies(${target} ${target}_resources)
endfunction()

if(TARGET vestrel-ota)
    vestrel_add_resources(vestrel-ota)
endif()

# ---------------------------------------------------------------- install
# The program and res/ share one folder, the resource root: the folder
# itself on Windows, lib/vestrel-ota below the prefix elsewhere, with a
# bin/vestrel-ota link, a desktop entry and the logo in the icon theme.
if(WIN32)
    set(VESTREL_INSTALL_APPDIR .)
else()
    set(VESTREL_INSTALL_APPDIR lib/vestrel-ota)
endif()

if(TARGET vestrel-ota)
    install(TARGETS vestrel-ota RUNTIME DESTINATION ${VESTREL_INSTALL_APPDIR})
endif()
foreach(rel IN LISTS VESTREL_RES_FILES)
    get_filename_component(kind ${rel} DIRECTORY)
    install(FILES ${VESTREL_RES_SOURCE_DIR}/${rel} DESTINATION ${VESTREL_INSTALL_APPDIR}/res/${kind})
endforeach()

file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/install)
if(NOT WIN32)
    file(CREATE_LINK ../${VESTREL_INSTALL_APPDIR}/vestrel-ota
        ${CMAKE_CURRENT_BINARY_DIR}/install/vestrel-ota SYMBOLIC)
    install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/install/vestrel-ota DESTINATION bin)

    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/install/vestrel-ota.desktop
"[Desktop Entry]
Type=Application
Name=Vestrel 2.4G OTA
GenericName=Firmware upgrade over the air
GenericName[zh_CN]=无线固件升级
Comment=Upgrade the firmware of 2.4 GHz radio devices through a USB OTA dongle
Comment[zh_CN]=通过 USB OTA Dongle 无线升级 2.4 GHz 设备的固件
Exec=vestrel-ota
Icon=vestrel-ota
Terminal=false
Categories=Development;Electronics;
")
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/install/vestrel-ota.desktop
        DESTINATION share/applications)
    foreach(size IN ITEMS 16 32 48 64 128 256)
        install(FILES ${VESTREL_DESKTOP_ICON_DIR}/vestrel-ota-${size}.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps
            RENAME vestrel-ota.png)
    endforeach()
endif()

if(WIN32 AND CMAKE_CROSSCOMPILING)
    include(VestrelWindowsPackage)
endif()

# Runs after the rules above: an install tree that lacks a file of the
# icon or document table is an error.
set(_check_script ${CMAKE_CURRENT_BINARY_DIR}/install/check_install_tree.cmake)
file(WRITE ${_check_script} "set(_expected\n")
foreach(rel IN LISTS VESTREL_RES_FILES)
    file(APPEND ${_check_script} "    [==[${VESTREL_INSTALL_APPDIR}/res/${rel}]==]\n")
endforeach()
file(APPEND ${_check_script} [=[)
set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(_missing)
foreach(rel IN LISTS _expected)
    if(EXISTS "${_root}/${rel}")
        file(SIZE "${_root}/${rel}" _size)
    else()
        set(_size 0)
    endif()
    if(_size EQUAL 0)
        list(APPEND _missing "${rel}")
    endif()
endforeach()
if(_missing)
    list(JOIN _missing "\n  " _text)
    message(FATAL_ERROR "Resource files missing from the install tree ${_root}:\n  ${_text}")
endif()
]=])
install(SCRIPT ${_check_script})

# ---------------------------------------------------------------- package
# scripts/dev.sh package builds the .deb from a build configured with
# -DVESTREL_SIMULATED_DONGLE=OFF; cpack refuses a build that offers the
# simulated dongle.
set(VESTREL_PACKAGE_MAINTAINER "Vestrel Technology Co., Ltd. <support@vestrel.example>"
    CACHE STRING "Maintainer named in the .deb package")

# A name with a comma ("Co., Ltd.") must be quoted in a Debian contact field.
if(VESTREL_PACKAGE_MAINTAINER MATCHES "^([^\"<]*,[^\"<]*[^ ]) *<([^>]+)>$")
    set(VESTREL_PACKAGE_CONTACT "\"${CMAKE_MATCH_1}\" <${CMAKE_MATCH_2}>")
else()
    set(VESTREL_PACKAGE_CONTACT "${VESTREL_PACKAGE_MAINTAINER}")
endif()

if(NOT WIN32)
    include(VestrelLinuxPackage)
endif()

# Everything the install takes from the build, for a build that makes only
# part of its targets (scripts/dev.sh shipped: this and the tests that differ).
add_custom_target(vestrel_install_parts)
foreach(part IN ITEMS vestrel-ota vestrel-ota-cli vestrel-dongle-sim vestrel_package_docs vestrel_desktop_icons)
    if(TARGET ${part})
        add_dependencies(vestrel_install_parts ${part})
    endif()
endforeach()

# Values reach CPackConfig.cmake as written (quotes, line breaks).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME vestrel-ota)
set(CPACK_PACKAGE_VENDOR "Vestrel Technology Co., Ltd.")
# The synopsis of a package stays within 80 characters.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vestrel 2.4G OTA: firmware upgrades over the air through a USB OTA dongle")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VESTREL_PACKAGE_CONTACT})
set(CPACK_STRIP_FILES ON)
if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vestrel 2.4G OTA upgrades the firmware of 2.4 GHz radio devices over the air:
a USB OTA dongle relays the firmware image by radio to one device or to many
at once. The package holds the desktop program vestrel-ota, the command line
vestrel-ota-cli for scripts and production lines (JSON events, exit codes,
clean stops on signals), and vestrel-dongle-sim, a simulated dongle on a
pseudo-terminal for trying both without hardware.")
    # the Qt libraries and plugins (the ico reader is in libqt5gui5) by shlibdeps
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # xdg-open shows the user guide and the log folder
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
endif()
set(CPACK_VESTREL_SIMULATED_DONGLE ${VESTREL_SIMULATED_DONGLE})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/install/cpack_project_config.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} [=[
if(CPACK_VESTREL_SIMULATED_DONGLE)
    message(FATAL_ERROR "A package must not offer the simulated dongle: "
        "configure with -DVESTREL_SIMULATED_DONGLE=OFF (scripts/dev.sh package)")
endif()
]=])
include(CPack)
