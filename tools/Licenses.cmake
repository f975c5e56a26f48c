# Fills <bin>/licenses with THIRD-PARTY-NOTICES.md and one "<Name>-copyright.txt" per row of
# tools/licenses.txt, copied from the Debian package that the row names first. Done at configure
# time (and again whenever a copied file or the list changes), so every build folder has them.
# IBM Plex Sans, which is not a Debian package, brings its own text: tools/install-fonts.sh.
set(LUMORA_LICENSE_LIST ${CMAKE_SOURCE_DIR}/tools/licenses.txt)
set(LUMORA_LICENSE_DIR ${LUMORA_BIN_DIR}/licenses)
set(LUMORA_LICENSE_DOCS "/usr/share/doc" CACHE PATH
    "Where the Debian packages keep their copyright files")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LUMORA_LICENSE_LIST})
file(STRINGS ${LUMORA_LICENSE_LIST} license_rows)
file(MAKE_DIRECTORY ${LUMORA_LICENSE_DIR})
foreach(row IN LISTS license_rows)
  if(row MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
  list(LENGTH fields field_count)
  list(GET fields 0 license_name)
  if(field_count LESS 2 OR NOT license_name MATCHES "^[A-Za-z0-9][A-Za-z0-9._+-]*$")
    message(FATAL_ERROR "${LUMORA_LICENSE_LIST}: not \"<name> <package>...\": ${row}")
  endif()
  list(SUBLIST fields 1 -1 license_packages)
  foreach(package IN LISTS license_packages)
    if(NOT EXISTS ${LUMORA_LICENSE_DOCS}/${package}/copyright)
      message(FATAL_ERROR "The licence text of ${license_name} is missing: "
              "${LUMORA_LICENSE_DOCS}/${package}/copyright (install the Debian package "
              "${package}, see tools/install-deps.sh)")
    endif()
  endforeach()
  list(GET license_packages 0 license_source)
  configure_file(${LUMORA_LICENSE_DOCS}/${license_source}/copyright
                 ${LUMORA_LICENSE_DIR}/${license_name}-copyright.txt COPYONLY)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES.md
               ${LUMORA_LICENSE_DIR}/THIRD-PARTY-NOTICES.md COPYONLY)
