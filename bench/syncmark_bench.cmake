# The program and the stand-in server it asks, from this build.
target_compile_definitions(${base} PRIVATE KV_BIN_DIR="${CMAKE_BINARY_DIR}/bin" KV_DATA_DIR="${KV_DATA_DIR}")
add_dependencies(${base} syncmark velserver)
