// Properties over random values: thousands of value trees of every type, nesting and size,
// drawn from seeded generators so that a failure names the seed that rebuilds its case.
//
// - Written and parsed back, a tree holds the same data, and writes and lists as before.
// - A stream of such values, intact, cut short or damaged, gives the same callbacks however
//   it is chunked.
//
// "The same data" is qels_prmtv_equal once integer widths are set aside: the writer may widen
// the integers of a container to one width, so the width a value had is not part of its data.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/integer_widths.hpp"
#include "support/parser_harness.hpp"
#include "support/writer_support.hpp"

namespace {

// The scalar kinds the generator draws from.
enum class Kind { null, noop, yes, no, integer, float32, float64, character, str, hpn };

// ---- random trees -----------------------------------------------------------------------------

// Builds a random tree. Sizes are drawn to cross the encodings' boundaries:
// strings and containers around 255 and 256 items or bytes (the width of their length), runs of
// equal item types (typed containers), and mixed integer widths (widened containers).
class TreeGenerator {
 public:
  TreeGenerator(qels_library *lib, std::uint32_t seed) : lib_(lib), random_(seed) {}

  qels_prmtv *tree() {
    budget_ = below(6) == 0 ? 400 : 60;
    long_text_left_ = below(10) == 0;
    if (below(40) == 0) return deep_chain(300 + below(700));
    return value(0);
  }

 private:
  static constexpr int kMaxDepth = 6;

  std::uint32_t below(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random_);
  }
  bool chance(double probability) { return std::bernoulli_distribution(probability)(random_); }

  qels_prmtv *value(int depth) {
    --budget_;
    if (depth < kMaxDepth && budget_ > 0 && chance(depth == 0 ? 0.7 : 0.3))
      return chance(0.5) ? array(depth) : object(depth);
    return scalar(static_cast<Kind>(below(10)));
  }

  qels_prmtv *scalar(Kind kind) {
    switch (kind) {
      case Kind::null:
        return qels_prmtv_null();
      case Kind::noop:
        return qels_prmtv_noop();
      case Kind::yes:
        return qels_prmtv_true();
      case Kind::no:
        return qels_prmtv_false();
      case Kind::integer:
        return integer(static_cast<qels_prmtv_type>(QELS_TYPE_INT8 + below(5)));
      case Kind::float32:
        return float32();
      case Kind::float64:
        return float64();
      case Kind::character:
        return made(qels_prmtv_char(lib_, static_cast<char>(below(256)), &out_));
      case Kind::str: {
        const std::string text = bytes(text_length());
        return made(qels_prmtv_str(lib_, size_of(text), text.data(), &out_));
      }
      default: {
        const std::string text = number_text();
        return made(qels_prmtv_hpn(lib_, size_of(text), text.data(), &out_));
      }
    }
  }

  // A number of the given width, drawn mostly from the edges of its range.
  qels_prmtv *integer(qels_prmtv_type width) {
    struct Range {
      std::int64_t low, high;
    };
    static const Range ranges[] = {{INT8_MIN, INT8_MAX},
                                   {0, UINT8_MAX},
                                   {INT16_MIN, INT16_MAX},
                                   {INT32_MIN, INT32_MAX},
                                   {INT64_MIN, INT64_MAX}};
    const Range range = ranges[width - QELS_TYPE_INT8];
    std::int64_t number;
    switch (below(4)) {
      case 0:
        number = range.low;
        break;
      case 1:
        number = range.high;
        break;
      default:
        number = std::uniform_int_distribution<std::int64_t>(range.low, range.high)(random_);
    }
    switch (width) {
      case QELS_TYPE_INT8:
        return made(qels_prmtv_int8(lib_, static_cast<std::int8_t>(number), &out_));
      case QELS_TYPE_UINT8:
        return made(qels_prmtv_uint8(lib_, static_cast<std::uint8_t>(number), &out_));
      case QELS_TYPE_INT16:
        return made(qels_prmtv_int16(lib_, static_cast<std::int16_t>(number), &out_));
      case QELS_TYPE_INT32:
        return made(qels_prmtv_int32(lib_, static_cast<std::int32_t>(number), &out_));
      default:
        return made(qels_prmtv_int64(lib_, number, &out_));
    }
  }

  qels_prmtv *float32() {
    static const std::uint32_t special[] = {0x00000000, 0x80000000, 0x7f800000, 0xff800000,
                                            0x7fc00000, 0x7fa00001, 0x00000001, 0x7f7fffff};
    const std::uint32_t bits =
        chance(0.3) ? special[below(8)] : static_cast<std::uint32_t>(random_());
    float number;
    std::memcpy(&number, &bits, sizeof number);
    return made(qels_prmtv_float32(lib_, number, &out_));
  }

  qels_prmtv *float64() {
    static const std::uint64_t special[] = {
        0x0000000000000000, 0x8000000000000000, 0x7ff0000000000000, 0xfff0000000000000,
        0x7ff8000000000000, 0x7ff000000000002a, 0x0000000000000001, 0x3ff8000000000000};
    const std::uint64_t bits =
        chance(0.3) ? special[below(8)] : std::uniform_int_distribution<std::uint64_t>()(random_);
    double number;
    std::memcpy(&number, &bits, sizeof number);
    return made(qels_prmtv_float64(lib_, number, &out_));
  }

  std::uint32_t text_length() {
    const std::uint32_t draw = below(100);
    if (draw < 70) return below(9);
    if (draw < 90) return 9 + below(56);
    if (draw < 99) return 250 + below(12);
    // A length that needs four bytes, at most once per tree: it is slow to parse byte by byte.
    if (!long_text_left_) return below(9);
    long_text_left_ = false;
    return 65530 + below(12);
  }

  // Letters most of the time, any byte (zero, invalid UTF-8) otherwise.
  std::string bytes(std::uint32_t length) {
    std::string text(length, '\0');
    const bool letters = chance(0.5);
    for (char &c : text) c = static_cast<char>(letters ? 'a' + below(26) : below(256));
    return text;
  }

  std::string digits(std::uint32_t count, bool leading_nonzero) {
    std::string text;
    for (std::uint32_t i = 0; i < count; ++i)
      text.push_back(
          static_cast<char>(i == 0 && leading_nonzero ? '1' + below(9) : '0' + below(10)));
    return text;
  }

  // A number in JSON syntax, up to a few hundred digits long.
  std::string number_text() {
    std::string text = chance(0.3) ? "-" : "";
    const std::uint32_t length = chance(0.05) ? 250 + below(20) : 1 + below(20);
    text += chance(0.2) ? "0" : digits(length, true);
    if (chance(0.5)) {  // in two steps: GCC 12 at -O3 warns on "." + std::string (-Wrestrict)
      text += '.';
      text += digits(1 + below(20), false);
    }
    if (chance(0.3)) {
      text += chance(0.5) ? "e" : "E";
      if (chance(0.6)) text += chance(0.5) ? "+" : "-";
      text += digits(1 + below(3), false);
    }
    return text;
  }

  // Item counts: mostly small, sometimes around the width boundary of the count.
  std::uint32_t item_count() {
    if (budget_ > 300 && chance(0.3)) return 250 + below(12);
    return below(7);
  }

  qels_prmtv *array(int depth) {
    qels_prmtv *array = made(qels_prmtv_array(lib_, &out_));
    const std::uint32_t count = item_count();
    const Item fill = item_kind();
    for (std::uint32_t i = 0; i < count; ++i)
      EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(array, item(fill, depth)));
    return array;
  }

  qels_prmtv *object(int depth) {
    qels_prmtv *object = made(qels_prmtv_object(lib_, &out_));
    const std::uint32_t count = item_count();
    const Item fill = item_kind();
    for (std::uint32_t i = 0; i < count; ++i) {
      // Short keys from a few bytes meet again: a later member replaces an earlier one.
      std::string key(below(4), '\0');
      for (char &c : key) c = "ab\0\xff"[below(4)];
      if (chance(0.2)) key = bytes(below(12));
      qels_prmtv *member = item(fill, depth);
      EXPECT_EQ(QELS_OK, qels_prmtv_object_set(object, size_of(key), key.data(), member));
    }
    return object;
  }

  // How the items of one container are drawn: any mix, all of one scalar kind (a typed
  // container, or integers of one width), or integers of mixed widths.
  struct Item {
    enum class Mode { mixed, same_kind, same_width, mixed_widths } mode;
    Kind kind;
    qels_prmtv_type width;
    qels_prmtv_type narrow;  // mixed widths: the narrower width, rarer than `width`
  };

  Item item_kind() {
    const auto width = static_cast<qels_prmtv_type>(QELS_TYPE_INT16 + below(3));
    const auto narrow =
        static_cast<qels_prmtv_type>(QELS_TYPE_INT8 + below(width - QELS_TYPE_INT8));
    switch (below(4)) {
      case 0:
        return {Item::Mode::same_kind, static_cast<Kind>(below(10)), width, narrow};
      case 1:
        return {Item::Mode::same_width, Kind::integer, width, narrow};
      case 2:
        return {Item::Mode::mixed_widths, Kind::integer, width, narrow};
      default:
        return {Item::Mode::mixed, Kind::null, width, narrow};
    }
  }

  qels_prmtv *item(const Item &fill, int depth) {
    switch (fill.mode) {
      case Item::Mode::same_kind:
        if (fill.kind == Kind::integer) return integer(fill.width);
        return scalar(fill.kind);
      case Item::Mode::same_width:
        return integer(fill.width);
      case Item::Mode::mixed_widths:
        return integer(chance(0.2) ? fill.narrow : fill.width);
      default:
        return value(depth + 1);
    }
  }

  // Arrays and one-member objects nested `depth` deep around a scalar.
  qels_prmtv *deep_chain(std::uint32_t depth) {
    qels_prmtv *inner = scalar(static_cast<Kind>(below(10)));
    for (std::uint32_t level = depth; level-- > 0;) {
      qels_prmtv *outer = nullptr;
      if (level % 2 == 0) {
        outer = made(qels_prmtv_array(lib_, &out_));
        EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(outer, inner));
      } else {
        outer = made(qels_prmtv_object(lib_, &out_));
        EXPECT_EQ(QELS_OK, qels_prmtv_object_set(outer, 1, "k", inner));
      }
      inner = outer;
    }
    return inner;
  }

  qels_prmtv *made(qels_result result) {
    EXPECT_EQ(QELS_OK, result);
    qels_prmtv *value = out_;
    out_ = nullptr;
    return value;
  }

  static std::uint32_t size_of(const std::string &text) {
    return static_cast<std::uint32_t>(text.size());
  }

  qels_library *lib_;
  std::mt19937 random_;
  int budget_ = 0;
  bool long_text_left_ = false;
  qels_prmtv *out_ = nullptr;
};

// ---- the properties -----------------------------------------------------------------------------

constexpr std::uint32_t kFirstSeed = 20261221;
constexpr std::uint32_t kTrees = 2000;
constexpr std::uint32_t kStreams = 500;

class PropertyTest : public qels_test::CountingLibraryTest {
 protected:
  // Parses one complete encoding, which must give exactly one value and nothing else.
  qels_prmtv *parse_one(const std::vector<std::uint8_t> &bytes,
                        qels_test::ParserRecorder &recorder) {
    recorder.keep_values = true;
    qels_parser *parser = nullptr;
    EXPECT_EQ(QELS_OK, qels_parser_new(lib(), nullptr, recorder.context(), &parser));
    EXPECT_EQ(QELS_OK,
              qels_parser_parse(parser, bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
    EXPECT_EQ(1u, recorder.events().size()) << "bytes " << qels_test::to_hex(bytes);
    return recorder.values().size() == 1 ? recorder.values()[0] : nullptr;
  }

  void check_round_trip(std::uint32_t seed) {
    TreeGenerator generator(lib(), seed);
    qels_test::Owned value(generator.tree());

    qels_test::RecordingWriter writer(lib());
    const auto bytes = writer.write(value.get());
    ASSERT_TRUE(bytes.has_value()) << "write refused";
    const auto listing = writer.print(value.get());
    ASSERT_TRUE(listing.has_value()) << "print refused";

    qels_test::ParserRecorder recorder;
    const qels_prmtv *parsed = parse_one(*bytes, recorder);
    ASSERT_NE(nullptr, parsed);
    ASSERT_TRUE(qels_test::equal_but_integer_widths(lib(), value.get(), parsed))
        << qels_test::describe_value(value.get()) << " came back as "
        << qels_test::describe_value(parsed) << " from " << qels_test::to_hex(*bytes);
    ASSERT_EQ(bytes, writer.write(parsed)) << "the value parsed back writes other bytes";
    ASSERT_EQ(listing, writer.print(parsed)) << "the value parsed back lists differently";
  }
};

TEST_F(PropertyTest, RandomTreesComeBackFromTheirBytes) {
  for (std::uint32_t i = 0; i < kTrees; ++i) {
    const std::uint32_t seed = kFirstSeed + i;
    ASSERT_NO_FATAL_FAILURE(check_round_trip(seed)) << "seed " << seed;
    ASSERT_FALSE(HasFailure()) << "seed " << seed;
  }
}

// A stream of a few values; then, perhaps, cut short, with one byte changed, or with bytes of
// no meaning appended. Parsed with no limits or with small random ones, every chunking must
// give the callbacks of the whole stream.
TEST_F(PropertyTest, RandomChunkingsGiveTheSameCallbacks) {
  for (std::uint32_t i = 0; i < kStreams; ++i) {
    const std::uint32_t seed = kFirstSeed + 1000000 + i;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto below = [&random](std::uint32_t bound) {
      return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
    };

    std::vector<std::uint8_t> stream;
    qels_test::RecordingWriter writer(lib());
    for (std::uint32_t n = 1 + below(4), v = 0; v < n; ++v) {
      TreeGenerator generator(lib(), random());
      qels_test::Owned value(generator.tree());
      const auto bytes = writer.write(value.get());
      ASSERT_TRUE(bytes.has_value());
      stream.insert(stream.end(), bytes->begin(), bytes->end());
    }
    switch (below(4)) {
      case 0:
        stream.resize(below(static_cast<std::uint32_t>(stream.size())));
        break;
      case 1:
        stream[below(static_cast<std::uint32_t>(stream.size()))] =
            static_cast<std::uint8_t>(below(256));
        break;
      case 2:
        for (std::uint32_t n = 1 + below(8); n > 0; --n)
          stream.push_back(static_cast<std::uint8_t>(below(256)));
        break;
      default:
        break;
    }

    qels_parser_settings limits{below(2) * below(64), below(2) * below(300), below(2) * below(300),
                                below(2) * below(8), QELS_FALSE};
    const qels_parser_settings *settings = below(2) == 0 ? nullptr : &limits;
    const auto whole = qels_test::feed(lib(), settings, stream, qels_test::whole(stream.size()));
    for (std::size_t max_chunk : {1u, 7u, 300u}) {
      const auto chunked = qels_test::feed(
          lib(), settings, stream, qels_test::random_chunks(stream.size(), random(), max_chunk));
      ASSERT_EQ(whole.events, chunked.events)
          << "chunks of up to " << max_chunk << " bytes, stream " << qels_test::to_hex(stream);
      ASSERT_EQ(whole.failed, chunked.failed);
    }
  }
}

}  // namespace
