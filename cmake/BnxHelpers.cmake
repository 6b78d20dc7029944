# bnx_add_library(<name> [DEPS libs...])
# A static library made of every .cpp/.h/.qrc in the calling folder (no subfolders).
function(bnx_add_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB _src CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# bnx_add_tests(<label> LIBS libs...)
# One QtTest executable per tst_*.cpp in the calling folder, registered with
# CTest under <label>. Every test runs through tests/run-isolated.sh, which
# points HOME and the XDG folders at a fresh temporary folder.
function(bnx_add_tests label)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;EXTRA_SOURCES" ${ARGN})
    # Generous: the sanitized suite must also pass on a busy machine.
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 900)
    endif()
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    foreach(_t ${_tests})
        get_filename_component(_name ${_t} NAME_WE)
        set(_target ${label}_${_name})
        add_executable(${_target} ${_t} ${ARG_EXTRA_SOURCES})
        target_link_libraries(${_target} PRIVATE Qt6::Test ${ARG_LIBS})
        target_include_directories(${_target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
        target_compile_definitions(${_target} PRIVATE
            BNX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
            BNX_BUILD_DIR="${CMAKE_BINARY_DIR}"
            BNX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
        add_test(NAME ${label}/${_name}
                 COMMAND ${CMAKE_SOURCE_DIR}/tests/run-isolated.sh $<TARGET_FILE:${_target}>)
        set_tests_properties(${label}/${_name} PROPERTIES
            LABELS ${label} TIMEOUT ${ARG_TIMEOUT}
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=${ARG_TIMEOUT}000;BNX_BUILD_DIR=${CMAKE_BINARY_DIR};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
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
        ENVIRONMENT "QT_QPA_PLATFORM=xcb;BNX_BUILD_DIR=${CMAKE_BINARY_DIR};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
