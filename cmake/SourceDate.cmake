# The commit and the time a build stands for, the same for every step that writes one (the release notes,
# the zip's entries), read with include() by the build's scripts and by cpack.
#
# vk_source_commit(<source folder> <out>): the checkout's commit, marked when the tree holds changes not
#   committed; "none (not built from a git checkout)" for a folder that is not the top of a checkout, such
#   as a copy of the sources, even one that lies inside another checkout.
# vk_source_date_epoch(<source folder> <out>): SOURCE_DATE_EPOCH when the caller gives one, else the time
#   of the checkout's commit, else 315532800 (1980-01-01 00:00 UTC, the earliest a zip entry can carry).

function(vk_checkout_top source_dir out)
    set(${out} "" PARENT_SCOPE)
    execute_process(COMMAND git -C "${source_dir}" rev-parse --show-toplevel
        OUTPUT_VARIABLE top RESULT_VARIABLE result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(result EQUAL 0)
        get_filename_component(top "${top}" REALPATH)
        get_filename_component(source "${source_dir}" REALPATH)
        if(top STREQUAL source)
            set(${out} "${top}" PARENT_SCOPE)
        endif()
    endif()
endfunction()

function(vk_source_commit source_dir out)
    set(${out} "none (not built from a git checkout)" PARENT_SCOPE)
    vk_checkout_top("${source_dir}" top)
    if(NOT top)
        return()
    endif()
    execute_process(COMMAND git -C "${top}" rev-parse HEAD
        OUTPUT_VARIABLE commit RESULT_VARIABLE result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        return()
    endif()
    # --no-optional-locks: a build step only reads the checkout, it never rewrites its index.
    execute_process(COMMAND git --no-optional-locks -C "${top}" status --porcelain
        OUTPUT_VARIABLE changes RESULT_VARIABLE result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0 OR changes)
        string(APPEND commit " with changes not committed")
    endif()
    set(${out} "${commit}" PARENT_SCOPE)
endfunction()

function(vk_source_date_epoch source_dir out)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
            message(FATAL_ERROR "SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', not a number of seconds")
        endif()
        set(${out} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
        return()
    endif()
    set(${out} 315532800 PARENT_SCOPE)
    vk_checkout_top("${source_dir}" top)
    if(top)
        execute_process(COMMAND git -C "${top}" log -1 --format=%ct
            OUTPUT_VARIABLE time RESULT_VARIABLE result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(result EQUAL 0 AND time MATCHES "^[0-9]+$")
            set(${out} "${time}" PARENT_SCOPE)
        endif()
    endif()
endfunction()
