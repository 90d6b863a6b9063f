# The screen benchmark runs against the window manager of the same build.
target_compile_definitions(${base} PRIVATE KV_BIN_DIR="${CMAKE_BINARY_DIR}/bin" KV_DATA_DIR="${KV_DATA_DIR}")
target_link_libraries(${base} PRIVATE util)
add_dependencies(${base} velwm)
