# What the two install checks (install_and_consume.cmake, package_and_consume.cmake) do with an
# installed tree: run its programs, and build and run programs of another project against it,
# through pkg-config and through find_package. Included by them; they set
#   C_COMPILER, CXX_COMPILER, GENERATOR, MAKE_PROGRAM   the build's tools, used for the consumers
#   PKG_CONFIG     the pkg-config program
#   EXTRA_FLAGS    compile and link flags every consumer needs (the sanitizers), as a list
#   WORK_DIR       scratch directory
set(QELSC_CONSUMERS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# A consumer prints "ok" after checking its own results.
function(run_consumer program)
  run(${program})
  if(NOT run_output STREQUAL "ok\n")
    message(FATAL_ERROR "${program} printed: ${run_output}")
  endif()
endfunction()

# The installed programs answer -h, and qelq lists a value.
function(check_programs bindir)
  file(WRITE ${WORK_DIR}/null.ubj "Z")
  foreach(program ${ARGN})
    run(${bindir}/${program} -h)
    if(NOT run_output MATCHES "^Usage: ")
      message(FATAL_ERROR "${program} -h printed: ${run_output}")
    endif()
  endforeach()
  if("qelq" IN_LIST ARGN)
    execute_process(COMMAND ${bindir}/qelq INPUT_FILE ${WORK_DIR}/null.ubj
                    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT listing STREQUAL "[Z]\n")
      message(FATAL_ERROR "installed qelq printed: ${listing}")
    endif()
  endif()
endfunction()

# Programs built against the tree under prefix, whose libraries are in libdir: with pkg-config
# (the plug-in, shared; libqelsc alone, fully static) and with find_package (shared, C++, and
# the static library from a project whose only language is C).
function(check_consumers prefix libdir)
  set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
  run(${PKG_CONFIG} --modversion qelsc)
  if(NOT run_output STREQUAL "0.5.0\n")
    message(FATAL_ERROR "pkg-config --modversion qelsc: ${run_output}")
  endif()
  run(${PKG_CONFIG} --cflags --libs qelsc-glue-dict-lexmap)
  separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
  # The plug-in needs liblexmap, which the linker finds through the run path, as it would find
  # it in a system directory.
  run(${C_COMPILER} ${EXTRA_FLAGS} -DWITH_PLUGIN ${QELSC_CONSUMERS_DIR}/consumer.c ${pc_flags}
      -Wl,-rpath,${libdir} -o ${WORK_DIR}/pkg-config-consumer)
  run_consumer(${WORK_DIR}/pkg-config-consumer)

  # The sanitizer runtimes cannot be linked statically.
  if(NOT EXTRA_FLAGS)
    run(${PKG_CONFIG} --static --cflags --libs qelsc)
    separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
    run(${C_COMPILER} -static ${QELSC_CONSUMERS_DIR}/consumer.c ${pc_flags}
        -o ${WORK_DIR}/pkg-config-static-consumer)
    run(readelf -d ${WORK_DIR}/pkg-config-static-consumer)
    if(run_output MATCHES "NEEDED")
      message(FATAL_ERROR "the -static consumer needs shared libraries:\n${run_output}")
    endif()
    run_consumer(${WORK_DIR}/pkg-config-static-consumer)
  endif()
  unset(ENV{PKG_CONFIG_PATH})

  string(REPLACE ";" " " flags "${EXTRA_FLAGS}")
  set(generator_args -G ${GENERATOR})
  if(MAKE_PROGRAM)
    list(APPEND generator_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
  endif()
  foreach(project consumer consumer-c)
    set(build ${WORK_DIR}/${project})
    run(${CMAKE_COMMAND} -S ${QELSC_CONSUMERS_DIR}/${project} -B ${build} ${generator_args}
        -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
        "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
    file(STRINGS ${build}/CMakeCache.txt found REGEX "^qelsc_DIR:")
    if(NOT found STREQUAL "qelsc_DIR:PATH=${libdir}/cmake/qelsc")
      message(FATAL_ERROR "find_package(qelsc) did not find the tree under ${prefix}: ${found}")
    endif()
    run(${CMAKE_COMMAND} --build ${build})
  endforeach()
  foreach(program consumer/consumer_shared consumer/consumer_cpp consumer-c/consumer_static)
    run_consumer(${WORK_DIR}/${program})
  endforeach()
endfunction()
