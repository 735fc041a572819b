// Files that other producers wrote (cmake/producers.cmake): py-ubjson with every combination of
// its settings (counted containers, sorted keys, float32), nlohmann-json plain, counted, and
// counted and typed, all of the corpus documents; and XGBoost models, which write every length,
// key length and count as an int64 and their trees as typed arrays. None of it is in the order
// or the forms that the library's writer picks: keys come in the text's order, containers
// uncounted or counted, typed objects whose members are all false or all true hold no bytes
// for the values, one-byte strings come as chars.
//
// With int64 lengths accepted, each file reads as one value, with no error, to a clean finish:
// the same value (qels_prmtv_equal) whether the bytes come in one call, in 4 KiB chunks or
// byte by byte through the debug path, and, numbers compared as numbers, the value the library
// reads from its own encoding of the same document. Without the setting an XGBoost model is
// refused at its first length.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/address_space.hpp"
#include "support/counting_allocator.hpp"
#include "support/parse_and_write.hpp"
#include "support/parser_harness.hpp"
#include "support/writer_support.hpp"

namespace {

using qels_test::describe_value;
using qels_test::equal;

struct ProducerFile {
  std::string name;
  std::string path;
  std::string json;  // the document it encodes, or XGBoost's JSON save of the model
  // Floats may have been narrowed to float32 (py-ubjson without no_float32, XGBoost): those
  // compare with the document's numbers rounded to float32.
  bool float32 = false;
};

void PrintTo(const ProducerFile &file, std::ostream *out) { *out << file.path; }

const std::vector<ProducerFile> &producer_files() {
  static const std::vector<ProducerFile> files = {
#include "qelsc_producers_files.inc"
  };
  return files;
}

std::vector<std::uint8_t> read_file(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The byte-wise path writes a debug line for every byte, at about half a second per megabyte
// (several times that under the sanitizers): larger files would take the suite minutes. Below
// the limit are files of every producer and setting, of the deep, the wide, the integer and
// (outside the sanitizer build) the text and float documents, and the models.
constexpr std::size_t kBytewiseLimit = qels_test::kAddressSanitizer ? 192 * 1024 : 576 * 1024;

// Feeds the bytes in chunks of `chunk` bytes and finishes, collecting the values and every
// message (qels_test::parse without its settings and its finish). The values are not described
// as a recorder would: the largest files hold millions of them.
qels_test::Parsed read_in_chunks(qels_library *lib, const qels_parser_settings &settings,
                                 const std::vector<std::uint8_t> &bytes, std::size_t chunk) {
  qels_test::Parsed parsed;
  qels_parser_context context{};
  context.userdata = &parsed;
  context.parsed = [](qels_parser_context *self, qels_prmtv *value) {
    static_cast<qels_test::Parsed *>(self->userdata)->values.push_back(value);
  };
  context.error = [](qels_parser_context *self, qels_parser_error *error) {
    auto *out = static_cast<qels_test::Parsed *>(self->userdata);
    out->errors.append(error->message_text, error->message_length);
    out->errors += '\n';
  };
  context.free = [](qels_parser_context *) {};
  qels_parser *parser = nullptr;
  if (qels_parser_new(lib, &settings, &context, &parser) != QELS_OK) {
    ADD_FAILURE() << "qels_parser_new failed";
    return parsed;
  }
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    const std::size_t size = std::min(chunk, bytes.size() - at);
    if (qels_parser_parse(parser, bytes.data() + at, static_cast<std::uint32_t>(size)) != QELS_OK) {
      ADD_FAILURE() << "qels_parser_parse failed in the call at byte " << at;
      break;
    }
  }
  EXPECT_EQ(QELS_OK, qels_parser_finish(parser));
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  EXPECT_EQ("", parsed.errors);
  EXPECT_EQ(1u, parsed.values.size());
  return parsed;
}

// Releases the values of a reading at the end of a scope.
struct Reading : qels_test::Parsed {
  explicit Reading(qels_test::Parsed parsed) : qels_test::Parsed(std::move(parsed)) {}
  Reading(const Reading &) = delete;
  Reading &operator=(const Reading &) = delete;
  ~Reading() { release(); }
};

// ---- numbers as numbers ------------------------------------------------------------------
// Producers pick integer widths of their own, py-ubjson writes one-byte strings as chars, and
// XGBoost and py-ubjson keep floats as float32. The comparison below sets exactly those
// differences aside: integers compare by value whatever their width, floats by value (rounded
// to float32 where the file's float is a float32 and the producer may narrow), chars as
// one-byte strings, high-precision numbers as their text or, against a float, its value;
// everything else as qels_prmtv_equal would, objects as sets of keys.

enum class Kind { null, noop, boolean, integer, floating, hpn, text, array, object };

Kind kind_of(qels_prmtv_type type) {
  switch (type) {
    case QELS_TYPE_NULL:
      return Kind::null;
    case QELS_TYPE_NOOP:
      return Kind::noop;
    case QELS_TYPE_TRUE:
    case QELS_TYPE_FALSE:
      return Kind::boolean;
    case QELS_TYPE_INT8:
    case QELS_TYPE_UINT8:
    case QELS_TYPE_INT16:
    case QELS_TYPE_INT32:
    case QELS_TYPE_INT64:
      return Kind::integer;
    case QELS_TYPE_FLOAT32:
    case QELS_TYPE_FLOAT64:
      return Kind::floating;
    case QELS_TYPE_HPN:
      return Kind::hpn;
    case QELS_TYPE_CHAR:
    case QELS_TYPE_STR:
      return Kind::text;
    case QELS_TYPE_ARRAY:
      return Kind::array;
    case QELS_TYPE_OBJECT:
      return Kind::object;
  }
  return Kind::null;
}

qels_prmtv_type type_of(const qels_prmtv *value) {
  qels_prmtv_type type{};
  EXPECT_EQ(QELS_OK, qels_prmtv_get_type(value, &type));
  return type;
}

double float_of(const qels_prmtv *value) {
  if (type_of(value) == QELS_TYPE_FLOAT32) {
    float f = 0;
    EXPECT_EQ(QELS_OK, qels_prmtv_float32_get(value, &f));
    return f;
  }
  double d = 0;
  EXPECT_EQ(QELS_OK, qels_prmtv_float64_get(value, &d));
  return d;
}

std::string text_of(const qels_prmtv *value) {
  std::uint32_t length = 0;
  std::string text;
  switch (type_of(value)) {
    case QELS_TYPE_CHAR:
      text.resize(1);
      EXPECT_EQ(QELS_OK, qels_prmtv_char_get(value, text.data()));
      break;
    case QELS_TYPE_STR:
      EXPECT_EQ(QELS_OK, qels_prmtv_str_get_length(value, &length));
      text.resize(length);
      EXPECT_EQ(QELS_OK, qels_prmtv_str_copy_text(value, text.data()));
      break;
    default:  // a high-precision number
      EXPECT_EQ(QELS_OK, qels_prmtv_hpn_get_length(value, &length));
      text.resize(length);
      EXPECT_EQ(QELS_OK, qels_prmtv_hpn_copy_text(value, text.data()));
      break;
  }
  return text;
}

bool same_float(const qels_prmtv *read, double expected, bool float32) {
  if (float32 && type_of(read) == QELS_TYPE_FLOAT32) {
    float f = 0;
    EXPECT_EQ(QELS_OK, qels_prmtv_float32_get(read, &f));
    return std::bit_cast<std::uint32_t>(f) ==
           std::bit_cast<std::uint32_t>(static_cast<float>(expected));
  }
  return std::bit_cast<std::uint64_t>(float_of(read)) == std::bit_cast<std::uint64_t>(expected);
}

std::string shown(const qels_prmtv *value) { return describe_value(value).substr(0, 120); }

std::string array_difference(const qels_prmtv *read, const qels_prmtv *expected, bool float32);
std::string object_difference(const qels_prmtv *read, const qels_prmtv *expected, bool float32);

// Empty when `read` holds the numbers of `expected`, else where and how they differ.
std::string difference(const qels_prmtv *read, const qels_prmtv *expected, bool float32) {
  const Kind kind = kind_of(type_of(read));
  const Kind expected_kind = kind_of(type_of(expected));
  const auto versus = [&] { return ": " + shown(read) + " against " + shown(expected); };
  if (kind == Kind::hpn || expected_kind == Kind::hpn) {
    // py-ubjson writes what no float holds (a subnormal, an integer beyond int64) as text.
    if (kind == expected_kind) return text_of(read) == text_of(expected) ? "" : versus();
    const qels_prmtv *text = kind == Kind::hpn ? read : expected;
    const qels_prmtv *number = kind == Kind::hpn ? expected : read;
    if (kind_of(type_of(number)) != Kind::floating) return versus();
    return std::strtod(text_of(text).c_str(), nullptr) == float_of(number) ? "" : versus();
  }
  if (kind != expected_kind) return versus();
  switch (kind) {
    case Kind::null:
    case Kind::noop:
      return "";
    case Kind::boolean:
      return type_of(read) == type_of(expected) ? "" : versus();
    case Kind::integer: {
      std::int64_t a = 0, b = 0;
      EXPECT_EQ(QELS_OK, qels_prmtv_int_get(read, &a));
      EXPECT_EQ(QELS_OK, qels_prmtv_int_get(expected, &b));
      return a == b ? "" : versus();
    }
    case Kind::floating:
      return same_float(read, float_of(expected), float32) ? "" : versus();
    case Kind::text:
    case Kind::hpn:
      return text_of(read) == text_of(expected) ? "" : versus();
    case Kind::array:
      return array_difference(read, expected, float32);
    case Kind::object:
      return object_difference(read, expected, float32);
  }
  return versus();
}

std::string array_difference(const qels_prmtv *read, const qels_prmtv *expected, bool float32) {
  std::uint32_t length = 0, expected_length = 0;
  EXPECT_EQ(QELS_OK, qels_prmtv_array_get_length(read, &length));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_get_length(expected, &expected_length));
  if (length != expected_length)
    return ": " + std::to_string(length) + " items against " + std::to_string(expected_length);
  qels_array_iterator *items = nullptr, *expected_items = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_array_iterate(read, &items));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_iterate(expected, &expected_items));
  std::string differs;
  for (std::uint32_t i = 0; differs.empty() && qels_array_iterator_next(items) == QELS_OK &&
                            qels_array_iterator_next(expected_items) == QELS_OK;
       ++i) {
    qels_prmtv *item = nullptr, *expected_item = nullptr;
    EXPECT_EQ(QELS_OK, qels_array_iterator_get(items, &item));
    EXPECT_EQ(QELS_OK, qels_array_iterator_get(expected_items, &expected_item));
    if (std::string in = difference(item, expected_item, float32); !in.empty())
      differs = "[" + std::to_string(i) + "]" + in;
  }
  EXPECT_EQ(QELS_OK, qels_array_iterator_free(&items));
  EXPECT_EQ(QELS_OK, qels_array_iterator_free(&expected_items));
  return differs;
}

struct Member {
  std::string key;
  const qels_prmtv *value;
};

// The next member, or false at the end.
bool next_member(qels_object_iterator *members, Member &member) {
  if (qels_object_iterator_next(members) != QELS_OK) return false;
  std::uint32_t length = 0;
  EXPECT_EQ(QELS_OK, qels_object_iterator_get_key_length(members, &length));
  member.key.resize(length);
  EXPECT_EQ(QELS_OK, qels_object_iterator_copy_key(members, member.key.data()));
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_OK, qels_object_iterator_get_value(members, &value));
  member.value = value;
  return true;
}

// Both objects are walked in step while their keys agree, as they do when both producers sort
// them; from the first disagreement on, the document's members are looked up by key.
std::string object_difference(const qels_prmtv *read, const qels_prmtv *expected, bool float32) {
  std::uint32_t length = 0, expected_length = 0;
  EXPECT_EQ(QELS_OK, qels_prmtv_object_get_length(read, &length));
  EXPECT_EQ(QELS_OK, qels_prmtv_object_get_length(expected, &expected_length));
  if (length != expected_length)
    return ": " + std::to_string(length) + " members against " + std::to_string(expected_length);
  qels_object_iterator *members = nullptr, *expected_members = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_object_iterate(read, &members));
  EXPECT_EQ(QELS_OK, qels_prmtv_object_iterate(expected, &expected_members));
  std::unordered_map<std::string, const qels_prmtv *> by_key;
  bool in_step = true;
  Member member, expected_member;
  std::string differs;
  while (differs.empty() && next_member(members, member)) {
    const qels_prmtv *counterpart = nullptr;
    if (in_step && next_member(expected_members, expected_member) &&
        expected_member.key == member.key) {
      counterpart = expected_member.value;
    } else {
      if (in_step) {
        in_step = false;
        EXPECT_EQ(QELS_OK, qels_object_iterator_free(&expected_members));
        EXPECT_EQ(QELS_OK, qels_prmtv_object_iterate(expected, &expected_members));
        while (next_member(expected_members, expected_member))
          by_key.emplace(expected_member.key, expected_member.value);
      }
      const auto found = by_key.find(member.key);
      if (found == by_key.end()) {
        differs = "{\"" + member.key + "\"}: a member the document does not have";
        break;
      }
      counterpart = found->second;
    }
    if (std::string in = difference(member.value, counterpart, float32); !in.empty())
      differs = "{\"" + member.key + "\"}" + in;
  }
  EXPECT_EQ(QELS_OK, qels_object_iterator_free(&members));
  EXPECT_EQ(QELS_OK, qels_object_iterator_free(&expected_members));
  return differs;
}

// ---- the suite ---------------------------------------------------------------------------

// Millions of blocks: the process's allocator, with leaks left to the sanitizer build (an
// arena context all the same when the suites run with arenas).
class ProducersCorpus : public ::testing::TestWithParam<ProducerFile> {
 protected:
  void SetUp() override { lib_ = qels_test::new_uncounted_library(); }
  void TearDown() override { EXPECT_EQ(QELS_OK, qels_library_free(&lib_)); }
  qels_library *lib() const { return lib_; }

  // The document as the library reads its own encoding of it: the JSON text to plain UBJSON
  // through nlohmann-json (a peer), read, written by the library's writer and read again.
  qels_test::Parsed own_encoding(const std::string &json_path) {
    const std::vector<std::uint8_t> text = read_file(json_path);
    const std::vector<std::uint8_t> plain = nlohmann::json::to_ubjson(nlohmann::json::parse(text));
    qels_test::Parsed document = qels_test::parse(lib(), plain);
    EXPECT_EQ("", document.errors) << json_path;
    if (document.values.size() != 1) {
      ADD_FAILURE() << json_path << ": " << document.values.size() << " values";
      return document;
    }
    const qels_test::Output written = qels_test::render(lib(), document.values[0], false);
    document.release();
    EXPECT_TRUE(written.ok);
    qels_test::Parsed own = qels_test::parse(
        lib(), std::vector<std::uint8_t>(written.text.begin(), written.text.end()));
    EXPECT_EQ("", own.errors);
    return own;
  }

 private:
  qels_library *lib_ = nullptr;
};

TEST_P(ProducersCorpus, ReadsAsTheDocumentInEveryChunking) {
  const ProducerFile &file = GetParam();
  const std::vector<std::uint8_t> bytes = read_file(file.path);
  ASSERT_FALSE(bytes.empty()) << file.path << " is missing or empty (made by the build)";

  qels_parser_settings settings{};
  settings.accept_int64_lengths = QELS_TRUE;
  const Reading whole(read_in_chunks(lib(), settings, bytes, bytes.size()));
  ASSERT_EQ(1u, whole.values.size());
  const qels_prmtv *value = whole.values[0];
  {
    const Reading chunked(read_in_chunks(lib(), settings, bytes, 4096));
    ASSERT_EQ(1u, chunked.values.size());
    EXPECT_TRUE(equal(value, chunked.values[0])) << "in 4 KiB chunks";
  }
  if (bytes.size() <= kBytewiseLimit) {
    qels_parser_settings logged = settings;
    logged.debug = QELS_TRUE;
    const qels_test::StderrSilenced silenced;
    const Reading bytewise(read_in_chunks(lib(), logged, bytes, 1));
    ASSERT_EQ(1u, bytewise.values.size());
    EXPECT_TRUE(equal(value, bytewise.values[0])) << "byte by byte";
  }

  const Reading own(own_encoding(file.json));
  ASSERT_EQ(1u, own.values.size());
  EXPECT_EQ("", difference(value, own.values[0], file.float32))
      << "against the library's own encoding of " << file.json;
}

INSTANTIATE_TEST_SUITE_P(Producers, ProducersCorpus, ::testing::ValuesIn(producer_files()),
                         [](const ::testing::TestParamInfo<ProducerFile> &info) {
                           return info.param.name;
                         });

// Without the setting, `L` stays refused where a length stands: an XGBoost model fails at its
// first key length, the byte after the object's marker.
TEST(ProducersCorpusWithoutInt64Lengths, XgboostModelIsRefusedAtItsFirstLength) {
  const ProducerFile *model = nullptr;
  for (const ProducerFile &file : producer_files())
    if (file.name.rfind("xgboost_", 0) == 0) model = &file;
  if (model == nullptr) GTEST_SKIP() << "no XGBoost model (python3-xgboost missing)";
  const std::vector<std::uint8_t> bytes = read_file(model->path);
  ASSERT_FALSE(bytes.empty()) << model->path;

  qels_library *lib = qels_test::new_plain_library(nullptr);
  const qels_parser_settings zeros{};
  for (const qels_parser_settings *settings :
       {static_cast<const qels_parser_settings *>(nullptr), &zeros}) {
    SCOPED_TRACE(settings == nullptr ? "null settings" : "settings of zeros");
    const qels_test::FeedResult result =
        qels_test::feed(lib, settings, bytes, qels_test::whole(bytes.size()));
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(std::vector<std::string>{"E At 1 [76] unknown marker"}, result.raw);
  }
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
}

}  // namespace
