# Helpers that keep every library and test executable built the same way.

# Our own code builds with warnings as errors; third-party headers come in as system includes.
# The fuzz build (Clang) only reports: GCC's build is the one whose warnings fail.
function(quorvel_warnings target)
    if(QUORVEL_FUZZ)
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
    endif()
endfunction()

# quorvel_library(<name> [DEPS <targets>...])
# One static library per folder: every .cpp and .h in the calling folder (subfolders are libraries of their
# own).
function(quorvel_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(quorvel_${name} STATIC ${sources})
    set_target_properties(quorvel_${name} PROPERTIES AUTOMOC ON)
    target_include_directories(quorvel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quorvel_${name} PUBLIC ${ARG_DEPS})
    quorvel_warnings(quorvel_${name})
endfunction()

# The ctest limit of a test run in the private X session (tests/x11/with-x11-session): above the session's
# own limits for its start and for the command, so that a hang is reported by the session with its threads.
set(QUORVEL_X11_TEST_TIMEOUT 420)

# quorvel_tests(<name> [WIDGETS] [SOURCES <dir>] [DEPS <targets>...] [WRAPPER <command>...] [TIMEOUT <seconds>])
# One GoogleTest executable per library, built from every .cpp in the calling tests folder (or in SOURCES),
# with a main() that runs the tests under a QCoreApplication, or under a QApplication with WIDGETS.
function(quorvel_tests name)
    cmake_parse_arguments(ARG "WIDGETS" "TIMEOUT;SOURCES" "DEPS;WRAPPER" ${ARGN})
    if(NOT ARG_SOURCES)
        set(ARG_SOURCES ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${ARG_SOURCES}/*.cpp)
    set(target quorvel_${name}_tests)
    add_executable(${target} ${sources})
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    if(ARG_WIDGETS)
        set(support quorvel_widget_test_support)
    else()
        set(support quorvel_test_support)
    endif()
    target_link_libraries(${target} PRIVATE ${support} ${ARG_DEPS} GTest::gtest GTest::gmock)
    quorvel_warnings(${target})
    if(NOT ARG_TIMEOUT AND ARG_WRAPPER)
        set(ARG_TIMEOUT ${QUORVEL_X11_TEST_TIMEOUT})
    elseif(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    if(ARG_WRAPPER)
        add_test(NAME ${name} COMMAND ${ARG_WRAPPER} $<TARGET_FILE:${target}>)
        set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    else()
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
            PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    endif()
endfunction()
