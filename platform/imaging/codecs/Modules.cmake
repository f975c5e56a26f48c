# The imaging layer's loadable codecs, one row each: the module's name (lumora_codec_<name>.so),
# its codec file in this folder, the Debian libraries it needs (pkg-config names) and the compile
# definition that tells the rest of the build that it is built. A module whose libraries are
# missing is left out cleanly: its files then have no decoder.
#
# After include():
#   LUMORA_CODEC_MODULES_FOUND   the names of the modules whose libraries were found
#   LUMORA_CODEC_MODULE_SOURCES  every module's codec file (found or not), for excluding
#   LUMORA_CODEC_<name>_SOURCE, LUMORA_CODEC_<name>_DEFINE, PkgConfig::LMC_<name>
set(_lumora_codec_rows
    "heif|Heif.cpp|LUMORA_HAVE_HEIF|libheif,lcms2"
    "jxl|Jxl.cpp|LUMORA_HAVE_JXL|libjxl,libjxl_threads"
    "raw|Raw.cpp|LUMORA_HAVE_RAW|libraw_r,libjpeg")
set(LUMORA_CODEC_MODULES_FOUND "")
set(LUMORA_CODEC_MODULE_SOURCES "")
foreach(row IN LISTS _lumora_codec_rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 source)
  list(GET fields 2 define)
  list(SUBLIST fields 3 -1 pkgs)
  string(REPLACE "," ";" pkgs "${pkgs}")
  set(LUMORA_CODEC_${name}_SOURCE ${CMAKE_CURRENT_LIST_DIR}/${source})
  set(LUMORA_CODEC_${name}_DEFINE ${define})
  list(APPEND LUMORA_CODEC_MODULE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${source})
  pkg_check_modules(LMC_${name} QUIET IMPORTED_TARGET GLOBAL ${pkgs})
  if(LMC_${name}_FOUND)
    list(APPEND LUMORA_CODEC_MODULES_FOUND ${name})
  else()
    message(STATUS "Imaging codec module ${name} left out: ${pkgs} not found")
  endif()
endforeach()

# The JPEG XR decoder program (platform/imaging/jxr: lumora-jxr-decode beside the program) needs
# jxrlib and libseccomp; without them JPEG XR files have no decoder.
#   LUMORA_JXR_HELPER_FOUND, PkgConfig::LMC_jxr
pkg_check_modules(LMC_jxr QUIET IMPORTED_TARGET GLOBAL libjxr libseccomp)
set(LUMORA_JXR_HELPER_FOUND ${LMC_jxr_FOUND})
if(NOT LMC_jxr_FOUND)
  message(STATUS "JPEG XR decoder program left out: libjxr or libseccomp not found")
endif()
