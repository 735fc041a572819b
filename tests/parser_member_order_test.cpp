// Objects whose keys arrive out of order. In the default dictionary their members wait and are
// stored sorted when the object ends: the object must come out exactly as storing each member
// as it arrives would leave it (the last of equal keys winning, every replaced value released
// once), however the input is split, wherever it is cut off, and at about the cost of keys
// arriving in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/parser_harness.hpp"
#include "support/recording_glue.hpp"

namespace {

using qels_test::from_hex;

class ParserMemberOrder : public qels_test::CountingLibraryTest {};

TEST_F(ParserMemberOrder, MembersOutOfOrderComeOutAsSuccessiveSetsLeaveThem) {
  const qels_test::StreamCase cases[] = {
      {"descending, a repeated key keeps its last value",
       "7b 55 01 63 5a 55 01 61 54 55 01 62 46 55 01 61 4e 55 01 63 53 55 01 78 7d",
       {"V {\"a\": noop, \"b\": false, \"c\": \"x\"}"}},
      {"in order first, then a key below the last: the early members wait too",
       "7b 55 01 61 69 01 55 01 62 69 02 55 01 64 69 03 55 01 63 69 04 55 01 62 69 05 7d",
       {"V {\"a\": i8(1), \"b\": i8(5), \"c\": i8(4), \"d\": i8(3)}"}},
      {"keys that agree in their first eight bytes and more",
       "7b 55 0a 6b 65 79 2d 6b 65 79 2d 31 32 55 01"
       " 55 08 6b 65 79 2d 6b 65 79 2d 55 02"
       " 55 09 6b 65 79 2d 6b 65 79 2d 31 55 03"
       " 55 0a 6b 65 79 2d 6b 65 79 2d 31 31 55 04"
       " 55 08 6b 65 79 2d 6b 65 79 2d 55 05 7d",
       {"V {\"key-key-\": u8(5), \"key-key-1\": u8(3), \"key-key-11\": u8(4), "
        "\"key-key-12\": u8(1)}"}},
      {"short keys that differ in length or in zero bytes",
       "7b 55 03 61 62 00 5a 55 02 61 62 54 55 00 46 55 03 61 62 01 4e 55 03 61 62 00 53 55 00 7d",
       {"V {\"\": false, \"ab\": true, \"ab\\x00\": \"\", \"ab\\x01\": noop}"}},
      {"the empty key again and again",
       "7b 55 00 69 01 55 00 69 02 55 00 69 03 7d",
       {"V {\"\": i8(3)}"}},
      {"objects out of order inside values out of order",
       "7b 55 01 7a 7b 55 01 79 5a 55 01 78 54 7d 55 01 61 5b 7b 55 01 71 46 55 01 70 4e 7d 5d"
       " 55 01 7a 7b 55 01 6d 5a 55 01 6c 54 7d 7d",
       {"V {\"a\": [{\"p\": noop, \"q\": false}], \"z\": {\"l\": true, \"m\": null}}"}},
      {"counted",
       "7b 23 55 03 55 01 62 5a 55 01 61 54 55 01 62 46",
       {"V {\"a\": true, \"b\": false}"}},
      {"typed",
       "7b 24 53 23 55 03 55 01 63 55 01 31 55 01 62 55 01 32 55 01 61 55 01 33",
       {"V {\"a\": \"3\", \"b\": \"2\", \"c\": \"1\"}"}},
      {"typed nulls",
       "7b 24 5a 23 55 03 55 01 63 55 01 61 55 01 62",
       {"V {\"a\": null, \"b\": null, \"c\": null}"}},
      // Scalar values of waiting members are built when the object ends.
      {"scalars of every width",
       "7b 55 01 7a 44 3f f8 00 00 00 00 00 00 55 01 61 6c 00 00 01 00 55 01 6d 49 ff fe"
       " 55 01 62 43 41 55 01 63 5a 55 01 64 4c 00 00 00 00 00 00 00 07 55 01 65 64 3f c0 00 00"
       " 55 01 61 69 fb 7d",
       {"V {\"a\": i8(-5), \"b\": C(A), \"c\": null, \"d\": i64(7), \"e\": f32(1.5), "
        "\"m\": i16(-2), \"z\": f64(1.5)}"}},
      {"typed int16",
       "7b 24 49 23 55 03 55 01 63 00 01 55 01 61 00 02 55 01 62 00 03",
       {"V {\"a\": i16(2), \"b\": i16(3), \"c\": i16(1)}"}},
  };
  for (const qels_test::StreamCase &row : cases) qels_test::expect_stream_case(lib(), row);
}

TEST_F(ParserMemberOrder, AnObjectInOrderUntilLateTakesItsMembersBackUnchanged) {
  // Fifty members in key order go into the dictionary at once; the two that follow, below
  // the last, make them all wait and go back in, one of them with a new value.
  std::vector<uint8_t> bytes = {'{'};
  std::string expected = "V {\"a\": true";
  auto member = [&bytes](const std::string &key, std::vector<uint8_t> value) {
    bytes.insert(bytes.end(), {'U', static_cast<uint8_t>(key.size())});
    bytes.insert(bytes.end(), key.begin(), key.end());
    bytes.insert(bytes.end(), value.begin(), value.end());
  };
  for (int i = 0; i < 50; ++i) {
    const std::string key = std::to_string(10 + i).insert(0, 1, 'k');
    member(key, {'U', static_cast<uint8_t>(i)});
    expected.append(", \"").append(key).append("\": ");
    if (i == 7)
      expected.append("null");
    else
      expected.append("u8(").append(std::to_string(i)).append(")");
  }
  member("k17", {'Z'});
  member("a", {'T'});
  bytes.push_back('}');
  qels_test::expect_stream(lib(), nullptr, bytes, {expected + "}"});
}

// An object's bytes, built member by member, and what storing its members one by one leaves:
// each key with the value it was given last, in key order.
struct RandomObject {
  std::vector<uint8_t> bytes;
  std::string expected;
};

class ModelObject {
 public:
  void u8(const std::string &key, uint8_t number) {
    member(key, {'U', number}, "u8(" + std::to_string(number) + ")");
  }
  void i16(const std::string &key, uint16_t number) {
    member(key, {'I', static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)},
           "i16(" + std::to_string(number) + ")");
  }
  // A string value may share its member's block, which must survive the member being taken
  // back, replaced by a repeated key or given back when the input is cut off.
  void text(const std::string &key, const std::string &text) {
    std::vector<uint8_t> value = {'S', 'U', static_cast<uint8_t>(text.size())};
    value.insert(value.end(), text.begin(), text.end());
    member(key, value, "\"" + text + "\"");
  }

  RandomObject finish() const {
    RandomObject object{bytes_, "V {"};
    object.bytes.push_back('}');
    for (const auto &[key, value] : model_) {
      if (object.expected.size() > 3) object.expected += ", ";
      object.expected += "\"";
      for (const char c : key)
        object.expected += c == '\0' ? std::string("\\x00") : std::string(1, c);
      object.expected += "\": " + value;
    }
    object.expected += "}";
    return object;
  }

 private:
  void member(const std::string &key, const std::vector<uint8_t> &value,
              const std::string &description) {
    bytes_.insert(bytes_.end(), {'U', static_cast<uint8_t>(key.size())});
    bytes_.insert(bytes_.end(), key.begin(), key.end());
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    model_[key] = description;
  }

  std::vector<uint8_t> bytes_ = {'{'};
  std::map<std::string, std::string> model_;
};

// A JSON-like object: `count` members with random keys (some repeated), in the order they were
// drawn.
RandomObject random_object(unsigned seed, std::size_t count) {
  std::mt19937 random(seed);
  ModelObject object;
  for (std::size_t i = 0; i < count; ++i) {
    // Keys of 0 to 11 bytes from few letters, so that they share prefixes and repeat.
    std::string key;
    for (std::size_t n = random() % 12; n > 0; --n) key += "ab0/"[random() % 4];
    const uint8_t number = static_cast<uint8_t>(random());
    if (number % 2 == 0)
      object.u8(key, number);
    else
      object.text(key, std::to_string(number));
  }
  return object.finish();
}

TEST_F(ParserMemberOrder, LargeRandomObjectsMatchAnOrderedModelHoweverSplit) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    const RandomObject object = random_object(seed, 3000);
    const std::size_t size = object.bytes.size();
    const std::vector<std::vector<std::size_t>> plans = {
        qels_test::whole(size),
        qels_test::fixed(size, 1),
        qels_test::fixed(size, 4096),
        qels_test::fixed(size, 7),
        qels_test::random_chunks(size, seed, 300),
    };
    for (const auto &plan : plans) {
      const auto fed = qels_test::feed(lib(), nullptr, object.bytes, plan);
      ASSERT_EQ(std::vector<std::string>{object.expected}, fed.events) << plan.size() << " calls";
    }
    // Cut off anywhere, the parser gives back the waiting members and the keys it copied.
    for (std::size_t cut = 1; cut < size; cut += 97) {
      const std::vector<uint8_t> head(object.bytes.begin(), object.bytes.begin() + cut);
      const auto fed = qels_test::feed(lib(), nullptr, head, qels_test::random_chunks(cut, 5, 50));
      EXPECT_TRUE(fed.events.empty());
      EXPECT_EQ(0u, qels_test::allocation_counts().outstanding);
    }
  }
}

TEST_F(ParserMemberOrder, FewMembersInEveryOrderWithRepeatsAnywhere) {
  const qels_test::StreamCase cases[] = {
      {"empty", "7b 7d", {"V {}"}},
      {"one member", "7b 55 01 61 53 55 01 78 7d", {"V {\"a\": \"x\"}"}},
      {"two descending, strings",
       "7b 55 01 62 53 55 01 78 55 01 61 53 55 01 79 7d",
       {"V {\"a\": \"y\", \"b\": \"x\"}"}},
      {"two equal keys", "7b 55 01 61 53 55 01 78 55 01 61 53 55 01 79 7d", {"V {\"a\": \"y\"}"}},
      {"the first member repeated last, out of order",
       "7b 55 01 62 53 55 01 31 55 01 61 53 55 01 32 55 01 63 53 55 01 33 55 01 62 53 55 01 34 7d",
       {"V {\"a\": \"2\", \"b\": \"4\", \"c\": \"3\"}"}},
      {"the smallest key three times between others",
       "7b 55 01 63 54 55 01 61 53 55 01 31 55 01 62 46 55 01 61 53 55 01 32 55 01 61 5a 7d",
       {"V {\"a\": null, \"b\": false, \"c\": true}"}},
      {"a key and the keys it starts, longest first",
       "7b 55 03 61 61 61 53 55 01 33 55 02 61 61 53 55 01 32 55 01 61 53 55 01 31 55 00 5a 7d",
       {"V {\"\": null, \"a\": \"1\", \"aa\": \"2\", \"aaa\": \"3\"}"}},
  };
  for (const qels_test::StreamCase &row : cases) qels_test::expect_stream_case(lib(), row);
}

// Keys of a family, distinct, and what the parser must make of `count` of them (and repeats)
// arriving in a given order.
enum class KeyFamily { short_keys, shared_eight_bytes, zero_bytes };

std::string family_key(KeyFamily family, std::size_t n) {
  std::string digits = std::to_string(n);
  switch (family) {
    case KeyFamily::short_keys:
      // 1 to 6 bytes: different lengths, prefixes of one another ("1", "10", "100").
      return digits;
    case KeyFamily::shared_eight_bytes:
      // All agree in their first eight bytes (one of them is those eight bytes alone), so
      // only the bytes beyond them order the keys.
      return n == 0 ? std::string("property") : digits.insert(0, "property");
    case KeyFamily::zero_bytes:
      // Zero bytes within and at the end: "a\0", "a\0\0" and "a" are three keys.
      return std::string(n % 3, '\0') + digits + std::string(n % 4, '\0');
  }
  return digits;
}

// `count` distinct keys of the family in the given order (0: ascending, 1: descending, 2:
// shuffled), some of them repeated at the start, in the middle and at the end with new values;
// the values alternate between strings and integers, so that every repeat changes the value.
RandomObject ordered_object(KeyFamily family, std::size_t count, int order, unsigned seed) {
  std::vector<std::string> keys;
  for (std::size_t n = 0; n < count; ++n) keys.push_back(family_key(family, n));
  std::sort(keys.begin(), keys.end());
  if (order == 1) std::reverse(keys.begin(), keys.end());
  std::mt19937 random(seed);
  if (order == 2) std::shuffle(keys.begin(), keys.end(), random);
  std::vector<std::string> arrivals = keys;
  if (count > 0) {
    // The first key again at once, the last key in the middle, a middle key at the end.
    arrivals.insert(arrivals.begin() + 1, keys.front());
    arrivals.insert(arrivals.begin() + static_cast<long>(arrivals.size() / 2), keys.back());
    arrivals.push_back(keys[keys.size() / 2]);
  }
  ModelObject object;
  std::uint16_t serial = 0;
  for (const std::string &key : arrivals) {
    if (++serial % 2 == 0)
      object.i16(key, serial);
    else
      object.text(key, std::to_string(serial).insert(0, 1, 'v'));
  }
  return object.finish();
}

TEST_F(ParserMemberOrder, EverySizeOrderAndKindOfKeyComesOutAsSuccessiveSetsLeaveIt) {
  // Sizes around the small dictionary's walk (below 8 members), the sort's insertion (up to
  // 16) and its buckets (from 64), and large.
  const std::size_t sizes[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 256, 3000};
  const KeyFamily families[] = {KeyFamily::short_keys, KeyFamily::shared_eight_bytes,
                                KeyFamily::zero_bytes};
  for (const KeyFamily family : families) {
    for (const std::size_t count : sizes) {
      for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(::testing::Message() << "family " << static_cast<int>(family) << ", " << count
                                          << " keys, order " << order);
        const RandomObject object =
            ordered_object(family, count, order, static_cast<unsigned>(count));
        const std::size_t size = object.bytes.size();
        for (const auto &plan :
             {qels_test::whole(size), qels_test::fixed(size, 1), qels_test::fixed(size, 4096),
              qels_test::random_chunks(size, static_cast<unsigned>(count), 40)}) {
          const auto fed = qels_test::feed(lib(), nullptr, object.bytes, plan);
          ASSERT_EQ(std::vector<std::string>{object.expected}, fed.events)
              << plan.size() << " calls";
          ASSERT_EQ(0u, qels_test::allocation_counts().outstanding);
          ASSERT_EQ(0u, qels_test::allocation_counts().bad_releases);
        }
      }
    }
  }
}

TEST(ParserMemberOrderCallersGlue, ACallersDictionaryGetsEveryMemberAsItArrives) {
  // A dictionary of the caller's own takes each member through its set, in the order of the
  // input, repeats and all: the end result is its own, the same as the list dictionary's.
  qels_library *lib = qels_test::new_counting_library(qels_test::recording_dict_builder_new);
  qels_test::record_items(true);
  for (const std::size_t count : {3, 40, 3000}) {
    SCOPED_TRACE(count);
    const RandomObject object = ordered_object(KeyFamily::short_keys, count, 2, 7);
    for (const auto &plan :
         {qels_test::whole(object.bytes.size()), qels_test::fixed(object.bytes.size(), 1)}) {
      qels_test::glue_calls().clear();
      const auto fed = qels_test::feed(lib, nullptr, object.bytes, plan);
      EXPECT_EQ(std::vector<std::string>{object.expected}, fed.events);
      const auto sets =
          std::count_if(qels_test::glue_calls().begin(), qels_test::glue_calls().end(),
                        [](const std::string &call) { return call.rfind("set ", 0) == 0; });
      EXPECT_EQ(static_cast<long>(count + 3), sets);  // three keys come twice
    }
  }
  qels_test::record_items(false);
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
  EXPECT_EQ(0u, qels_test::allocation_counts().outstanding);
}

// Seconds of the fastest of three parses of the stream in chunks of `chunk` bytes.
double fastest_parse(qels_library *lib, const std::vector<uint8_t> &bytes, std::size_t chunk) {
  double fastest = 1e9;
  for (int run = 0; run < 3; ++run) {
    qels_parser_context context = {
        nullptr,
        [](qels_parser_context *, qels_prmtv *value) {
          EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
        },
        [](qels_parser_context *, qels_parser_error *) { ADD_FAILURE() << "parse error"; },
        [](qels_parser_context *) {}};
    qels_parser *parser = nullptr;
    EXPECT_EQ(QELS_OK, qels_parser_new(lib, nullptr, &context, &parser));
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < bytes.size(); at += chunk)
      (void)qels_parser_parse(parser, bytes.data() + at,
                              static_cast<uint32_t>(std::min(chunk, bytes.size() - at)));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    fastest = std::min(fastest, took.count());
    EXPECT_EQ(QELS_OK, qels_parser_free(&parser));
  }
  return fastest;
}

TEST(ParserMemberOrderSpeed, RandomKeysParseAtAboutTheCostOfSortedOnes) {
  // Stored as they arrived, 100,000 keys in random order took minutes; through the index
  // alone about twenty times the sorted time.
  std::mt19937 random(100000);
  std::vector<std::string> keys;
  for (int i = 0; i < 100000; ++i) keys.push_back(std::to_string(random() % 900000000 + 100000000));
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  auto object_of = [](const std::vector<std::string> &order) {
    std::vector<uint8_t> bytes = {'{'};
    for (const std::string &key : order) {
      bytes.insert(bytes.end(), {'U', static_cast<uint8_t>(key.size())});
      bytes.insert(bytes.end(), key.begin(), key.end());
      bytes.insert(bytes.end(), {'U', static_cast<uint8_t>(key[0])});
    }
    bytes.push_back('}');
    return bytes;
  };
  const std::vector<uint8_t> random_bytes = object_of(keys);
  const std::vector<uint8_t> sorted_bytes = object_of(sorted);
  qels_library *lib = nullptr;
  EXPECT_EQ(QELS_OK, qels_library_new(&lib));
  for (std::size_t chunk : {random_bytes.size(), std::size_t{4096}}) {
    const double random_seconds = fastest_parse(lib, random_bytes, chunk);
    const double sorted_seconds = fastest_parse(lib, sorted_bytes, chunk);
    EXPECT_LT(random_seconds, 8 * sorted_seconds + 0.01)
        << "chunks of " << chunk << ": random " << random_seconds << " s, sorted " << sorted_seconds
        << " s";
  }
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
}

}  // namespace
