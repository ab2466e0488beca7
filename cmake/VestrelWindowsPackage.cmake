# The Windows install tree, installer and portable zip.
#
# The install tree is the program's folder: vestrel-ota.exe, vestrel-ota-cli.exe,
# every DLL they load (Qt, its plugins, libzip, zlib, the MinGW runtime) and res/.
#   cmake --build <build> --target vestrel_windows_installer
# writes vestrel-ota-<version>-setup.exe (NSIS) and vestrel-ota-<version>-windows-x64.zip
# into the build folder; scripts/dev.sh windows builds it from the shipped configuration.

install(FILES ${VESTREL_RUNTIME_DLLS} DESTINATION ${VESTREL_INSTALL_APPDIR})
# libpq's notice must go with every copy; OpenSSL's DLLs with the Apache-2.0 text.
install(FILES ${DB_MINGW_PREFIX}/share/licenses/libpq/COPYRIGHT DESTINATION ${VESTREL_INSTALL_APPDIR}/licenses/libpq)
install(FILES ${DB_MINGW_PREFIX}/share/licenses/openssl/LICENSE.txt
    DESTINATION ${VESTREL_INSTALL_APPDIR}/licenses/openssl)
foreach(plugin IN LISTS VESTREL_QT_PLUGINS)
    get_filename_component(kind ${plugin} DIRECTORY)
    install(FILES ${VESTREL_QT_PREFIX}/plugins/${plugin} DESTINATION ${VESTREL_INSTALL_APPDIR}/${kind})
endforeach()

find_program(VESTREL_MAKENSIS makensis)
if(NOT VESTREL_MAKENSIS)
    message(STATUS "makensis not found: no Windows installer target")
    return()
endif()

# Like the .deb, an installer never offers the simulated dongle.
if(VESTREL_SIMULATED_DONGLE)
    add_custom_target(vestrel_windows_installer
        COMMAND ${CMAKE_COMMAND} -E echo "An installer must not offer the simulated dongle: configure with -DVESTREL_SIMULATED_DONGLE=OFF"
        COMMAND ${CMAKE_COMMAND} -E false
        VERBATIM)
    return()
endif()

set(_pkg ${CMAKE_BINARY_DIR}/windows-package)
set(VESTREL_SETUP_EXE ${CMAKE_BINARY_DIR}/vestrel-ota-${PROJECT_VERSION}-setup.exe)
set(VESTREL_PORTABLE_ZIP ${CMAKE_BINARY_DIR}/vestrel-ota-${PROJECT_VERSION}-windows-x64.zip)
set(VESTREL_NSIS_FILES ${_pkg}/files.nsh)
set(VESTREL_NSIS_UNFILES ${_pkg}/unfiles.nsh)
set(VESTREL_LICENSE_TEXT ${PROJECT_SOURCE_DIR}/packaging/windows/license.txt)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/vestrel-ota.nsi.in ${_pkg}/vestrel-ota.nsi @ONLY)

add_custom_target(vestrel_windows_installer
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_pkg}/stage
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${_pkg}/stage --strip
    COMMAND ${CMAKE_COMMAND}
        -DSTAGE=${_pkg}/stage -DNSI=${_pkg}/vestrel-ota.nsi
        -DFILES=${VESTREL_NSIS_FILES} -DUNFILES=${VESTREL_NSIS_UNFILES}
        -DMAKENSIS=${VESTREL_MAKENSIS}
        -DZIP=${VESTREL_PORTABLE_ZIP} -DZIP_ROOT=vestrel-ota-${PROJECT_VERSION}
        -P ${PROJECT_SOURCE_DIR}/packaging/windows/make_installer.cmake
    DEPENDS vestrel-ota vestrel-ota-cli
    BYPRODUCTS ${VESTREL_SETUP_EXE} ${VESTREL_PORTABLE_ZIP}
    COMMENT "Building the Windows installer and portable zip"
    VERBATIM)

if(BUILD_TESTING AND VESTREL_WINE)
    add_test(NAME windows_installer_test
        COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/windows/installer_test.sh ${VESTREL_SETUP_EXE}
            ${CMAKE_BINARY_DIR}/wine-run.sh ${VESTREL_HOST_DONGLE_SIM})
    set_tests_properties(windows_installer_test PROPERTIES LABELS "e2e;installer;shipped" TIMEOUT 600 RUN_SERIAL ON)
endif()
