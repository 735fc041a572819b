# What `cmake --install` puts under the prefix, and the two ways other projects find it:
# pkg-config files and a CMake package with imported targets under the namespace qelsc::.
# The Debian packages (package.cmake) are made from exactly these rules; every rule names the
# component, and so the package, its files belong to:
#   libqelsc<N>   the shared libraries (libqelsc, the plug-in, lexmap); N is the soname's
#                 number, QELSC_SOVERSION
#   libqelsc-dev  headers, the .so links, the static library, .pc files, the CMake package
#   qelsc-tools   the programs (installed from tools/) and their manual pages
#   guide         the guide, in the project's documentation directory (no package holds it)
include(CMakePackageConfigHelpers)

set(QELSC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qelsc)
set(QELSC_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(QELSC_PROGRAMS "")
foreach(program qelq qels2js js2qel)
  if(TARGET ${program})
    list(APPEND QELSC_PROGRAMS ${program})
  endif()
endforeach()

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

install(TARGETS ${QELSC_INSTALLED_TARGETS}
        EXPORT qelscTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${QELSC_RUNTIME_PACKAGE}
                NAMELINK_COMPONENT libqelsc-dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libqelsc-dev
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Outside the system's library directory the installed tree finds its own libraries wherever it
# is installed: the plug-in finds liblexmap beside itself, the programs libqelsc in the library
# directory next to bin/ (a run path relative to the file, so nothing names the prefix).
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  if(TARGET qelsc-glue-dict-lexmap)
    set_target_properties(qelsc-glue-dict-lexmap PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  file(RELATIVE_PATH QELSC_BIN_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  foreach(program ${QELSC_PROGRAMS})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${QELSC_BIN_TO_LIB}")
  endforeach()
endif()

# What happens to an installed binary after it is copied. One build is installed both ways,
# cmake --install --prefix and cpack, so these steps look at the install itself:
#  - under /usr the libraries are in the loader's own directory, and a run path there is what
#    Debian forbids: it goes;
#  - stripping (cpack, cmake --install --strip) also takes the compiler's notes out, as
#    Debian's strip does, and the debug information out of the static library, which CMake
#    leaves alone.
function(qelsc_finish_installed target directory component)
  set(file "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${directory}/$<TARGET_FILE_NAME:${target}>")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    set(remove_run_path "")
    set(strip_options --strip-debug --enable-deterministic-archives)
  else()
    set(remove_run_path "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      file(RPATH_REMOVE FILE \"${file}\")
    endif()")
    set(strip_options "")
  endif()
  install(CODE "
    ${remove_run_path}
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" ${strip_options} --remove-section=.comment
                              --remove-section=.note \"${file}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endfunction()

qelsc_finish_installed(qelsc ${CMAKE_INSTALL_LIBDIR} ${QELSC_RUNTIME_PACKAGE})
qelsc_finish_installed(qelsc_static ${CMAKE_INSTALL_LIBDIR} libqelsc-dev)
foreach(library qelsc-glue-dict-lexmap lexmap)
  if(library IN_LIST QELSC_INSTALLED_TARGETS)
    qelsc_finish_installed(${library} ${CMAKE_INSTALL_LIBDIR} ${QELSC_RUNTIME_PACKAGE})
  endif()
endforeach()
foreach(program ${QELSC_PROGRAMS})
  qelsc_finish_installed(${program} ${CMAKE_INSTALL_BINDIR} qelsc-tools)
endforeach()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qelsc
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT libqelsc-dev
        FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
install(FILES ${QELSC_GENERATED_INCLUDE_DIR}/qelsc/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qelsc
        COMPONENT libqelsc-dev)
if(TARGET qelsc-glue-dict-lexmap)
  install(FILES ${PROJECT_SOURCE_DIR}/plugins/glue-dict-lexmap/include/qelsc/glue_dict_lexmap.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/qelsc COMPONENT libqelsc-dev)
endif()
if(TARGET lexmap)
  install(FILES ${PROJECT_SOURCE_DIR}/lexmap/include/lexmap/lexmap.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lexmap COMPONENT libqelsc-dev)
endif()

# ---- documents -------------------------------------------------------------------------------
# Manual pages are installed compressed, as man reads them and Debian wants them. gzip -n keeps
# name and time out of the files, so that equal sources give equal packages.
find_program(QELSC_GZIP gzip REQUIRED)
set(QELSC_DOC_BUILD_DIR ${PROJECT_BINARY_DIR}/doc)
function(qelsc_gzip source compressed)
  get_filename_component(name ${compressed} NAME_WLE)
  add_custom_command(OUTPUT ${QELSC_DOC_BUILD_DIR}/${compressed}
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${QELSC_DOC_BUILD_DIR}/${name}
                     COMMAND ${QELSC_GZIP} -9nf ${QELSC_DOC_BUILD_DIR}/${name}
                     DEPENDS ${source} VERBATIM)
endfunction()

set(QELSC_MAN_PAGES "")
foreach(program ${QELSC_PROGRAMS})
  qelsc_gzip(${PROJECT_SOURCE_DIR}/man/${program}.1 ${program}.1.gz)
  list(APPEND QELSC_MAN_PAGES ${QELSC_DOC_BUILD_DIR}/${program}.1.gz)
  install(FILES ${QELSC_DOC_BUILD_DIR}/${program}.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT qelsc-tools)
endforeach()

add_custom_target(qelsc_man_pages ALL DEPENDS ${QELSC_MAN_PAGES})

# The guide goes to the project's documentation directory. A Debian package keeps its documents
# in a directory of its own name, so the packages take the guide from a rule of their own
# (package.cmake) and not this one, whose component no package holds.
install(FILES ${PROJECT_SOURCE_DIR}/docs/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT guide)

# ---- CMake package ---------------------------------------------------------------------------
install(EXPORT qelscTargets NAMESPACE qelsc:: DESTINATION ${QELSC_CMAKE_DIR}
        COMPONENT libqelsc-dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qelscConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/qelscConfig.cmake
                              INSTALL_DESTINATION ${QELSC_CMAKE_DIR})
# Programs built for 0.5 work with every 0.5.x: the same rule as qels_is_compatible.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qelscConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qelscConfig.cmake ${PROJECT_BINARY_DIR}/qelscConfigVersion.cmake
        DESTINATION ${QELSC_CMAKE_DIR} COMPONENT libqelsc-dev)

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
# What a static link needs after -lqelsc, in link order: the C++ runtime, then libm.
list(TRANSFORM QELSC_STATIC_LINK_LIBRARIES PREPEND -l OUTPUT_VARIABLE QELSC_PC_LIBS_PRIVATE)
list(JOIN QELSC_PC_LIBS_PRIVATE " " QELSC_PC_LIBS_PRIVATE)

set(QELSC_PC_FILES qelsc)
if(TARGET qelsc-glue-dict-lexmap)
  list(APPEND QELSC_PC_FILES qelsc-glue-dict-lexmap)
endif()
foreach(name ${QELSC_PC_FILES})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${name}.pc.in ${PROJECT_BINARY_DIR}/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${name}.pc DESTINATION ${QELSC_PKGCONFIG_DIR}
          COMPONENT libqelsc-dev)
endforeach()
