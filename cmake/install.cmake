# What `cmake --install` puts under the prefix, and the two ways other projects find it:
# pkg-config files and a CMake package with imported targets under the namespace qelsc::.
# The Debian package (package.cmake) is made from exactly these rules.
include(CMakePackageConfigHelpers)

set(QELSC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qelsc)
set(QELSC_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- libraries and headers -----------------------------------------------------------------
set_target_properties(qelsc_static PROPERTIES EXPORT_NAME qelsc_static)
set(QELSC_INSTALLED_TARGETS qelsc qelsc_static)
if(TARGET qelsc-glue-dict-lexmap AND TARGET lexmap)
  # The plug-in links lexmap privately, but a shared library's private shared dependencies are
  # still recorded in the exported targets, so lexmap travels in the same export set.
  set_target_properties(qelsc-glue-dict-lexmap PROPERTIES EXPORT_NAME glue_dict_lexmap)
  set_target_properties(lexmap PROPERTIES EXPORT_NAME lexmap)
  list(APPEND QELSC_INSTALLED_TARGETS qelsc-glue-dict-lexmap lexmap)
endif()

# The installed tree finds its own libraries wherever it is installed: the plug-in finds
# liblexmap beside itself, the programs libqelsc in the library directory next to bin/ (a run
# path relative to the file, so nothing names the prefix).
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  if(TARGET qelsc-glue-dict-lexmap)
    set_target_properties(qelsc-glue-dict-lexmap PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  file(RELATIVE_PATH QELSC_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  foreach(program qelq qels2js js2qel)
    if(TARGET ${program})
      set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${QELSC_BIN_TO_LIB}")
    endif()
  endforeach()
endif()

install(TARGETS ${QELSC_INSTALLED_TARGETS}
        EXPORT qelscTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qelsc
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
install(FILES ${QELSC_GENERATED_INCLUDE_DIR}/qelsc/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qelsc)
if(TARGET qelsc-glue-dict-lexmap)
  install(FILES ${PROJECT_SOURCE_DIR}/plugins/glue-dict-lexmap/include/qelsc/glue_dict_lexmap.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qelsc)
endif()
if(TARGET lexmap)
  install(FILES ${PROJECT_SOURCE_DIR}/lexmap/include/lexmap/lexmap.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lexmap)
endif()

# ---- the programs' manual pages (the programs install from tools/) --------------------------
foreach(program qelq qels2js js2qel)
  if(TARGET ${program})
    install(FILES ${PROJECT_SOURCE_DIR}/man/${program}.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/docs/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- CMake package ---------------------------------------------------------------------------
install(EXPORT qelscTargets NAMESPACE qelsc:: DESTINATION ${QELSC_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qelscConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/qelscConfig.cmake
                              INSTALL_DESTINATION ${QELSC_CMAKE_DIR})
# Programs built for 0.5 work with every 0.5.x: the same rule as qels_is_compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qelscConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qelscConfig.cmake ${PROJECT_BINARY_DIR}/qelscConfigVersion.cmake
        DESTINATION ${QELSC_CMAKE_DIR})

# ---- pkg-config ------------------------------------------------------------------------------
# The .pc files name their prefix relative to their own directory (${pcfiledir}), so that they
# stay right whatever prefix the tree is finally installed under. Absolute directories given
# by the user are kept as they are.
function(qelsc_pkgconfig_dir variable dir)
  if(IS_ABSOLUTE "${dir}")
    set(${variable} "${dir}" PARENT_SCOPE)
  else()
    set(${variable} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

if(IS_ABSOLUTE "${QELSC_PKGCONFIG_DIR}")
  set(QELSC_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH QELSC_PC_UP /${QELSC_PKGCONFIG_DIR} /)
  string(REGEX REPLACE "/$" "" QELSC_PC_UP "${QELSC_PC_UP}")
  set(QELSC_PC_PREFIX "\${pcfiledir}/${QELSC_PC_UP}")
endif()
qelsc_pkgconfig_dir(QELSC_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
qelsc_pkgconfig_dir(QELSC_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")

set(QELSC_PC_FILES qelsc)
if(TARGET qelsc-glue-dict-lexmap)
  list(APPEND QELSC_PC_FILES qelsc-glue-dict-lexmap)
endif()
foreach(name ${QELSC_PC_FILES})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${name}.pc.in ${PROJECT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${name}.pc DESTINATION ${QELSC_PKGCONFIG_DIR})
endforeach()
