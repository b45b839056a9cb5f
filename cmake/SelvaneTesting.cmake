# GoogleTest: the system package natively; for the Windows build it is compiled
# from the sources Debian's googletest package ships.
if(CMAKE_CROSSCOMPILING)
    set(SELVANE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${SELVANE_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest_main)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
    foreach(_t gtest gtest_main)
        target_link_options(${_t} INTERFACE -static -static-libgcc -static-libstdc++)
    endforeach()
else()
    find_package(GTest REQUIRED)
endif()

# selvane_add_test(NAME sources... [LIBS libs...] [LABELS labels...])
# One CTest entry per test program; under the Windows build CTest runs it through Wine.
# Every test program may use the shared fixtures of tests/support/.
function(selvane_add_test name)
    cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE Selvane::options GTest::gtest_main ${ARG_LIBS}
        Selvane::test_support)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    if(ARG_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()
