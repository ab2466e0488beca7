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
    foreach(kind_files IN ITEMS "image;VESTREL_ICON_FILES" "file;VESTREL_DOC_FILES")
        list(GET kind_files 0 kind)
        list(GET kind_files 1 list_name)
        foreach(name IN LISTS ${list_name})
            set(src ${VESTREL_RES_SOURCE_DIR}/${kind}/${name})
            set(dst ${out_dir}/res/${kind}/${name})
            add_custom_command(OUTPUT ${dst}
                COMMAND ${CMAKE_COMMAND} -E copy ${src} ${dst}
                DEPENDS ${src}
                VERBATIM)
            list(APPEND copies ${dst})
        endforeach()
    endforeach()
    add_custom_target(${target}_resources ALL DEPENDS ${copies})
    add_dependencies(${target} ${target}_resources)
endfunction()

if(TARGET vestrel-ota)
    vestrel_add_resources(vestrel-ota)
endif()
