# Windows resources of the two programs: the icon group, the application manifest and the version
# information. TOLVAROCH_ICON_TOOL is tolvaroch-write-icon from a native build; tools/windows/build.sh
# passes it.
set(TOLVAROCH_ICON_TOOL "" CACHE FILEPATH "Native tolvaroch-write-icon that draws the icon group")
if(NOT TOLVAROCH_ICON_TOOL)
    message(FATAL_ERROR "TOLVAROCH_ICON_TOOL is not set: build tolvaroch-write-icon natively "
                        "first (tools/windows/build.sh does)")
endif()
set(TOLVAROCH_ICO ${CMAKE_BINARY_DIR}/tolvaroch.ico)
add_custom_command(OUTPUT ${TOLVAROCH_ICO}
    COMMAND ${TOLVAROCH_ICON_TOOL} ${TOLVAROCH_ICO}
    DEPENDS ${TOLVAROCH_ICON_TOOL}
    COMMENT "Drawing the icon group")

# tolv_windows_resources(TARGET ASSEMBLY DESCRIPTION): the resources of TARGET's executable,
# whose manifest names it ASSEMBLY.
function(tolv_windows_resources target assembly description)
    set(TOLV_RES_FILE ${target}.exe)
    set(TOLV_RES_ASSEMBLY ${assembly})
    set(TOLV_RES_DESCRIPTION ${description})
    set(TOLV_RES_MANIFEST ${CMAKE_BINARY_DIR}/resources/${target}.manifest)
    set(rc ${CMAKE_BINARY_DIR}/resources/${target}.rc)
    configure_file(${CMAKE_SOURCE_DIR}/app/windows/tolvaroch.manifest.in ${TOLV_RES_MANIFEST} @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/app/windows/tolvaroch.rc.in ${rc} @ONLY)
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${TOLVAROCH_ICO};${TOLV_RES_MANIFEST}")
    target_sources(${target} PRIVATE ${rc})
    # One file to copy: the C and C++ runtimes and winpthreads linked in.
    target_link_options(${target} PRIVATE -static)
endfunction()

tolv_windows_resources(tolvaroch Tolvaroch.Tolvaroch "Tolvaroch serial device poll test")
tolv_windows_resources(tolvaroch-cli Tolvaroch.Runner "Tolvaroch serial device poll test runner")
# A window program: no console window of its own.
set_target_properties(tolvaroch PROPERTIES WIN32_EXECUTABLE TRUE)
