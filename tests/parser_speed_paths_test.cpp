// The parse loop takes whole values, runs of text and payload, and container ends in one step
// when they lie in the bytes of one call and the debug log is off; byte by byte it goes
// through a processor per value. Both ways must give the same values and the same messages at
// the same points, whatever limits are set: the tables below sweep the byte limit over every
// length of a document with every kind of value, under several container and string limits,
// and compare whole calls with byte-wise and random chunks, and the debug log on with off.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/parser_harness.hpp"

namespace {

using qels_test::feed;
using qels_test::from_hex;

// An object with every scalar, a nested plain, typed and counted array, strings, a number
// and an empty object, then top-level values of each shape.
const char kDocument[] =
    "7b"
    " 55 03 61 62 63 5b"                             // "abc": [
    " 44 3f f8 00 00 00 00 00 00"                    //   f64(1.5)
    " 69 05 5a 54 46 55 ff 49 01 02"                 //   i8(5) null true false u8(255) i16(258)
    " 6c 00 00 00 07"                                //   i32(7)
    " 4c 00 00 00 00 00 00 00 08"                    //   i64(8)
    " 64 3f c0 00 00 43 41"                          //   f32(1.5) C(A)
    " 5b 5d 5b 69 01 5d 5d"                          //   [] [i8(1)] ]
    " 55 01 6b 53 55 02 68 69"                       // "k": "hi"
    " 55 01 6e 7b 7d"                                // "n": {}
    " 55 01 74 5b 24 69 23 55 03 01 02 03"           // "t": [$i#3 1 2 3]
    " 55 01 68 48 55 03 31 2e 35"                    // "h": H"1.5"
    " 55 01 63 5b 23 55 02 49 01 02 6c 00 00 00 05"  // "c": [#2 i16 i32]
    " 55 01 6f 7b 23 55 01 55 01 78 5a"              // "o": {#1 "x": null}
    " 7d"
    " 44 40 00 00 00 00 00 00 00 5a 43 42 53 55 00 5b 5d 7b 7d";

// Streams that fail part-way: an unknown marker among array items (the parser goes on), a
// string whose length is refused, and a number that is no number.
const char *const kFailing[] = {
    "5b 69 01 58 69 02 5d 44 3f f8 00 00 00 00 00 00",
    "5b 53 69 ff 61 5d",
    "5b 48 55 02 31 2e 5d",
};

qels_parser_settings limits(uint32_t bytes, uint32_t container, uint32_t string) {
  return qels_parser_settings{bytes, container, string, 0, QELS_FALSE};
}

class ParserSpeedPaths : public qels_test::CountingLibraryTest {
 protected:
  // Whole, byte by byte and in random chunks: the same events.
  void expect_same_events(const std::vector<uint8_t> &bytes, const qels_parser_settings &settings) {
    const auto whole = feed(lib(), &settings, bytes, qels_test::whole(bytes.size()));
    const auto bytewise = feed(lib(), &settings, bytes, qels_test::fixed(bytes.size(), 1));
    const auto chunks =
        feed(lib(), &settings, bytes, qels_test::random_chunks(bytes.size(), 7, 13));
    EXPECT_EQ(bytewise.events, whole.events);
    EXPECT_EQ(bytewise.events, chunks.events);
    EXPECT_EQ(bytewise.failed, whole.failed);
  }
};

TEST_F(ParserSpeedPaths, EveryByteLimitGivesTheSameEventsWholeAndByteWise) {
  const std::vector<uint8_t> bytes = from_hex(kDocument);
  const uint32_t containers[] = {0, 1, 2, 11};
  for (uint32_t container : containers) {
    for (uint32_t limit = 0; limit <= bytes.size() + 1; ++limit) {
      SCOPED_TRACE("container limit " + std::to_string(container) + ", byte limit " +
                   std::to_string(limit));
      expect_same_events(bytes, limits(limit, container, 0));
    }
  }
}

TEST_F(ParserSpeedPaths, StringLimitsAndFailuresGiveTheSameEventsWholeAndByteWise) {
  const std::vector<uint8_t> document = from_hex(kDocument);
  for (uint32_t string = 1; string <= 4; ++string) {
    SCOPED_TRACE("string limit " + std::to_string(string));
    expect_same_events(document, limits(0, 0, string));
  }
  for (const char *hex : kFailing) {
    SCOPED_TRACE(hex);
    const std::vector<uint8_t> bytes = from_hex(hex);
    for (uint32_t limit = 0; limit <= bytes.size(); ++limit)
      expect_same_events(bytes, limits(limit, 0, 0));
    expect_same_events(bytes, limits(0, 1, 0));
  }
}

TEST_F(ParserSpeedPaths, DebugLogChangesNoEvent) {
  std::vector<std::string> streams = {kDocument};
  streams.insert(streams.end(), std::begin(kFailing), std::end(kFailing));
  for (const std::string &hex : streams) {
    SCOPED_TRACE(hex);
    const std::vector<uint8_t> bytes = from_hex(hex);
    const qels_parser_settings quiet = limits(0, 0, 4);
    qels_parser_settings logged = quiet;
    logged.debug = QELS_TRUE;
    const auto plain = feed(lib(), &quiet, bytes, qels_test::whole(bytes.size()));
    qels_test::StderrCapture capture;
    const auto debugged = feed(lib(), &logged, bytes, qels_test::whole(bytes.size()));
    const std::vector<std::string> log = qels_test::split_lines(capture.finish());
    EXPECT_EQ(plain.events, debugged.events);
    if (hex == kDocument) {
      // The log still shows every byte on its own, including those the quiet parse took in
      // runs.
      std::size_t byte_lines = 0;
      for (const std::string &line : log)
        if (line.find(" in processor ") != std::string::npos) ++byte_lines;
      EXPECT_EQ(bytes.size(), byte_lines);
    }
  }
}

TEST_F(ParserSpeedPaths, DocumentReadsAsTheSameValuesInOneCall) {
  // The values themselves, not only their agreement across chunkings.
  const std::vector<uint8_t> bytes = from_hex(kDocument);
  const auto whole = feed(lib(), nullptr, bytes, qels_test::whole(bytes.size()));
  const std::vector<std::string> expected = {
      "V {\"abc\": [f64(1.5), i8(5), null, true, false, u8(255), i16(258), i32(7), i64(8), "
      "f32(1.5), C(A), [], [i8(1)]], \"c\": [i16(258), i32(5)], \"h\": H\"1.5\", "
      "\"k\": \"hi\", \"n\": {}, \"o\": {\"x\": null}, \"t\": [i8(1), i8(2), i8(3)]}",
      "V f64(2)",
      "V null",
      "V C(B)",
      "V \"\"",
      "V []",
      "V {}"};
  EXPECT_EQ(expected, whole.events);
}

}  // namespace
