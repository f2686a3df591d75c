# The tests of the Windows build, run under Wine by tools/windows/test.sh: the core tests that
# need no pseudo-terminal, and the Win32 ones (tests/win), which talk to COM ports that the
# script maps to simulated devices.
# No GoogleTest for MinGW in Debian: built from Debian's sources with this tree.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
endif()

set(PORTABLE_TESTS lineframer logfind logselection logstore parmrk pollcycle portmenu portnotices
    profile
    replytimes
    sessionlog strtoint)
set(WIN_TEST_SOURCES)
foreach(name ${PORTABLE_TESTS})
    list(APPEND WIN_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${name}_test.cpp)
endforeach()
foreach(name fileio_win openerror_win portlist_win portuse_win serialdriver_win serialport_win
        sessionlog_win textout_win timetext_win)
    list(APPEND WIN_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/win/${name}_test.cpp)
endforeach()

if(NOT TOLVAROCH_CORE_ONLY)
    list(APPEND WIN_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/win/filepath_win_test.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/win/options_win_test.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/win/termsignals_win_test.cpp)
endif()

foreach(src ${WIN_TEST_SOURCES})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE tolv_log tolv_settings tolv_portmenu tolv_poll tolv_testfiles
        GTest::gtest_main)
    target_link_options(${name} PRIVATE -static)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endforeach()
foreach(name filepath_win_test termsignals_win_test)
    if(TARGET ${name})
        target_link_libraries(${name} PRIVATE tolv_platform_qt)
    endif()
endforeach()
if(TARGET options_win_test)
    target_link_libraries(options_win_test PRIVATE tolv_cli)
endif()
