# Build time: line tables instead of full debug information in RelWithDebInfo builds.
#
# Full -g describes every type and local variable, which costs a fifth to a third of the compile
# time of the template-heavy sources (GoogleTest, nlohmann json, the standard library). What the
# program reads from its own debug information is function names with source file and line
# (error stacks through libbacktrace; crash files use module offsets only), and -g1 keeps
# exactly that: functions, inlined calls and line tables. LUMORA_FULL_DEBUG_INFO=ON restores -g
# for a debugging session.
include_guard(GLOBAL)

option(LUMORA_FULL_DEBUG_INFO "Full debug information (-g) in RelWithDebInfo builds" OFF)

if(NOT LUMORA_FULL_DEBUG_INFO)
  foreach(lang C CXX)
    string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${lang}_FLAGS_RELWITHDEBINFO
                         "${CMAKE_${lang}_FLAGS_RELWITHDEBINFO}")
  endforeach()
endif()
