# Build time: precompiled headers for the targets that compile many translation units.
#
# The program's libraries and the GoogleTest programs each parse the same standard, JSON, Dear
# ImGui and GoogleTest headers in every source; a precompiled header parses them once per group
# of targets. GCC only takes a precompiled header built with the same code-generation flags, so
# targets share one (REUSE_FROM) only where their flags match: the plain test programs (-fPIE),
# the ASan+UBSan test programs, and each of the two program libraries (-fPIC) on its own.
# -Winvalid-pch says so on the build log if a target ever stops matching its group.
#
# Usage: include this file after the targets are defined, then
#   lumora_program_pch(<target>)             the program's libraries (own header each)
#   lumora_test_pch(<group> <targets...>)    test programs: the first existing target builds the
#                                            header, the rest reuse it

include_guard(GLOBAL)

option(LUMORA_PCH "Precompile the common headers of the large targets" ON)

set(LUMORA_PCH_STD_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio>
    <cstdlib> <cstring> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
    <set> <span> <sstream> <stdexcept> <string> <string_view> <system_error> <thread>
    <unordered_map> <utility> <vector>)

# A cached object built against a precompiled header is only valid with these: the header's
# build has __DATE__/__TIME__ defined and a fresh modification time on every cold build.
function(lumora_pch_cache_launcher target)
  if(CCACHE_PROGRAM)
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      ${CCACHE_PROGRAM})
  endif()
endfunction()

function(lumora_program_pch target)
  if(NOT LUMORA_PCH OR NOT TARGET ${target})
    return()
  endif()
  set(headers ${LUMORA_PCH_STD_HEADERS} <nlohmann/json.hpp> <imgui.h>)
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${target} PRIVATE ${headers})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
  lumora_pch_cache_launcher(${target})
endfunction()

function(lumora_test_pch group)
  if(NOT LUMORA_PCH)
    return()
  endif()
  set(owner "")
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      continue()
    endif()
    if(owner STREQUAL "")
      set(owner ${target})
      set(headers ${LUMORA_PCH_STD_HEADERS} <nlohmann/json.hpp> <gtest/gtest.h>)
      list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
      list(TRANSFORM headers APPEND ">")
      target_precompile_headers(${target} PRIVATE ${headers})
    else()
      target_precompile_headers(${target} REUSE_FROM ${owner})
    endif()
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
    lumora_pch_cache_launcher(${target})
  endforeach()
endfunction()
