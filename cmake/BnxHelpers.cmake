# Precompiled Qt headers (BNX_PCH): Qt Core's headers are compiled once, by
# bnx_qt_pch, and every library and test program of the project reuses that
# result (REUSE_FROM) instead of parsing them again in each of its files.
# Only Qt Core goes in: its headers test none of the macros that differ from
# target to target (QT_WIDGETS_LIB, QT_TESTCASE_BUILDDIR, ...), and GCC takes
# a precompiled header only where every macro it depends on is as it was when
# the header was built. The target carries no definition but QT_CORE_LIB,
# which every user has; it must be created after the common compile options
# so that its flags are theirs.
function(bnx_create_qt_pch)
    if(NOT BNX_PCH OR BNX_FUZZ)
        return()
    endif()
    add_library(bnx_qt_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch/bnx_qt_pch.cpp)
    target_link_libraries(bnx_qt_pch PRIVATE Qt6::Core)
    set_target_properties(bnx_qt_pch PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    target_precompile_headers(bnx_qt_pch PRIVATE <QtCore/QtCore>)
endfunction()

# bnx_use_qt_pch(<target> [NO_MOCS])
# The target's C++ files include the shared precompiled Qt Core header.
# NO_MOCS: the target's own moc file is (nearly) empty, since its classes are
# moc'ed inside its .cpp; loading the header would cost more than it saves.
function(bnx_use_qt_pch target)
    if(NOT TARGET bnx_qt_pch)
        return()
    endif()
    cmake_parse_arguments(ARG "NO_MOCS" "" "" ${ARGN})
    target_precompile_headers(${target} REUSE_FROM bnx_qt_pch)
    if(ARG_NO_MOCS)
        get_target_property(_dir ${target} BINARY_DIR)
        set_source_files_properties(${_dir}/${target}_autogen/mocs_compilation.cpp
            TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
endfunction()

# What the sanitizers of the test build read in every test: the known leaks
# of the libraries below ours are suppressed, and undefined behaviour stops
# the test with its stack.
set(BNX_SANITIZER_TEST_ENV
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# bnx_add_library(<name> [DIRS subfolders...] [DEPS libs...])
# A static library made of every .cpp/.h/.qrc/.ui in the calling folder and
# in the DIRS subfolders named (other subfolders are libraries of their own).
# Each of these folders is on the include path, and uic looks in all of them
# for the headers of promoted widgets (property BNX_SOURCE_DIRS lists them).
function(bnx_add_library name)
    cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
    set(_dirs ${CMAKE_CURRENT_SOURCE_DIR})
    foreach(_sub ${ARG_DIRS})
        list(APPEND _dirs ${CMAKE_CURRENT_SOURCE_DIR}/${_sub})
    endforeach()
    set(_src)
    foreach(_dir ${_dirs})
        file(GLOB _found CONFIGURE_DEPENDS ${_dir}/*.cpp ${_dir}/*.h ${_dir}/*.qrc ${_dir}/*.ui)
        list(APPEND _src ${_found})
    endforeach()
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${_dirs})
    set_target_properties(${name} PROPERTIES BNX_SOURCE_DIRS "${_dirs}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    bnx_use_qt_pch(${name})
endfunction()

# bnx_add_tests(<label> [DIRS subfolders...] LIBS libs...)
# One QtTest executable per tst_*.cpp in the calling folder and the DIRS
# subfolders named (test names stay <label>/tst_<unit>), registered with
# CTest under <label>. Every test runs through tests/run-isolated.sh, which
# points HOME and the XDG folders at a fresh temporary folder.
function(bnx_add_tests label)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;EXTRA_SOURCES;DIRS" ${ARGN})
    # Generous: the sanitized suite must also pass on a busy machine.
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 900)
    endif()
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    foreach(_sub ${ARG_DIRS})
        file(GLOB _found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_sub}/tst_*.cpp)
        list(APPEND _tests ${_found})
    endforeach()
    foreach(_t ${_tests})
        get_filename_component(_name ${_t} NAME_WE)
        set(_target ${label}_${_name})
        add_executable(${_target} ${_t} ${ARG_EXTRA_SOURCES})
        target_link_libraries(${_target} PRIVATE Qt6::Test ${ARG_LIBS})
        # Tests in a subfolder share the headers of the calling folder.
        target_include_directories(${_target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common ${CMAKE_CURRENT_SOURCE_DIR})
        bnx_use_qt_pch(${_target} NO_MOCS)
        target_compile_definitions(${_target} PRIVATE
            BNX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
            BNX_BUILD_DIR="${CMAKE_BINARY_DIR}"
            BNX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
        add_test(NAME ${label}/${_name}
                 COMMAND ${CMAKE_SOURCE_DIR}/tests/run-isolated.sh $<TARGET_FILE:${_target}>)
        set_tests_properties(${label}/${_name} PROPERTIES
            LABELS ${label} TIMEOUT ${ARG_TIMEOUT}
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=${ARG_TIMEOUT}000;BNX_BUILD_DIR=${CMAKE_BINARY_DIR};${BNX_SANITIZER_TEST_ENV}")
    endforeach()
endfunction()

# bnx_add_xvfb_test(<label> <name> <test target> [test functions...])
# Registers an already built test program once more, to run against a
# private Xvfb server (tests/run-xvfb.sh) with real X11 windows, e.g. only
# its test functions that save screenshots (tests/gui/common/Screenshots.h).
# The screenshots stay in <build>/screenshots. Needs Xvfb and xauth
# (scripts/install-deps.sh).
function(bnx_add_xvfb_test label name target)
    add_test(NAME ${label}/${name}
             COMMAND ${CMAKE_SOURCE_DIR}/tests/run-isolated.sh ${CMAKE_SOURCE_DIR}/tests/run-xvfb.sh
                     $<TARGET_FILE:${target}> ${ARGN})
    set_tests_properties(${label}/${name} PROPERTIES
        LABELS ${label} TIMEOUT 300
        ENVIRONMENT "QT_QPA_PLATFORM=xcb;BNX_BUILD_DIR=${CMAKE_BINARY_DIR};${BNX_SANITIZER_TEST_ENV}")
endfunction()

# bnx_add_fuzz_target(<label> <name> SOURCE <file> LIBS libs... SEEDS paths...
#                     [DEFINITIONS defs...])
# A libFuzzer target <name> built from SOURCE (with -DBNX_FUZZ=ON, clang
# only), and in every test build <name>_replay: the same SOURCE with a plain
# main that feeds it each seed once (SEEDS: files, or folders whose files
# are seeds), registered with CTest as <label>/<name>_seeds. So the target
# cannot rot unseen: the test fails when it stops building or when a seed
# makes it abort.
function(bnx_add_fuzz_target label name)
    cmake_parse_arguments(ARG "" "SOURCE" "LIBS;SEEDS;DEFINITIONS" ${ARGN})
    if(BNX_FUZZ)
        add_executable(${name} ${ARG_SOURCE})
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_libraries(${name} PRIVATE ${ARG_LIBS})
        target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
    endif()
    if(NOT BNX_BUILD_TESTS)
        return()
    endif()
    set(_replay ${name}_replay)
    add_executable(${_replay} ${ARG_SOURCE} ${CMAKE_SOURCE_DIR}/tests/common/FuzzReplayMain.cpp)
    target_link_libraries(${_replay} PRIVATE ${ARG_LIBS})
    target_compile_definitions(${_replay} PRIVATE ${ARG_DEFINITIONS})
    add_test(NAME ${label}/${name}_seeds
             COMMAND ${CMAKE_SOURCE_DIR}/tests/run-isolated.sh $<TARGET_FILE:${_replay}> ${ARG_SEEDS})
    set_tests_properties(${label}/${name}_seeds PROPERTIES
        LABELS ${label} TIMEOUT 300
        ENVIRONMENT "${BNX_SANITIZER_TEST_ENV}")
endfunction()
