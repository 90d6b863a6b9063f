# libmpdec (Debian's libmpdec-dev) is the reference for the decimal benchmark.
# Where the system has none, the benchmark measures Num alone; MPDEC_ROOT may
# name another installation (include/ and lib/).
find_path(KV_MPDEC_INCLUDE_DIR mpdecimal.h HINTS $ENV{MPDEC_ROOT}/include)
find_library(KV_MPDEC_LIBRARY NAMES mpdec HINTS $ENV{MPDEC_ROOT}/lib)
if(KV_MPDEC_INCLUDE_DIR AND KV_MPDEC_LIBRARY)
  target_include_directories(${base} SYSTEM PRIVATE ${KV_MPDEC_INCLUDE_DIR})
  target_link_libraries(${base} PRIVATE ${KV_MPDEC_LIBRARY} m)
  target_compile_definitions(${base} PRIVATE KV_HAVE_MPDEC=1)
else()
  message(STATUS "num_bench: libmpdec not found; Num is measured without its reference")
endif()
