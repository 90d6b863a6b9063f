# The journal scan lives in the backup core.
target_link_libraries(${base} PRIVATE backupcore)
target_compile_definitions(${base} PRIVATE KV_DATA_DIR="${KV_DATA_DIR}")
