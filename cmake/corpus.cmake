# The JSON documents that the corpus tests (writer round trip, the programs against py-ubjson,
# the plug-in against the list dictionary, the benchmark's smoke run) and `make bench` read:
#   - generated documents, always: a seeded generator (tests/support/corpus/) writes documents
#     of the real corpus's shapes into the build tree, so that every clone runs every test;
#   - the real documents, when QELSC_CORPUS_DIR holds any (scripts/fetch-corpus DIR fetches
#     them).
# The tests find the list in QELSC_CORPUS_DOCUMENTS, and each document's test name through
# qelsc_corpus_test_name(); the C++ suites find both in a list written into the build tree
# (QELSC_CORPUS_LIST_DIR/qelsc_corpus_documents.inc, read by tests/support/corpus_documents).
# `make bench` (bench/run) and the benchmark program without arguments take the real documents
# of the same QELSC_CORPUS_DIR.
set(QELSC_CORPUS_DIR "${PROJECT_SOURCE_DIR}/../shared/corpus"
    CACHE PATH "Directory of the real JSON documents of the corpus (see scripts/fetch-corpus)")
get_filename_component(QELSC_CORPUS_DIR_ABSOLUTE "${QELSC_CORPUS_DIR}" ABSOLUTE)

if(NOT QELSC_BUILD_TESTS)
  return()
endif()

set(QELSC_CORPUS_SEED 20261221 CACHE STRING "Seed of the generated corpus documents")
set(QELSC_GENERATED_CORPUS_DIR ${PROJECT_BINARY_DIR}/generated-corpus)
set(QELSC_GENERATED_CORPUS_SHAPES
    geojson_pairs small_records wide_object deep_maps unicode_text integer_widths svg_icons)

add_executable(qelsc_corpus_generator ${PROJECT_SOURCE_DIR}/tests/support/corpus/generate_corpus.cpp)
target_link_libraries(qelsc_corpus_generator PRIVATE qelsc_warnings)

set(QELSC_GENERATED_CORPUS_FILES "")
foreach(shape ${QELSC_GENERATED_CORPUS_SHAPES})
  list(APPEND QELSC_GENERATED_CORPUS_FILES ${QELSC_GENERATED_CORPUS_DIR}/${shape}.json)
endforeach()
add_custom_command(OUTPUT ${QELSC_GENERATED_CORPUS_FILES}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${QELSC_GENERATED_CORPUS_DIR}
                   COMMAND qelsc_corpus_generator ${QELSC_CORPUS_SEED} ${QELSC_GENERATED_CORPUS_DIR}
                           ${QELSC_GENERATED_CORPUS_SHAPES}
                   DEPENDS qelsc_corpus_generator
                   COMMENT "Generating the corpus documents (seed ${QELSC_CORPUS_SEED})"
                   VERBATIM)
add_custom_target(qelsc_generated_corpus ALL DEPENDS ${QELSC_GENERATED_CORPUS_FILES})

file(GLOB QELSC_REAL_CORPUS_FILES CONFIGURE_DEPENDS ${QELSC_CORPUS_DIR_ABSOLUTE}/*.json)
list(SORT QELSC_REAL_CORPUS_FILES)
set(QELSC_CORPUS_DOCUMENTS ${QELSC_GENERATED_CORPUS_FILES} ${QELSC_REAL_CORPUS_FILES})

# generated_<shape> for a generated document, the file's stem for a real one, made fit for a
# test name.
function(qelsc_corpus_test_name document variable)
  get_filename_component(stem ${document} NAME_WE)
  if(document IN_LIST QELSC_GENERATED_CORPUS_FILES)
    set(stem generated_${stem})
  endif()
  string(MAKE_C_IDENTIFIER ${stem} stem)
  set(${variable} ${stem} PARENT_SCOPE)
endfunction()

# One initializer per document, {"name", "path"}, for the C++ suites. Written only when it
# changes, so that the suites are built again exactly when the list is different.
set(QELSC_CORPUS_LIST_DIR ${PROJECT_BINARY_DIR}/corpus-list)
set(QELSC_CORPUS_LIST_CONTENT "")
foreach(document ${QELSC_CORPUS_DOCUMENTS})
  qelsc_corpus_test_name(${document} name)
  string(REPLACE "\\" "\\\\" literal "${document}")
  string(REPLACE "\"" "\\\"" literal "${literal}")
  string(APPEND QELSC_CORPUS_LIST_CONTENT "{\"${name}\", \"${literal}\"},\n")
endforeach()
file(CONFIGURE OUTPUT ${QELSC_CORPUS_LIST_DIR}/qelsc_corpus_documents.inc
     CONTENT "${QELSC_CORPUS_LIST_CONTENT}" @ONLY)
