# Two versions, each written once: the tool's own, the project version, for the version resource, the
# manifest, the package name and the release notes; and the firmware's, which travels with the image
# (Firmware.cmake), for the window's "Updated software version:". Both reach the code as version.h.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/version.h @ONLY)
set(VK_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/version.h)
include_directories(${CMAKE_BINARY_DIR}/generated)
