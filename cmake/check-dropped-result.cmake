# cmake -DCOMPILER=... -DSOURCE=... -DINCLUDE_DIR=... -DGENERATED_DIR=... -DFLAGS="..."
#       -P check-dropped-result.cmake
# The source must compile when it keeps the result and must be refused when it drops it, and
# refused for that reason: a dropped result, not some other fault of the command line.
set(include_flags -I${INCLUDE_DIR} -I${GENERATED_DIR})
# The warning comes from a pass after the syntax check: the source is compiled for real.
string(MD5 flags_hash "${FLAGS}")
set(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/dropped_result_${flags_hash}.o)
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND ${COMPILER} ${flags} ${include_flags} -DKEEP_RESULT -c -o ${OUTPUT}
                        -Werror=unused-result ${SOURCE}
                RESULT_VARIABLE kept ERROR_VARIABLE kept_errors)
if(NOT kept EQUAL 0)
  message(FATAL_ERROR "keeping the result does not compile:\n${kept_errors}")
endif()
execute_process(COMMAND ${COMPILER} ${flags} ${include_flags} -c -o ${OUTPUT} -Werror=unused-result
                        ${SOURCE}
                RESULT_VARIABLE dropped ERROR_VARIABLE dropped_errors)
if(dropped EQUAL 0 OR NOT dropped_errors MATCHES "qels_library_new_stdlib")
  message(FATAL_ERROR "dropping the result of qels_library_new_stdlib is not refused:\n"
                      "${dropped_errors}")
endif()
