// The two conversions that bypass jansson's tree, against jansson itself: the reader of
// js2qel must take only texts that jansson reads, and make of each the encoding of the value
// that the jansson path makes; the JSON text of qels2js must be json_dumps' text of the jansson
// tree, byte for byte but for reals (in the fewest digits that read back, where jansson writes
// 17), and fail where the jansson path fails. Each is checked on a table of corners
// and on many texts and trees made at random (with a fixed seed, so that a failure comes again).
//
// What jansson's tree cannot hold (integers beyond 64 bits, reals beyond float64, keys with a
// zero byte) the reader takes as well: jansson must read those texts with the reader's
// stand-ins in place, and the encoding must be that of jansson's tree of the text with each
// such number written as a marked string and each zero byte of a key as a marked character,
// marks turned back into what they stand for.

#include <gtest/gtest.h>
#include <jansson.h>
#include <qelsc/qelsc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/program.hpp"
#include "js2qel/encode.hpp"
#include "js2qel/json_reader.hpp"
#include "qels2js/encode.hpp"
#include "qels2js/json_text.hpp"

namespace {

// The text qels2js writes for a finite real, found without std::to_chars: the fewest
// significant digits that printf's %e rounds to and strtod reads back as `number`, in the
// shorter of the fixed and the exponent form (fixed when both are as long; a whole number in
// fixed form with all its exact digits, which are as many), laid out as
// jansson lays out reals (".0" where a fixed form has no dot, the exponent without its plus
// sign and leading zeros).
std::string shortest_real_text(double number) {
  char text[40];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*e", digits - 1, number);
    if (std::strtod(text, nullptr) == number) break;
  }
  const std::string written = text;
  const std::size_t e = written.find('e');
  const bool negative = written[0] == '-';
  std::string mantissa;
  for (std::size_t at = negative ? 1 : 0; at < e; ++at) {
    if (written[at] != '.') mantissa += written[at];
  }
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  const int exponent = number == 0 ? 0 : std::atoi(written.c_str() + e + 1);
  const int count = static_cast<int>(mantissa.size());
  std::string exponent_form = mantissa.substr(0, 1);
  if (count > 1) exponent_form += "." + mantissa.substr(1);
  // As std::to_chars counts it, with a sign and at least two exponent digits.
  char exponent_digits[16];
  std::snprintf(exponent_digits, sizeof exponent_digits, "%c%02d", exponent < 0 ? '-' : '+',
                std::abs(exponent));
  const std::size_t exponent_length = exponent_form.size() + 1 + std::strlen(exponent_digits);
  std::string fixed;
  if (exponent >= count - 1) {
    // A whole number: its exact digits, as many as the shortest ones padded with zeros.
    char whole[320];
    std::snprintf(whole, sizeof whole, "%.0f", std::fabs(number));
    fixed = whole;
  } else if (exponent >= 0) {
    fixed = mantissa.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
            mantissa.substr(static_cast<std::size_t>(exponent + 1));
  } else {
    fixed = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + mantissa;
  }
  const std::string sign = negative ? "-" : "";
  if (fixed.size() <= exponent_length) {
    return sign + fixed + (fixed.find('.') == std::string::npos ? ".0" : "");
  }
  return sign + exponent_form + "e" + (exponent < 0 ? "-" : "") +
         std::to_string(std::abs(exponent));
}

// The mark that stands for the real of index n in a jansson tree: a string that no test text
// holds, which json_dumps writes as "\u0001R<n>".
constexpr char kRealMark[] = "\x01R";
constexpr char kDumpedRealMark[] = "\"\\u0001R";

// Replaces the finite reals of `json` by marks (the tree owns them), keeping the reals, in
// order, in `reals`. Returns the tree, which is a new string when `json` itself was a real.
json_t *mark_reals(json_t *json, std::vector<double> &reals) {
  auto mark = [&](json_t *real) {
    reals.push_back(json_real_value(real));
    return json_string((kRealMark + std::to_string(reals.size() - 1)).c_str());
  };
  if (json_is_real(json)) {
    json_t *marked = mark(json);
    json_decref(json);
    return marked;
  }
  if (json_is_array(json)) {
    for (std::size_t i = 0; i < json_array_size(json); ++i) {
      json_t *item = json_array_get(json, i);
      if (json_is_real(item)) {
        json_array_set_new(json, i, mark(item));
      } else {
        mark_reals(item, reals);
      }
    }
  } else if (json_is_object(json)) {
    for (void *member = json_object_iter(json); member != nullptr;
         member = json_object_iter_next(json, member)) {
      json_t *value = json_object_iter_value(member);
      if (json_is_real(value)) {
        json_object_iter_set_new(json, member, mark(value));
      } else {
        mark_reals(value, reals);
      }
    }
  }
  return json;
}

// json_dumps' text of a tree with marked reals, each mark replaced by the real's shortest text.
std::string with_shortest_reals(const std::string &dumped, const std::vector<double> &reals) {
  std::string text;
  std::size_t at = 0;
  for (std::size_t found; (found = dumped.find(kDumpedRealMark, at)) != std::string::npos;) {
    text.append(dumped, at, found - at);
    const std::size_t digits = found + std::strlen(kDumpedRealMark);
    const std::size_t end = dumped.find('"', digits);
    text += shortest_real_text(reals.at(std::stoul(dumped.substr(digits, end - digits))));
    at = end + 1;
  }
  return text + dumped.substr(at);
}

class DirectConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = qels_tools::build_arena_library();
    ASSERT_NE(nullptr, lib_);
  }
  void TearDown() override { EXPECT_EQ(QELS_OK, qels_library_free(&lib_)); }

  // The UBJSON bytes of `value`, which tell apart every type and payload.
  std::string ubjson(const qels_prmtv *value) {
    std::string bytes;
    qels_writer_context context = {&bytes, append_bytes, nullptr, ignore_free};
    qels_writer *writer = nullptr;
    EXPECT_EQ(QELS_OK, qels_writer_new(lib_, &writer, &context));
    EXPECT_EQ(QELS_OK, qels_writer_write(writer, value));
    EXPECT_EQ(QELS_OK, qels_writer_free(&writer));
    return bytes;
  }

  // Reads `text` both ways. Returns whether the reader took it, after checking that jansson
  // then reads it too (shown the stand-ins where its tree cannot hold the text), to the same
  // length and the same encoding.
  bool check_reader(const std::string &text) {
    js2qel::ReadText read{};
    if (!js2qel::read_json_text(lib_, text.data(), text.size(), &read)) return false;
    json_error_t error;
    json_t *json = load(text, &error);
    qels_prmtv *expected = nullptr;
    if (json != nullptr) {
      EXPECT_TRUE(read.stand_ins.empty()) << text;
      EXPECT_EQ(static_cast<std::size_t>(error.position), read.length) << text;
      EXPECT_EQ(QELS_OK, js2qel_main_encode_json_to_ubjson(json, lib_, &expected));
    } else {
      const enum json_error_code code = json_error_code(&error);
      EXPECT_TRUE(code == json_error_numeric_overflow || code == json_error_null_byte_in_key)
          << "taken, but jansson refuses it (" << error.text << "): " << text;
      json = load(shown_to_jansson(text, read.stand_ins), &error);
      EXPECT_NE(nullptr, json) << "jansson refuses the stand-ins (" << error.text << "): " << text;
      if (json == nullptr) return true;
      EXPECT_EQ(static_cast<std::size_t>(error.position), read.length) << text;
      json_decref(json);
      json = load(marked(text.substr(0, read.length), read.stand_ins), &error);
      EXPECT_NE(nullptr, json) << "jansson refuses the marked text (" << error.text
                               << "): " << text;
      if (json == nullptr) return true;
      expected = unmarked_value(json);
    }
    EXPECT_EQ(ubjson(expected), read.ubjson) << text;
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&expected));
    json_decref(json);
    return true;
  }

  static json_t *load(const std::string &text, json_error_t *error) {
    return json_loadb(text.data(), text.size(),
                      JSON_DECODE_ANY | JSON_DISABLE_EOF_CHECK | JSON_ALLOW_NUL, error);
  }

  static std::string shown_to_jansson(std::string text,
                                      const std::vector<js2qel::StandIn> &stand_ins) {
    for (const js2qel::StandIn &stand_in : stand_ins) {
      for (std::size_t i = 0; i < stand_in.length; ++i)
        text[stand_in.offset + i] = stand_in.byte(i);
    }
    return text;
  }

  // A number as a string behind kNumberMark, a zero escape as kZeroMark: characters (U+E000
  // and U+E001, in UTF-8) that the texts of these tests hold nowhere else.
  static constexpr std::string_view kNumberMark = "\xEE\x80\x80";
  static constexpr std::string_view kZeroMark = "\xEE\x80\x81";

  static std::string marked(const std::string &text,
                            const std::vector<js2qel::StandIn> &stand_ins) {
    std::string made;
    std::size_t at = 0;
    for (const js2qel::StandIn &stand_in : stand_ins) {
      made.append(text, at, stand_in.offset - at);
      const std::string original = text.substr(stand_in.offset, stand_in.length);
      if (stand_in.kind == js2qel::StandIn::number) {
        made.append("\"").append(kNumberMark).append(original).append("\"");
      } else {
        EXPECT_EQ("\\u0000", original);
        made += kZeroMark;
      }
      at = stand_in.offset + stand_in.length;
    }
    return made.append(text, at);
  }

  // The value of jansson's tree of a marked text, as the reader makes it of the text itself.
  qels_prmtv *unmarked_value(const json_t *json) {
    qels_prmtv *made = nullptr;
    switch (json_typeof(json)) {
      case JSON_OBJECT: {
        EXPECT_EQ(QELS_OK, qels_prmtv_object(lib_, &made));
        const char *key;
        const json_t *member;
        json_object_foreach(const_cast<json_t *>(json), key, member) {
          std::string unmarked(key, json_object_iter_key_len(json_object_key_to_iter(key)));
          for (std::size_t mark; (mark = unmarked.find(kZeroMark)) != std::string::npos;)
            unmarked.replace(mark, kZeroMark.size(), 1, '\0');
          EXPECT_EQ(QELS_OK, qels_prmtv_object_set(made, static_cast<uint32_t>(unmarked.size()),
                                                   unmarked.data(), unmarked_value(member)));
        }
        return made;
      }
      case JSON_ARRAY:
        EXPECT_EQ(QELS_OK, qels_prmtv_array(lib_, &made));
        for (std::size_t i = 0; i < json_array_size(json); ++i) {
          EXPECT_EQ(QELS_OK,
                    qels_prmtv_array_add_last(made, unmarked_value(json_array_get(json, i))));
        }
        return made;
      case JSON_STRING: {
        const std::string text(json_string_value(json), json_string_length(json));
        if (text.starts_with(kNumberMark)) {
          EXPECT_EQ(QELS_OK,
                    qels_prmtv_hpn(lib_, static_cast<uint32_t>(text.size() - kNumberMark.size()),
                                   text.data() + kNumberMark.size(), &made));
          return made;
        }
        EXPECT_EQ(QELS_OK,
                  qels_prmtv_str(lib_, static_cast<uint32_t>(text.size()), text.data(), &made));
        return made;
      }
      default:
        // Integers, reals and the constants, as the jansson path makes them.
        js2qel_main_encode_json_to_ubjson(const_cast<json_t *>(json), lib_, &made);
        return made;
    }
  }

  // Checks the JSON text of `value` against the jansson path. Returns whether it has one.
  bool check_text(const qels_prmtv *value) {
    qels2js::Encoded expected = qels2js::encode_ubjson_to_json(value);
    qels2js::Encoded checked = qels2js::check_json_form(value);
    EXPECT_EQ(expected.failure, checked.failure);
    EXPECT_EQ(expected.what, checked.what);
    if (expected.failure != qels2js::EncodeFailure::none) return false;
    std::string dumped;
    if (expected.json != nullptr) {
      std::vector<double> reals;
      json_t *marked = mark_reals(expected.json, reals);
      char *text = json_dumps(marked, JSON_ENCODE_ANY);
      dumped = with_shortest_reals(text, reals);
      std::free(text);
      json_decref(marked);
    }
    Gathered written;
    EXPECT_TRUE(qels2js::write_json_text(value, written));
    EXPECT_EQ(dumped, written.text);
    return true;
  }

  struct Gathered : qels2js::TextSink {
    bool write(const char *text, std::size_t length) override {
      this->text.append(text, length);
      return true;
    }
    std::string text;
  };

  static void append_bytes(qels_writer_context *context, const uint8_t *bytes, uint32_t length) {
    static_cast<std::string *>(context->userdata)
        ->append(reinterpret_cast<const char *>(bytes), length);
  }
  static void ignore_free(qels_writer_context *) {}

  qels_library *lib_ = nullptr;
};

TEST_F(DirectConversionTest, ReaderTakesPlainJsonAndLeavesTheRestToJansson) {
  // Taken: each must come out as jansson's tree does.
  const char *taken[] = {
      // Scalars at the edges of each integer width and of float64.
      "null", "true", "false", "0", "-0", "7", "-16", "255", "256", "-129", "65535", "2147483648",
      "9223372036854775807", "-9223372036854775808", "0.5", "-0.0", "1e2", "1E+2", "1e-2", "2.5e-3",
      "1e-400", "4.9e-324", "1.7976931348623157e308", "0.1000000000000000055511151231257827",
      "123456789012345678901234567890.5",
      // Numbers beyond int64 and float64, alone and in containers of every form.
      "9223372036854775808", "-9223372036854775809", "123456789012345678901234567890", "1e400",
      "-1e400", "1E+400", "-0.5e999", "[1e400]", "[1e400, 2e400, 3e400]",
      "[18446744073709551616, 1, \"a\"]", R"({"b": 1e400, "a": -1e400, "b": 2})",
      // Zero bytes in strings and keys.
      "\"\\u0000\"", "\"a\\u0000b\\u0000\"", "{\"a\\u0000b\":1}",
      R"({"\u0000": [1e400], "": 1, "\u0000": {"\u0000\u0000": "\u0000"}})",
      // Strings with every escape, and UTF-8 both escaped and raw.
      R"("")", R"("abc")", R"("\"\\\/\b\f\n\r\t")", R"("\u00e9\u4E2D\ud83d\ude00")",
      "\"\xc3\xa9\xe4\xb8\xad\"", "\"\x7f\"", R"({"\u0041": "\u0042"})",
      // Containers, members out of order and members that come again.
      "[]", "{}", "[ ]", "{ }", " [1, [2, [3]], {}]", "[true,false,null]", R"({"b": 1, "a": 2})",
      R"({"a": 1, "a": {"x": [true]}, "a": 3})", R"({"a": [1, 2], "b": {"c": null}})",
      // A text ends where its value ends: what follows is for the caller to judge.
      "[1,2]x", "{}garbage", "[]]", R"({"a":1}})", R"("a"b)", "[1]\n[2]", "1 2", "1\t", "true "};
  for (const char *text : taken) EXPECT_TRUE(check_reader(text)) << text;

  // Left to jansson: what it refuses, and what it reads but the reader does not decide.
  const char *left[] = {
      // Literals and numbers.
      "", " ", "nul", "tru", "truex", "true5", "nullx", "NaN", "Infinity", "-", "01", "1.", ".5",
      "1e", "1e+", "+1", "1x", "12abc", "1.5.3", "0x10", "1e400\xff", "1e400\xc3",
      // Containers.
      "[", "[1", "{", "{\"a\"", "[1,]", "[,1]", "[1 2]", "{\"a\" 1}", "{\"a\":}", "{\"a\":1,}",
      "{1:2}", "{\"a\":1 \"b\":2}", "[true false]", "[nul]", "[1.]", "[-]", "[01]", "[NaN]",
      "[1e400x]", "[1e400 2]", "]", "}", ":", "/* */ 1", "'a'", "\xef\xbb\xbf[]",
      // Strings: escapes, control characters, bytes that are no UTF-8 (overlong, surrogate,
      // above U+10FFFF, cut short).
      "\"abc", "{\"a\\u0000b\" 1}", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"",
      "\"\\ud800x\"", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "\"\x01\"", "\"\t\"", "\"\xff\"",
      "\"\xc0\x80\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xc3\"", "\"\xe2\x82\""};
  for (const char *text : left) {
    js2qel::ReadText read{};
    EXPECT_FALSE(js2qel::read_json_text(lib_, text, std::strlen(text), &read)) << text;
  }
}

// What jansson's tree cannot hold, byte for byte: a number beyond int64 and float64 is a
// high-precision number with its text as written, a zero byte stays in its string or key; a
// real that underflows is the float64 nearest to it, as jansson reads it.
TEST_F(DirectConversionTest, ReaderKeepsWhatJanssonsTreeCannotHold) {
  // A text of fewer than 256 bytes as a payload: its length, then its bytes.
  const auto text = [](const std::string &bytes) {
    // Appended piece by piece: GCC 12 at -O3 takes the chain of + for overlapping copies.
    std::string payload("U");
    payload += static_cast<char>(bytes.size());
    payload += bytes;
    return payload;
  };
  const std::string zero(1, '\0');
  const struct {
    const char *text;
    std::string ubjson;
  } cases[] = {
      {"18446744073709551615", "H" + text("18446744073709551615")},
      {"-9223372036854775809", "H" + text("-9223372036854775809")},
      {"1e400", "H" + text("1e400")},
      {"-1E+400", "H" + text("-1E+400")},
      {"1e400x", "H" + text("1e400")},  // what follows a text is the caller's to judge
      {"1e-400", "D" + std::string(8, '\0')},
      {"-1e-400", "D\x80" + std::string(7, '\0')},
      {"[1e400, -1e400, 1e400]", "[$H#U\x03" + text("1e400") + text("-1e400") + text("1e400")},
      {R"("a\u0000b")", "S" + text("a" + zero + "b")},
      {R"({"a\u0000b": 1, "a": 2, "a\u0000": 3, "a\u0000b": 4})",
       "{$U#U\x03" + text("a") + "\x02" + text("a" + zero) + "\x03" + text("a" + zero + "b") +
           "\x04"},
  };
  for (const auto &c : cases) {
    js2qel::ReadText read{};
    ASSERT_TRUE(js2qel::read_json_text(lib_, c.text, std::strlen(c.text), &read)) << c.text;
    EXPECT_EQ(c.ubjson, read.ubjson) << c.text;
    EXPECT_TRUE(check_reader(c.text));
  }
}

// Where the reader leaves a text to jansson, jansson is shown a stand-in for every number and
// key it cannot hold up to there, so that it reports what comes after them; but none for a
// number followed by a byte that is no UTF-8, which jansson reports first, naming the number.
TEST_F(DirectConversionTest, ReaderLeavesStandInsForJansson) {
  using Kind = js2qel::StandIn::Kind;
  const struct {
    const char *text;
    std::vector<js2qel::StandIn> stand_ins;
  } cases[] = {
      {"[1e400 x]", {{1, 5, Kind::number}}},
      {"[1e400x]", {{1, 5, Kind::number}}},
      {"[-18446744073709551616, 1e400\xc3\xa9]", {{1, 21, Kind::number}, {24, 5, Kind::number}}},
      {R"({"a\u0000\u0000" 1})", {{3, 6, Kind::zero_escape}, {9, 6, Kind::zero_escape}}},
      {R"({"a": "\u0000", "b\u0000": 1e400, x})",
       {{18, 6, Kind::zero_escape}, {27, 5, Kind::number}}},
      {"[1e400\xff]", {}},
      {"1e400\xe2\x82", {}},
      {R"({"a\u0000\x": 1})", {}},
  };
  for (const auto &c : cases) {
    js2qel::ReadText read{};
    EXPECT_FALSE(js2qel::read_json_text(lib_, c.text, std::strlen(c.text), &read)) << c.text;
    ASSERT_EQ(c.stand_ins.size(), read.stand_ins.size()) << c.text;
    for (std::size_t i = 0; i < c.stand_ins.size(); ++i) {
      EXPECT_EQ(c.stand_ins[i].offset, read.stand_ins[i].offset) << c.text;
      EXPECT_EQ(c.stand_ins[i].length, read.stand_ins[i].length) << c.text;
      EXPECT_EQ(c.stand_ins[i].kind, read.stand_ins[i].kind) << c.text;
    }
  }
}

TEST_F(DirectConversionTest, ReaderTakesContainersAsDeepAsTheProgramsRead) {
  const std::string deepest = std::string(1024, '[') + std::string(1024, ']');
  EXPECT_TRUE(check_reader(deepest));
  const std::string deeper = "[" + deepest + "]";
  js2qel::ReadText read{};
  EXPECT_FALSE(js2qel::read_json_text(lib_, deeper.data(), deeper.size(), &read));
}

// The reader encodes each container with its container items stood in for: the forms of the
// parents (plain, counted, typed by a shared container marker), counts and key lengths of
// every width, and keys that come again or sort apart from their order in the text.
TEST_F(DirectConversionTest, ReaderEncodesContainersOfContainersAsTheWriterDoes) {
  auto repeated = [](int count, const std::string &item) {
    std::string items;
    for (int i = 0; i < count; ++i) items += (i == 0 ? "" : ",") + item;
    return "[" + items + "]";
  };
  const std::string long_key(300, 'k');
  const std::string large = repeated(70, "1");
  const std::string texts[] = {
      "[[1, 2], [3, 4], [5, 6]]", "[[], {}, []]", "[{}, {}, {\"a\": [1, 2, 3]}]",
      R"({"c": {"y": [1, 2, 3]}, "a": {}, "b": {"x": 1}})",
      R"([1, [2], {"a": [3]}, [4, 5, 6], "s"])",
      R"({"b": [1, 2, 3], "a": {"k": 1}, "b": {"z": [true]}, "a": 2, "c": [], "c": [[], {}]})",
      R"({"\u0062": {"a": 1}, "a\n": [1], "\u0061": {"b": [2]}, "\u0061": [[3]]})",
      R"({"abcdefghij2": [1], "abcdefghij1": {}, "abcdefghij": [2], "abcdefgh": 3, "": [4]})",
      "{\"" + long_key + "\": [1], \"" + long_key + "x\": {}, \"a\": [[]]}", repeated(300, "[1]"),
      repeated(40000, "{}"), repeated(3, repeated(3, repeated(3, "[]"))),
      "[[[[\"" + std::string(70000, 's') + "\"]]]]",
      // Containers of more values than are kept whole in their parent, beside small ones.
      "[" + large + ", [1], " + large + "]", "[[" + large + "], [[1]], {\"a\": " + large + "}]",
      "{\"b\": " + large + ", \"a\": [1], \"c\": {\"x\": " + large + "}, \"b\": [2]}",
      "{\"b\": [2], \"a\": " + large + ", \"b\": " + large + ", \"a\": {}}", "[[[" + large + "]]]",
      repeated(3, repeated(70, "[]"))};
  for (const std::string &text : texts) EXPECT_TRUE(check_reader(text)) << text.substr(0, 80);
}

// Random JSON-like texts: mostly valid, with the corners of every token, and now and then a
// byte that breaks them.
class TextMaker {
 public:
  // Containers of fewer than `items` items, nested below `depth` levels.
  explicit TextMaker(uint32_t seed, uint32_t items = 5, int depth = 6)
      : random_(seed), items_(items), depth_(depth) {}

  std::string text() {
    std::string made;
    value(made, 0);
    if (chance(10)) mutate(made);
    return made;
  }

 private:
  bool chance(uint32_t in) { return random_() % in == 0; }
  template <std::size_t N>
  const char *pick(const char *const (&choices)[N]) {
    return choices[random_() % N];
  }

  void space(std::string &made) {
    static const char *const kSpaces[] = {"", "", "", " ", "\n", "\t", "\r\n", "  "};
    made += pick(kSpaces);
  }

  void value(std::string &made, int depth) {
    const uint32_t kind = random_() % (depth < depth_ ? 9 : 6);
    space(made);
    switch (kind) {
      case 0:
        made += pick({"null", "true", "false"});
        break;
      case 1:
      case 2:
        number(made);
        break;
      case 3:
      case 4:
      case 5:
        string(made);
        break;
      case 6:
      case 7: {
        made += '[';
        const uint32_t items = random_() % items_;
        for (uint32_t i = 0; i < items; ++i) {
          if (i != 0) made += ',';
          value(made, depth + 1);
        }
        space(made);
        made += ']';
        break;
      }
      default: {
        made += '{';
        const uint32_t members = random_() % items_;
        for (uint32_t i = 0; i < members; ++i) {
          if (i != 0) made += ',';
          space(made);
          string(made);
          space(made);
          made += ':';
          value(made, depth + 1);
        }
        space(made);
        made += '}';
      }
    }
    space(made);
  }

  void number(std::string &made) {
    static const char *const kNumbers[] = {
        // The corners of every integer width.
        "0", "-0", "1", "-1", "127", "128", "-128", "-129", "255", "256", "32767", "32768",
        "-32769", "2147483647", "2147483648", "-2147483649", "9223372036854775807",
        "-9223372036854775808", "9223372036854775808", "-9223372036854775809",
        "123456789012345678901234567890",
        // Reals: float64's own corners, underflow, overflow.
        "0.0", "-0.0", "0.1", "1.5", "1e0", "1E5", "1e+5", "1e-5", "2.2250738585072014e-308",
        "5e-324", "2e-324", "1e-400", "1.7976931348623157e308", "1.8e308", "-1e400",
        "123456789.123456789e-20", "1e22", "1e23",
        // No JSON numbers.
        "00", "01", "1.", "-", ".5", "1e"};
    if (chance(3)) {
      made += pick(kNumbers);
      return;
    }
    if (chance(2)) made += '-';
    made += std::to_string(random_() % 1000000);
    if (chance(2)) made += "." + std::to_string(random_() % 100000);
    if (chance(3))
      made += (chance(2) ? "e" : "E") + std::to_string(static_cast<int>(random_() % 700) - 350);
  }

  void string(std::string &made) {
    static const char *const kPieces[] = {
        // Every escape, UTF-8 raw and escaped, and what JSON or UTF-8 refuses.
        "a", "key", " ", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u0041",
        "\\u00e9", "\\u4e2D", "\\uFFFF", "\\ud83d\\ude00", "\\uDBFF\\uDFFF", "\\ud800", "\\udc00",
        "\\u0000", "\\u001f", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\x7f", "\x01",
        "\xff", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc3", "\\x", "\\u12",
        // Runs that the reader looks at eight bytes at a time, ended at every offset.
        "abcdefghijklmnopqrstuvwxyz0123456789", "0123456", "~!@#$%^&*()_+{}|:<>?"};
    made += '"';
    const uint32_t pieces = random_() % 8;
    for (uint32_t i = 0; i < pieces; ++i) made += chance(3) ? pick(kPieces) : pick({"a", "b", "c"});
    made += '"';
  }

  void mutate(std::string &made) {
    if (made.empty()) return;
    const std::size_t at = random_() % made.size();
    static const char kBytes[] = "[]{},:\"\\ x0-.e\x80";
    switch (random_() % 3) {
      case 0:
        made.erase(at, 1);
        break;
      case 1:
        made.insert(at, 1, kBytes[random_() % (sizeof kBytes - 1)]);
        break;
      default:
        made.resize(at);
    }
  }

  std::mt19937 random_;
  uint32_t items_;
  int depth_;
};

TEST_F(DirectConversionTest, ReaderAgreesWithJanssonOnRandomTexts) {
  TextMaker maker(20240521);
  int taken = 0;
  constexpr int kTexts = 20000;
  for (int i = 0; i < kTexts; ++i) {
    if (check_reader(maker.text())) ++taken;
    if (HasFailure()) break;
  }
  // Most texts are plain JSON: if the reader left nearly all to jansson, this test would
  // check nothing.
  EXPECT_GT(taken, kTexts / 4);
}

// Containers large enough to be encoded on their own, beside small ones kept whole in them.
TEST_F(DirectConversionTest, ReaderAgreesWithJanssonOnRandomTextsOfLargeContainers) {
  TextMaker maker(777, 150, 3);
  int taken = 0;
  for (int i = 0; i < 300 && !HasFailure(); ++i) taken += check_reader(maker.text()) ? 1 : 0;
  EXPECT_GT(taken, 300 / 4);
}

TEST_F(DirectConversionTest, TextOfCornerValues) {
  auto str = [&](const std::string &text) {
    qels_prmtv *value = nullptr;
    EXPECT_EQ(QELS_OK,
              qels_prmtv_str(lib_, static_cast<uint32_t>(text.size()), text.data(), &value));
    return value;
  };
  auto real = [&](double number) {
    qels_prmtv *value = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_float64(lib_, number, &value));
    return value;
  };
  std::vector<qels_prmtv *> values = {qels_prmtv_null(),
                                      qels_prmtv_true(),
                                      qels_prmtv_false(),
                                      qels_prmtv_noop(),
                                      str(""),
                                      str(std::string("a\0b\"\\/\b\f\n\r\t\x01\x1f\x7f", 14)),
                                      str("\xc3\xa9\xf0\x9f\x98\x80"),
                                      real(0.0),
                                      real(-0.0),
                                      real(1.0),
                                      real(-2.0),
                                      real(0.1),
                                      real(1.5),
                                      real(1e16),
                                      real(1e17),
                                      real(1e20),
                                      real(1e-7),
                                      real(1e-5),
                                      real(1e300),
                                      real(5e-324),
                                      real(2.2250738585072014e-308),
                                      real(1.7976931348623157e308),
                                      real(123456789.0),
                                      real(-1.25e-100),
                                      real(HUGE_VAL),
                                      real(-HUGE_VAL),
                                      real(std::nan(""))};
  for (int64_t number : {INT64_MIN, int64_t{-129}, int64_t{-1}, int64_t{0}, int64_t{255},
                         int64_t{65536}, INT64_MAX}) {
    qels_prmtv *value = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_int(lib_, number, &value));
    values.push_back(value);
  }
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_float32(lib_, 0.1f, &value));
  values.push_back(value);
  EXPECT_EQ(QELS_OK, qels_prmtv_hpn(lib_, 9, "-1.5e+300", &value));
  values.push_back(value);
  EXPECT_EQ(QELS_OK, qels_prmtv_char(lib_, '\n', &value));
  values.push_back(value);
  for (qels_prmtv *scalar : values) {
    EXPECT_TRUE(check_text(scalar));
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&scalar));
  }
}

// Random value trees of every type, now and then with text that has no JSON form.
class TreeMaker {
 public:
  TreeMaker(qels_library *lib, uint32_t seed) : lib_(lib), random_(seed) {}

  qels_prmtv *tree(int depth = 0) {
    qels_prmtv *made = nullptr;
    switch (random_() % (depth < 5 ? 12 : 9)) {
      case 0:
        return pick_constant();
      case 1:
        EXPECT_EQ(QELS_OK, qels_prmtv_int(
                               lib_, static_cast<int64_t>(random_64()) >> (random_() % 64), &made));
        return made;
      case 2:
        EXPECT_EQ(QELS_OK, qels_prmtv_float64(lib_, real(), &made));
        return made;
      case 3:
        EXPECT_EQ(QELS_OK, qels_prmtv_float32(lib_, static_cast<float>(real()), &made));
        return made;
      case 4:
      case 5: {
        const std::string bytes = text();
        EXPECT_EQ(QELS_OK,
                  qels_prmtv_str(lib_, static_cast<uint32_t>(bytes.size()), bytes.data(), &made));
        return made;
      }
      case 6:
        EXPECT_EQ(
            QELS_OK,
            qels_prmtv_char(lib_, static_cast<char>(random_() % 20 == 0 ? 0xE9 : random_() % 128),
                            &made));
        return made;
      case 7: {
        static const char *const kNumbers[] = {"0", "-12", "3.25", "1e400", "-7.5E-3"};
        const char *number = kNumbers[random_() % 5];
        EXPECT_EQ(QELS_OK,
                  qels_prmtv_hpn(lib_, static_cast<uint32_t>(std::strlen(number)), number, &made));
        return made;
      }
      case 8:
        return qels_prmtv_noop();
      case 9:
      case 10: {
        EXPECT_EQ(QELS_OK, qels_prmtv_array(lib_, &made));
        const uint32_t items = random_() % 6;
        for (uint32_t i = 0; i < items; ++i) {
          EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(made, tree(depth + 1)));
        }
        return made;
      }
      default: {
        EXPECT_EQ(QELS_OK, qels_prmtv_object(lib_, &made));
        const uint32_t members = random_() % 6;
        for (uint32_t i = 0; i < members; ++i) {
          const std::string key = text();
          EXPECT_EQ(QELS_OK, qels_prmtv_object_set(made, static_cast<uint32_t>(key.size()),
                                                   key.data(), tree(depth + 1)));
        }
        return made;
      }
    }
  }

 private:
  uint64_t random_64() { return static_cast<uint64_t>(random_()) << 32 | random_(); }

  qels_prmtv *pick_constant() {
    qels_prmtv *constants[] = {qels_prmtv_null(), qels_prmtv_true(), qels_prmtv_false()};
    return constants[random_() % 3];
  }

  double real() {
    static const double kReals[] = {0.0, -0.0, 0.1, 1.0, 1e16, 1e17, 1e-7, 5e-324, 1e308, HUGE_VAL};
    if (random_() % 3 == 0) return kReals[random_() % 10];
    if (random_() % 2 == 0) return static_cast<double>(static_cast<int32_t>(random_())) / 1024;
    const uint64_t bits = random_64();
    double number;
    std::memcpy(&number, &bits, sizeof number);
    return number;
  }

  std::string text() {
    static const char *const kPieces[] = {// Characters with escapes, UTF-8 of every length.
                                          "k",
                                          "\"",
                                          "\\",
                                          "/",
                                          "\n",
                                          "\x01",
                                          "\x1f",
                                          "\x7f",
                                          "\xc3\xa9",
                                          "\xe2\x82\xac",
                                          "\xf0\x9f\x98\x80",
                                          " "};
    std::string made;
    const uint32_t pieces = random_() % 5;
    for (uint32_t i = 0; i < pieces; ++i) made += kPieces[random_() % 12];
    if (random_() % 4 == 0) made += std::string(1, '\0') + "z";
    if (random_() % 60 == 0) made += "\xff";  // no JSON form
    return made;
  }

  qels_library *lib_;
  std::mt19937 random_;
};

TEST_F(DirectConversionTest, TextAgreesWithJanssonOnRandomTrees) {
  TreeMaker maker(lib_, 987654);
  int with_form = 0;
  constexpr int kTrees = 5000;
  for (int i = 0; i < kTrees; ++i) {
    qels_prmtv *tree = maker.tree();
    if (check_text(tree)) ++with_form;
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&tree));
    if (HasFailure()) break;
  }
  EXPECT_GT(with_form, kTrees / 2);
  EXPECT_LT(with_form, kTrees);
}

TEST_F(DirectConversionTest, TextReplacesEachInvalidByteWhenAsked) {
  // U+FFFD in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes, text;
    uint64_t replaced;
  };
  const Case cases[] = {
      {"ok \xc3\xa9", "ok \xc3\xa9", 0},
      {"\xff", r, 1},
      {"a\x80"
       "b",
       "a" + r + "b", 1},
      {"\xc3\xa9\xe2\x82", "\xc3\xa9" + r + r, 2},    // a cut sequence: each of its bytes
      {"\xc0\x80", r + r, 2},                         // overlong
      {"\xed\xa0\x80", r + r + r, 3},                 // a surrogate
      {"\xf4\x90\x80\x80x", r + r + r + r + "x", 4},  // above U+10FFFF
      {std::string("\xfe\0\n", 3), r + "\\u0000\\n", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes);
    // As a string, as a key and as both in an array of one object.
    qels_prmtv *string = nullptr, *object = nullptr, *array = nullptr;
    EXPECT_EQ(QELS_OK,
              qels_prmtv_str(lib_, static_cast<uint32_t>(c.bytes.size()), c.bytes.data(), &string));
    EXPECT_EQ(QELS_OK, qels_prmtv_object(lib_, &object));
    EXPECT_EQ(QELS_OK, qels_prmtv_object_set(object, static_cast<uint32_t>(c.bytes.size()),
                                             c.bytes.data(), string));
    EXPECT_EQ(QELS_OK, qels_prmtv_array(lib_, &array));
    EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(array, object));
    const bool valid = c.replaced == 0;
    EXPECT_EQ(valid, qels2js::check_json_form(array).failure == qels2js::EncodeFailure::none);
    EXPECT_EQ(qels2js::EncodeFailure::none, qels2js::check_json_form(array, true).failure);
    Gathered written;
    uint64_t replaced = 10;
    EXPECT_TRUE(qels2js::write_json_text(array, written, &replaced));
    EXPECT_EQ("[{\"" + c.text + "\": \"" + c.text + "\"}]", written.text);
    EXPECT_EQ(10 + 2 * c.replaced, replaced);
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&array));
  }
  // A char above 127 is one byte that is no UTF-8 on its own.
  qels_prmtv *character = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_char(lib_, static_cast<char>(0xE9), &character));
  Gathered written;
  uint64_t replaced = 0;
  EXPECT_TRUE(qels2js::write_json_text(character, written, &replaced));
  EXPECT_EQ("\"" + r + "\"", written.text);
  EXPECT_EQ(1u, replaced);
  // Not asked, the text stops at the bad byte.
  Gathered refused;
  EXPECT_FALSE(qels2js::write_json_text(character, refused));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&character));
}

TEST_F(DirectConversionTest, TextStopsWhereTheSinkRefuses) {
  struct Refusing : qels2js::TextSink {
    bool write(const char *, std::size_t) override {
      ++calls;
      return false;
    }
    int calls = 0;
  } refusing;
  qels_prmtv *array = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_array(lib_, &array));
  // Far more text than one piece holds.
  for (int i = 0; i < 100000; ++i) {
    EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(array, qels_prmtv_true()));
  }
  EXPECT_FALSE(qels2js::write_json_text(array, refusing));
  EXPECT_EQ(1, refusing.calls);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&array));
}

}  // namespace
