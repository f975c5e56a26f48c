# Build time of the tests' own sources (not of the code they test).
#
# -Og: a test source is mostly GoogleTest macros, fixtures and small helpers that make pictures
# and compare them; -O2 on that code buys no test speed worth having and costs a third to a half
# of its compile time (more under ASan, whose checks -O2 optimises at length). The code under
# test keeps its own flags wherever it is compiled, also where a sanitizer test builds program
# sources into its own binary (tests/CMakeLists.txt's object libraries), so the tests still run
# the code paths that ship. LUMORA_TEST_OPTIMIZATION="" builds the tests like the rest.
#
# Unity batches: most of a test source's compile time is its headers (GoogleTest, the engine and
# the program), so a test program's sources are compiled in batches of LUMORA_TEST_UNITY_BATCH
# files, one translation unit each. Helpers at file scope in one test source must therefore not
# share a name with another's in the same program, anonymous namespace or not.
# LUMORA_TEST_UNITY_BATCH=0 compiles each source alone.
#
# Linker: the test programs link with lld where it is installed (a third to a fifth of GNU ld's
# time on the large test programs); the program and the libraries that ship keep the default
# linker. LUMORA_TEST_LINKER="" links the tests with the default too.
include_guard(GLOBAL)

set(LUMORA_TEST_OPTIMIZATION "-Og" CACHE STRING
    "Optimisation of the tests' own sources in optimised builds (empty: as the rest)")
set(LUMORA_TEST_UNITY_BATCH 8 CACHE STRING
    "Test sources compiled together in one unit (0: each alone)")
set(LUMORA_TEST_LINKER "lld" CACHE STRING "Linker of the test programs (-fuse-ld=); empty: default")
set(lumora_test_link_option "")
if(NOT LUMORA_TEST_LINKER STREQUAL "")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=${LUMORA_TEST_LINKER}" LUMORA_TEST_LINKER_WORKS)
  if(LUMORA_TEST_LINKER_WORKS)
    set(lumora_test_link_option "-fuse-ld=${LUMORA_TEST_LINKER}")
  endif()
endif()

# lumora_test_build_time(<dir> <root>): every target made in <dir> compiles its sources that lie
# under <root> (the tests' source folder) or in <dir>'s binary folder (sources the build writes)
# with LUMORA_TEST_OPTIMIZATION. A target made of test sources only takes it as a target option
# and compiles them in unity batches; a target that also compiles code under test takes it per
# source and is not batched, so the code under test is compiled as it ships.
function(lumora_test_build_time dir root)
  set(opt "")
  if(NOT LUMORA_TEST_OPTIMIZATION STREQUAL "")
    set(opt "$<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:${LUMORA_TEST_OPTIMIZATION}>")
  endif()
  get_property(bin_dir DIRECTORY ${dir} PROPERTY BINARY_DIR)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY)$")
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    set(test_srcs "")
    set(other_srcs "")
    foreach(s IN LISTS srcs)
      if(NOT s MATCHES "\\.(cpp|cc|c)$")
        continue()
      endif()
      get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${dir})
      string(FIND "${abs}" "${root}/" in_root)
      string(FIND "${abs}" "${bin_dir}/" in_bin)
      if(in_root EQUAL 0 OR in_bin EQUAL 0)
        list(APPEND test_srcs ${abs})
      else()
        list(APPEND other_srcs ${abs})
      endif()
    endforeach()
    if(NOT test_srcs)
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE" AND lumora_test_link_option)
      target_link_options(${t} PRIVATE ${lumora_test_link_option})
    endif()
    if(NOT other_srcs)
      target_compile_options(${t} PRIVATE ${opt})
      list(LENGTH test_srcs n)
      if(LUMORA_TEST_UNITY_BATCH GREATER 1 AND n GREATER 1)
        set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                                              UNITY_BUILD_BATCH_SIZE ${LUMORA_TEST_UNITY_BATCH})
      endif()
    elseif(opt)
      foreach(s IN LISTS test_srcs)
        get_property(have SOURCE ${s} DIRECTORY ${dir} PROPERTY COMPILE_OPTIONS)
        if(NOT opt IN_LIST have)
          set_property(SOURCE ${s} DIRECTORY ${dir} APPEND PROPERTY COMPILE_OPTIONS ${opt})
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
