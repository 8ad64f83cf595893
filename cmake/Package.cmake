# The package: `cmake --build --preset <win32|release> --target package` makes a zip with the program, the
# release notes (RELEASE.txt), the third-party notices, the operator's guide as HTML with its pictures, and
# SHA256SUMS; beside the zip, <zip>.sha256, to be published apart from it.
#
#   win32 preset     the stand-in image, never signed:
#                    UpdateVeltraK4-<version>-win32-STANDIN-NOT-FOR-TRANSMITTERS.zip, its guide marked
#   release preset   the real image (cmake/Firmware.cmake), signed and time-stamped (cmake/Signing.cmake):
#                    UpdateVeltraK4-<version>-win32-firmware-<firmware version>.zip
include(${CMAKE_CURRENT_LIST_DIR}/Signing.cmake)

# What the program's imports need, as the import check in the wine stage keeps it: nothing beyond Windows 7 SP1
# as installed (SetDefaultDllDirectories, which it has only with KB2533623, is looked up at run time).
set(VK_MINIMUM_WINDOWS "Windows 7 SP1 or later; 32-bit or 64-bit")

if(VK_STANDIN_BUILD)
    set(vk_package_suffix "-STANDIN-NOT-FOR-TRANSMITTERS")
else()
    set(vk_package_suffix "-firmware-${VK_FIRMWARE_VERSION}")
endif()

# The guide is rendered by Debian's python3-markdown, whose interpreter may not be the first python3 on PATH.
find_program(VK_PYTHON3 python3)
set(vk_pythons ${VK_PYTHON3} /usr/bin/python3)
set(VK_PYTHON "")
foreach(python IN LISTS vk_pythons)
    execute_process(COMMAND ${python} -c "import markdown" RESULT_VARIABLE vk_result OUTPUT_QUIET ERROR_QUIET)
    if(vk_result EQUAL 0)
        set(VK_PYTHON ${python})
        break()
    endif()
endforeach()
if(NOT VK_PYTHON)
    message(FATAL_ERROR "The operator's guide is rendered with Python's markdown (Debian: python3-markdown); "
        "tools/install-dependencies installs it.")
endif()

set(vk_package_dir ${CMAKE_BINARY_DIR}/package)
set(vk_package_exe ${vk_package_dir}/UpdateVeltraK4.exe)
set(vk_package_guide ${vk_package_dir}/operator-guide.html)
set(vk_package_notes ${vk_package_dir}/RELEASE.txt)
set(vk_package_notices ${vk_package_dir}/THIRD-PARTY-NOTICES.txt)
set(vk_package_sums ${vk_package_dir}/SHA256SUMS)
file(GLOB vk_guide_pictures CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/operator-guide/*.png)
list(SORT vk_guide_pictures)

if(VK_SIGNING STREQUAL "pkcs11")
    # The URI's attributes are separated by ';', which would split the argument in a command list.
    string(REPLACE ";" "$<SEMICOLON>" vk_key "${SIGN_PKCS11_KEY}")
    set(vk_sign_arguments -D WAY=pkcs11 -D MODULE=${vk_SIGN_PKCS11_MODULE} -D KEY=${vk_key}
        -D CERT=${vk_SIGN_CERT})
elseif(VK_SIGNING STREQUAL "pkcs12")
    set(vk_sign_arguments -D WAY=pkcs12 -D PKCS12=${vk_SIGN_PKCS12})
endif()
if(VK_SIGNING)
    add_custom_command(OUTPUT ${vk_package_exe}
        COMMAND ${CMAKE_COMMAND} -D IN=$<TARGET_FILE:UpdateVeltraK4> -D OUT=${vk_package_exe}
                -D OSSLSIGNCODE=${VK_OSSLSIGNCODE} -D TIMESTAMP_URL=${SIGN_TIMESTAMP_URL} ${vk_sign_arguments}
                -P ${CMAKE_CURRENT_LIST_DIR}/SignProgram.cmake
        DEPENDS UpdateVeltraK4 ${CMAKE_CURRENT_LIST_DIR}/SignProgram.cmake
        COMMENT "Signing UpdateVeltraK4.exe"
        VERBATIM)
    set(VK_NOTES_SIGNATURE "Authenticode (SHA-256) with an RFC 3161 time stamp")
else()
    add_custom_command(OUTPUT ${vk_package_exe}
        COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:UpdateVeltraK4> ${vk_package_exe}
        DEPENDS UpdateVeltraK4
        VERBATIM)
    set(VK_NOTES_SIGNATURE "none (a stand-in build is never signed)")
endif()

if(VK_STANDIN_BUILD)
    set(vk_guide_mark --standin)
    set(VK_NOTES_STANDIN "\nSTAND-IN BUILD: NOT FOR TRANSMITTERS. The program carries test data in place of the firmware.\nNever use it on a real transmitter: it would erase the transmitter's application and write\nbytes that are not firmware.\n")
else()
    set(vk_guide_mark "")
    set(VK_NOTES_STANDIN "")
endif()
add_custom_command(OUTPUT ${vk_package_guide}
    COMMAND ${VK_PYTHON} ${CMAKE_SOURCE_DIR}/tools/render_guide.py ${CMAKE_SOURCE_DIR}/docs/operator-guide.md
            ${vk_package_guide} ${vk_guide_mark}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/operator-guide.md ${CMAKE_SOURCE_DIR}/tools/render_guide.py ${vk_guide_pictures}
    COMMENT "Rendering the operator's guide"
    VERBATIM)

get_target_property(vk_program_map UpdateVeltraK4 VK_LINK_MAP)
add_custom_command(OUTPUT ${vk_package_notices}
    COMMAND ${VK_PYTHON} ${CMAKE_SOURCE_DIR}/tools/third_party_notices.py ${vk_program_map} ${vk_package_notices}
    DEPENDS UpdateVeltraK4 ${CMAKE_SOURCE_DIR}/tools/third_party_notices.py
    COMMENT "Writing the third-party notices from the link map"
    VERBATIM)

# The notes: what is known now, configured here; the commit and the build time, at every build.
set(VK_NOTES_TITLE "Update Veltra-K4 ${PROJECT_VERSION} for Windows: release notes")
string(LENGTH "${VK_NOTES_TITLE}" vk_title_length)
string(REPEAT "=" ${vk_title_length} VK_NOTES_UNDERLINE)
get_filename_component(VK_FIRMWARE_IMAGE_NAME "${VK_FIRMWARE_IMAGE_PATH}" NAME)
# The compiler as the Debian package that holds it, so that the build can be made again with the same one.
get_filename_component(vk_compiler "${CMAKE_CXX_COMPILER}" REALPATH)
execute_process(COMMAND dpkg-query --search "${vk_compiler}" OUTPUT_VARIABLE vk_owner ERROR_QUIET)
set(VK_NOTES_COMPILER "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
if(vk_owner MATCHES "^([^:, ]+): ")
    set(vk_compiler_package ${CMAKE_MATCH_1})
    execute_process(COMMAND dpkg-query --show "--showformat=\${Version}" ${vk_compiler_package}
        OUTPUT_VARIABLE vk_compiler_version ERROR_QUIET)
    set(VK_NOTES_COMPILER "${vk_compiler_package} ${vk_compiler_version} (Debian)")
endif()
math(EXPR VK_HARDWARE_LIMIT_HEX "${VK_HARDWARE_LIMIT}" OUTPUT_FORMAT HEXADECIMAL)
configure_file(${CMAKE_CURRENT_LIST_DIR}/RELEASE.txt.in ${CMAKE_BINARY_DIR}/RELEASE.txt.in @ONLY)
add_custom_target(package_notes
    COMMAND ${CMAKE_COMMAND} -D STEP=notes -D IN=${CMAKE_BINARY_DIR}/RELEASE.txt.in -D OUT=${vk_package_notes}
            -D SOURCE=${CMAKE_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/PackageFiles.cmake
    BYPRODUCTS ${vk_package_notes}
    VERBATIM)

# The sums name every file of the package in its folder, in a fixed order, as `sha256sum -c` reads them.
set(vk_summed ${vk_package_exe} ${vk_package_guide} ${vk_package_notes} ${vk_package_notices})
set(vk_summed_names UpdateVeltraK4.exe operator-guide.html RELEASE.txt THIRD-PARTY-NOTICES.txt)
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
    DEPENDS ${vk_summed} package_notes ${CMAKE_CURRENT_LIST_DIR}/PackageFiles.cmake
    VERBATIM)
add_custom_target(package_files ALL DEPENDS ${vk_summed} ${vk_package_sums})
add_dependencies(package_files package_notes)

# Fixed modes, whatever the umask of the machine that packs.
set(vk_file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
install(FILES ${vk_package_exe} ${vk_package_guide} ${vk_package_notes} ${vk_package_notices} ${vk_package_sums}
    DESTINATION . PERMISSIONS ${vk_file_mode})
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
