# vestrel_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [GUI] [TIMEOUT s])
#
# One GoogleTest executable per module. The test main creates a
# QCoreApplication, or a QApplication on the offscreen platform with GUI.
function(vestrel_add_test name)
    cmake_parse_arguments(ARG "GUI" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_GUI)
        target_link_libraries(${name} PRIVATE vestrel_test_main_gui)
    else()
        target_link_libraries(${name} PRIVATE vestrel_test_main_core)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock vestrel::options)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    # "shipped": the test links a target whose sources or definitions depend
    # on the configuration, so it differs in the shipped one (scripts/dev.sh shipped).
    get_property(configured GLOBAL PROPERTY VESTREL_CONFIGURATION_TARGETS)
    vestrel_links_any(${name} "${configured}" differs)
    if(differs)
        list(APPEND ARG_LABELS shipped)
    endif()
    if(VESTREL_TEST_WORKING_DIRECTORY)
        add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${VESTREL_TEST_WORKING_DIRECTORY})
    else()
        add_test(NAME ${name} COMMAND ${name})
    endif()
    set_tests_properties(${name} PROPERTIES
        LABELS "${ARG_LABELS}"
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "VESTREL_SOURCE_ROOT=${VESTREL_HOST_PATH_PREFIX}${PROJECT_SOURCE_DIR};QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0;TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
endfunction()

# vestrel_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS dir] [SECONDS n])
#
# A libFuzzer target, built only with VESTREL_FUZZ. CTest runs it for a
# bounded time over its corpus under the "fuzz" label.
function(vestrel_add_fuzzer name)
    cmake_parse_arguments(ARG "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
    if(NOT VESTREL_FUZZ)
        return()
    endif()
    if(NOT ARG_SECONDS)
        set(ARG_SECONDS 60)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vestrel::options)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set(corpus_work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    set(args -max_total_time=${ARG_SECONDS} -timeout=10 -print_final_stats=1)
    if(ARG_CORPUS)
        add_test(NAME ${name}
            COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                    $<TARGET_FILE:${name}> ${args} ${corpus_work} ${ARG_CORPUS})
        file(MAKE_DIRECTORY ${corpus_work})
    else()
        add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}> ${args})
    endif()
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${ARG_SECONDS}0)
endfunction()
