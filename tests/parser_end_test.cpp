// The end of the input and positions over a whole stream: qels_parser_finish tells a stream cut
// inside a value from one that ends between values, however it was chunked and whichever path
// read it, and qels_parser_get_offset names the refused byte counted from the parser's first.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/parser_harness.hpp"

namespace {

using qels_test::from_hex;

class ParserEndTest : public qels_test::CountingLibraryTest {
 protected:
  // Feeds `bytes` in chunks of `chunk` bytes (stopping at the first refusal, as a program
  // does), then finishes; returns finish's result. The recorder keeps every event.
  qels_result feed_and_finish(const std::vector<std::uint8_t> &bytes, std::size_t chunk,
                              const qels_parser_settings *settings = nullptr,
                              qels_result *parse_result = nullptr) {
    qels_parser *parser = nullptr;
    EXPECT_EQ(qels_parser_new(lib(), settings, recorder.context(), &parser), QELS_OK);
    qels_result parsed = QELS_OK;
    for (std::size_t at = 0; at < bytes.size() && parsed == QELS_OK; at += chunk) {
      const std::size_t length = std::min(chunk, bytes.size() - at);
      parsed = qels_parser_parse(parser, bytes.data() + at, static_cast<std::uint32_t>(length));
    }
    if (parse_result != nullptr) *parse_result = parsed;
    const qels_result finished = qels_parser_finish(parser);
    EXPECT_EQ(qels_parser_get_offset(parser, &offset), QELS_OK);
    EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
    return finished;
  }

  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const qels_test::ParserEvent &event : recorder.events())
      if (event.is_error) out.push_back(event.text);
    return out;
  }

  qels_test::ParserRecorder recorder;
  std::uint64_t offset = 0;
};

// One value of every kind of container and text, so that a cut lands inside each of them.
const char kStream[] =
    "5a 53 55 02 61 62 5b 55 01 5d 7b 55 01 6b 54 7d 5b 23 55 02 43 61 48 55 01 31 "
    "5b 24 69 23 55 02 01 02 7b 24 5a 23 55 01 55 01 6b 4c 00 00 00 00 00 00 00 07";
// The lengths at which the stream ends between two values.
const std::size_t kBoundaries[] = {0, 1, 6, 10, 16, 26, 34, 43, 52};

TEST_F(ParserEndTest, FinishAcceptsACutBetweenValuesAndRefusesEveryOther) {
  const std::vector<std::uint8_t> stream = from_hex(kStream);
  ASSERT_EQ(stream.size(), 52u);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", cut " + std::to_string(cut));
      const std::vector<std::uint8_t> part(stream.begin(), stream.begin() + cut);
      const bool boundary = std::count(std::begin(kBoundaries), std::end(kBoundaries), cut) != 0;
      recorder.release_values();
      const std::size_t before = errors().size();
      const qels_result finished = feed_and_finish(part, chunk);
      EXPECT_EQ(offset, cut);
      if (boundary) {
        EXPECT_EQ(finished, QELS_OK);
        EXPECT_EQ(errors().size(), before);
      } else {
        EXPECT_EQ(finished, QELS_ERROR);
        ASSERT_EQ(errors().size(), before + 1);
        EXPECT_EQ(errors().back(), "Unexpected end of input inside a value");
      }
    }
  }
  EXPECT_TRUE(recorder.messages_well_formed());
}

TEST_F(ParserEndTest, FinishAfterAnUnrecoverableErrorReportsTheCorruption) {
  // A negative string length leaves the parser unable to go on.
  qels_result parsed = QELS_OK;
  EXPECT_EQ(feed_and_finish(from_hex("53 69 ff"), 4096, nullptr, &parsed), QELS_ERROR);
  EXPECT_EQ(parsed, QELS_ERROR);
  ASSERT_EQ(errors().size(), 2u);
  EXPECT_EQ(errors().back(), "Unexpected data cause parser corruption");
}

TEST_F(ParserEndTest, FinishAfterARecoverableErrorLooksAtWhereTheParserStands) {
  // An unknown marker at the top leaves the parser between values.
  EXPECT_EQ(feed_and_finish(from_hex("5a 58"), 4096), QELS_OK);
  EXPECT_EQ(offset, 1u);
  // Inside an array it leaves the array open.
  EXPECT_EQ(feed_and_finish(from_hex("5b 5a 58"), 4096), QELS_ERROR);
  EXPECT_EQ(errors().back(), "Unexpected end of input inside a value");
}

// Where the refused byte lies 10000 bytes into the stream, read in 4096-byte chunks as the
// programs read: the offset counts from the first byte of the first chunk.
struct OffsetCase {
  const char *name;
  std::string head_hex;  // the first bytes of the stream
  std::string lead_hex;  // the last bytes before the refused one; nulls fill the gap
  std::string tail_hex;  // starts with the refused byte
  qels_parser_settings settings;
};

const OffsetCase kOffsetCases[] = {
    {"unknown marker between top-level values", "", "", "58", {}},
    {"unknown marker inside an array read at once", "5b", "", "58", {}},
    {"negative string length", "", "53 69", "ff", {}},
    {"container length limit", "", "5b 5a 5a", "5a", {0, 2, 0, 0, QELS_FALSE}},
    {"byte limit", "5b", "", "5a", {10001, 0, 0, 0, QELS_FALSE}},
};

TEST_F(ParserEndTest, OffsetNamesTheRefusedByteOverTheWholeStream) {
  for (const OffsetCase &row : kOffsetCases) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> bytes = from_hex(row.head_hex);
    const std::vector<std::uint8_t> lead = from_hex(row.lead_hex);
    bytes.resize(10000 - lead.size(), 0x5a);
    bytes.insert(bytes.end(), lead.begin(), lead.end());
    const std::vector<std::uint8_t> tail = from_hex(row.tail_hex + " 5a 5a");
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    const bool limited = row.settings.limit_container_length != 0 ||
                         row.settings.limit_bytes_since_last_callback != 0;
    for (std::size_t chunk : {std::size_t{4096}, std::size_t{1}, bytes.size()}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      qels_result parsed = QELS_OK;
      feed_and_finish(bytes, chunk, limited ? &row.settings : nullptr, &parsed);
      EXPECT_EQ(parsed, QELS_ERROR);
      EXPECT_EQ(offset, 10000u);
    }
    recorder.release_values();
  }
}

TEST_F(ParserEndTest, OffsetCountsEveryByteOfACleanStream) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 3000; ++i) {
    const std::vector<std::uint8_t> value = from_hex("5b 53 55 02 61 62 55 01 5d");
    bytes.insert(bytes.end(), value.begin(), value.end());
  }
  EXPECT_EQ(feed_and_finish(bytes, 4096), QELS_OK);
  EXPECT_EQ(offset, bytes.size());
  recorder.release_values();
}

TEST(ParserEndArguments, NullPointersAreRefused) {
  std::uint64_t offset = 0;
  EXPECT_EQ(qels_parser_finish(nullptr), QELS_ERROR);
  EXPECT_EQ(qels_parser_get_offset(nullptr, &offset), QELS_ERROR);
  qels_library *lib = nullptr;
  ASSERT_EQ(qels_library_new(&lib), QELS_OK);
  qels_test::ParserRecorder recorder;
  qels_parser *parser = nullptr;
  ASSERT_EQ(qels_parser_new(lib, nullptr, recorder.context(), &parser), QELS_OK);
  EXPECT_EQ(qels_parser_get_offset(parser, nullptr), QELS_ERROR);
  EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
}

}  // namespace
