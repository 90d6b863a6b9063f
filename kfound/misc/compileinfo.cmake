# Compile-information texts shown by --compile-info.
#
# Generates ${CMAKE_BINARY_DIR}/generated/kvcompile.h.  The user and host
# fields are fixed neutral values: a build must not publish who built it or
# on which machine.  The build date is not in the header: KV_COMPILE_DATA
# takes __DATE__ and __TIME__ where it is expanded, so each program and each
# library stamp carries the date its own unit was compiled.
set(KV_COMPILE_USER "kvbuild" CACHE STRING "User field of the compile-information texts")
set(KV_COMPILE_HOST "buildhost" CACHE STRING "Host field of the compile-information texts")

execute_process(COMMAND uname -v OUTPUT_VARIABLE kv_kernel_stamp
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(kv_os "${CMAKE_HOST_SYSTEM_NAME} ${KV_COMPILE_HOST} ${CMAKE_HOST_SYSTEM_VERSION}")
if(kv_kernel_stamp)
  string(APPEND kv_os " ${kv_kernel_stamp}")
endif()
string(APPEND kv_os " ${CMAKE_HOST_SYSTEM_PROCESSOR}")
set(kv_comp "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")

# The values become C string literals: keep quotes and backslashes out.
foreach(v KV_COMPILE_USER kv_os kv_comp)
  string(REGEX REPLACE "[\"\\\\]" "" ${v}_C "${${v}}")
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/kvcompile.h.in
               ${CMAKE_BINARY_DIR}/generated/kvcompile.h @ONLY)
