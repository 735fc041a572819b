# Keeps one of the guide's examples true. Run with cmake -P and
#   DOC      the Markdown document
#   EXAMPLE  the example file: the document must quote it whole, so that the example a reader
#            copies is the one the tests build and run
#   PROGRAM  the program built from it: it must succeed and, when the document shows what it
#            prints (the next code block after the quote, if marked ```text), print exactly that
file(READ ${DOC} document)
file(READ ${EXAMPLE} example)
string(FIND "${document}" "${example}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DOC} does not quote ${EXAMPLE} as it stands")
endif()

execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE printed
                ERROR_VARIABLE complaints)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${status}): ${printed}${complaints}")
endif()

# Past the quote and the fence that closes it, to the next fence.
string(LENGTH "${example}" length)
math(EXPR end "${at} + ${length}")
string(SUBSTRING "${document}" ${end} -1 rest)
string(FIND "${rest}" "```" closing)
math(EXPR after "${closing} + 3")
string(SUBSTRING "${rest}" ${after} -1 rest)
string(FIND "${rest}" "```" next)
if(next EQUAL -1)
  return()
endif()
string(SUBSTRING "${rest}" ${next} -1 rest)
string(FIND "${rest}" "```text\n" shown)
if(NOT shown EQUAL 0)
  return()
endif()
string(SUBSTRING "${rest}" 8 -1 rest)
string(FIND "${rest}" "```" stop)
string(SUBSTRING "${rest}" 0 ${stop} expected)
if(NOT printed STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} printed\n${printed}\nwhere ${DOC} shows\n${expected}")
endif()
