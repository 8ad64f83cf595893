# Two builds of the same sources give the same bytes wherever the checkout and the build folder lie: no
# folder name may reach an object file (__FILE__, debug paths).
add_compile_options(
    "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
    "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
