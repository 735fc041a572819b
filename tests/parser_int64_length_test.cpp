// Lengths, counts and key lengths given as int64 (`L`), as XGBoost and other producers write
// them. With accept_int64_lengths every place a length stands takes `L` as it takes the
// narrower markers: the number must be a length (not negative, within 32 bits), and then the
// limits apply to it exactly as to the same number given as an int32. Without the setting `L`
// stays refused there, as an unknown marker. Every stream runs whole, byte by byte, split
// anywhere and cut at every length, with the debug log off and on (the byte-wise path), on a
// counting context that checks every block is released once.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/parser_harness.hpp"

namespace {

using qels_test::from_hex;

// A place where a length stands: the bytes before its marker, and what follows a length of n
// (n of 0 or 1) to complete the stream.
struct Place {
  const char *name;
  const char *before;           // hex
  std::string (*after)(int n);  // hex
  const char *value_0;          // the event of a length of 0
  const char *value_1;          // the event of a length of 1
  bool is_string_length;        // else a count, under the container limit
  // A count of items made from no bytes at all: a large one is only tried against a limit.
  bool makes_items_from_nothing = false;
};

std::string repeat(const char *hex, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += hex;
  return out;
}

const std::vector<Place> &places() {
  static const std::vector<Place> rows = {
      {"string", "53", [](int n) { return repeat(" 61", n); }, "V \"\"", "V \"a\"", true},
      {"number text", "48", [](int n) { return repeat(" 37", n); },
       "E Syntax error for high-precision number.", "V H\"7\"", true},
      {"string in an array", "5b 53", [](int n) { return repeat(" 61", n) + " 5d"; }, "V [\"\"]",
       "V [\"a\"]", true},
      {"member's string", "7b 55 01 6b 53", [](int n) { return repeat(" 61", n) + " 7d"; },
       "V {\"k\": \"\"}", "V {\"k\": \"a\"}", true},
      {"first key", "7b", [](int n) { return repeat(" 6b", n) + " 5a 7d"; }, "V {\"\": null}",
       "V {\"k\": null}", true},
      {"later key", "7b 55 01 61 54", [](int n) { return repeat(" 6b", n) + " 5a 7d"; },
       "V {\"\": null, \"a\": true}", "V {\"a\": true, \"k\": null}", true},
      {"counted object's key", "7b 23 55 01", [](int n) { return repeat(" 6b", n) + " 5a"; },
       "V {\"\": null}", "V {\"k\": null}", true},
      {"typed object's key", "7b 24 5a 23 55 01", [](int n) { return repeat(" 6b", n); },
       "V {\"\": null}", "V {\"k\": null}", true},
      {"typed string array's item", "5b 24 53 23 55 01", [](int n) { return repeat(" 61", n); },
       "V [\"\"]", "V [\"a\"]", true},
      {"typed number array's item", "5b 24 48 23 55 01", [](int n) { return repeat(" 37", n); },
       "E Syntax error for high-precision number.", "V [H\"7\"]", true},
      {"typed string object's value", "7b 24 53 23 55 01 55 01 6b",
       [](int n) { return repeat(" 61", n); }, "V {\"k\": \"\"}", "V {\"k\": \"a\"}", true},
      {"array count", "5b 23", [](int n) { return repeat(" 5a", n); }, "V []", "V [null]", false},
      {"typed array count", "5b 24 49 23", [](int n) { return repeat(" 00 07", n); }, "V []",
       "V [i16(7)]", false},
      {"typed array of trues' count", "5b 24 54 23", [](int) { return std::string(); }, "V []",
       "V [true]", false, true},
      {"object count", "7b 23", [](int n) { return repeat(" 55 01 6b 5a", n); }, "V {}",
       "V {\"k\": null}", false},
      {"typed object count", "7b 24 5a 23", [](int n) { return repeat(" 55 01 6b", n); }, "V {}",
       "V {\"k\": null}", false},
  };
  return rows;
}

std::string int64_hex(std::int64_t number) {
  static const char digits[] = "0123456789abcdef";
  const auto bits = static_cast<std::uint64_t>(number);
  std::string out = " 4c";
  for (int shift = 56; shift >= 0; shift -= 8) {
    out += ' ';
    out += digits[(bits >> (shift + 4)) & 0xf];
    out += digits[(bits >> shift) & 0xf];
  }
  return out;
}

std::size_t byte_count(const char *hex) { return from_hex(hex).size(); }

qels_parser_settings accepting(std::uint32_t container = 0, std::uint32_t string = 0) {
  qels_parser_settings settings{0, container, string, 0, QELS_FALSE};
  settings.accept_int64_lengths = QELS_TRUE;
  return settings;
}

class ParserInt64LengthTest : public qels_test::CountingLibraryTest {
 protected:
  // The stream gives the same events with the debug log off and on.
  void expect(const qels_parser_settings *settings, const std::string &hex,
              const std::vector<std::string> &expected) {
    SCOPED_TRACE(hex);
    const std::vector<std::uint8_t> bytes = from_hex(hex);
    qels_test::expect_stream(lib(), settings, bytes, expected);
    qels_parser_settings logged =
        settings != nullptr ? *settings : qels_parser_settings{0, 0, 0, 0, QELS_FALSE};
    logged.debug = QELS_TRUE;
    qels_test::StderrSilenced silenced;
    const qels_test::FeedResult result =
        qels_test::feed(lib(), &logged, bytes, qels_test::whole(bytes.size()));
    EXPECT_EQ(expected, result.raw) << "with the debug log";
  }
};

TEST_F(ParserInt64LengthTest, SmallLengthsReadAsWithNarrowerMarkers) {
  const qels_parser_settings settings = accepting();
  for (const Place &place : places()) {
    SCOPED_TRACE(place.name);
    for (int n : {0, 1}) {
      const std::string hex = place.before + int64_hex(n) + place.after(n);
      expect(&settings, hex, {n == 0 ? place.value_0 : place.value_1});
    }
  }
}

TEST_F(ParserInt64LengthTest, LengthsBeyondInt32AreLimitedAsAnyOther) {
  for (const Place &place : places()) {
    SCOPED_TRACE(place.name);
    for (std::int64_t n : {std::int64_t{1} << 31, std::int64_t{UINT32_MAX}}) {
      const std::string hex = place.before + int64_hex(n);
      const auto limit = static_cast<std::uint32_t>(n - 1);
      const qels_parser_settings limited =
          place.is_string_length ? accepting(0, limit) : accepting(limit, 0);
      expect(&limited, hex,
             {place.is_string_length ? "E Reached limit of string length"
                                     : "E Reached limit of container length"});
      if (place.makes_items_from_nothing) continue;
      // Taken, and waiting for the text or the items.
      const qels_parser_settings unlimited = accepting();
      expect(&unlimited, hex, {});
    }
  }
}

TEST_F(ParserInt64LengthTest, NumbersThatAreNoLengthAreRefused) {
  const qels_parser_settings settings = accepting();
  const struct {
    std::int64_t number;
    const char *message;
  } rows[] = {
      {std::int64_t{1} << 32, "E Got int64 length too large"},
      {INT64_MAX, "E Got int64 length too large"},
      {-1, "E Got int64 negative length"},
      {INT64_MIN, "E Got int64 negative length"},
  };
  for (const Place &place : places()) {
    SCOPED_TRACE(place.name);
    for (const auto &row : rows)
      expect(&settings, place.before + int64_hex(row.number), {row.message});
  }
}

TEST_F(ParserInt64LengthTest, WithoutTheSettingInt64StaysNoLength) {
  const qels_parser_settings zeros{0, 0, 0, 0, QELS_FALSE};
  for (const Place &place : places()) {
    SCOPED_TRACE(place.name);
    const std::string hex = place.before + int64_hex(1) + place.after(1);
    const std::string refused =
        "E At " + std::to_string(byte_count(place.before)) + " [76] unknown marker";
    expect(nullptr, hex, {refused});
    expect(&zeros, hex, {refused});
  }
}

// The header of a model file as XGBoost saves it: every key length and count an int64.
TEST_F(ParserInt64LengthTest, ReadsXgboostsForm) {
  const qels_parser_settings settings = accepting();
  const std::string hex = "7b" + int64_hex(7) + " 6c 65 61 72 6e 65 72 7b" + int64_hex(5) +
                          " 74 72 65 65 73 5b 24 64 23" + int64_hex(2) +
                          " 3f 80 00 00 bf 00 00 00 7d 7d";
  expect(&settings, hex, {"V {\"learner\": {\"trees\": [f32(1), f32(-0.5)]}}"});
}

}  // namespace
