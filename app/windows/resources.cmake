# Windows resources of tolvaroch.exe. TOLVAROCH_ICON_TOOL is tolvaroch-write-icon from a native
# build; tools/windows/build.sh passes it.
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
configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvaroch.manifest.in
    ${CMAKE_BINARY_DIR}/tolvaroch.manifest @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvaroch.rc.in ${CMAKE_BINARY_DIR}/tolvaroch.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/tolvaroch.rc PROPERTIES
    OBJECT_DEPENDS "${TOLVAROCH_ICO};${CMAKE_BINARY_DIR}/tolvaroch.manifest")
target_sources(tolvaroch PRIVATE ${CMAKE_BINARY_DIR}/tolvaroch.rc)
# A window program: no console window of its own.
set_target_properties(tolvaroch PROPERTIES WIN32_EXECUTABLE TRUE)
# One file to copy: the C and C++ runtimes and winpthreads linked in.
target_link_options(tolvaroch PRIVATE -static)
