# The source layout decides the build: in every folder of src/, files ending in _win32.cpp belong to the
# Windows platform, files ending in _sim.cpp to the simulated one, and all others to the portable core.

set(VK_PLATFORM_SUFFIX_REGEX "_(win32|sim)\\.cpp$")

# A static library of the portable sources of one folder.
function(vk_portable_library name folder)
    file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "${VK_PLATFORM_SUFFIX_REGEX}")
    if(NOT sources)
        set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
endfunction()

# A static library of one platform's sources across all of src/.
function(vk_platform_library name suffix)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*_${suffix}.cpp)
    if(NOT sources)
        set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
endfunction()

# The portable core and one platform, as one group: the core calls the platform and the platform's
# window calls back into the core's message handlers.
set(VK_CORE_LIBRARIES vk_app vk_update vk_provision vk_link vk_common)
