# Helpers that keep every library and test executable built the same way.

# Our own code builds with warnings as errors; third-party headers come in as system includes.
# The fuzz build (Clang) only reports: GCC's build is the one whose warnings fail.
function(quorvel_warnings target)
    if(QUORVEL_FUZZ)
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
    endif()
    if(QUORVEL_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # In a batch a source file is an included file, where GCC takes a helper type of its anonymous
        # namespace inside one of the library's own types for a header's mistake.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()

# quorvel_library(<name> [DEPS <targets>...])
# One static library per folder: every .cpp and .h in the calling folder (subfolders are libraries of their
# own), compiled in batches of eight files with QUORVEL_UNITY.
function(quorvel_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(quorvel_${name} STATIC ${sources})
    set_target_properties(quorvel_${name} PROPERTIES AUTOMOC ON)
    if(QUORVEL_UNITY)
        # Batches of files compile as one, so names in anonymous namespaces must differ between the files of
        # one library. (The tests compile in batches too: see quorvel_tests.)
        set_target_properties(quorvel_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
    target_include_directories(quorvel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quorvel_${name} PUBLIC ${ARG_DEPS})
    quorvel_warnings(quorvel_${name})
endfunction()

# The ctest limit of a test run in the private X session (tests/x11/with-x11-session): above the session's
# own limits for its start and for the command, so that a hang is reported by the session with its threads.
set(QUORVEL_X11_TEST_TIMEOUT 420)
# A whole test executable under the sanitizers (the store's runs its crash test too).
set(QUORVEL_WHOLE_TEST_TIMEOUT 1800)

# quorvel_tests(<name> [WIDGETS] [SOURCES <dir>] [DEPS <targets>...] [WRAPPER <command>...] [TIMEOUT <seconds>])
# One GoogleTest executable per library, built from every .cpp in the calling tests folder (or in SOURCES) in
# batches of sixteen files with QUORVEL_UNITY, with a main() that runs the tests under a QCoreApplication, or
# under a QApplication with WIDGETS.
function(quorvel_tests name)
    cmake_parse_arguments(ARG "WIDGETS" "TIMEOUT;SOURCES" "DEPS;WRAPPER" ${ARGN})
    if(NOT ARG_SOURCES)
        set(ARG_SOURCES ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${ARG_SOURCES}/*.cpp)
    set(target quorvel_${name}_tests)
    add_executable(${target} ${sources})
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    # A test's Q_OBJECT classes live in its .cpp (which includes its .moc), so the target's own moc file is
    # empty: without the precompiled header it compiles in no time instead of loading the header.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    if(QUORVEL_UNITY)
        # Batches as in the libraries, but twice as large: a test file is mostly instantiations of the same
        # GoogleTest and coroutine templates, which a batch compiles once. A file whose helpers share a name
        # with another's of the same executable compiles alone (tests/CMakeLists.txt lists them).
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    endif()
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
    elseif(QUORVEL_SANITIZE)
        # Under the sanitizers each process start costs about half a CPU-second (their runtime maps and
        # initialises its shadow memory), which over one process per test was a tenth of CI's time. There each
        # test executable runs as one ctest, all its tests in one process; the normal build keeps one ctest per
        # test, each in a fresh process.
        add_test(NAME ${target} COMMAND ${target})
        set_tests_properties(${target} PROPERTIES TIMEOUT ${QUORVEL_WHOLE_TEST_TIMEOUT})
    else()
        gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
            PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    endif()
endfunction()

# Precompiled headers. The Qt and standard headers that most files include are parsed once per build for each
# kind of target instead of once per file: a library or program on Qt Core, one on Qt Widgets, and each of the
# two with GoogleTest for the test executables. One small target of each kind compiles its header; every other
# target reuses it (REUSE_FROM). GCC takes a precompiled header only where the compile flags match and the
# macros defined when it was made are defined alike, so each kind's maker links nothing but the Qt module (and
# GoogleTest) that every target of its kind also links. The list below is the set of headers included by many
# files; a header missing from it costs only speed.
set(QUORVEL_PCH_CORE_HEADERS
    <algorithm> <chrono> <coroutine> <exception> <functional> <map> <memory> <mutex> <optional> <string>
    <utility> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument>
    <QJsonObject> <QList> <QObject> <QPointer> <QSet> <QString> <QStringList> <QTimer> <QUrl> <QUuid>)
set(QUORVEL_PCH_WIDGETS_HEADERS
    <QApplication> <QHBoxLayout> <QImage> <QLabel> <QLineEdit> <QMenu> <QPainter> <QPixmap> <QPushButton>
    <QScrollArea> <QToolButton> <QVBoxLayout> <QWidget>)
set(QUORVEL_PCH_TEST_HEADERS <gtest/gtest.h>)

# Every target that the link lines of <target> reach and that give it compile flags (private links of the
# libraries below it do not).
function(quorvel_link_closure target out)
    set(seen "")
    get_target_property(queue ${target} LINK_LIBRARIES)
    while(queue)
        list(POP_FRONT queue item)
        if(item MATCHES "^\\$<" OR item IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${item})
        # Imported targets found in a subfolder are not seen here; their names still count.
        if(TARGET ${item})
            get_target_property(more ${item} INTERFACE_LINK_LIBRARIES)
            if(more)
                list(APPEND queue ${more})
            endif()
        endif()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(quorvel_pch_maker kind headers links)
    set(anchor ${CMAKE_BINARY_DIR}/pch/${kind}.cpp)
    file(WRITE ${anchor} "// Compiles the precompiled header of the targets on ${kind}.\n")
    add_library(quorvel_pch_${kind} STATIC ${anchor})
    target_link_libraries(quorvel_pch_${kind} PRIVATE ${links})
    target_precompile_headers(quorvel_pch_${kind} PRIVATE ${headers})
endfunction()

# Gives every library, test, benchmark and helper of the build the precompiled header of its kind; called
# once, after every target is declared.
function(quorvel_precompile_headers)
    if(NOT QUORVEL_PCH)
        return()
    endif()
    set(core ${QUORVEL_PCH_CORE_HEADERS})
    set(widgets ${QUORVEL_PCH_CORE_HEADERS} ${QUORVEL_PCH_WIDGETS_HEADERS})
    quorvel_pch_maker(core "${core}" Qt6::Core)
    quorvel_pch_maker(widgets "${widgets}" Qt6::Widgets)
    if(TARGET GTest::gtest)
        quorvel_pch_maker(core_tests "${core};${QUORVEL_PCH_TEST_HEADERS}" "Qt6::Core;GTest::gtest")
        quorvel_pch_maker(widgets_tests "${widgets};${QUORVEL_PCH_TEST_HEADERS}" "Qt6::Widgets;GTest::gtest")
    endif()

    set(dirs ${PROJECT_SOURCE_DIR})
    while(dirs)
        list(POP_FRONT dirs dir)
        get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        list(APPEND dirs ${subdirs})
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" OR target MATCHES "^quorvel_pch_")
                continue()
            endif()
            quorvel_link_closure(${target} links)
            if("OpenMP::OpenMP_CXX" IN_LIST links)
                continue() # -fopenmp changes the standard headers, so none of the four fits
            elseif("Qt6::Widgets" IN_LIST links)
                set(kind widgets)
            elseif("Qt6::Core" IN_LIST links)
                set(kind core)
            else()
                continue()
            endif()
            if("GTest::gtest" IN_LIST links)
                string(APPEND kind _tests)
            endif()
            target_precompile_headers(${target} REUSE_FROM quorvel_pch_${kind})
        endforeach()
    endwhile()
endfunction()
