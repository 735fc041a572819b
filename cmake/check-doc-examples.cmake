# Fails unless the document quotes every example file whole, so that the examples a reader
# copies are the ones the tests build and run. Run with cmake -P and
#   DOC       the Markdown document
#   EXAMPLES  the example files, separated by spaces
separate_arguments(EXAMPLES UNIX_COMMAND "${EXAMPLES}")
file(READ ${DOC} document)
foreach(example ${EXAMPLES})
  file(READ ${example} text)
  string(FIND "${document}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${DOC} does not quote ${example} as it stands")
  endif()
endforeach()
