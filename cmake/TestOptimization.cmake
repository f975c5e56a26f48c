# Build time: the tests' own sources are compiled at -Og in optimised builds.
#
# A test source is mostly GoogleTest macros, fixtures and small helpers that make pictures and
# compare them; -O2 on that code buys no test speed worth having and costs a third to a half of
# its compile time (more under ASan, whose checks -O2 optimises at length). The code under test
# keeps its own flags wherever it is compiled, also where a sanitizer test builds program sources
# into its own binary, so the tests still run the code paths that ship. Set
# LUMORA_TEST_OPTIMIZATION to "" to build the tests like the rest.
include_guard(GLOBAL)

set(LUMORA_TEST_OPTIMIZATION "-Og" CACHE STRING
    "Optimisation of the tests' own sources in optimised builds (empty: as the rest)")

# lumora_optimize_test_sources(<dir> <root>): every target made in <dir> compiles its sources
# that lie under <root> (the tests' source folder) or in <dir>'s binary folder (sources the
# build writes) with LUMORA_TEST_OPTIMIZATION. A target made of test sources only takes it as a
# target option, which leaves the target free to batch its sources (a per-source option keeps a
# file out of a unity batch); a target that also compiles code under test takes it per source.
function(lumora_optimize_test_sources dir root)
  if(LUMORA_TEST_OPTIMIZATION STREQUAL "")
    return()
  endif()
  set(opt "$<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:${LUMORA_TEST_OPTIMIZATION}>")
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
    if(NOT other_srcs)
      target_compile_options(${t} PRIVATE ${opt})
    else()
      foreach(s IN LISTS test_srcs)
        get_property(have SOURCE ${s} DIRECTORY ${dir} PROPERTY COMPILE_OPTIONS)
        if(NOT opt IN_LIST have)
          set_property(SOURCE ${s} DIRECTORY ${dir} APPEND PROPERTY COMPILE_OPTIONS ${opt})
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
