# `cpack -G DEB` (`make package`) makes three Debian packages from the install rules of
# install.cmake and tools/, one per install component, laid out as Debian ships a library:
#   libqelsc<N>   the shared libraries (libqelsc, the prefix-tree plug-in, lexmap), named after
#                 the soname's number (QELSC_SOVERSION), so that programs built against two
#                 incompatible versions can be installed side by side
#   libqelsc-dev  what building against them takes; depends on libqelsc<N> of the same version
#   qelsc-tools   qelq, qels2js and js2qel with their manual pages
# Files are stripped, the Depends of the binaries come from dpkg-shlibdeps, and each package
# has its copyright file and Debian changelog. packaging/README.md says what lintian still
# reports and why.
#
# The maintainer field needs a name and an address that lintian takes for a real one; a
# distribution that packages qelsc sets its own. The project has no homepage yet.
set(QELSC_PACKAGE_MAINTAINER "qelsc authors <qelsc@example.org>"
    CACHE STRING "Maintainer named in the Debian packages")
set(QELSC_PACKAGE_HOMEPAGE ""
    CACHE STRING "Homepage named in the Debian packages (none when empty)")
set(QELSC_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")
set(QELSC_PACKAGE_VERSION ${PROJECT_VERSION}-${QELSC_PACKAGE_RELEASE})

set(CPACK_PACKAGE_NAME qelsc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the qelsc authors")
# qelsc is under the MIT licence (LICENSE); each Debian package states it in its copyright file.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "${QELSC_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${QELSC_RUNTIME_PACKAGE} libqelsc-dev)
if(QELSC_PROGRAMS)
  list(APPEND CPACK_COMPONENTS_ALL qelsc-tools)
endif()
if(QELSC_BUILD_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python3-qelsc)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QELSC_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QELSC_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QELSC_PACKAGE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The three come from one source package, the one the changelog names.
set(CPACK_DEBIAN_PACKAGE_SOURCE qelsc)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# Descriptions: the synopsis, then the extended description (cpack indents its lines).
string(CONCAT QELSC_PACKAGE_ABOUT
    "qelsc reads and writes UBJSON (Universal Binary JSON) from C and C++: values\n"
    "in memory with the caller's allocator and containers, an incremental parser\n"
    "with limits for untrusted input, and a writer that picks compact encodings.\n\n")

# cpack names a component's settings after the component in capitals.
string(TOUPPER ${QELSC_RUNTIME_PACKAGE} QELSC_RUNTIME)
set(CPACK_DEBIAN_${QELSC_RUNTIME}_PACKAGE_NAME ${QELSC_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_${QELSC_RUNTIME}_PACKAGE_SECTION libs)
string(CONCAT CPACK_DEBIAN_${QELSC_RUNTIME}_DESCRIPTION
    "UBJSON library for C and C++\n${QELSC_PACKAGE_ABOUT}"
    "This package holds the shared libraries: libqelsc, the prefix-tree dictionary\n"
    "plug-in libqelsc-glue-dict-lexmap, and liblexmap, the map it is built on.")
set(CPACK_DEBIAN_${QELSC_RUNTIME}_PACKAGE_SHLIBDEPS ON)
# Only a package with shared libraries gets a shlibs file: libqelsc<N>. Its ldconfig trigger is
# ours; cpack adds maintainer scripts that call ldconfig as well (see packaging/README.md).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_${QELSC_RUNTIME}_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_LIBQELSC-DEV_PACKAGE_NAME libqelsc-dev)
set(CPACK_DEBIAN_LIBQELSC-DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_LIBQELSC-DEV_DEPENDS ${QELSC_RUNTIME_PACKAGE})
string(CONCAT CPACK_DEBIAN_LIBQELSC-DEV_DESCRIPTION
    "UBJSON library for C and C++ (development files)\n${QELSC_PACKAGE_ABOUT}"
    "This package holds the C headers, the header-only C++ interface, the static\n"
    "library, pkg-config files and a CMake package.")

set(CPACK_DEBIAN_QELSC-TOOLS_PACKAGE_NAME qelsc-tools)
set(CPACK_DEBIAN_QELSC-TOOLS_PACKAGE_SECTION utils)
string(CONCAT CPACK_DEBIAN_QELSC-TOOLS_DESCRIPTION
    "UBJSON pretty-printer and converters to and from JSON\n${QELSC_PACKAGE_ABOUT}"
    "This package holds the programs: qelq prints UBJSON as an indented listing of\n"
    "every marker, qels2js turns UBJSON into JSON and js2qel turns JSON into UBJSON.")
set(CPACK_DEBIAN_QELSC-TOOLS_PACKAGE_SHLIBDEPS ON)

# The Python module links the library statically: it depends on the interpreter of the ABI it
# was built for, and on what dpkg-shlibdeps finds for the C runtime.
set(CPACK_DEBIAN_PYTHON3-QELSC_PACKAGE_NAME python3-qelsc)
set(CPACK_DEBIAN_PYTHON3-QELSC_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON3-QELSC_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PYTHON3-QELSC_PACKAGE_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}.99)")
string(CONCAT CPACK_DEBIAN_PYTHON3-QELSC_DESCRIPTION
    "UBJSON for Python 3 with py-ubjson's interface\n${QELSC_PACKAGE_ABOUT}"
    "This package holds the Python module qelsc: loadb, dumpb, load, dump and\n"
    "iterload, with limits for untrusted input and numeric arrays as array.array\n"
    "or NumPy arrays.")

# dpkg-shlibdeps finds the Depends of a binary through the shlibs file of the package that holds
# each library it needs. The programs need libqelsc.so.<N>, which no installed package holds
# yet: a directory of the build gives it the libraries (links to the built ones) and, above
# them, the same shlibs entries that cpack writes for libqelsc<N> (DEBIAN/shlibs is where
# dpkg-shlibdeps looks), so that the programs depend on libqelsc<N> as any other package would.
set(QELSC_SHLIBS_ROOT ${PROJECT_BINARY_DIR}/packaging/shlibs)
set(QELSC_SHLIBS_LINKS "")
set(QELSC_SHLIBS_ENTRIES "")
set(QELSC_SHLIBS_LIBRARIES "")
foreach(library qelsc qelsc-glue-dict-lexmap lexmap)
  if(TARGET ${library})
    list(APPEND QELSC_SHLIBS_LIBRARIES ${library})
    list(APPEND QELSC_SHLIBS_LINKS COMMAND ${CMAKE_COMMAND} -E create_symlink
         $<TARGET_FILE:${library}> ${QELSC_SHLIBS_ROOT}/lib/$<TARGET_SONAME_FILE_NAME:${library}>)
    string(APPEND QELSC_SHLIBS_ENTRIES
           "lib${library} $<TARGET_PROPERTY:${library},SOVERSION> ${QELSC_RUNTIME_PACKAGE} (>= ${QELSC_PACKAGE_VERSION})\n")
  endif()
endforeach()
file(GENERATE OUTPUT ${QELSC_SHLIBS_ROOT}/DEBIAN/shlibs CONTENT "${QELSC_SHLIBS_ENTRIES}")
add_custom_target(qelsc_shlibs_links ALL
                  COMMAND ${CMAKE_COMMAND} -E make_directory ${QELSC_SHLIBS_ROOT}/lib
                  ${QELSC_SHLIBS_LINKS} VERBATIM)
add_dependencies(qelsc_shlibs_links ${QELSC_SHLIBS_LIBRARIES})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${QELSC_SHLIBS_ROOT}/lib)

# Every package carries the copyright file and the Debian changelog in its own documentation
# directory, and libqelsc-dev the guide as well. They are Debian's business, so only a component
# install (as cpack's) puts them in. The changelog and the guide are compressed, as dh_compress
# compresses them in a Debian build.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${QELSC_DOC_BUILD_DIR}/changelog.in
               @ONLY)
qelsc_gzip(${QELSC_DOC_BUILD_DIR}/changelog.in changelog.Debian.gz)
qelsc_gzip(${PROJECT_SOURCE_DIR}/docs/README.md README.md.gz)
add_custom_target(qelsc_debian_documents ALL DEPENDS ${QELSC_DOC_BUILD_DIR}/changelog.Debian.gz
                                                     ${QELSC_DOC_BUILD_DIR}/README.md.gz)
foreach(package ${CPACK_COMPONENTS_ALL})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${QELSC_DOC_BUILD_DIR}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${package} EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${QELSC_DOC_BUILD_DIR}/README.md.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libqelsc-dev
        COMPONENT libqelsc-dev EXCLUDE_FROM_ALL)

include(CPack)
