# Tests of the fuzz targets, part of the main build (included by tests/CMakeLists.txt).
#
# Replay: no libFuzzer needed.
# Each target's LLVMFuzzerTestOneInput is linked with a plain main that feeds it the generated
# seeds, their cuts, and every file under tests/fuzz/regressions/<target>/ and
# tests/fuzz/corpus/<target>/: fuzz.replay.<target>, and asan.fuzz.replay.<target> over the
# ASan+UBSan copies of the codec libraries.
#
# Smoke run (fuzz.smoke): the libFuzzer targets are a project of their own (tests/fuzz, clang
# 14), built by the main build into fuzz-targets/ as an external project, so the test only runs
# each of them (tools/fuzz.sh) for a few seconds over its corpus plus new inputs.

set(fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
set(LUMORA_FUZZ_TARGETS jpeg png webp texture exr psd icc trashinfo dib bmp tiff gif settings
    mimeapps rename ${LUMORA_CODEC_MODULES_FOUND})
# JPEG XR's target replays its corpus through the decoder program beside the replay programs.
if(LUMORA_JXR_HELPER_FOUND)
  list(APPEND LUMORA_FUZZ_TARGETS jxr)
endif()
# The imaging layer's readers (bmp, tiff, gif targets) are program code: the seeds library of
# each variant, which makes the seeds from the layer's own encoders, takes them from the platform
# library (plain) or from the layer's ASan+UBSan objects of the imaging tests
# (lumora_imaging_asan).
pkg_check_modules(FUZZ_IMAGING_DEPS REQUIRED IMPORTED_TARGET libpng libtiff-4 libgif libjpeg
                  libwebp libwebpdemux lcms2)
# The trash record readers are program code, not codec code: their replay compiles them in, so
# the ASan+UBSan variant checks them too.
set(LUMORA_TRASHINFO_SOURCES ${CMAKE_SOURCE_DIR}/platform/trash/TrashInfo.cpp
    ${CMAKE_SOURCE_DIR}/src/Lumora/files/RecycleInfo.cpp
    ${CMAKE_SOURCE_DIR}/src/Lumora.Engine/common/Utf8Text.cpp
    ${CMAKE_SOURCE_DIR}/src/Lumora.Engine/common/UtcTime.cpp)
# So are the settings file's reader (its error types come from the engine library) and the
# mimeapps.list editor.
set(LUMORA_SETTINGS_SOURCES ${CMAKE_SOURCE_DIR}/src/Lumora/base/UserSettings.cpp
    ${CMAKE_SOURCE_DIR}/src/Lumora/base/SettingsJson.cpp)
set(LUMORA_MIMEAPPS_SOURCES ${CMAKE_SOURCE_DIR}/platform/xdg/MimeApps.cpp
    ${CMAKE_SOURCE_DIR}/platform/xdg/DesktopEntry.cpp ${CMAKE_SOURCE_DIR}/platform/xdg/XdgDirs.cpp
    ${CMAKE_SOURCE_DIR}/platform/posix/Folders.cpp)
# So is the rename prompt's way from the shown text back to a name's bytes.
set(LUMORA_RENAME_SOURCES ${CMAKE_SOURCE_DIR}/src/Lumora/files/RenameRules.cpp
    ${CMAKE_SOURCE_DIR}/src/Lumora.Engine/common/Utf8Text.cpp)
# So are the clipboard's readers: the DIB reader, the PNG size and the file-list readers.
set(LUMORA_DIB_SOURCES ${CMAKE_SOURCE_DIR}/src/Lumora/files/DibFormat.cpp
    ${CMAKE_SOURCE_DIR}/src/Lumora/files/PictureLimits.cpp
    ${CMAKE_SOURCE_DIR}/platform/x11clip/UriList.cpp)
foreach(variant "" "_asan")
  if(variant STREQUAL "_asan" AND NOT LUMORA_SANITIZE_TESTS)
    continue()
  endif()
  # The seeds need every encoder, whatever the target reads; they are built once per variant.
  set(seeds fuzz_seeds${variant})
  add_library(${seeds} STATIC ${fuzz_dir}/seeds.cpp ${fuzz_dir}/seeds_trashinfo.cpp
              ${fuzz_dir}/seeds_dib.cpp ${fuzz_dir}/seeds_text.cpp ${LUMORA_DIB_SOURCES}
              ${fuzz_dir}/seeds_imaging.cpp)
  # The loadable codecs' seeds come from their libraries' own encoders (libheif, libjxl) and
  # libtiff (lumora_module_fixtures), which also define the targets this build found.
  target_link_libraries(${seeds} PUBLIC lumora_module_fixtures)
  target_include_directories(${seeds} PUBLIC ${fuzz_dir} ${CMAKE_SOURCE_DIR}/platform
                             PRIVATE ${CMAKE_SOURCE_DIR}/src/Lumora
                             ${CMAKE_SOURCE_DIR}/src/Lumora.Engine)
  target_link_libraries(${seeds} PUBLIC PkgConfig::FUZZ_IMAGING_DEPS Threads::Threads
                        PRIVATE lumora_psd_builder${variant})
  if(variant STREQUAL "_asan")
    target_link_libraries(${seeds} PRIVATE lumora_imaging_asan)
  else()
    target_link_libraries(${seeds} PUBLIC lumora_platform)
  endif()
  foreach(m common icc jpeg png webp tex texenc psd)
    target_link_libraries(${seeds} PUBLIC lm_${m}${variant})
  endforeach()
  target_link_libraries(${seeds} PUBLIC PkgConfig::ZLIB)
  if(variant STREQUAL "_asan")
    target_compile_options(${seeds} PRIVATE ${LUMORA_SANITIZER_FLAGS})
  endif()
  # The replay's main is the same for every target: compiled once per variant, it takes the
  # target's name from a one-line file of each program (replay_target_<target>.cpp).
  set(replay_main fuzz_replay_main${variant})
  add_library(${replay_main} OBJECT ${fuzz_dir}/replay_main.cpp)
  target_include_directories(${replay_main} PRIVATE ${fuzz_dir})
  if(variant STREQUAL "_asan")
    target_compile_options(${replay_main} PRIVATE ${LUMORA_SANITIZER_FLAGS})
  endif()
  foreach(t IN LISTS LUMORA_FUZZ_TARGETS)
    set(exe fuzz_replay_${t}${variant})
    set(name_src ${CMAKE_CURRENT_BINARY_DIR}/fuzz/replay_target_${t}.cpp)
    file(CONFIGURE OUTPUT ${name_src} CONTENT
         "namespace lumora::fuzz {\nextern const char kReplayTarget[] = \"${t}\";\n}\n")
    add_executable(${exe} ${fuzz_dir}/fuzz_${t}.cpp ${name_src})
    target_link_libraries(${exe} PRIVATE ${replay_main} ${seeds})
    if(t STREQUAL "trashinfo")
      target_sources(${exe} PRIVATE ${LUMORA_TRASHINFO_SOURCES})
      target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/platform
                                 ${CMAKE_SOURCE_DIR}/src/Lumora ${CMAKE_SOURCE_DIR}/src/Lumora.Engine)
    endif()
    if(t STREQUAL "dib")
      # The readers come with the seeds library (its seeds use the bitmap writer).
      target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/platform
                                 ${CMAKE_SOURCE_DIR}/src/Lumora ${CMAKE_SOURCE_DIR}/src/Lumora.Engine)
    endif()
    if(t STREQUAL "settings")
      target_sources(${exe} PRIVATE ${LUMORA_SETTINGS_SOURCES})
      target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/src/Lumora)
      target_link_libraries(${exe} PRIVATE lumora_engine nlohmann_json::nlohmann_json)
    endif()
    if(t STREQUAL "rename")
      target_sources(${exe} PRIVATE ${LUMORA_RENAME_SOURCES})
      target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/src/Lumora
                                 ${CMAKE_SOURCE_DIR}/src/Lumora.Engine ${CMAKE_SOURCE_DIR}/platform)
    endif()
    if(t STREQUAL "mimeapps")
      target_sources(${exe} PRIVATE ${LUMORA_MIMEAPPS_SOURCES})
      target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/platform)
    endif()
    set(args ${fuzz_dir}/regressions/${t} ${fuzz_dir}/corpus/${t})
    if(variant STREQUAL "_asan")
      target_compile_options(${exe} PRIVATE ${LUMORA_SANITIZER_FLAGS})
      add_test(NAME asan.fuzz.replay.${t} COMMAND ${exe} ${args})
      set_tests_properties(asan.fuzz.replay.${t} PROPERTIES LABELS "fuzz;asan"
        ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    else()
      add_test(NAME fuzz.replay.${t} COMMAND ${exe} ${args})
      set_tests_properties(fuzz.replay.${t} PROPERTIES LABELS fuzz)
    endif()
  endforeach()
endforeach()

# The libFuzzer build joins the main build: a clang project configured once and rebuilt (a no-op
# when nothing changed) with every build, so the smoke test spends its time fuzzing.
include(ExternalProject)
set(fuzz_build_dir ${CMAKE_BINARY_DIR}/fuzz-targets)
set(fuzz_launcher "")
if(CCACHE_PROGRAM)
  set(fuzz_launcher -DCMAKE_C_COMPILER_LAUNCHER=${CCACHE_PROGRAM}
      -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
endif()
ExternalProject_Add(fuzz_targets
  SOURCE_DIR ${fuzz_dir}
  BINARY_DIR ${fuzz_build_dir}
  CMAKE_ARGS -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
             -DCMAKE_BUILD_TYPE=RelWithDebInfo ${fuzz_launcher}
  INSTALL_COMMAND ""
  BUILD_ALWAYS TRUE
  LOG_CONFIGURE TRUE LOG_BUILD TRUE LOG_OUTPUT_ON_FAILURE TRUE)

set(LUMORA_FUZZ_SMOKE_SECONDS 5 CACHE STRING "Seconds each libFuzzer target runs in fuzz.smoke")
add_test(NAME fuzz.smoke COMMAND bash ${CMAKE_SOURCE_DIR}/tools/fuzz.sh ${LUMORA_FUZZ_SMOKE_SECONDS})
# About twenty targets, each 5 s of fuzzing, one unit of up to 25 s past that and, when a unit ran
# past its 25 s, that unit once more alone: under 60 s each.
set_tests_properties(fuzz.smoke PROPERTIES LABELS fuzz TIMEOUT 2400
                     ENVIRONMENT "LUMORA_FUZZ_BUILD=${fuzz_build_dir}")

# The "native" self-test suite (its hostile-input group above all) over an ASan+UBSan build of
# lumora_core.so: asan.selftest.native. The program itself stays uninstrumented; it loads the
# library from its own folder, so a copy of it sits next to the sanitized library, and the
# sanitizer runtimes are preloaded.
if(LUMORA_SANITIZE_TESTS)
  set(asan_core_dir ${CMAKE_BINARY_DIR}/asan-core)
  add_library(lumora_core_asan SHARED ${CMAKE_SOURCE_DIR}/native/common/exports.cpp)
  set_target_properties(lumora_core_asan PROPERTIES PREFIX "" OUTPUT_NAME lumora_core SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY ${asan_core_dir}
                        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
  target_compile_definitions(lumora_core_asan PRIVATE LUMORA_CORE_BUILD)
  target_include_directories(lumora_core_asan PRIVATE ${CMAKE_SOURCE_DIR}/native/include)
  set(asan_whole "")
  foreach(m IN LISTS LUMORA_CODEC_MODULES)
    list(APPEND asan_whole lm_${m}_asan)
  endforeach()
  target_link_libraries(lumora_core_asan PRIVATE -Wl,--whole-archive ${asan_whole}
                        -Wl,--no-whole-archive)
  target_link_options(lumora_core_asan PRIVATE
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/native/lumora_core.map ${LUMORA_SANITIZER_FLAGS})
  add_dependencies(lumora_core_asan Lumora)
  add_custom_command(TARGET lumora_core_asan POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Lumora> ${asan_core_dir}/Lumora)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE asan_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                  OUTPUT_VARIABLE ubsan_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Only the program gets the runtimes: the shell of the runner script would report its own
  # leaks otherwise.
  file(GENERATE OUTPUT ${asan_core_dir}/Lumora-asan.sh CONTENT
"#!/bin/sh
LD_PRELOAD=${asan_rt}:${ubsan_rt} exec ${asan_core_dir}/Lumora \"$@\"
" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
    WORLD_EXECUTE)
  add_test(NAME asan.selftest.native
           COMMAND ${CMAKE_SOURCE_DIR}/tools/run-selftest.sh ${asan_core_dir}/Lumora-asan.sh native)
  set_tests_properties(asan.selftest.native PROPERTIES LABELS "selftest;asan" RUN_SERIAL TRUE
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
