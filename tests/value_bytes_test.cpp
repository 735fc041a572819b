// One call each way: qels_value_from_bytes reads exactly one value or says why not (message
// and offset), qels_value_to_bytes and qels_value_write_file write one. Every test runs on the
// counting allocator, which fails the test for any block left over.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/writer_support.hpp"

namespace {

using namespace qels_test;

class ValueBytes : public CountingLibraryTest {};

qels_prmtv *const kUntouched = reinterpret_cast<qels_prmtv *>(0x1);

// The value the writer stores differently from how it was built: [uint8 1, int16 300 x4]
// becomes a typed int16 array.
qels_prmtv *widened_document(qels_library *lib) {
  qels_prmtv *doc = object(lib, {});
  qels_prmtv *sizes = array(
      lib, {uint8(lib, 1), int16(lib, 300), int16(lib, 300), int16(lib, 300), int16(lib, 300)});
  EXPECT_EQ(QELS_OK, qels_prmtv_object_setz(doc, "sizes", sizes));
  return doc;
}

TEST_F(ValueBytes, WrittenAndReadBackIsEquivalentNotEqual) {
  Owned doc(widened_document(lib()));
  void *bytes = nullptr;
  std::uint64_t length = 0;
  ASSERT_EQ(QELS_OK, qels_value_to_bytes(lib(), doc.get(), &bytes, &length));
  qels_prmtv *back = nullptr;
  ASSERT_EQ(QELS_OK, qels_value_from_bytes(lib(), nullptr, bytes, length, &back, nullptr));
  Owned read(back);
  EXPECT_EQ(QELS_OK, qels_bytes_free(lib(), &bytes));
  EXPECT_EQ(nullptr, bytes);
  int same = -1;
  ASSERT_EQ(QELS_OK, qels_prmtv_equal(doc.get(), read.get(), &same));
  EXPECT_EQ(0, same);
  ASSERT_EQ(QELS_OK, qels_prmtv_equivalent(doc.get(), read.get(), &same));
  EXPECT_EQ(1, same);
}

TEST_F(ValueBytes, WriteFileWritesTheEncodingAndReportsAFailedWrite) {
  Owned doc(widened_document(lib()));
  void *bytes = nullptr;
  std::uint64_t length = 0;
  ASSERT_EQ(QELS_OK, qels_value_to_bytes(lib(), doc.get(), &bytes, &length));
  const auto *encoding = static_cast<const std::uint8_t *>(bytes);
  const std::vector<std::uint8_t> expected(encoding, encoding + length);
  EXPECT_EQ(QELS_OK, qels_bytes_free(lib(), &bytes));

  std::FILE *file = std::tmpfile();
  ASSERT_NE(nullptr, file);
  ASSERT_EQ(QELS_OK, qels_value_write_file(lib(), doc.get(), file));
  std::rewind(file);
  std::vector<std::uint8_t> written(expected.size() + 1);
  written.resize(std::fread(written.data(), 1, written.size(), file));
  std::fclose(file);
  EXPECT_EQ(expected, written);

  // A stream open for reading takes no bytes.
  std::FILE *read_only = std::fopen("/dev/null", "r");
  ASSERT_NE(nullptr, read_only);
  EXPECT_EQ(QELS_ERROR, qels_value_write_file(lib(), doc.get(), read_only));
  std::fclose(read_only);
}

struct RefusedCase {
  const char *name;
  const char *hex;
  const char *message;
  std::uint64_t offset;
};

const RefusedCase kRefused[] = {
    {"nothing", "", "Expected one value, found none", 0},
    {"cut inside the value", "5b 55 01", "Unexpected end of input inside a value", 3},
    {"cut inside a string", "53 55 03 61", "Unexpected end of input inside a value", 4},
    {"two values", "5a 5a", "Expected one value, found more", 1},
    {"a second value cut", "55 01 5b 55", "Expected one value, found more", 2},
    {"a no-op after the value", "5b 5d 4e", "Expected one value, found more", 2},
    {"unknown marker", "5b 55 01 ff", "At 3 [255] unknown marker", 3},
    {"unknown marker after the value", "5a ff", "At 1 [255] unknown marker", 1},
};

TEST_F(ValueBytes, RefusesAnythingButOneValueWithMessageAndOffset) {
  for (const auto &c : kRefused) {
    SCOPED_TRACE(c.name);
    const auto bytes = from_hex(c.hex);
    qels_prmtv *out = kUntouched;
    qels_parse_failure failure{};
    EXPECT_EQ(QELS_ERROR,
              qels_value_from_bytes(lib(), nullptr, bytes.data(), bytes.size(), &out, &failure));
    EXPECT_EQ(kUntouched, out);
    EXPECT_STREQ(c.message, failure.message);
    EXPECT_EQ(c.offset, failure.offset);
    // The failure record is optional.
    EXPECT_EQ(QELS_ERROR,
              qels_value_from_bytes(lib(), nullptr, bytes.data(), bytes.size(), &out, nullptr));
    EXPECT_EQ(kUntouched, out);
  }
}

// The end of a long first value is found again in chunks; a value ending on either side of a
// chunk boundary (64 KiB) must give the offset of the byte after it.
TEST_F(ValueBytes, FindsTheSecondValueAfterALongFirst) {
  for (std::uint32_t text_length : {65529u, 65530u, 65531u, 200000u}) {
    SCOPED_TRACE(text_length);
    std::vector<std::uint8_t> bytes = {'S',
                                       'l',
                                       static_cast<std::uint8_t>(text_length >> 24),
                                       static_cast<std::uint8_t>(text_length >> 16),
                                       static_cast<std::uint8_t>(text_length >> 8),
                                       static_cast<std::uint8_t>(text_length)};
    bytes.resize(bytes.size() + text_length, 'a');
    qels_prmtv *one = nullptr;
    ASSERT_EQ(QELS_OK,
              qels_value_from_bytes(lib(), nullptr, bytes.data(), bytes.size(), &one, nullptr));
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&one));
    const std::uint64_t end = bytes.size();
    bytes.push_back('Z');
    qels_parse_failure failure{};
    EXPECT_EQ(QELS_ERROR,
              qels_value_from_bytes(lib(), nullptr, bytes.data(), bytes.size(), &one, &failure));
    EXPECT_STREQ("Expected one value, found more", failure.message);
    EXPECT_EQ(end, failure.offset);
  }
}

TEST_F(ValueBytes, LimitsApplyAndTheirMessageIsKept) {
  qels_parser_settings settings{};
  settings.limit_string_length = 2;
  const auto bytes = from_hex("5b 53 55 02 61 62 53 55 03");
  qels_prmtv *out = kUntouched;
  qels_parse_failure failure{};
  EXPECT_EQ(QELS_ERROR,
            qels_value_from_bytes(lib(), &settings, bytes.data(), bytes.size(), &out, &failure));
  EXPECT_EQ(kUntouched, out);
  EXPECT_STREQ("Reached limit of string length", failure.message);
  EXPECT_EQ(8u, failure.offset);
  // Within the limit the same settings read the value.
  const auto within = from_hex("53 55 02 61 62");
  ASSERT_EQ(QELS_OK,
            qels_value_from_bytes(lib(), &settings, within.data(), within.size(), &out, &failure));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&out));
}

TEST_F(ValueBytes, RefusesNullArguments) {
  const auto bytes = from_hex("5a");
  qels_prmtv *out = kUntouched;
  qels_parse_failure failure{};
  failure.offset = 7;
  EXPECT_EQ(QELS_ERROR, qels_value_from_bytes(nullptr, nullptr, bytes.data(), 1, &out, &failure));
  EXPECT_EQ(QELS_ERROR, qels_value_from_bytes(lib(), nullptr, nullptr, 1, &out, &failure));
  EXPECT_EQ(QELS_ERROR, qels_value_from_bytes(lib(), nullptr, bytes.data(), 1, nullptr, &failure));
  EXPECT_EQ(kUntouched, out);
  EXPECT_EQ(7u, failure.offset);

  Owned value(uint8(lib(), 1));
  void *block = nullptr;
  std::uint64_t length = 0;
  EXPECT_EQ(QELS_ERROR, qels_value_to_bytes(nullptr, value.get(), &block, &length));
  EXPECT_EQ(QELS_ERROR, qels_value_to_bytes(lib(), nullptr, &block, &length));
  EXPECT_EQ(QELS_ERROR, qels_value_to_bytes(lib(), value.get(), nullptr, &length));
  EXPECT_EQ(QELS_ERROR, qels_value_to_bytes(lib(), value.get(), &block, nullptr));
  EXPECT_EQ(nullptr, block);
  EXPECT_EQ(QELS_ERROR, qels_bytes_free(lib(), &block));
  EXPECT_EQ(QELS_ERROR, qels_bytes_free(lib(), nullptr));
  EXPECT_EQ(QELS_ERROR, qels_value_write_file(lib(), value.get(), nullptr));
  EXPECT_EQ(QELS_ERROR, qels_value_write_file(lib(), nullptr, stdout));
}

}  // namespace
