#ifndef QELSC_TESTS_CORPUS_DOCUMENTS_HPP
#define QELSC_TESTS_CORPUS_DOCUMENTS_HPP

// The JSON documents of the corpus suites as the build lists them (cmake/corpus.cmake): the
// generated documents, then the real ones of QELSC_CORPUS_DIR when it holds any. A suite runs
// one test per document:
//
//   INSTANTIATE_TEST_SUITE_P(Documents, MyCorpusTest,
//                            ::testing::ValuesIn(qels_test::corpus_documents()),
//                            qels_test::corpus_test_name);

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace qels_test {

struct CorpusDocument {
  std::string name;  // generated_<stem> for a generated document, the stem for a real one
  std::string path;
};

const std::vector<CorpusDocument> &corpus_documents();

std::string corpus_test_name(const ::testing::TestParamInfo<CorpusDocument> &info);

// How the test framework shows the parameter.
void PrintTo(const CorpusDocument &document, std::ostream *out);

}  // namespace qels_test

#endif
