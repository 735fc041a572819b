// Packed arrays: typed arrays of fixed-size numbers that the parser (or the numbers
// constructor) keeps as bare numbers in one block. To a caller they must be ordinary arrays of
// those values: everything below is compared with the same items held as records, and the
// counting context's teardown finds every block released exactly once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "qelsc/qelsc.h"
#include "qelsc/qelsc.hpp"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/parse_and_write.hpp"
#include "support/recording_glue.hpp"
#include "support/writer_support.hpp"

namespace {

using qels_test::from_hex;
using qels_test::Owned;

// A typed array of four numbers of each packable type, extremes included, and the same
// numbers as records.
struct PackedCase {
  const char *name;
  const char *hex;
  qels_prmtv_type type;
  std::function<qels_prmtv *(qels_library *, int)> item;  // item i as a record
  std::function<bool(const void *, int)> number_is;       // the view's number i is item i
};

template <typename T>
std::function<bool(const void *, int)> numbers_are(std::vector<T> expected) {
  return [expected](const void *numbers, int i) {
    T number;
    std::memcpy(&number, static_cast<const T *>(numbers) + i, sizeof number);
    return std::memcmp(&number, &expected[i], sizeof number) == 0;
  };
}

const std::vector<std::int8_t> kInt8 = {-128, -1, 0, 127};
const std::vector<std::uint8_t> kUint8 = {0, 1, 128, 255};
const std::vector<std::int16_t> kInt16 = {-32768, -2, 258, 32767};
const std::vector<std::int32_t> kInt32 = {std::numeric_limits<std::int32_t>::min(), -1, 65536,
                                          std::numeric_limits<std::int32_t>::max()};
const std::vector<std::int64_t> kInt64 = {std::numeric_limits<std::int64_t>::min(), -1, 4294967296,
                                          std::numeric_limits<std::int64_t>::max()};
const std::vector<float> kFloat32 = {1.0f, -0.0f, 0.5f, std::numeric_limits<float>::infinity()};
const std::vector<double> kFloat64 = {1.0, -0.0, 0.1, -std::numeric_limits<double>::infinity()};

const PackedCase kCases[] = {
    {"int8", "5b 24 69 23 55 04 80 ff 00 7f", QELS_TYPE_INT8,
     [](qels_library *lib, int i) { return qels_test::int8(lib, kInt8[i]); }, numbers_are(kInt8)},
    {"uint8", "5b 24 55 23 55 04 00 01 80 ff", QELS_TYPE_UINT8,
     [](qels_library *lib, int i) { return qels_test::uint8(lib, kUint8[i]); },
     numbers_are(kUint8)},
    {"int16", "5b 24 49 23 55 04 80 00 ff fe 01 02 7f ff", QELS_TYPE_INT16,
     [](qels_library *lib, int i) { return qels_test::int16(lib, kInt16[i]); },
     numbers_are(kInt16)},
    {"int32", "5b 24 6c 23 55 04 80 00 00 00 ff ff ff ff 00 01 00 00 7f ff ff ff", QELS_TYPE_INT32,
     [](qels_library *lib, int i) { return qels_test::int32(lib, kInt32[i]); },
     numbers_are(kInt32)},
    {"int64",
     "5b 24 4c 23 55 04 80 00 00 00 00 00 00 00 ff ff ff ff ff ff ff ff"
     " 00 00 00 01 00 00 00 00 7f ff ff ff ff ff ff ff",
     QELS_TYPE_INT64, [](qels_library *lib, int i) { return qels_test::int64(lib, kInt64[i]); },
     numbers_are(kInt64)},
    {"float32", "5b 24 64 23 55 04 3f 80 00 00 80 00 00 00 3f 00 00 00 7f 80 00 00",
     QELS_TYPE_FLOAT32,
     [](qels_library *lib, int i) { return qels_test::float32(lib, kFloat32[i]); },
     numbers_are(kFloat32)},
    {"float64",
     "5b 24 44 23 55 04 3f f0 00 00 00 00 00 00 80 00 00 00 00 00 00 00"
     " 3f b9 99 99 99 99 99 9a ff f0 00 00 00 00 00 00",
     QELS_TYPE_FLOAT64,
     [](qels_library *lib, int i) { return qels_test::float64(lib, kFloat64[i]); },
     numbers_are(kFloat64)},
};

class PackedArrayTest : public qels_test::CountingLibraryTest {
 protected:
  qels_prmtv *parse(const std::vector<std::uint8_t> &bytes, std::size_t chunk) {
    qels_test::Parsed parsed = qels_test::parse(lib(), bytes, chunk);
    EXPECT_EQ("", parsed.errors);
    if (parsed.values.size() != 1) {
      ADD_FAILURE() << parsed.values.size() << " values";
      parsed.release();
      return nullptr;
    }
    return parsed.values[0];
  }

  qels_prmtv *records(const PackedCase &c, int count = 4) {
    std::vector<qels_prmtv *> items;
    for (int i = 0; i < count; ++i) items.push_back(c.item(lib(), i));
    return qels_test::array(lib(), items);
  }

  std::string written(const qels_prmtv *value) {
    return qels_test::render(lib(), value, false).text;
  }
  std::string listed(const qels_prmtv *value) { return qels_test::render(lib(), value, true).text; }

  static bool packed(const qels_prmtv *array) {
    qels_prmtv_type type;
    const void *items = nullptr;
    std::uint32_t count = 0;
    return qels_prmtv_array_numbers(array, &type, &items, &count) == QELS_OK;
  }

  static std::uint32_t length(const qels_prmtv *array) {
    std::uint32_t n = 0;
    EXPECT_EQ(QELS_OK, qels_prmtv_array_get_length(array, &n));
    return n;
  }
};

TEST_F(PackedArrayTest, EveryTypeParsedInEveryChunkingIsPackedAndReadsAsItsRecords) {
  for (const PackedCase &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = from_hex(c.hex);
    Owned expected(records(c));
    for (std::size_t chunk : {bytes.size(), std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      Owned array(parse(bytes, chunk));
      ASSERT_NE(nullptr, array.get());

      qels_prmtv_type type = QELS_TYPE_NULL;
      const void *numbers = nullptr;
      std::uint32_t count = 0;
      ASSERT_EQ(QELS_OK, qels_prmtv_array_numbers(array.get(), &type, &numbers, &count));
      EXPECT_EQ(c.type, type);
      ASSERT_EQ(4u, count);
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(c.number_is(numbers, i)) << "number " << i;

      // Written from the numbers: the input's bytes, and the listing of the records.
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), written(array.get()));
      EXPECT_EQ(listed(expected.get()), listed(array.get()));
      EXPECT_TRUE(qels_test::equal(expected.get(), array.get()));
      Owned copy(qels_test::copy_of(lib(), array.get()));
      EXPECT_TRUE(packed(copy.get()));
      EXPECT_TRUE(qels_test::equal(copy.get(), array.get()));

      // Records on demand: the gets and the iterator hand out the same records.
      qels_prmtv *first = nullptr;
      ASSERT_EQ(QELS_OK, qels_prmtv_array_get_first(array.get(), &first));
      EXPECT_FALSE(packed(array.get()));
      qels_array_iterator *iterator = nullptr;
      ASSERT_EQ(QELS_OK, qels_prmtv_array_iterate(array.get(), &iterator));
      for (std::uint32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(QELS_OK, qels_array_iterator_next(iterator));
        qels_prmtv *item = nullptr;
        qels_prmtv *at = nullptr;
        ASSERT_EQ(QELS_OK, qels_array_iterator_get(iterator, &item));
        ASSERT_EQ(QELS_OK, qels_prmtv_array_get_at(array.get(), i, &at));
        EXPECT_EQ(item, at);
        if (i == 0) {
          EXPECT_EQ(first, item);
        }
      }
      EXPECT_EQ(QELS_ERROR, qels_array_iterator_next(iterator));
      EXPECT_EQ(QELS_OK, qels_array_iterator_free(&iterator));
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), written(array.get()));
      EXPECT_TRUE(qels_test::equal(expected.get(), array.get()));
    }
  }
}

TEST_F(PackedArrayTest, ShortAndEmptyTypedArraysWriteAsTheirRecordsDo) {
  // Below three items the writer chooses the plain form, with a marker per item.
  const PackedCase &c = kCases[5];
  for (int count : {0, 1, 2, 3}) {
    SCOPED_TRACE(count);
    std::vector<std::uint8_t> bytes = from_hex("5b 24 64 23 55");
    bytes.push_back(static_cast<std::uint8_t>(count));
    for (int i = 0; i < count; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, &kFloat32[i], 4);
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((bits >> shift) & 0xff);
    }
    Owned array(parse(bytes, bytes.size()));
    Owned expected(records(c, count));
    EXPECT_EQ(written(expected.get()), written(array.get()));
    EXPECT_EQ(listed(expected.get()), listed(array.get()));
  }
}

// Each step runs on the parsed packed array and on the same items as records; after each,
// the two must be equal, as long and written and listed alike.
TEST_F(PackedArrayTest, OperationsGiveWhatTheyGiveOnRecords) {
  using step = std::function<void(qels_prmtv *)>;
  const auto set_first = [](qels_prmtv *array) {
    qels_prmtv *item = nullptr;
    ASSERT_EQ(QELS_OK, qels_prmtv_array_get_at(array, 0, &item));
    ASSERT_EQ(QELS_OK, qels_prmtv_int32_set(item, 77));
  };
  const std::vector<std::pair<const char *, std::vector<step>>> scripts = {
      {"deletes keep it packed",
       {[](qels_prmtv *a) { EXPECT_EQ(QELS_OK, qels_prmtv_array_delete_at(a, 1)); },
        [](qels_prmtv *a) { EXPECT_EQ(QELS_OK, qels_prmtv_array_delete_last(a)); },
        [](qels_prmtv *a) { EXPECT_EQ(QELS_ERROR, qels_prmtv_array_delete_at(a, 2)); },
        [](qels_prmtv *a) { EXPECT_EQ(QELS_OK, qels_prmtv_array_delete_first(a)); },
        [](qels_prmtv *a) { EXPECT_EQ(QELS_OK, qels_prmtv_array_delete_first(a)); },
        [](qels_prmtv *a) { EXPECT_EQ(QELS_ERROR, qels_prmtv_array_delete_first(a)); }}},
      {"a got record set changes the item", {set_first}},
      {"adds of either type",
       {[&](qels_prmtv *a) {
          EXPECT_EQ(QELS_OK, qels_prmtv_array_add_at(a, 1, qels_test::int32(a->lib, 5)));
        },
        [&](qels_prmtv *a) {
          EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(a, qels_test::str(a->lib, "x")));
        },
        [](qels_prmtv *a) { EXPECT_EQ(QELS_OK, qels_prmtv_array_delete_at(a, 0)); },
        [](qels_prmtv *a) {
          qels_prmtv *item = qels_test::int8(a->lib, 1);
          EXPECT_EQ(QELS_ERROR, qels_prmtv_array_add_at(a, 99, item));
          EXPECT_EQ(QELS_OK, qels_prmtv_free(&item));
        },
        [&](qels_prmtv *a) {
          EXPECT_EQ(QELS_OK, qels_prmtv_array_add_first(a, qels_test::int8(a->lib, -3)));
        }}},
      {"a kept record outlives deletes around it", {[](qels_prmtv *a) {
         qels_prmtv *third = nullptr;
         ASSERT_EQ(QELS_OK, qels_prmtv_array_get_at(a, 2, &third));
         EXPECT_EQ(QELS_OK, qels_prmtv_array_delete_first(a));
         EXPECT_EQ(QELS_OK, qels_prmtv_array_delete_last(a));
         std::int32_t number = 0;
         EXPECT_EQ(QELS_OK, qels_prmtv_int32_get(third, &number));
         EXPECT_EQ(65536, number);
       }}},
  };
  const PackedCase &c = kCases[3];  // int32
  for (const auto &[name, steps] : scripts) {
    SCOPED_TRACE(name);
    Owned array(parse(from_hex(c.hex), 4096));
    Owned expected(records(c));
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("after step " + std::to_string(i));
      steps[i](array.get());
      steps[i](expected.get());
      EXPECT_EQ(length(expected.get()), length(array.get()));
      EXPECT_TRUE(qels_test::equal(expected.get(), array.get()));
      EXPECT_EQ(written(expected.get()), written(array.get()));
      EXPECT_EQ(listed(expected.get()), listed(array.get()));
    }
    Owned copy(qels_test::copy_of(lib(), array.get()));
    EXPECT_TRUE(qels_test::equal(expected.get(), copy.get()));
  }
}

TEST_F(PackedArrayTest, TheConstructorCopiesTheNumbersAndRefusesWhatItCannotPack) {
  const float numbers[] = {1.5f, -2.0f, 3.25f};
  qels_prmtv *made = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_array_of_numbers(lib(), QELS_TYPE_FLOAT32, numbers, 3, &made));
  Owned array(made);
  qels_prmtv_type type = QELS_TYPE_NULL;
  const void *items = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(QELS_OK, qels_prmtv_array_numbers(array.get(), &type, &items, &count));
  EXPECT_EQ(QELS_TYPE_FLOAT32, type);
  ASSERT_EQ(3u, count);
  EXPECT_NE(static_cast<const void *>(numbers), items);
  EXPECT_EQ(0, std::memcmp(numbers, items, sizeof numbers));
  const std::vector<std::uint8_t> bytes =
      from_hex("5b 24 64 23 55 03 3f c0 00 00 c0 00 00 00 40 50 00 00");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), written(array.get()));

  qels_prmtv *empty = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_array_of_numbers(lib(), QELS_TYPE_INT64, nullptr, 0, &empty));
  Owned empty_array(empty);
  EXPECT_EQ(0u, length(empty));
  EXPECT_TRUE(packed(empty));

  struct Refusal {
    const char *name;
    qels_library *lib;
    qels_prmtv_type type;
    const void *items;
    std::uint32_t count;
    qels_prmtv **out;
  };
  qels_prmtv *out = nullptr;
  const Refusal refusals[] = {
      {"null library", nullptr, QELS_TYPE_FLOAT32, numbers, 3, &out},
      {"a constant type", lib(), QELS_TYPE_NULL, numbers, 3, &out},
      {"char", lib(), QELS_TYPE_CHAR, numbers, 3, &out},
      {"str", lib(), QELS_TYPE_STR, numbers, 3, &out},
      {"null items with a count", lib(), QELS_TYPE_INT8, nullptr, 1, &out},
      {"null out", lib(), QELS_TYPE_INT8, numbers, 3, nullptr},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(QELS_ERROR, qels_prmtv_array_of_numbers(r.lib, r.type, r.items, r.count, r.out));
    EXPECT_EQ(nullptr, out);
  }
  // A type beyond the enumeration, as a C caller may pass one.
  EXPECT_EQ(QELS_ERROR,
            qels_prmtv_array_of_numbers(lib(), static_cast<qels_prmtv_type>(16), numbers, 3, &out));
  EXPECT_EQ(nullptr, out);
}

TEST_F(PackedArrayTest, TheViewRefusesEverythingButAPackedArray) {
  Owned records_array(records(kCases[0]));
  Owned scalar(qels_test::int8(lib(), 1));
  Owned packed_array(parse(from_hex(kCases[0].hex), 4096));
  Owned untyped(parse(from_hex("5b 23 55 03 69 01 69 02 69 03"), 4096));
  Owned characters(parse(from_hex("5b 24 43 23 55 03 61 62 63"), 4096));
  qels_prmtv_type type = QELS_TYPE_OBJECT;
  const void *items = &type;
  std::uint32_t count = 99;
  for (const qels_prmtv *value : std::vector<const qels_prmtv *>{
           nullptr, records_array.get(), scalar.get(), untyped.get(), characters.get()})
    EXPECT_EQ(QELS_ERROR, qels_prmtv_array_numbers(value, &type, &items, &count));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_numbers(packed_array.get(), nullptr, &items, &count));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_numbers(packed_array.get(), &type, nullptr, &count));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_numbers(packed_array.get(), &type, &items, nullptr));
  EXPECT_EQ(QELS_TYPE_OBJECT, type);
  EXPECT_EQ(static_cast<const void *>(&type), items);
  EXPECT_EQ(99u, count);
}

TEST_F(PackedArrayTest, ItemsOfAnotherTypeInTheByteWiseReaderLeaveTheArrayAsItWas) {
  // Nested packed arrays in an object and an array, parsed in every chunking: the same values.
  const std::vector<std::uint8_t> bytes = from_hex(
      "7b 55 01 61 5b 24 6c 23 55 02 00 00 00 01 00 00 00 02"
      " 55 01 62 5b 5b 24 55 23 55 03 01 02 03 5b 24 69 23 55 00 5d 7d");
  Owned whole(parse(bytes, bytes.size()));
  for (std::size_t chunk = 1; chunk < bytes.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    Owned chunked(parse(bytes, chunk));
    EXPECT_TRUE(qels_test::equal(whole.get(), chunked.get()));
    EXPECT_EQ(written(whole.get()), written(chunked.get()));
  }
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()).substr(0, 4),
            written(whole.get()).substr(0, 4));
}

TEST_F(PackedArrayTest, AParsedArrayTakesItsNumbersBytesAndNoRecords) {
  constexpr std::uint32_t kCount = 1'000'000;
  std::vector<std::uint8_t> bytes = from_hex("5b 24 64 23 6c");
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((kCount >> shift) & 0xff);
  bytes.resize(bytes.size() + std::size_t{kCount} * 4, 0x3f);
  for (std::size_t chunk : {bytes.size(), std::size_t{4096}}) {
    SCOPED_TRACE(chunk);
    qels_test::reset_allocation_counts();
    Owned array(parse(bytes, chunk));
    const qels_test::AllocationCounts counts = qels_test::allocation_counts();
    EXPECT_TRUE(packed(array.get()));
    EXPECT_EQ(kCount, length(array.get()));
    // The numbers' block, of exactly their size however the input came, and a few records.
    EXPECT_LE(counts.bytes_outstanding, std::uint64_t{kCount} * 4 + 4096);
    EXPECT_LE(counts.outstanding, 4u);
  }
}

// The counting context counts on one thread only: this test uses the process's allocator.
TEST(PackedArrayThreads, RecordsAskedForOnManyThreadsAtOnceAreOneSet) {
  qels_library *lib = qels_test::new_uncounted_library();
  qels_test::Parsed parsed = qels_test::parse(lib, from_hex(kCases[6].hex));
  ASSERT_EQ(1u, parsed.values.size());
  const qels_prmtv *array = parsed.values[0];
  std::vector<qels_prmtv *> got(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t)
    threads.emplace_back(
        [&, t] { EXPECT_EQ(QELS_OK, qels_prmtv_array_get_at(array, 3, &got[t])); });
  for (std::thread &thread : threads) thread.join();
  for (qels_prmtv *item : got) EXPECT_EQ(got[0], item);
  double number = 0;
  ASSERT_EQ(QELS_OK, qels_prmtv_float64_get(got[0], &number));
  EXPECT_EQ(-std::numeric_limits<double>::infinity(), number);
  parsed.release();
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
}

// A caller's array glue is handed every number as a record, by the parser and by the
// constructor alike, and the arrays read as the packed ones do.
TEST(PackedArrayCallerGlue, GetsRecordsFromTheParserAndTheConstructor) {
  qels_library *lib =
      qels_test::new_counting_library(nullptr, qels_test::recording_array_builder_new);
  qels_test::record_items(true);
  for (const PackedCase &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = from_hex(c.hex);
    for (std::size_t chunk : {bytes.size(), std::size_t{1}}) {
      qels_test::glue_calls().clear();
      qels_test::Parsed parsed = qels_test::parse(lib, bytes, chunk);
      ASSERT_EQ(1u, parsed.values.size());
      const std::vector<std::string> &calls = qels_test::glue_calls();
      EXPECT_EQ(4, std::count(calls.begin(), calls.end(), "add"));
      qels_prmtv_type type;
      const void *items = nullptr;
      std::uint32_t count = 0;
      EXPECT_EQ(QELS_ERROR, qels_prmtv_array_numbers(parsed.values[0], &type, &items, &count));
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
                qels_test::render(lib, parsed.values[0], false).text);
      parsed.release();
    }
  }
  const std::int16_t numbers[] = {1, -2, 3};
  qels_test::glue_calls().clear();
  qels_prmtv *made = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_array_of_numbers(lib, QELS_TYPE_INT16, numbers, 3, &made));
  EXPECT_EQ(3, std::count(qels_test::glue_calls().begin(), qels_test::glue_calls().end(), "add"));
  const std::vector<std::uint8_t> expected = from_hex("5b 24 49 23 55 03 00 01 ff fe 00 03");
  EXPECT_EQ(std::string(expected.begin(), expected.end()),
            qels_test::render(lib, made, false).text);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&made));
  qels_test::record_items(false);
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
}

TEST(PackedArrayCpp, NumbersAreASpanOfTheTypeTheArrayIsPackedAs) {
  const std::vector<std::uint8_t> bytes = from_hex(kCases[1].hex);
  qels::value array = std::move(qels::parse_all(bytes).at(0));
  const std::span<const std::uint8_t> numbers = array.numbers<std::uint8_t>();
  EXPECT_EQ(kUint8, std::vector<std::uint8_t>(numbers.begin(), numbers.end()));
  EXPECT_THROW(array.numbers<std::int8_t>(), qels::error);
  EXPECT_THROW(qels::value::array().numbers<std::int8_t>(), qels::error);

  const std::vector<std::int64_t> indices = {1, -2, 3, 1LL << 40};
  qels::value made = qels::value::numbers(indices);
  const auto view = qels::value_ref(made.get()).numbers<std::int64_t>();
  EXPECT_EQ(indices, std::vector<std::int64_t>(view.begin(), view.end()));
  EXPECT_EQ(made, qels::value::numbers(indices.data(), indices.size()));
  EXPECT_EQ(qels::write(made), qels::write(qels::parse_all(qels::write(made)).at(0)));
}

}  // namespace
