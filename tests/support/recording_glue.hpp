#ifndef QELSC_TESTS_RECORDING_GLUE_HPP
#define QELSC_TESTS_RECORDING_GLUE_HPP

// Container builders for a context that do what the library's own do (the array glue and the
// list dictionary) and write down every call made on them, in order, so that a test can check
// which calls a constructor or a parse makes:
//
//   qels_library *lib = qels_test::new_counting_library(qels_test::recording_dict_builder_new,
//                                                       qels_test::recording_array_builder_new);
//   qels_test::glue_calls().clear();
//   ...
//   EXPECT_EQ(expected, qels_test::glue_calls());
//
// Lines: "new array" and "new dict" for a builder, then "value_free" (or "value_free?" for a
// release function other than qels_prmtv_glue_item_free), "length N", "item_size N", "build"
// and "free" for the calls on it. With record_items(true), the containers built also write
// down what they take: "add" for an array item, "set KEY" for a member.

#include <string>
#include <vector>

#include "qelsc/qelsc.h"

namespace qels_test {

std::vector<std::string> &glue_calls();

// Whether the built containers record their items too (off until switched on).
void record_items(bool on);

qels_result recording_array_builder_new(qels_library *lib, qels_glue_array_builder **out);
qels_result recording_dict_builder_new(qels_library *lib, qels_glue_dict_builder **out);

}  // namespace qels_test

#endif
