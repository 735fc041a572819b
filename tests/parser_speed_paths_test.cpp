// The parse loop takes whole values, runs of text and payload, and container ends in one step
// when they lie in the bytes of one call and the debug log is off; byte by byte it goes
// through a processor per value. Both ways must give the same values and the same messages at
// the same points, whatever limits are set: the tables below sweep the byte limit over every
// length of a document with every kind of value, under several container and string limits,
// and compare whole calls with byte-wise and random chunks, and the debug log on with off.

#include <gtest/gtest.h>

#include <algorithm>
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

// Containers of every form inside one another: typed arrays of arrays and of objects, a typed
// object of strings, a typed array of nulls, counted empty and counted objects, empty keys;
// then nesting deeper than the parser keeps on its stack, and top-level texts.
const char kNested[] =
    "7b"
    " 55 01 61 5b 24 5b 23 55 02 69 01 5d 24 55 23 55 02 07 08"     // "a": [$[#2 [1] [$U#2 7 8]]
    " 55 01 62 7b 24 53 23 55 02 55 01 78 55 02 68 69 55 00 55 00"  // "b": {$S#2 "x":"hi" "":""}
    " 55 01 63 5b 24 7b 23 55 01 23 55 01 55 01 6b 4e"              // "c": [${#1 {#1 "k": noop}]
    " 55 01 64 5b 24 5a 23 55 03"                                   // "d": [$Z#3]
    " 55 01 65 5b 23 55 00"                                         // "e": [#0]
    " 55 00 7b 23 55 01 55 00 48 55 02 2d 31"                       // "": {#1 "": H"-1"}
    " 55 01 66 69 05 55 01 67 55 07"                                // "f": 5, "g": 7
    " 7d"
    " 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b"  // 40 levels
    " 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 5b 69 01"
    " 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d"
    " 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d 5d"
    " 5b 24 64 23 55 02 3f c0 00 00 bf c0 00 00"  // [$d#2 1.5 -1.5]
    " 53 55 03 61 62 63 48 55 01 35";             // "abc" H"5"

// Failures inside containers: an unknown marker three levels down, a negative count, a type
// without its count, a key of negative length, a number text that is no number, and a
// counted array whose items run out of the count's list.
const char *const kNestedFailing[] = {
    "5b 5b 5b 69 01 58 5d 5d 5d 5a",
    "5b 23 69 ff 5d",
    "5b 24 69 55 01 5d",
    "7b 69 fe 61 5a 7d",
    "7b 55 01 61 48 55 01 2e 7d",
    "5b 23 55 02 69 01 5d 5d",
};

qels_parser_settings limits(uint32_t bytes, uint32_t container, uint32_t string,
                            uint32_t recursion = 0) {
  return qels_parser_settings{bytes, container, string, recursion, QELS_FALSE};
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

TEST_F(ParserSpeedPaths, NestedContainersOfEveryFormReadAlikeHoweverSplit) {
  std::string deep;
  for (int level = 0; level < 40; ++level) deep += "[";
  deep += "i8(1)";
  for (int level = 0; level < 40; ++level) deep += "]";
  qels_test::expect_stream(lib(), nullptr, from_hex(kNested),
                           {"V {\"\": {\"\": H\"-1\"}, \"a\": [[i8(1)], [u8(7), u8(8)]], "
                            "\"b\": {\"\": \"\", \"x\": \"hi\"}, \"c\": [{\"k\": noop}], "
                            "\"d\": [null, null, null], \"e\": [], \"f\": i8(5), \"g\": u8(7)}",
                            "V " + deep, "V [f32(1.5), f32(-1.5)]", "V \"abc\"", "V H\"5\""});
}

TEST_F(ParserSpeedPaths, NestedContainersMeetEveryLimitAtTheSameByte) {
  const std::vector<uint8_t> bytes = from_hex(kNested);
  for (uint32_t recursion = 1; recursion <= 41; recursion += 2) {
    SCOPED_TRACE("recursion limit " + std::to_string(recursion));
    expect_same_events(bytes, limits(0, 0, 0, recursion));
  }
  for (uint32_t container = 1; container <= 3; ++container) {
    SCOPED_TRACE("container limit " + std::to_string(container));
    expect_same_events(bytes, limits(0, container, 0));
  }
  for (uint32_t string = 1; string <= 2; ++string) {
    SCOPED_TRACE("string limit " + std::to_string(string));
    expect_same_events(bytes, limits(0, 0, string));
  }
  for (uint32_t limit = 1; limit <= bytes.size() + 1; limit += 3) {
    SCOPED_TRACE("byte limit " + std::to_string(limit));
    expect_same_events(bytes, limits(limit, 0, 0, 30));
  }
  for (const char *hex : kNestedFailing) {
    SCOPED_TRACE(hex);
    const std::vector<uint8_t> failing = from_hex(hex);
    expect_same_events(failing, limits(0, 0, 0));
    expect_same_events(failing, limits(0, 0, 0, 2));
  }
}

// ---- values that cross the boundary of a call ----------------------------------------------

// What the programs read in chunks of: a typed array of typed arrays of plain point arrays (as
// geometry documents have them) inside an object whose keys arrive in descending order, so
// that its members wait, with strings long enough to be cut.
std::vector<uint8_t> cut_document() {
  std::vector<uint8_t> bytes = {'{'};
  for (int member = 35; member >= 0; --member) {
    const std::string key = "member key " + std::to_string(100 + member);
    bytes.insert(bytes.end(), {'U', static_cast<uint8_t>(key.size())});
    bytes.insert(bytes.end(), key.begin(), key.end());
    bytes.insert(bytes.end(), {'S', 'U', 20});
    bytes.insert(bytes.end(), 20, static_cast<uint8_t>('a' + member % 26));
  }
  bytes.insert(bytes.end(), {'U', 1, 'g', '[', '$', '[', '#', 'U', 3});
  for (int ring = 0; ring < 3; ++ring) {
    bytes.insert(bytes.end(), {'$', '[', '#', 'U', 2});
    for (int point = 0; point < 2; ++point) {
      // A point carries no marker: the ring's items are typed as arrays.
      for (int coordinate = 0; coordinate < 2; ++coordinate) {
        bytes.push_back('D');
        bytes.insert(bytes.end(), 8, static_cast<uint8_t>(0x40 + ring + point + coordinate));
      }
      bytes.push_back(']');
    }
  }
  bytes.push_back('}');
  bytes.insert(bytes.end(), {'[', 'S', 'U', 3, 'x', 'y', 'z', ']'});
  return bytes;
}

// The events of the stream in the planned calls, each from a buffer that is overwritten once
// the call returns, as a program's read buffer is: nothing may still point into it.
std::vector<std::string> events_of_calls(qels_library *lib, const qels_parser_settings *settings,
                                         const std::vector<uint8_t> &bytes,
                                         const std::vector<std::size_t> &plan) {
  qels_test::ParserRecorder recorder;
  qels_parser *parser = nullptr;
  if (qels_parser_new(lib, settings, recorder.context(), &parser) != QELS_OK) return {};
  // One buffer for every call, overwritten after each.
  std::vector<uint8_t> buffer(bytes.size());
  std::size_t offset = 0;
  for (std::size_t chunk : plan) {
    std::copy(bytes.begin() + offset, bytes.begin() + offset + chunk, buffer.begin());
    recorder.call_offset = offset;
    const qels_result status =
        qels_parser_parse(parser, buffer.data(), static_cast<uint32_t>(chunk));
    std::fill(buffer.begin(), buffer.end(), 0xee);
    offset += chunk;
    if (status != QELS_OK) break;
  }
  qels_parser_free(&parser);
  return recorder.lines();
}

TEST_F(ParserSpeedPaths, ValuesCutByCallsReadAsByteByByteUnderEveryLimit) {
  const std::vector<uint8_t> bytes = cut_document();
  const qels_parser_settings settings[] = {
      limits(0, 0, 0),    limits(0, 2, 0),   limits(0, 0, 19), limits(0, 0, 0, 3),
      limits(0, 0, 0, 4), limits(300, 0, 0), limits(0, 35, 0), limits(1200, 0, 0, 4),
  };
  std::vector<std::vector<std::size_t>> plans;
  for (std::size_t cut = 1; cut < bytes.size(); ++cut)
    plans.push_back(qels_test::split_at(bytes.size(), cut));
  for (std::size_t chunk = 2; chunk <= 40; ++chunk)
    plans.push_back(qels_test::fixed(bytes.size(), chunk));
  for (const qels_parser_settings &setting : settings) {
    SCOPED_TRACE("limits " + std::to_string(setting.limit_bytes_since_last_callback) + " " +
                 std::to_string(setting.limit_container_length) + " " +
                 std::to_string(setting.limit_string_length) + " " +
                 std::to_string(setting.limit_recursion_level));
    const auto bytewise = feed(lib(), &setting, bytes, qels_test::fixed(bytes.size(), 1));
    for (const std::vector<std::size_t> &plan : plans)
      ASSERT_EQ(bytewise.events, events_of_calls(lib(), &setting, bytes, plan))
          << "first call " << plan[0] << " bytes of " << bytes.size();
  }
}

// ---- custom containers see the same calls ----------------------------------------------------

std::vector<std::string> g_glue_calls;

qels_result record_add_last(qels_glue_array *array, void *item) {
  g_glue_calls.push_back("add");
  return qels_glue_array_array_add_last(array, item);
}
qels_result record_array_length(qels_glue_array_builder *builder, uint32_t length) {
  g_glue_calls.push_back("array length " + std::to_string(length));
  return qels_glue_array_array_builder_set_length(builder, length);
}
qels_result record_array_build(qels_glue_array_builder *builder, qels_glue_array **out) {
  g_glue_calls.push_back("array");
  const qels_result result = qels_glue_array_array_builder_build(builder, out);
  (*out)->add_last = record_add_last;
  return result;
}
qels_result recording_array_builder_new(qels_library *lib, qels_glue_array_builder **out) {
  const qels_result result = qels_glue_array_array_builder_new(lib, out);
  (*out)->set_length = record_array_length;
  (*out)->build = record_array_build;
  return result;
}

qels_result record_set(qels_glue_dict *dict, uint32_t key_length, const char *key, void *value) {
  g_glue_calls.push_back("set " + std::string(key, key_length));
  return qels_glue_dict_list_set(dict, key_length, key, value);
}
qels_result record_dict_build(qels_glue_dict_builder *builder, qels_glue_dict **out) {
  g_glue_calls.push_back("object");
  const qels_result result = qels_glue_dict_list_builder_build(builder, out);
  (*out)->set = record_set;
  return result;
}
qels_result recording_dict_builder_new(qels_library *lib, qels_glue_dict_builder **out) {
  const qels_result result = qels_glue_dict_list_builder_new(lib, out);
  (*out)->build = record_dict_build;
  return result;
}

// The glue calls and the events of one way of feeding.
std::vector<std::string> glue_calls_and_events(qels_library *lib, const std::vector<uint8_t> &bytes,
                                               const std::vector<std::size_t> &plan) {
  g_glue_calls.clear();
  const auto fed = feed(lib, nullptr, bytes, plan);
  std::vector<std::string> seen = g_glue_calls;
  seen.insert(seen.end(), fed.events.begin(), fed.events.end());
  return seen;
}

TEST(ParserSpeedPathsGlue, CustomContainersSeeTheSameCallsInTheSameOrderHoweverSplit) {
  qels_library *lib =
      qels_test::new_counting_library(recording_dict_builder_new, recording_array_builder_new);
  for (const char *hex : {kNested, kDocument}) {
    const std::vector<uint8_t> bytes = from_hex(hex);
    const auto bytewise = glue_calls_and_events(lib, bytes, qels_test::fixed(bytes.size(), 1));
    EXPECT_GT(bytewise.size(), 20u);
    EXPECT_EQ(bytewise, glue_calls_and_events(lib, bytes, qels_test::whole(bytes.size())));
    for (std::size_t first = 1; first < bytes.size(); ++first) {
      SCOPED_TRACE("split at " + std::to_string(first));
      EXPECT_EQ(bytewise,
                glue_calls_and_events(lib, bytes, qels_test::split_at(bytes.size(), first)));
    }
  }
  qels_library_free(&lib);
  EXPECT_EQ(0u, qels_test::allocation_counts().outstanding);
}

}  // namespace
