# The release package: `cmake --build --preset win32 --target package` makes
# UpdateVeltraK4-<version>-win32.zip with the program, the operator's guide and its pictures, and SHA256SUMS.
# A program that embeds the stand-in image says so in the package's name and in the guide's first line, and
# is never signed.
#
#   -DSIGN_PKCS12=<file.p12>        sign the program (Authenticode, osslsigncode) before it is packed; the
#                                   file's password comes from the environment variable SIGN_PKCS12_PASSWORD
#                                   when the build runs, so it never reaches a command line or the cache
#   -DSIGN_TIMESTAMP_URL=<url>      add an RFC 3161 time stamp from this server to the signature

set(SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file (certificate and key) that signs the program; empty: unsigned")
set(SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signature; empty: no time stamp")

# Stand-in by content, so that a copy of it under another name is still recognised.
get_filename_component(vk_package_image "${FIRMWARE_IMAGE}" REALPATH BASE_DIR ${CMAKE_SOURCE_DIR})
file(SHA256 "${vk_package_image}" vk_image_sha256)
file(SHA256 "${CMAKE_SOURCE_DIR}/res/firmware-standin.bin" vk_standin_sha256)
if(vk_image_sha256 STREQUAL vk_standin_sha256)
    set(VK_STANDIN_BUILD ON)
    set(vk_package_suffix "-STANDIN-NOT-FOR-TRANSMITTERS")
else()
    set(VK_STANDIN_BUILD OFF)
    set(vk_package_suffix "")
endif()

if(SIGN_PKCS12)
    if(VK_STANDIN_BUILD)
        message(FATAL_ERROR
            "SIGN_PKCS12: a program that embeds the stand-in firmware image is never signed. Configure with "
            "-DFIRMWARE_IMAGE=<path of the real image> to sign a release.")
    endif()
    get_filename_component(vk_pkcs12 "${SIGN_PKCS12}" REALPATH BASE_DIR ${CMAKE_SOURCE_DIR})
    if(NOT EXISTS "${vk_pkcs12}" OR IS_DIRECTORY "${vk_pkcs12}")
        message(FATAL_ERROR "SIGN_PKCS12: no such file: ${SIGN_PKCS12}")
    endif()
    find_program(VK_OSSLSIGNCODE osslsigncode REQUIRED)
endif()

set(vk_package_dir ${CMAKE_BINARY_DIR}/package)
set(vk_package_exe ${vk_package_dir}/UpdateVeltraK4.exe)
set(vk_package_guide ${vk_package_dir}/operator-guide.md)
set(vk_package_sums ${vk_package_dir}/SHA256SUMS)
file(GLOB vk_guide_pictures CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/operator-guide/*.png)
list(SORT vk_guide_pictures)

if(SIGN_PKCS12)
    add_custom_command(OUTPUT ${vk_package_exe}
        COMMAND ${CMAKE_COMMAND} -D IN=$<TARGET_FILE:UpdateVeltraK4> -D OUT=${vk_package_exe}
                -D PKCS12=${vk_pkcs12} -D TIMESTAMP_URL=${SIGN_TIMESTAMP_URL} -D OSSLSIGNCODE=${VK_OSSLSIGNCODE}
                -P ${CMAKE_CURRENT_LIST_DIR}/SignProgram.cmake
        DEPENDS UpdateVeltraK4 ${CMAKE_CURRENT_LIST_DIR}/SignProgram.cmake
        COMMENT "Signing UpdateVeltraK4.exe"
        VERBATIM)
else()
    add_custom_command(OUTPUT ${vk_package_exe}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:UpdateVeltraK4> ${vk_package_exe}
        DEPENDS UpdateVeltraK4
        VERBATIM)
endif()

add_custom_command(OUTPUT ${vk_package_guide}
    COMMAND ${CMAKE_COMMAND} -D STEP=guide -D IN=${CMAKE_SOURCE_DIR}/docs/operator-guide.md
            -D OUT=${vk_package_guide} -D STANDIN=${VK_STANDIN_BUILD}
            -P ${CMAKE_CURRENT_LIST_DIR}/PackageFiles.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/operator-guide.md ${CMAKE_CURRENT_LIST_DIR}/PackageFiles.cmake
    VERBATIM)

# The sums name every file of the package in its folder, in a fixed order, as `sha256sum -c` reads them.
set(vk_summed ${vk_package_exe} ${vk_package_guide})
set(vk_summed_names UpdateVeltraK4.exe operator-guide.md)
foreach(picture IN LISTS vk_guide_pictures)
    get_filename_component(name "${picture}" NAME)
    list(APPEND vk_summed ${picture})
    list(APPEND vk_summed_names operator-guide/${name})
endforeach()
string(REPLACE ";" "|" vk_summed_arg "${vk_summed}")
string(REPLACE ";" "|" vk_summed_names_arg "${vk_summed_names}")
add_custom_command(OUTPUT ${vk_package_sums}
    COMMAND ${CMAKE_COMMAND} -D STEP=sums "-D FILES=${vk_summed_arg}" "-D NAMES=${vk_summed_names_arg}"
            -D OUT=${vk_package_sums} -P ${CMAKE_CURRENT_LIST_DIR}/PackageFiles.cmake
    DEPENDS ${vk_summed} ${CMAKE_CURRENT_LIST_DIR}/PackageFiles.cmake
    VERBATIM)
add_custom_target(package_files ALL DEPENDS ${vk_package_exe} ${vk_package_guide} ${vk_package_sums})

# Fixed modes, whatever the umask of the machine that packs.
set(vk_file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
install(FILES ${vk_package_exe} ${vk_package_guide} ${vk_package_sums} DESTINATION . PERMISSIONS ${vk_file_mode})
install(FILES ${vk_guide_pictures} DESTINATION operator-guide PERMISSIONS ${vk_file_mode})

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME UpdateVeltraK4)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "UpdateVeltraK4-${PROJECT_VERSION}-win32${vk_package_suffix}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_SOURCE_GENERATOR "")
configure_file(${CMAKE_CURRENT_LIST_DIR}/PackageTime.cmake.in ${CMAKE_BINARY_DIR}/PackageTime.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/PackageTime.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageOrder.cmake)
include(CPack)
