# Makes the Debian packages of the build tree with cpack, holds them to lintian (any error
# fails), checks what each one holds, then unpacks all three with dpkg-deb -x into a scratch
# root, as if installed, and runs the programs and the consumers of consume.cmake against it.
# Nothing is installed on the machine. Run with cmake -P and the definitions of
# install_and_consume.cmake (BUILD_DIR, WORK_DIR, LIBDIR, PROGRAMS, the tools, PKG_CONFIG,
# EXTRA_FLAGS) and
#   CPACK, LINTIAN, DPKG_DEB   the programs
#   VERSION                    the packages' version (upstream-revision)
#   SOVERSION                  the soname's number, which names the libraries' package
cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/consume.cmake)
unset(ENV{LD_LIBRARY_PATH})

separate_arguments(PROGRAMS UNIX_COMMAND "${PROGRAMS}")
separate_arguments(EXTRA_FLAGS UNIX_COMMAND "${EXTRA_FLAGS}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run(${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${WORK_DIR}/packages)
file(GLOB debs ${WORK_DIR}/packages/*.deb)
set(runtime libqelsc${SOVERSION})
set(packages ${runtime} libqelsc-dev)
if(PROGRAMS)
  list(APPEND packages qelsc-tools)
endif()
if(PYTHON_MODULE)
  list(APPEND packages python3-qelsc)
endif()
set(made "")
foreach(deb ${debs})
  get_filename_component(name ${deb} NAME)
  string(REGEX REPLACE "_.*" "" package ${name})
  list(APPEND made ${package})
  set(deb_${package} ${deb})
endforeach()
list(SORT made)
set(wanted ${packages})
list(SORT wanted)
if(NOT made STREQUAL wanted)
  message(FATAL_ERROR "cpack made ${made}, not ${wanted}")
endif()

# ---- lintian ---------------------------------------------------------------------------------
# Errors fail, and so does a warning that packaging/README.md does not list with its reason: a
# new warning is either mended or explained there. lintian's status is 0 unless it found errors
# or could not judge the packages at all.
execute_process(COMMAND ${LINTIAN} --no-cfg ${debs} OUTPUT_VARIABLE report ERROR_VARIABLE report
                RESULT_VARIABLE status)
message(STATUS "lintian:\n${report}")
if(NOT status EQUAL 0 OR report MATCHES "(^|\n)E: ")
  message(FATAL_ERROR "lintian reports errors (status ${status})")
endif()

# The README's list of warnings: the items "- `tag` ..." between "Warnings:" and the next
# paragraph that is not part of the list.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../../packaging/README.md readme)
set(listed_warnings "")
set(in_warnings FALSE)
foreach(line IN LISTS readme)
  if(line STREQUAL "Warnings:")
    set(in_warnings TRUE)
  elseif(in_warnings AND line MATCHES "^- `([a-z0-9.+-]+)`")
    list(APPEND listed_warnings ${CMAKE_MATCH_1})
  elseif(in_warnings AND line MATCHES "^[^ -]")
    set(in_warnings FALSE)
  endif()
endforeach()
string(REGEX MATCHALL "(^|\n)W: [^ ]+ [a-z0-9.+-]+" warnings "${report}")
foreach(warning ${warnings})
  string(REGEX REPLACE ".* " "" tag "${warning}")
  if(NOT tag IN_LIST listed_warnings)
    message(FATAL_ERROR "lintian warns ${tag}, which packaging/README.md does not list "
                        "(it lists: ${listed_warnings})")
  endif()
endforeach()

# ---- what each package holds -----------------------------------------------------------------
function(control_field package field variable)
  run(${DPKG_DEB} --field ${deb_${package}} ${field})
  string(STRIP "${run_output}" value)
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()

# One source package, the changelog's, makes all three.
foreach(package ${packages})
  control_field(${package} Source source)
  if(NOT source STREQUAL "qelsc")
    message(FATAL_ERROR "${package} names the source package '${source}', not qelsc")
  endif()
endforeach()
control_field(libqelsc-dev Depends depends)
if(NOT depends MATCHES "(^|, )${runtime} \\(= ${VERSION}\\)(,|$)")
  message(FATAL_ERROR "libqelsc-dev depends on: ${depends}")
endif()
if(PROGRAMS)
  # From dpkg-shlibdeps: the libraries the programs link, libqelsc among them at the version of
  # the shlibs file of the libraries' package.
  control_field(qelsc-tools Depends depends)
  if(NOT depends MATCHES "(^|, )${runtime} \\(>= ${VERSION}\\)(,|$)")
    message(FATAL_ERROR "qelsc-tools does not depend on ${runtime} (>= ${VERSION}): ${depends}")
  endif()
  foreach(dependency libjansson4 libargtable2-0 libc6)
    if(NOT depends MATCHES "(^|, )${dependency} \\(>= ")
      message(FATAL_ERROR "qelsc-tools lacks a versioned ${dependency} in: ${depends}")
    endif()
  endforeach()
endif()

set(root ${WORK_DIR}/root)
set(expected_${runtime} ${LIBDIR}/libqelsc.so.${SOVERSION} ${LIBDIR}/libqelsc.so.0.5.0
    ${LIBDIR}/libqelsc-glue-dict-lexmap.so.${SOVERSION} ${LIBDIR}/liblexmap.so.1)
set(expected_libqelsc-dev include/qelsc/qelsc.h include/qelsc/qelsc.hpp include/lexmap/lexmap.h
    ${LIBDIR}/libqelsc.so ${LIBDIR}/libqelsc.a ${LIBDIR}/pkgconfig/qelsc.pc
    ${LIBDIR}/cmake/qelsc/qelscConfig.cmake share/doc/libqelsc-dev/README.md.gz)
set(expected_qelsc-tools "")
foreach(program ${PROGRAMS})
  list(APPEND expected_qelsc-tools bin/${program} share/man/man1/${program}.1.gz)
endforeach()
set(expected_python3-qelsc lib/python3/dist-packages/qelsc/__init__.py)
foreach(package ${packages})
  set(unpacked ${WORK_DIR}/${package})
  run(${DPKG_DEB} -x ${deb_${package}} ${unpacked})
  foreach(file ${expected_${package}} share/doc/${package}/copyright
          share/doc/${package}/changelog.Debian.gz)
    if(NOT EXISTS ${unpacked}/usr/${file} AND NOT IS_SYMLINK ${unpacked}/usr/${file})
      message(FATAL_ERROR "${package} lacks /usr/${file}")
    endif()
  endforeach()
  # A package's documents are in the directory of its own name alone.
  file(GLOB doc_dirs RELATIVE ${unpacked}/usr/share/doc ${unpacked}/usr/share/doc/*)
  if(NOT doc_dirs STREQUAL package)
    message(FATAL_ERROR "${package} has documents in /usr/share/doc/{${doc_dirs}}")
  endif()
  run(${DPKG_DEB} -x ${deb_${package}} ${root})
endforeach()

# Nothing under /usr names a run path: the libraries are in the loader's own directory.
file(GLOB_RECURSE binaries ${root}/usr/bin/* ${root}/usr/${LIBDIR}/*.so.*)
foreach(binary ${binaries})
  if(NOT IS_SYMLINK ${binary})
    run(readelf -d ${binary})
    if(run_output MATCHES "RPATH|RUNPATH")
      message(FATAL_ERROR "${binary} has a run path:\n${run_output}")
    endif()
  endif()
endforeach()

# ---- the unpacked tree at work -----------------------------------------------------------------
# The loader finds the libraries of an installed package in its own directory; in the unpacked
# tree, LD_LIBRARY_PATH stands in for that (the libraries and programs have no run path).
set(ENV{LD_LIBRARY_PATH} ${root}/usr/${LIBDIR})
check_programs(${root}/usr/bin ${PROGRAMS})
check_consumers(${root}/usr ${root}/usr/${LIBDIR})
message(STATUS "packages made and unpacked into ${root}; the programs and consumers ran")
