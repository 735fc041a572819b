// Streams of scalars, strings and high-precision numbers, their errors and limits: every case
// must give the same values and messages whole, byte by byte, split anywhere and in random
// chunks, and cut at any length it must give exactly what was complete before the cut.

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

using qels_test::StreamCase;

// Puts a space after each copy, the last included, so the result can be joined directly to other
// hex bytes. Zero or negative times gives an empty string.
std::string repeat(const std::string &hex_byte, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += hex_byte + " ";
  return out;
}

// Must stay above kTexts: namespace-scope objects that need run-time construction are built in the
// order of their definition, and a row of kTexts joins this string into its input.
const std::string k255 = repeat("61", 255);
// The text that k255 encodes, as 0x61 is 'a'. 255 is the largest length one unsigned byte can
// announce, so the row that uses it covers the top of the uint8 length range.
const std::string k255_text = std::string(255, 'a');

// A row holds a name, the input in hex and the expected lines, where V marks a delivered value and
// E an error. Multi-byte numbers arrive with the high byte first: 49 01 02 is 0x0102, which is
// 258, and 49 ff fe is -2. The two NaN rows expect the raw bits, because a printed "nan" would
// hide a changed payload.
const StreamCase kScalars[] = {
    {"null", "5a", {"V null"}},
    {"two nulls", "5a 5a", {"V null", "V null"}},
    {"noop is delivered", "4e", {"V noop"}},
    {"true false", "54 46", {"V true", "V false"}},
    {"int8 -1", "69 ff", {"V i8(-1)"}},
    {"int8 min max", "69 80 69 7f", {"V i8(-128)", "V i8(127)"}},
    {"uint8 255", "55 ff", {"V u8(255)"}},
    {"char A", "43 41", {"V C(A)"}},
    {"char high byte", "43 e9", {"V C(\\xe9)"}},
    {"char zero byte", "43 00", {"V C(\\x00)"}},
    {"int16 258", "49 01 02", {"V i16(258)"}},
    {"int16 -2", "49 ff fe", {"V i16(-2)"}},
    {"int32 256", "6c 00 00 01 00", {"V i32(256)"}},
    {"int32 min", "6c 80 00 00 00", {"V i32(-2147483648)"}},
    {"int64 min", "4c 80 00 00 00 00 00 00 00", {"V i64(-9223372036854775808)"}},
    {"int64 mixed bytes", "4c 01 02 03 04 05 06 07 08", {"V i64(72623859790382856)"}},
    {"float32 one", "64 3f 80 00 00", {"V f32(1)"}},
    {"float32 negative zero", "64 80 00 00 00", {"V f32(-0)"}},
    {"float32 nan bits kept", "64 7f c0 00 01", {"V f32(nan:7fc00001)"}},
    {"float32 infinity", "64 ff 80 00 00", {"V f32(-inf)"}},
    {"float64 one", "44 3f f0 00 00 00 00 00 00", {"V f64(1)"}},
    {"float64 subnormal", "44 00 00 00 00 00 00 00 01", {"V f64(4.9406564584124654e-324)"}},
    {"float64 nan bits kept", "44 7f f8 00 00 00 00 00 2a", {"V f64(nan:7ff800000000002a)"}},
    {"values back to back", "55 01 49 00 02 5a 43 7a", {"V u8(1)", "V i16(2)", "V null", "V C(z)"}},
};

// The length in front of the text is a number with its own marker, so 55 03, 69 03, 49 00 03 and
// 6c 00 00 00 03 must all lead to the same "abc". High-precision numbers share this layout but are
// checked for syntax once the text is complete, which is why 30 31 ("01") and an empty text give
// an error and no value.
const StreamCase kTexts[] = {
    {"string abc", "53 55 03 61 62 63", {"V \"abc\""}},
    {"string with int8 length", "53 69 03 61 62 63", {"V \"abc\""}},
    {"string with int16 length", "53 49 00 03 61 62 63", {"V \"abc\""}},
    {"string with int32 length", "53 6c 00 00 00 03 61 62 63", {"V \"abc\""}},
    {"empty string", "53 55 00", {"V \"\""}},
    {"empty string int16 length", "53 49 00 00", {"V \"\""}},
    {"text bytes are not markers", "53 55 01 5b", {"V \"[\""}},
    {"uint8 length 255", "53 55 ff " + k255, {"V \"" + k255_text + "\""}},
    {"strings back to back", "53 55 01 61 53 55 00 5a", {"V \"a\"", "V \"\"", "V null"}},
    {"number", "48 55 04 31 32 2e 35", {"V H\"12.5\""}},
    {"negative exponent number", "48 55 07 2d 31 2e 35 65 2d 33", {"V H\"-1.5e-3\""}},
    {"number with leading zero", "48 55 02 30 31", {"E Syntax error for high-precision number."}},
    {"empty number", "48 55 00", {"E Syntax error for high-precision number."}},
    {"number bytes after error ignored",
     "48 55 01 2e 5a",
     {"E Syntax error for high-precision number."}},
};

// In "At 2 [88]" the first number is the zero-based position of the refused byte and the second is
// that byte in decimal: 5a 5a 58 fails at position 2, and 0x58 is 88. The 5a behind it must not
// show up in the expected lines. A negative length is reported by the type that carried it, and
// only after its last byte: 80 00 as int16 is -32768.
const StreamCase kErrors[] = {
    {"unknown marker", "58", {"E At 0 [88] unknown marker"}},
    {"unknown marker after values",
     "5a 5a 58 5a",
     {"V null", "V null", "E At 2 [88] unknown marker"}},
    {"closing marker at top", "5d", {"E At 0 [93] unknown marker"}},
    {"syntax markers at top", "23", {"E At 0 [35] unknown marker"}},
    {"int8 negative length", "53 69 ff 61", {"E Got int8 negative length"}},
    {"int16 negative length", "53 49 80 00 61", {"E Got int16 negative length"}},
    {"int32 negative length", "53 6c 80 00 00 00", {"E Got int32 negative length"}},
    {"int64 is no length", "53 4c 00", {"E At 1 [76] unknown marker"}},
    {"float is no length", "48 64", {"E At 1 [100] unknown marker"}},
    {"string marker is no length", "53 53", {"E At 1 [83] unknown marker"}},
};

// The fourth field sets the limits of the row. With bytes = 3, 49 00 01 counts 1, 2, and its third
// byte delivers the value, restarts the counter and counts as 1 itself. The next 49 then makes 2
// and the 00 makes 3, which fails. With bytes = 4 the same second value gets through.
const StreamCase kLimits[] = {
    // The string limit: a length equal to the limit is accepted, one more is refused on the
    // byte that completes the length, before any text arrives.
    {"string at limit", "53 55 02 61 62", {"V \"ab\""}, {.string = 2}},
    {"string past limit", "53 55 03 61 62 63", {"E Reached limit of string length"}, {.string = 2}},
    {"number past limit",
     "48 49 00 03 31 32 33",
     {"E Reached limit of string length"},
     {.string = 2}},
    {"empty string under limit 1", "53 55 00", {"V \"\""}, {.string = 1}},
    // The byte counter: every byte after a callback counts, the completing byte included, and
    // reaching the limit fails.
    {"byte limit 1 fails every byte",
     "5a",
     {"V null", "E Reached limit of bytes since last callback"},
     {.bytes = 1}},
    {"first value may take the limit", "49 00 01", {"V i16(1)"}, {.bytes = 3}},
    {"first value past the limit",
     "49 00 01",
     {"E Reached limit of bytes since last callback"},
     {.bytes = 2}},
    {"later values take one less", "49 00 01 49 00 02", {"V i16(1)", "V i16(2)"}, {.bytes = 4}},
    {"later value past the limit",
     "49 00 01 49 00 02",
     {"V i16(1)", "E Reached limit of bytes since last callback"},
     {.bytes = 3}},
    {"one-byte values never fail",
     "5a 5a 5a 5a",
     {"V null", "V null", "V null", "V null"},
     {.bytes = 2}},
    {"string text counts",
     "53 55 03 61 62 63",
     {"E Reached limit of bytes since last callback"},
     {.bytes = 5}},
};

// The base fixture supplies the library that lib() returns, so the tests here only have to walk
// through their tables.
class ParserStream : public qels_test::CountingLibraryTest {
 protected:
  // Leaves the cutting and comparing to the harness, so a row needs nothing but input, expected
  // lines and limits.
  void run(const StreamCase &row) { qels_test::expect_stream_case(lib(), row); }
};

TEST_F(ParserStream, Scalars) {
  for (const StreamCase &c : kScalars) run(c);
}

// Covers plain strings and high-precision numbers together, since both read a length first and
// then that many bytes.
TEST_F(ParserStream, StringsAndNumbers) {
  for (const StreamCase &c : kTexts) run(c);
}

// The error is the last expected line of each row here, so a value delivered after it would fail
// the comparison.
TEST_F(ParserStream, Errors) {
  for (const StreamCase &c : kErrors) run(c);
}

// The table holds both sides of a limit: with a string limit of 2, a length of 2 passes and a
// length of 3 is refused.
TEST_F(ParserStream, Limits) {
  for (const StreamCase &c : kLimits) run(c);
}

// Texts longer than the first buffer grow while they arrive and end in the value's own record:
// lengths at and just past each step, in the programs' 4 KiB calls, in calls that end inside
// the length or the text at odd places, and byte by byte; cut short, nothing may leak.
TEST_F(ParserStream, LongTextsInChunks) {
  struct Row {
    const char *marker;
    std::uint32_t length;
  };
  const Row rows[] = {
      {"53", 65536},  {"53", 65537}, {"53", 131072}, {"53", 131073},
      {"53", 300001}, {"48", 65537}, {"48", 200000},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.marker) + " length " + std::to_string(row.length));
    const bool number = std::string(row.marker) == "48";
    std::string text(row.length, '1');
    if (!number)
      for (std::uint32_t i = 0; i < row.length; ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
    std::vector<std::uint8_t> bytes = from_hex(std::string(row.marker) + " 6c");
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<std::uint8_t>(row.length >> shift));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0x5a);
    const std::vector<std::string> expected = {(number ? "V H\"" : "V \"") + text + "\"", "V null"};
    const std::size_t total = bytes.size();
    using qels_test::feed;
    EXPECT_EQ(expected, feed(lib(), nullptr, bytes, qels_test::fixed(total, 4096)).events);
    EXPECT_EQ(expected, feed(lib(), nullptr, bytes, qels_test::split_at(total, 3)).events);
    EXPECT_EQ(expected,
              feed(lib(), nullptr, bytes, qels_test::random_chunks(total, 5, 9000)).events);
    if (row.length < 70000) {
      EXPECT_EQ(expected, feed(lib(), nullptr, bytes, qels_test::fixed(total, 1)).events);
    }
    for (const std::size_t cut : {total / 2, total - 2}) {
      const std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(cut));
      EXPECT_TRUE(feed(lib(), nullptr, prefix, qels_test::fixed(cut, 4096)).events.empty());
    }
  }
}

}  // namespace
