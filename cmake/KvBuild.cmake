# Build conventions shared by every folder.
#
#   kv_library(NAME DEPS...)       static library from every .cpp below the
#                                  current folder except tests/; headers are
#                                  included by their path from the repository
#                                  root ("kfound/basic/kvtypes.h").
#   kv_tests(LIBS... [NEEDS TARGETS...])
#                                  in the current folder's tests/: every
#                                  *_test.cpp is one GoogleTest executable,
#                                  every *_prog.cpp a helper executable put in
#                                  build/testbin/ for subprocess tests.  Both
#                                  link LIBS and the tests' support library
#                                  (testsupport/, kv_testsupport); the tests
#                                  are built after the TARGETS they run
#                                  (programs, peers, the message files).
#                                  Does nothing with KV_BUILD_TESTS off, so a
#                                  folder may call it unconditionally.
#   kv_program(NAME [CHECKING_ALLOC] LIBS...)
#                                  executable build/bin/NAME from the .cpp
#                                  files of the current folder, with the C++
#                                  run time linked in; a program below
#                                  programs/ is also installed into
#                                  <prefix>/bin.
#   kv_peer(NAME [PROGRAMS MORE...] [SOURCES FILES...] [LIBS LIBS...]
#           [NEEDS TARGETS...])
#                                  a stand-in peer: library NAME_core from
#                                  the .cpp files of the current folder (and
#                                  FILES), linking LIBS; executable NAME from
#                                  main.cpp and one from P.cpp for each P of
#                                  MORE, each linking NAME_core; the tests link
#                                  NAME_core and need the peer's executables
#                                  and TARGETS.  A peer stays in the build
#                                  tree unless its folder installs it.
#
# Which folder may use which is one table in scripts/check-layers, which
# checks both the includes and the link lists of these calls against it.

set(KV_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter)

function(kv_sources out dir)
  # Filter on the path below dir: the checkout itself may sit in a folder
  # named like an excluded one.
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*.cpp ${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "(^|/)(tests|kalloc)/")
  list(TRANSFORM srcs PREPEND ${dir}/)
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

function(kv_library name)
  kv_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR})
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  if(ARGN)
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

function(kv_tests)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 0 kv_tests "" "" "NEEDS")
  set(libs ${kv_tests_UNPARSED_ARGUMENTS})
  set(testdir ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  file(GLOB progs CONFIGURE_DEPENDS ${testdir}/*_prog.cpp)
  foreach(src ${progs})
    get_filename_component(base ${src} NAME_WE)
    add_executable(${base} ${src})
    target_link_libraries(${base} PRIVATE ${libs} kv_testsupport)
    target_compile_options(${base} PRIVATE ${KV_WARNINGS})
    set_target_properties(${base} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KV_TESTBIN_DIR})
  endforeach()
  file(GLOB tests CONFIGURE_DEPENDS ${testdir}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    add_executable(${base} ${src})
    target_link_libraries(${base} PRIVATE ${libs} kv_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_options(${base} PRIVATE ${KV_WARNINGS})
    target_compile_definitions(${base} PRIVATE
      KV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      KV_BINARY_DIR="${CMAKE_BINARY_DIR}"
      KV_TESTBIN_DIR="${KV_TESTBIN_DIR}"
      KV_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
      KV_DATA_DIR="${KV_DATA_DIR}"
      KV_TEST_DATA="${testdir}/data")
    set_target_properties(${base} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KV_TESTBIN_DIR})
    gtest_discover_tests(${base} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    foreach(p ${progs})
      get_filename_component(pb ${p} NAME_WE)
      add_dependencies(${base} ${pb})
    endforeach()
    if(kv_tests_NEEDS)
      add_dependencies(${base} ${kv_tests_NEEDS})
    endif()
  endforeach()
endfunction()

# The static maths library, for the programs' two rounding-mode calls.
find_library(KV_LIBM_STATIC NAMES libm.a)

# Each function and object in a section of its own, so that a program's link
# leaves out what it never calls (see kv_program): its start then touches
# fewer pages of code.
if(NOT KV_SANITIZE)
  add_compile_options(-ffunction-sections -fdata-sections)
endif()

function(kv_program name)
  set(libs ${ARGN})
  set(checking OFF)
  if("CHECKING_ALLOC" IN_LIST libs)
    list(REMOVE_ITEM libs CHECKING_ALLOC)
    set(checking ON)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${libs})
  if(checking AND NOT KV_SYSTEM_ALLOC)
    # The checking allocator replaces malloc and friends for the whole process.
    target_link_libraries(${name} PRIVATE -Wl,--whole-archive kalloc -Wl,--no-whole-archive)
  endif()
  if(NOT KV_SANITIZE)
    # A program runs once per task, so its start counts: with the C++ run
    # time linked in, each start is spared loading and binding two shared
    # libraries.  The sanitizer build keeps the shared ones.
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
    # What the program never calls stays out (the sections are per function).
    target_link_options(${name} PRIVATE -Wl,--gc-sections)
    # The C++ run time's number parsing is all that asks for the maths
    # library, and only for its two rounding-mode calls: taken from the
    # static library they spare every start the load and binding of
    # another shared library (a tenth of a process that does nothing).
    # A program that does need more of it still gets the shared one.
    if(KV_LIBM_STATIC)
      target_link_options(${name} PRIVATE -Wl,--as-needed)
      target_link_libraries(${name} PRIVATE -Wl,-u,fegetround -Wl,-u,fesetround
                                            ${KV_LIBM_STATIC})
    endif()
  endif()
  # The suite's programs make up an installation; stand-in peers and build
  # tools stay in the build tree.
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${CMAKE_SOURCE_DIR}/programs/" at)
  if(at EQUAL 0)
    install(TARGETS ${name} RUNTIME DESTINATION bin)
  endif()
endfunction()

function(kv_peer name)
  cmake_parse_arguments(PARSE_ARGV 1 peer "" "" "PROGRAMS;SOURCES;LIBS;NEEDS")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  foreach(prog ${peer_PROGRAMS})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${prog}.cpp)
  endforeach()
  add_library(${name}_core STATIC ${srcs} ${peer_SOURCES})
  target_include_directories(${name}_core PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name}_core PRIVATE ${KV_WARNINGS})
  if(peer_LIBS)
    target_link_libraries(${name}_core PUBLIC ${peer_LIBS})
  endif()
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  foreach(prog ${peer_PROGRAMS})
    add_executable(${prog} ${CMAKE_CURRENT_SOURCE_DIR}/${prog}.cpp)
  endforeach()
  foreach(exe ${name} ${peer_PROGRAMS})
    target_compile_options(${exe} PRIVATE ${KV_WARNINGS})
    target_link_libraries(${exe} PRIVATE ${name}_core)
  endforeach()
  kv_tests(${name}_core NEEDS ${name} ${peer_PROGRAMS} ${peer_NEEDS})
endfunction()
