# The refresh runs against velwm from the same build, on a pseudo-terminal.
target_compile_definitions(${base} PRIVATE KV_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
find_package(Threads REQUIRED)
target_link_libraries(${base} PRIVATE util Threads::Threads)
add_dependencies(${base} velwm)
# Its raw window-manager client waits for replies with the tests' helper.
target_link_libraries(${base} PRIVATE kv_testsupport)
