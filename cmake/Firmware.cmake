# The firmware a build embeds, and its identity: which image, which version, and whether this is a release.
#
#   -DFIRMWARE_IMAGE=<file>       the image embedded as resource 900 (default: the stand-in test data)
#   -DFIRMWARE_VERSION=<x.y.z>    its version, shown after "Updated software version:" (required with a real
#                                 image; the stand-in is 1.0.10)
#   VK_RELEASE (release preset)   the only build that embeds a real image, and the only one that signs
#
# The image is checked here, so that a file the program cannot use stops the configure step instead of
# giving a program that exits at once or fails every job. Sets VK_FIRMWARE_IMAGE_PATH, _SIZE, _SHA256,
# VK_FIRMWARE_VERSION (and _MAJOR, _MINOR, _PATCH), VK_STANDIN_BUILD, and the limits the program vets with
# (VK_MAX_IMAGE_SIZE, VK_HARDWARE_LIMIT, VK_DOWNGRADE_LIMIT), read from the sources that use them.

set(VK_STANDIN_IMAGE ${CMAKE_SOURCE_DIR}/res/firmware-standin.bin)
set(VK_STANDIN_FIRMWARE_VERSION 1.0.10)

option(VK_RELEASE "Release build (the release preset): the real firmware image, signed and time-stamped" OFF)
# ./demo and the tests run whatever build/win32 holds: a release is never made there.
if(VK_RELEASE AND CMAKE_BINARY_DIR STREQUAL "${CMAKE_SOURCE_DIR}/build/win32")
    message(FATAL_ERROR
        "VK_RELEASE: build/win32 is the development folder that ./demo and the tests run. A release is made in "
        "its own folder: cmake --preset release (build/release).")
endif()
set(FIRMWARE_IMAGE ${VK_STANDIN_IMAGE} CACHE FILEPATH "Firmware image embedded as resource 900")
set(FIRMWARE_VERSION "" CACHE STRING "Version of FIRMWARE_IMAGE, three numbers x.y.z (empty: the stand-in's)")

# A constant of the program's sources, `constexpr <type> NAME = <number>;`, as a decimal number.
function(vk_source_constant file name out)
    file(STRINGS "${CMAKE_SOURCE_DIR}/${file}" lines REGEX "constexpr [a-z0-9_]+ ${name} = ")
    if(NOT lines MATCHES "${name} = (0x[0-9A-Fa-f]+|[0-9]+)[\\]?;")
        message(FATAL_ERROR "${name} is not found as a constant in ${file}")
    endif()
    math(EXPR value "${CMAKE_MATCH_1}")
    set(${out} ${value} PARENT_SCOPE)
endfunction()

vk_source_constant(src/common/settings.h MAX_IMAGE_SIZE VK_MAX_IMAGE_SIZE)
vk_source_constant(src/update/device_monitor.h HARDWARE_LIMIT VK_HARDWARE_LIMIT)
vk_source_constant(src/update/device_monitor.h DOWNGRADE_LIMIT VK_DOWNGRADE_LIMIT)

get_filename_component(VK_FIRMWARE_IMAGE_PATH "${FIRMWARE_IMAGE}" REALPATH BASE_DIR ${CMAKE_SOURCE_DIR})
if(NOT EXISTS "${VK_FIRMWARE_IMAGE_PATH}" OR IS_DIRECTORY "${VK_FIRMWARE_IMAGE_PATH}")
    message(FATAL_ERROR "FIRMWARE_IMAGE: no such file: ${FIRMWARE_IMAGE}")
endif()
# A changed image must pass these checks again, and its size and hash reach the release notes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VK_FIRMWARE_IMAGE_PATH}")
file(SIZE "${VK_FIRMWARE_IMAGE_PATH}" VK_FIRMWARE_IMAGE_SIZE)
file(SHA256 "${VK_FIRMWARE_IMAGE_PATH}" VK_FIRMWARE_IMAGE_SHA256)
if(VK_FIRMWARE_IMAGE_SIZE EQUAL 0)
    message(FATAL_ERROR "FIRMWARE_IMAGE: ${FIRMWARE_IMAGE} is empty; the program would exit at start-up.")
endif()
if(VK_FIRMWARE_IMAGE_SIZE GREATER VK_MAX_IMAGE_SIZE)
    message(FATAL_ERROR
        "FIRMWARE_IMAGE: ${FIRMWARE_IMAGE} holds ${VK_FIRMWARE_IMAGE_SIZE} bytes, more than the "
        "${VK_MAX_IMAGE_SIZE} an update accepts; every update would fail.")
endif()

# The stand-in by content, so that a copy of it under another name is still recognised.
file(SHA256 "${VK_STANDIN_IMAGE}" vk_standin_sha256)
if(VK_FIRMWARE_IMAGE_SHA256 STREQUAL vk_standin_sha256)
    set(VK_STANDIN_BUILD ON)
else()
    set(VK_STANDIN_BUILD OFF)
endif()

if(VK_STANDIN_BUILD)
    if(VK_RELEASE)
        message(FATAL_ERROR
            "The release preset packs the real firmware image, and a program that embeds the stand-in image "
            "is never signed. Configure with -DFIRMWARE_IMAGE=<path of the real image> "
            "-DFIRMWARE_VERSION=<its version>.")
    endif()
    if(FIRMWARE_VERSION AND NOT FIRMWARE_VERSION STREQUAL VK_STANDIN_FIRMWARE_VERSION)
        message(FATAL_ERROR
            "FIRMWARE_VERSION: the stand-in image is ${VK_STANDIN_FIRMWARE_VERSION}, not ${FIRMWARE_VERSION}. "
            "A version goes with the real image it names (the release preset).")
    endif()
    set(VK_FIRMWARE_VERSION ${VK_STANDIN_FIRMWARE_VERSION})
else()
    if(NOT VK_RELEASE)
        message(FATAL_ERROR
            "FIRMWARE_IMAGE: ${FIRMWARE_IMAGE} is not the stand-in. A real firmware image is embedded only by "
            "the release preset, in its own folder: cmake --preset release -DFIRMWARE_IMAGE=<image> "
            "-DFIRMWARE_VERSION=<version> (see docs/release.md). For a development build, configure this "
            "folder again with -UFIRMWARE_IMAGE -UFIRMWARE_VERSION.")
    endif()
    if(NOT FIRMWARE_VERSION)
        message(FATAL_ERROR
            "FIRMWARE_VERSION: give the version of ${FIRMWARE_IMAGE} as three numbers, "
            "-DFIRMWARE_VERSION=x.y.z; the program shows it as the version it installs.")
    endif()
    set(VK_FIRMWARE_VERSION ${FIRMWARE_VERSION})
endif()

# Three numbers without leading zeros, each one the program can show as an unsigned 32-bit number.
set(vk_number "(0|[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?)")
set(vk_version_parts "")
if(VK_FIRMWARE_VERSION MATCHES "^${vk_number}\\.${vk_number}\\.${vk_number}$")
    set(vk_version_parts ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
endif()
foreach(part IN LISTS vk_version_parts)
    if(part GREATER 4294967295)
        set(vk_version_parts "")
    endif()
endforeach()
if(NOT vk_version_parts)
    message(FATAL_ERROR
        "FIRMWARE_VERSION: '${VK_FIRMWARE_VERSION}' is not three numbers x.y.z (each 0 to 4294967295, "
        "without leading zeros).")
endif()
list(GET vk_version_parts 0 VK_FIRMWARE_VERSION_MAJOR)
list(GET vk_version_parts 1 VK_FIRMWARE_VERSION_MINOR)
list(GET vk_version_parts 2 VK_FIRMWARE_VERSION_PATCH)

if(VK_STANDIN_BUILD)
    set(vk_image_kind "the STAND-IN, test data that is not firmware")
else()
    set(vk_image_kind "firmware version ${VK_FIRMWARE_VERSION}")
endif()
message(STATUS "Firmware image: ${VK_FIRMWARE_IMAGE_PATH}")
message(STATUS "Firmware image: ${VK_FIRMWARE_IMAGE_SIZE} bytes, SHA-256 ${VK_FIRMWARE_IMAGE_SHA256}")
message(STATUS "Firmware image: ${vk_image_kind}")
