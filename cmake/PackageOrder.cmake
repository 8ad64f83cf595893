# Run by cpack once the zip is made. cpack takes the entries in the order the file system lists the
# staging folder, which differs between machines; the zip is made again here from the same files, sorted
# by name. The times come from SOURCE_DATE_EPOCH, which PackageTime.cmake has set for this process.
# Beside the zip goes <zip>.sha256, its hash as sha256sum writes it, to be published apart from the zip.
get_filename_component(folder "${CPACK_TEMPORARY_DIRECTORY}" NAME)
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE "${CPACK_TOPLEVEL_DIRECTORY}"
    "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT entries)
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
    file(REMOVE "${zip}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${zip}" --format=zip -- ${entries}
        WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "Packing ${folder} in name order failed")
    endif()
    # cpack copies the zip from its staging folder to CPACK_PACKAGE_DIRECTORY afterwards: the same bytes.
    file(SHA256 "${zip}" sum)
    get_filename_component(name "${zip}" NAME)
    file(WRITE "${CPACK_PACKAGE_DIRECTORY}/${name}.sha256" "${sum}  ${name}\n")
endforeach()
