# The library's message files, for the frame the client starts.
target_compile_definitions(${base} PRIVATE KV_DATA_DIR="${KV_DATA_DIR}")
