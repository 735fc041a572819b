/*
 * Holds the build's list of corpus documents as one shared table and supplies the test name and
 * printed form of each entry.
 */
#include "support/corpus_documents.hpp"

namespace qels_test {

const std::vector<CorpusDocument> &corpus_documents() {
  static const std::vector<CorpusDocument> documents = {
#include "qelsc_corpus_documents.inc"
  };
  return documents;
}

std::string corpus_test_name(const ::testing::TestParamInfo<CorpusDocument> &info) {
  return info.param.name;
}

void PrintTo(const CorpusDocument &document, std::ostream *out) { *out << document.path; }

}  // namespace qels_test
