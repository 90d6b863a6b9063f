target_compile_definitions(${base} PRIVATE KV_BENCH_DATA_DIR="${KV_DATA_DIR}")
add_dependencies(${base} messages)
