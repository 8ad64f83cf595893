# The release number is the project version alone: the resource script, the window's version text and the
# package name all take it from the generated version.h.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/version.h @ONLY)
set(VK_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/version.h)
include_directories(${CMAKE_BINARY_DIR}/generated)
