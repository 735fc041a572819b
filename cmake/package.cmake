# `cpack -G DEB` (`make package`) makes one Debian package from the install rules of
# install.cmake and tools/: libraries, headers, pkg-config files, the CMake package, the
# programs and their manual pages, under /usr.
set(QELSC_PACKAGE_MAINTAINER "qelsc developers <qelsc@localhost>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME qelsc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "qelsc developers")
set(CPACK_PACKAGE_CONTACT "${QELSC_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UBJSON library for C and C++, with command-line tools")
set(CPACK_PACKAGE_DESCRIPTION
    "qelsc reads and writes UBJSON (Universal Binary JSON) from C and C++: values in memory with
your own allocator and containers, an incremental parser with limits for untrusted input, and a
writer that picks compact encodings. The package holds the shared and static libraries, the C
headers and the header-only C++ interface, pkg-config files, a CMake package, the prefix-tree
dictionary plug-in and the programs qelq, qels2js and js2qel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries need the C and C++ runtimes; the programs add jansson and argtable2. The
# versions are what dpkg-shlibdeps finds for the binaries built on Debian 12.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libargtable2-0 (>= 7), libc6 (>= 2.34), libgcc-s1 (>= 3.0), libjansson4 (>= 2.14), libstdc++6 (>= 11)")
# The libraries are installed under /usr/lib; ldconfig makes them known to the loader.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

include(CPack)
