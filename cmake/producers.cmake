# UBJSON as other producers write it, for the suites that read bytes qelsc did not write
# (tests/producers_corpus_test.cpp, and the programs' tests/cli/producers_test.py). Made at build
# time into QELSC_PRODUCERS_CORPUS_DIR:
#   - py-ubjson (scripts/producers-corpus): STEM.pyubjson-c{0,1}-s{0,1}-f{0,1}.ubj for every
#     corpus document STEM.json (cmake/corpus.cmake), one file per combination of counted
#     containers, sorted keys and no float32;
#   - nlohmann-json (tests/support/producers/nlohmann_encode.cpp): STEM.nlohmann-plain.ubj,
#     STEM.nlohmann-size.ubj and STEM.nlohmann-size-type.ubj;
#   - XGBoost (scripts/producers-corpus --xgboost): xgboost_regression.ubj and
#     xgboost_multiclass.ubj, small models that write every length as an int64, each beside
#     XGBoost's own JSON save of it (.json).
# py-ubjson and XGBoost are those of /usr/bin/python3; without one, its files are left out with
# a message. The sanitizer build encodes only the generated documents: the real ones, eleven
# times over, would cost it minutes for nothing the plain build does not already check.
#
# What the suites find:
#   QELSC_PRODUCERS_DOCUMENTS       the documents encoded
#   qelsc_producers_files(DOCUMENT VARIABLE)   that document's files
#   QELSC_PRODUCERS_MODELS          the models' .ubj files (the .json beside each)
#   QELSC_PRODUCERS_LIST_DIR/qelsc_producers_files.inc   the same for the C++ suites: one
#       {"name", "file", "JSON of the same value", floats_may_be_float32} per file
#   target qelsc_producers_corpus, which makes everything

set(QELSC_PRODUCERS_CORPUS_DIR ${PROJECT_BINARY_DIR}/producers-corpus)
set(QELSC_PRODUCERS_PYTHON /usr/bin/python3)
set(QELSC_PRODUCERS_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/producers-corpus)
set(QELSC_PRODUCERS_LIST_DIR ${PROJECT_BINARY_DIR}/producers-list)

set(QELSC_PRODUCERS_PYUBJSON_VARIANTS "")
foreach(count 0 1)
  foreach(sort 0 1)
    foreach(no_float32 0 1)
      list(APPEND QELSC_PRODUCERS_PYUBJSON_VARIANTS pyubjson-c${count}-s${sort}-f${no_float32})
    endforeach()
  endforeach()
endforeach()
set(QELSC_PRODUCERS_NLOHMANN_VARIANTS nlohmann-plain nlohmann-size nlohmann-size-type)
set(QELSC_PRODUCERS_MODEL_NAMES xgboost_regression xgboost_multiclass)

function(qelsc_producers_python_has module variable)
  set(found OFF)
  if(EXISTS ${QELSC_PRODUCERS_PYTHON})
    execute_process(COMMAND ${QELSC_PRODUCERS_PYTHON} -c "import ${module}"
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(status EQUAL 0)
      set(found ON)
    endif()
  endif()
  set(${variable} ${found} PARENT_SCOPE)
endfunction()
qelsc_producers_python_has(ubjson QELSC_PRODUCERS_HAVE_PYUBJSON)
qelsc_producers_python_has(xgboost QELSC_PRODUCERS_HAVE_XGBOOST)
if(NOT QELSC_PRODUCERS_HAVE_PYUBJSON)
  message(STATUS "py-ubjson is not available to ${QELSC_PRODUCERS_PYTHON}: the producers' "
                 "corpus has no py-ubjson files (install python3-ubjson)")
endif()
if(NOT QELSC_PRODUCERS_HAVE_XGBOOST)
  message(STATUS "xgboost is not available to ${QELSC_PRODUCERS_PYTHON}: the producers' "
                 "corpus has no XGBoost models (install python3-xgboost)")
endif()

if(QELSC_SANITIZE)
  set(QELSC_PRODUCERS_DOCUMENTS ${QELSC_GENERATED_CORPUS_FILES})
else()
  set(QELSC_PRODUCERS_DOCUMENTS ${QELSC_CORPUS_DOCUMENTS})
endif()

set(QELSC_PRODUCERS_VARIANTS ${QELSC_PRODUCERS_NLOHMANN_VARIANTS})
if(QELSC_PRODUCERS_HAVE_PYUBJSON)
  list(PREPEND QELSC_PRODUCERS_VARIANTS ${QELSC_PRODUCERS_PYUBJSON_VARIANTS})
endif()

function(qelsc_producers_files document variable)
  get_filename_component(stem ${document} NAME_WLE)
  set(files "")
  foreach(variant ${QELSC_PRODUCERS_VARIANTS})
    list(APPEND files ${QELSC_PRODUCERS_CORPUS_DIR}/${stem}.${variant}.ubj)
  endforeach()
  set(${variable} ${files} PARENT_SCOPE)
endfunction()

# A path as the text of a C string literal.
function(qelsc_producers_literal path variable)
  string(REPLACE "\\" "\\\\" literal "${path}")
  string(REPLACE "\"" "\\\"" literal "${literal}")
  set(${variable} "${literal}" PARENT_SCOPE)
endfunction()

# Made by this build, in other directories: declared so, for the rules below to depend on them.
set_source_files_properties(${QELSC_GENERATED_CORPUS_FILES} PROPERTIES GENERATED TRUE)

set(QELSC_PRODUCERS_OUTPUTS "")
set(QELSC_PRODUCERS_LIST_CONTENT "")
foreach(document ${QELSC_PRODUCERS_DOCUMENTS})
  get_filename_component(stem ${document} NAME_WLE)
  qelsc_corpus_test_name(${document} document_name)
  set(pyubjson_files "")
  set(nlohmann_files "")
  foreach(variant ${QELSC_PRODUCERS_VARIANTS})
    set(file ${QELSC_PRODUCERS_CORPUS_DIR}/${stem}.${variant}.ubj)
    if(variant MATCHES "^pyubjson")
      list(APPEND pyubjson_files ${file})
    else()
      list(APPEND nlohmann_files ${file})
    endif()
    # py-ubjson writes every float that float32 holds as a float32 unless told not to.
    set(float32 false)
    if(variant MATCHES "-f0$")
      set(float32 true)
    endif()
    string(MAKE_C_IDENTIFIER ${variant} variant_name)
    qelsc_producers_literal(${file} file_literal)
    qelsc_producers_literal(${document} document_literal)
    string(APPEND QELSC_PRODUCERS_LIST_CONTENT "{\"${document_name}_${variant_name}\", "
           "\"${file_literal}\", \"${document_literal}\", ${float32}},\n")
  endforeach()
  if(pyubjson_files)
    add_custom_command(OUTPUT ${pyubjson_files}
                       COMMAND ${QELSC_PRODUCERS_PYTHON} ${QELSC_PRODUCERS_SCRIPT}
                               ${QELSC_PRODUCERS_CORPUS_DIR} ${document}
                       DEPENDS ${document} ${QELSC_PRODUCERS_SCRIPT}
                       COMMENT "py-ubjson's encodings of ${stem}.json"
                       VERBATIM)
  endif()
  add_custom_command(OUTPUT ${nlohmann_files}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${QELSC_PRODUCERS_CORPUS_DIR}
                     COMMAND qelsc_nlohmann_encoder ${QELSC_PRODUCERS_CORPUS_DIR} ${document}
                     DEPENDS ${document} qelsc_nlohmann_encoder
                     COMMENT "nlohmann-json's encodings of ${stem}.json"
                     VERBATIM)
  list(APPEND QELSC_PRODUCERS_OUTPUTS ${pyubjson_files} ${nlohmann_files})
endforeach()

set(QELSC_PRODUCERS_MODELS "")
if(QELSC_PRODUCERS_HAVE_XGBOOST)
  set(model_files "")
  foreach(model ${QELSC_PRODUCERS_MODEL_NAMES})
    set(file ${QELSC_PRODUCERS_CORPUS_DIR}/${model}.ubj)
    list(APPEND QELSC_PRODUCERS_MODELS ${file})
    list(APPEND model_files ${file} ${QELSC_PRODUCERS_CORPUS_DIR}/${model}.json)
    # XGBoost keeps the model's floats as float32.
    qelsc_producers_literal(${file} file_literal)
    qelsc_producers_literal(${QELSC_PRODUCERS_CORPUS_DIR}/${model}.json json_literal)
    string(APPEND QELSC_PRODUCERS_LIST_CONTENT
           "{\"${model}\", \"${file_literal}\", \"${json_literal}\", true},\n")
  endforeach()
  add_custom_command(OUTPUT ${model_files}
                     COMMAND ${QELSC_PRODUCERS_PYTHON} ${QELSC_PRODUCERS_SCRIPT} --xgboost
                             ${QELSC_PRODUCERS_CORPUS_DIR}
                     DEPENDS ${QELSC_PRODUCERS_SCRIPT}
                     COMMENT "Training and saving the XGBoost models"
                     VERBATIM)
  list(APPEND QELSC_PRODUCERS_OUTPUTS ${model_files})
endif()

add_executable(qelsc_nlohmann_encoder
               ${PROJECT_SOURCE_DIR}/tests/support/producers/nlohmann_encode.cpp)
target_link_libraries(qelsc_nlohmann_encoder PRIVATE qelsc_warnings)

add_custom_target(qelsc_producers_corpus ALL DEPENDS ${QELSC_PRODUCERS_OUTPUTS})
add_dependencies(qelsc_producers_corpus qelsc_generated_corpus)

# Written only when it changes, so that the suite is built again exactly when the list differs.
file(CONFIGURE OUTPUT ${QELSC_PRODUCERS_LIST_DIR}/qelsc_producers_files.inc
     CONTENT "${QELSC_PRODUCERS_LIST_CONTENT}" @ONLY)
