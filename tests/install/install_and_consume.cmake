# Installs the build tree into a fresh prefix and builds programs of another project against
# it (consume.cmake), and runs them and the installed programs. Run with cmake -P and these
# definitions:
#   BUILD_DIR      the configured and built qelsc tree to install
#   WORK_DIR       scratch directory, emptied first; the prefix is WORK_DIR/prefix
#   LIBDIR         CMAKE_INSTALL_LIBDIR of the build (relative to the prefix)
#   PROGRAMS       the programs the build installs (may be empty)
#   C_COMPILER, CXX_COMPILER, GENERATOR, MAKE_PROGRAM   the build's tools, used for the consumers
#   PKG_CONFIG     the pkg-config program
#   EXTRA_FLAGS    compile and link flags every consumer needs (the sanitizers)
#   SOVERSION      the soname's number of libqelsc and the plug-in (QELSC_SOVERSION)
# PROGRAMS and EXTRA_FLAGS are words separated by spaces.
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/consume.cmake)

# The installed tree must work without help from the environment: the programs and consumers
# find the libraries through their run paths, the installed libraries find each other.
unset(ENV{LD_LIBRARY_PATH})

separate_arguments(PROGRAMS UNIX_COMMAND "${PROGRAMS}")
separate_arguments(EXTRA_FLAGS UNIX_COMMAND "${EXTRA_FLAGS}")

set(prefix ${WORK_DIR}/prefix)
set(libdir ${prefix}/${LIBDIR})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(expected
    include/qelsc/qelsc.h include/qelsc/writer.h include/qelsc/qelsc.hpp
    include/qelsc/glue_dict_lexmap.h include/lexmap/lexmap.h
    ${LIBDIR}/libqelsc.so ${LIBDIR}/libqelsc.so.${SOVERSION} ${LIBDIR}/libqelsc.so.0.5.0
    ${LIBDIR}/libqelsc.a ${LIBDIR}/libqelsc-glue-dict-lexmap.so.${SOVERSION} ${LIBDIR}/liblexmap.so.1
    ${LIBDIR}/pkgconfig/qelsc.pc ${LIBDIR}/pkgconfig/qelsc-glue-dict-lexmap.pc
    ${LIBDIR}/cmake/qelsc/qelscConfig.cmake ${LIBDIR}/cmake/qelsc/qelscConfigVersion.cmake
    ${LIBDIR}/cmake/qelsc/qelscTargets.cmake share/doc/qelsc/README.md)
foreach(program ${PROGRAMS})
  list(APPEND expected bin/${program} share/man/man1/${program}.1.gz)
endforeach()
foreach(file ${expected})
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE private_headers RELATIVE ${prefix} ${prefix}/*.hpp)
if(NOT private_headers STREQUAL "include/qelsc/qelsc.hpp")
  message(FATAL_ERROR "headers installed that are not public: ${private_headers}")
endif()
# The Debian files belong to the packages alone.
file(GLOB_RECURSE debian_files RELATIVE ${prefix} ${prefix}/*copyright ${prefix}/*changelog*)
if(debian_files)
  message(FATAL_ERROR "a plain install put in the packages' files: ${debian_files}")
endif()

run(readelf -d ${libdir}/libqelsc.so.0.5.0)
if(NOT run_output MATCHES "Library soname: \\[libqelsc\\.so\\.${SOVERSION}\\]")
  message(FATAL_ERROR "libqelsc.so.0.5.0 lacks the SONAME libqelsc.so.${SOVERSION}")
endif()

check_programs(${prefix}/bin ${PROGRAMS})
check_consumers(${prefix} ${libdir})
message(STATUS "installed into ${prefix}; the programs, pkg-config and find_package consumers ran")
