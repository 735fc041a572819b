// What the writer produces reads back as the value it was given: parse(write(v)) equals v, for
// a table of values covering every type and container form, and for every document of the
// JSON corpus (generated documents, and the real ones when present). The two compare with
// qels_prmtv_equal once integer widths are set aside, because the writer may widen the items of
// a container. Writing the value read back gives the same bytes again.
//
// Corpus documents become values through our own parser: nlohmann-json (a peer) turns the JSON
// text into plain UBJSON, which the parser reads.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/corpus_documents.hpp"
#include "support/counting_allocator.hpp"
#include "support/integer_widths.hpp"
#include "support/parse_and_write.hpp"
#include "support/parser_harness.hpp"
#include "support/writer_support.hpp"

namespace {

using namespace qels_test;

// Writes the value, reads the bytes back (in chunks of `chunk` bytes) and compares.
void check_round_trip(qels_library *lib, const qels_prmtv *value, std::size_t chunk) {
  const Output written = render(lib, value, false);
  ASSERT_TRUE(written.ok);
  const std::vector<std::uint8_t> bytes(written.text.begin(), written.text.end());
  Parsed parsed = parse(lib, bytes, chunk);
  EXPECT_EQ("", parsed.errors);
  ASSERT_EQ(1u, parsed.values.size());
  EXPECT_TRUE(equal_but_integer_widths(lib, value, parsed.values[0]))
      << describe_value(parsed.values[0]).substr(0, 300);
  EXPECT_EQ(written.text, render(lib, parsed.values[0], false).text);
  parsed.release();
}

class WriterRoundTrip : public CountingLibraryTest {};

using maker = qels_prmtv *(*)(qels_library *lib);

qels_prmtv *nulls(qels_library *lib, int count) {
  return array(lib, std::vector<qels_prmtv *>(count, qels_prmtv_null()));
}

const maker kValues[] = {
    [](qels_library *) { return qels_prmtv_null(); },
    [](qels_library *) { return qels_prmtv_noop(); },
    [](qels_library *) { return qels_prmtv_true(); },
    [](qels_library *) { return qels_prmtv_false(); },
    [](qels_library *l) { return int8(l, -128); },
    [](qels_library *l) { return uint8(l, 255); },
    [](qels_library *l) { return int16(l, -32768); },
    [](qels_library *l) { return int32(l, INT32_MIN); },
    [](qels_library *l) { return int64(l, INT64_MIN); },
    [](qels_library *l) { return int64(l, 300); },
    [](qels_library *l) { return float32(l, 0.1f); },
    [](qels_library *l) { return float32(l, -std::numeric_limits<float>::infinity()); },
    [](qels_library *l) { return float64(l, -0.0); },
    [](qels_library *l) { return float64(l, std::numeric_limits<double>::denorm_min()); },
    [](qels_library *l) { return float64(l, std::numeric_limits<double>::quiet_NaN()); },
    [](qels_library *l) { return character(l, '\xff'); },
    [](qels_library *l) { return str(l, ""); },
    [](qels_library *l) { return str(l, std::string_view("a\0b", 3)); },
    [](qels_library *l) { return str(l, std::string(256, 'x')); },
    [](qels_library *l) { return str(l, std::string(32768, 'y')); },
    [](qels_library *l) { return hpn(l, "-1234567890123456789012345678901234567890.5e-7"); },
    [](qels_library *l) { return array(l, {}); },
    [](qels_library *l) {
      return array(l, {qels_prmtv_noop(), uint8(l, 1)});
    },
    [](qels_library *l) {
      return array(l, {int8(l, 1), int8(l, -2), int8(l, 3)});
    },
    [](qels_library *l) { return nulls(l, 256); },
    [](qels_library *l) {
      return array(l, {str(l, "a"), str(l, ""), str(l, "ccc")});
    },
    [](qels_library *l) {
      return array(l, {array(l, {}), nulls(l, 3), array(l, {str(l, "x")})});
    },
    [](qels_library *l) {
      return array(l, {qels_prmtv_true(), float64(l, 2.5), hpn(l, "1"), character(l, 'c')});
    },
    // Mixed integer widths, widened on the way out.
    [](qels_library *l) {
      return array(
          l, {uint8(l, 200), int8(l, -1), int16(l, 300), int16(l, -300), int16(l, 1), int16(l, 2)});
    },
    [](qels_library *l) {
      return array(l, {uint8(l, 1), int32(l, -70000), int32(l, 1), int32(l, 2), int32(l, 3),
                       int32(l, INT32_MIN)});
    },
    [](qels_library *l) {
      std::vector<qels_prmtv *> items{int8(l, -5)};
      for (int i = 0; i < 7; ++i) items.push_back(int64(l, INT64_MIN + i));
      return array(l, items);
    },
    [](qels_library *l) {
      return object(l, {{"a", uint8(l, 1)},
                        {"b", int16(l, 300)},
                        {"c", int16(l, 301)},
                        {"d", int16(l, -302)},
                        {"e", int16(l, 303)}});
    },
    [](qels_library *l) { return object(l, {}); },
    [](qels_library *l) {
      return object(l,
                    {{"", qels_prmtv_null()},
                     {std::string_view("k\0", 2), str(l, "v")},
                     {std::string(300, 'k'), array(l, {object(l, {{"p", qels_prmtv_true()}})})}});
    },
    [](qels_library *l) {
      return object(l, {{"a", str(l, "x")}, {"b", str(l, "y")}, {"c", str(l, "z")}});
    },
};

TEST_F(WriterRoundTrip, TableOfValues) {
  for (const maker make : kValues) {
    Owned value(make(lib()));
    SCOPED_TRACE(describe_value(value.get()).substr(0, 200));
    check_round_trip(lib(), value.get(), 4096);
    check_round_trip(lib(), value.get(), 1);
  }
}

// ---- the corpus --------------------------------------------------------------------------------
// The build's corpus (tests/support/corpus_documents.hpp), one test per document.

// Millions of blocks: the process's allocator, with leaks left to the sanitizer build.
class WriterCorpus : public ::testing::TestWithParam<CorpusDocument> {
 protected:
  void SetUp() override { lib_ = new_plain_library(nullptr); }
  void TearDown() override { EXPECT_EQ(QELS_OK, qels_library_free(&lib_)); }
  qels_library *lib() const { return lib_; }

 private:
  qels_library *lib_ = nullptr;
};

TEST_P(WriterCorpus, ParseOfWriteEqualsTheDocument) {
  std::ifstream file(GetParam().path, std::ios::binary);
  ASSERT_TRUE(file.good()) << GetParam().path;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::vector<std::uint8_t> plain = nlohmann::json::to_ubjson(nlohmann::json::parse(text));

  Parsed document = parse(lib(), plain);
  ASSERT_EQ("", document.errors);
  ASSERT_EQ(1u, document.values.size());
  check_round_trip(lib(), document.values[0], 4096);
  document.release();
}

INSTANTIATE_TEST_SUITE_P(Documents, WriterCorpus, ::testing::ValuesIn(corpus_documents()),
                         corpus_test_name);

}  // namespace
