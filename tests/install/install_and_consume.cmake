# Installs the build tree into a fresh prefix and builds programs of another project against
# it: once through pkg-config, once through find_package(qelsc) (shared, static and C++), and
# runs them and the installed programs. Run with cmake -P and these definitions:
#   BUILD_DIR      the configured and built qelsc tree to install
#   WORK_DIR       scratch directory, emptied first; the prefix is WORK_DIR/prefix
#   LIBDIR         CMAKE_INSTALL_LIBDIR of the build (relative to the prefix)
#   PROGRAMS       the programs the build installs (may be empty)
#   C_COMPILER, CXX_COMPILER, GENERATOR, MAKE_PROGRAM   the build's tools, used for the consumer
#   PKG_CONFIG     the pkg-config program
#   EXTRA_FLAGS    compile and link flags every consumer needs (the sanitizers)
# PROGRAMS and EXTRA_FLAGS are words separated by spaces.
cmake_minimum_required(VERSION 3.20)

# The installed tree must work without help from the environment.
unset(ENV{LD_LIBRARY_PATH})

separate_arguments(PROGRAMS UNIX_COMMAND "${PROGRAMS}")
separate_arguments(EXTRA_FLAGS UNIX_COMMAND "${EXTRA_FLAGS}")

set(here ${CMAKE_CURRENT_LIST_DIR})
set(prefix ${WORK_DIR}/prefix)
set(libdir ${prefix}/${LIBDIR})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# A consumer prints "ok" after checking its own results. It runs without LD_LIBRARY_PATH: its
# own run path names the prefix, and the installed libraries find each other.
function(run_consumer program)
  run(${program})
  if(NOT run_output STREQUAL "ok\n")
    message(FATAL_ERROR "${program} printed: ${run_output}")
  endif()
endfunction()

# ---- install ---------------------------------------------------------------------------------
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(expected
    include/qelsc/qelsc.h include/qelsc/writer.h include/qelsc/qelsc.hpp
    include/qelsc/glue_dict_lexmap.h include/lexmap/lexmap.h
    ${LIBDIR}/libqelsc.so ${LIBDIR}/libqelsc.so.0 ${LIBDIR}/libqelsc.so.0.5.0 ${LIBDIR}/libqelsc.a
    ${LIBDIR}/libqelsc-glue-dict-lexmap.so.0 ${LIBDIR}/liblexmap.so.1
    ${LIBDIR}/pkgconfig/qelsc.pc ${LIBDIR}/pkgconfig/qelsc-glue-dict-lexmap.pc
    ${LIBDIR}/cmake/qelsc/qelscConfig.cmake ${LIBDIR}/cmake/qelsc/qelscConfigVersion.cmake
    ${LIBDIR}/cmake/qelsc/qelscTargets.cmake)
foreach(program ${PROGRAMS})
  list(APPEND expected bin/${program} share/man/man1/${program}.1)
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

run(readelf -d ${libdir}/libqelsc.so.0.5.0)
if(NOT run_output MATCHES "Library soname: \\[libqelsc\\.so\\.0\\]")
  message(FATAL_ERROR "libqelsc.so.0.5.0 lacks the SONAME libqelsc.so.0")
endif()

# The installed programs find the installed library by themselves and answer.
file(WRITE ${WORK_DIR}/null.ubj "Z")
foreach(program ${PROGRAMS})
  run(${prefix}/bin/${program} -h)
  if(NOT run_output MATCHES "^Usage: ")
    message(FATAL_ERROR "${program} -h printed: ${run_output}")
  endif()
endforeach()
if("qelq" IN_LIST PROGRAMS)
  execute_process(COMMAND ${prefix}/bin/qelq
                  INPUT_FILE ${WORK_DIR}/null.ubj OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT listing STREQUAL "[Z]\n")
    message(FATAL_ERROR "installed qelq printed: ${listing}")
  endif()
endif()

# ---- pkg-config ------------------------------------------------------------------------------
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(${PKG_CONFIG} --modversion qelsc)
if(NOT run_output STREQUAL "0.5.0\n")
  message(FATAL_ERROR "pkg-config --modversion qelsc: ${run_output}")
endif()
run(${PKG_CONFIG} --cflags --libs qelsc-glue-dict-lexmap)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
# The plug-in needs liblexmap, which the linker finds through the run path, as it would find
# it in a system directory.
run(${C_COMPILER} ${EXTRA_FLAGS} -DWITH_PLUGIN ${here}/consumer.c ${pc_flags}
    -Wl,-rpath,${libdir} -o ${WORK_DIR}/pkg-config-consumer)
run_consumer(${WORK_DIR}/pkg-config-consumer)

# ---- find_package ----------------------------------------------------------------------------
string(REPLACE ";" " " flags "${EXTRA_FLAGS}")
set(consumer_build ${WORK_DIR}/cmake-consumer)
set(generator_args -G ${GENERATOR})
if(MAKE_PROGRAM)
  list(APPEND generator_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
run(${CMAKE_COMMAND} -S ${here}/consumer -B ${consumer_build} ${generator_args}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
file(STRINGS ${consumer_build}/CMakeCache.txt found REGEX "^qelsc_DIR:")
if(NOT found STREQUAL "qelsc_DIR:PATH=${libdir}/cmake/qelsc")
  message(FATAL_ERROR "find_package(qelsc) did not find the fresh install: ${found}")
endif()
run(${CMAKE_COMMAND} --build ${consumer_build})
foreach(program consumer_shared consumer_static consumer_cpp)
  run_consumer(${consumer_build}/${program})
endforeach()
message(STATUS "installed into ${prefix}; pkg-config and find_package consumers ran")
