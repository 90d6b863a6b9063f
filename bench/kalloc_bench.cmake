target_link_libraries(${base} PRIVATE kalloc_core)
