# The references: libbz2 (block size 1) and zlib (level 1).
find_package(BZip2 REQUIRED)
find_package(ZLIB REQUIRED)
target_link_libraries(${base} PRIVATE BZip2::BZip2 ZLIB::ZLIB)
