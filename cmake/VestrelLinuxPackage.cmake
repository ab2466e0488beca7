# What a Debian package carries beside the programs: manual pages (gzip -9n),
# /usr/share/doc/vestrel-ota/copyright, changelog.gz, records.md.gz, cli-json.md.gz with
# cli-json.schema.json, the bash completion of the command line.
set(_linux_src ${PROJECT_SOURCE_DIR}/packaging/linux)
set(_linux_out ${PROJECT_BINARY_DIR}/packaging/linux)
file(MAKE_DIRECTORY ${_linux_out})

find_program(VESTREL_GZIP gzip REQUIRED)

# Compressed without name or time stamp, so that a build is reproducible;
# `output` is the name of `source` in ${_linux_out} plus ".gz".
function(vestrel_gzip_file source output)
    string(REGEX REPLACE "\\.gz$" "" plain ${output})
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
        COMMAND ${VESTREL_GZIP} -9 -n -f ${plain}
        DEPENDS ${source}
        VERBATIM)
endfunction()

set(_gzipped)
set(VESTREL_MAN_PAGES vestrel-ota.1 vestrel-ota-cli.1)
if(VESTREL_HAVE_PTY)
    list(APPEND VESTREL_MAN_PAGES vestrel-dongle-sim.1)
endif()
foreach(page IN LISTS VESTREL_MAN_PAGES)
    configure_file(${_linux_src}/man/${page} ${_linux_out}/plain/${page} @ONLY)
    vestrel_gzip_file(${_linux_out}/plain/${page} ${_linux_out}/${page}.gz)
    list(APPEND _gzipped ${_linux_out}/${page}.gz)
    install(FILES ${_linux_out}/${page}.gz DESTINATION share/man/man1)
endforeach()

configure_file(${_linux_src}/changelog.in ${_linux_out}/plain/changelog @ONLY)
vestrel_gzip_file(${_linux_out}/plain/changelog ${_linux_out}/changelog.gz)
list(APPEND _gzipped ${_linux_out}/changelog.gz)
# The upgrade records: schema, line database, backups.
vestrel_gzip_file(${PROJECT_SOURCE_DIR}/docs/records.md ${_linux_out}/records.md.gz)
list(APPEND _gzipped ${_linux_out}/records.md.gz)
# The command line's --json stream; its schema stays plain, for validators to read.
vestrel_gzip_file(${PROJECT_SOURCE_DIR}/docs/cli-json.md ${_linux_out}/cli-json.md.gz)
list(APPEND _gzipped ${_linux_out}/cli-json.md.gz)
add_custom_target(vestrel_package_docs ALL DEPENDS ${_gzipped})

install(FILES ${_linux_out}/changelog.gz ${_linux_out}/records.md.gz ${_linux_out}/cli-json.md.gz
    ${PROJECT_SOURCE_DIR}/docs/cli-json.schema.json ${_linux_src}/copyright
    DESTINATION share/doc/vestrel-ota)
# An example for the administrator, not enabled by the package.
install(FILES ${_linux_src}/vestrel-station@.service DESTINATION share/doc/vestrel-ota/examples)
install(FILES ${_linux_src}/vestrel-ota-cli.bash-completion
    DESTINATION share/bash-completion/completions
    RENAME vestrel-ota-cli)
