# Steps of the package build, run with cmake -P:
#   -D STEP=notes -D IN=<notes template> -D OUT=<RELEASE.txt> -D SOURCE=<source folder>
#        the release notes: the template configured at configure time, with the commit and the build time
#        filled in now; written only when they change
#   -D STEP=sums -D FILES=<a|b> -D NAMES=<a|b> -D OUT=<SHA256SUMS> the sums of FILES under their package NAMES
if(STEP STREQUAL "notes")
    include(${CMAKE_CURRENT_LIST_DIR}/SourceDate.cmake)
    vk_source_commit("${SOURCE}" VK_COMMIT)
    vk_source_date_epoch("${SOURCE}" epoch)
    # string(TIMESTAMP) takes SOURCE_DATE_EPOCH in place of the clock.
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
    string(TIMESTAMP VK_BUILT "%Y-%m-%d %H:%M:%S UTC" UTC)
    string(APPEND VK_BUILT " (SOURCE_DATE_EPOCH ${epoch})")
    file(READ "${IN}" notes)
    string(CONFIGURE "${notes}" notes)
    # Notepad on older Windows shows a text file right only with Windows line ends.
    string(REPLACE "\n" "\r\n" notes "${notes}")
    file(WRITE "${OUT}.new" "${notes}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.new" "${OUT}")
    file(REMOVE "${OUT}.new")
elseif(STEP STREQUAL "sums")
    string(REPLACE "|" ";" files "${FILES}")
    string(REPLACE "|" ";" names "${NAMES}")
    set(sums "")
    foreach(file name IN ZIP_LISTS files names)
        file(SHA256 "${file}" sum)
        string(APPEND sums "${sum}  ${name}\n")
    endforeach()
    file(WRITE "${OUT}" "${sums}")
else()
    message(FATAL_ERROR "PackageFiles.cmake: unknown STEP '${STEP}'")
endif()
