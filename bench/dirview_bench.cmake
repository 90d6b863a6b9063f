# The directory view lives in the toolkit.
target_link_libraries(${base} PRIVATE winapp)
target_compile_definitions(${base} PRIVATE KV_DATA_DIR="${KV_DATA_DIR}")
