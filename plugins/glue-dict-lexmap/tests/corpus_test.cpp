// Every document of the JSON corpus, turned into UBJSON here (through jansson, keeping
// each object's members in document order), must parse, write and print to exactly the same
// bytes in a context with the lexmap dictionary as in the default context.
//
// One test per document of the build's corpus (tests/support/corpus_documents.hpp).

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qelsc/glue_dict_lexmap.h"
#include "qelsc/qelsc.h"
#include "support/corpus_documents.hpp"
#include "support/parse_and_write.hpp"

namespace {

using qels_test::CorpusDocument;
using qels_test::new_plain_library;
using qels_test::parse;
using qels_test::render;

// Emits the lowest bytes of bits, most significant first: 0x012C with bytes = 2 gives 01 at shift
// 8, then 2C at shift 0. The cast drops everything above each byte, so a negative number widened
// to 64 bits comes out as two's complement of the requested width; -2 in one byte is FE.
void put_big_endian(std::vector<std::uint8_t> &out, std::uint64_t bits, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
}

// The smallest integer type that holds the number.
void put_integer(std::vector<std::uint8_t> &out, std::int64_t number) {
  // The unsigned byte is tried first, so the signed 'i' case below is reached only by -128 to -1.
  // For example, 200 becomes 'U' C8 and 300 becomes 'I' 01 2C.
  if (number >= 0 && number <= UINT8_MAX) {
    out.push_back('U');
    put_big_endian(out, static_cast<std::uint64_t>(number), 1);
  } else if (number >= INT8_MIN && number <= INT8_MAX) {
    out.push_back('i');
    put_big_endian(out, static_cast<std::uint64_t>(number), 1);
  } else if (number >= INT16_MIN && number <= INT16_MAX) {
    out.push_back('I');
    put_big_endian(out, static_cast<std::uint64_t>(number), 2);
  } else if (number >= INT32_MIN && number <= INT32_MAX) {
    out.push_back('l');
    put_big_endian(out, static_cast<std::uint64_t>(number), 4);
  } else {
    out.push_back('L');
    put_big_endian(out, static_cast<std::uint64_t>(number), 8);
  }
}

// Writes the length as a typed integer and then the raw bytes, so "ab" becomes 'U' 02 61 62. There
// is no 'S' here because object keys go without it; the string case adds the marker itself.
void put_text(std::vector<std::uint8_t> &out, const char *text, std::size_t length) {
  put_integer(out, static_cast<std::int64_t>(length));
  out.insert(out.end(), text, text + length);
}

// Plain (uncounted) containers, as a simple producer writes them; recursion is bounded by
// jansson's own nesting limit.
void put_json(std::vector<std::uint8_t> &out, const json_t *json) {
  switch (json_typeof(json)) {
    case JSON_OBJECT: {
      out.push_back('{');
      const char *key = nullptr;
      json_t *member = nullptr;
      // The macro needs a non-const object, hence the cast; the loop only reads from it.
      json_object_foreach(const_cast<json_t *>(json), key, member) {
        // strlen sees the whole key, because jansson rejects an escaped zero character unless
        // JSON_ALLOW_NUL is given, and the load below does not give it.
        put_text(out, key, std::strlen(key));
        put_json(out, member);
      }
      out.push_back('}');
      break;
    }
    case JSON_ARRAY: {
      out.push_back('[');
      for (std::size_t i = 0; i < json_array_size(json); ++i) {
        put_json(out, json_array_get(json, i));
      }
      out.push_back(']');
      break;
    }
    case JSON_STRING:
      out.push_back('S');
      put_text(out, json_string_value(json), json_string_length(json));
      break;
    case JSON_INTEGER:
      put_integer(out, json_integer_value(json));
      break;
    case JSON_REAL: {
      out.push_back('D');
      double real = json_real_value(json);
      std::uint64_t bits = 0;
      // Copying the bytes gets at the double's bit pattern without an aliasing violation. The
      // shifts in put_big_endian then make the output independent of the host's byte order: 1.0
      // becomes 3F F0 followed by six zero bytes.
      std::memcpy(&bits, &real, sizeof bits);
      put_big_endian(out, bits, 8);
      break;
    }
    case JSON_TRUE:
      out.push_back('T');
      break;
    case JSON_FALSE:
      out.push_back('F');
      break;
    case JSON_NULL:
      out.push_back('Z');
      break;
  }
}

// The default context and one with the plug-in installed.
class PluginCorpus : public ::testing::TestWithParam<CorpusDocument> {
 protected:
  void SetUp() override {
    list_lib = new_plain_library(nullptr);
    lexmap_lib = new_plain_library(qels_glue_dict_lexmap_builder_new);
  }
  void TearDown() override {
    EXPECT_EQ(QELS_OK, qels_library_free(&lexmap_lib));
    EXPECT_EQ(QELS_OK, qels_library_free(&list_lib));
  }

  qels_library *list_lib = nullptr;
  qels_library *lexmap_lib = nullptr;
};

// Both contexts read the same byte vector, so the choice of dictionary is the one intended
// difference between the two results.
TEST_P(PluginCorpus, ParsesWritesAndPrintsAsWithTheDefaultDictionary) {
  const CorpusDocument &document = GetParam();
  json_error_t error;
  // JSON_DECODE_ANY also admits documents whose top level is a bare string, number, true, false or
  // null; by default jansson accepts only an array or an object.
  json_t *json = json_load_file(document.path.c_str(), JSON_DECODE_ANY, &error);
  ASSERT_NE(nullptr, json) << error.text;
  std::vector<std::uint8_t> bytes;
  put_json(bytes, json);
  // The byte vector holds copies of all keys and strings, so the JSON tree is no longer needed.
  json_decref(json);

  auto from_list = parse(list_lib, bytes);
  auto from_lexmap = parse(lexmap_lib, bytes);
  // Errors are ruled out before any comparison; otherwise two contexts failing in the same way
  // could pass as equal.
  ASSERT_EQ("", from_list.errors);
  ASSERT_EQ("", from_lexmap.errors);
  // One document must give exactly one value, and the uses of values[0] below depend on that.
  ASSERT_EQ(1u, from_list.values.size());
  ASSERT_EQ(1u, from_lexmap.values.size());

  // The last argument selects the form: false gives the written bytes, true the printed listing.
  const auto written_list = render(list_lib, from_list.values[0], false);
  const auto written_lexmap = render(lexmap_lib, from_lexmap.values[0], false);
  ASSERT_TRUE(written_list.ok);
  ASSERT_TRUE(written_lexmap.ok);
  // Comparing inside EXPECT_TRUE keeps a failure to this short message instead of dumping both
  // binary texts.
  EXPECT_TRUE(written_list.text == written_lexmap.text) << "written bytes differ";

  const auto printed_list = render(list_lib, from_list.values[0], true);
  const auto printed_lexmap = render(lexmap_lib, from_lexmap.values[0], true);
  ASSERT_TRUE(printed_list.ok);
  ASSERT_TRUE(printed_lexmap.ok);
  EXPECT_TRUE(printed_list.text == printed_lexmap.text) << "listings differ";
  // The rendered texts outlive the values they came from, and the read-back below still uses
  // written_lexmap.
  from_list.release();
  from_lexmap.release();

  // The plug-in's own output reads back to the same bytes.
  const std::vector<std::uint8_t> again(written_lexmap.text.begin(), written_lexmap.text.end());
  auto reparsed = parse(lexmap_lib, again);
  ASSERT_EQ("", reparsed.errors);
  ASSERT_EQ(1u, reparsed.values.size());
  // This catches output that both dictionaries agree on but that changes when it is parsed and
  // written once more.
  EXPECT_TRUE(render(lexmap_lib, reparsed.values[0], false).text == written_lexmap.text)
      << "written bytes do not read back to themselves";
  reparsed.release();
}

INSTANTIATE_TEST_SUITE_P(Documents, PluginCorpus,
                         ::testing::ValuesIn(qels_test::corpus_documents()),
                         qels_test::corpus_test_name);

}  // namespace
