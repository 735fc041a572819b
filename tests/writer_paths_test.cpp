// qels_writer_write writes most values in one walk and hands the rest (long texts, objects that
// an upgrade copies) to its two-pass plan. Whichever way a value takes, its bytes and listing
// are those of the runner tree that the strategies build.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "internal/prmtv_record.hpp"
#include "qelsc/glue_array_array.h"
#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/writer_support.hpp"

namespace {

using namespace qels_test;

class WriterPaths : public CountingLibraryTest {};

// A random tree of every kind of value, with texts of every short length (the copies of up to
// sixteen bytes take their own route), empty keys, and integer containers of mixed widths that
// the upgrades widen.
qels_prmtv *random_value(qels_library *lib, std::mt19937 &random, int depth) {
  const int kind = static_cast<int>(random() % (depth > 3 ? 10 : 14));
  switch (kind) {
    case 0:
      return qels_prmtv_null();
    case 1:
      return random() % 2 == 0 ? qels_prmtv_true() : qels_prmtv_false();
    case 2:
      return integer(lib, static_cast<std::int64_t>(random() % 70000) - 35000);
    case 3:
      return int64(lib, static_cast<std::int64_t>(random()) << 20);
    case 4:
      return float64(lib, static_cast<double>(random() % 100000) / 7.0);
    case 5:
      return float32(lib, static_cast<float>(random() % 1000) / 3.0f);
    case 6:
      return character(lib, static_cast<char>('a' + random() % 26));
    case 7:
      return str(lib, std::string(random() % 40, static_cast<char>('a' + random() % 26)));
    case 8:
      return hpn(lib, std::to_string(random()));
    case 9: {
      // Mostly narrow integers with enough wide ones for a rule to hold.
      std::vector<qels_prmtv *> items;
      const int count = 5 + static_cast<int>(random() % 12);
      for (int i = 0; i < count; ++i)
        items.push_back(random() % 3 == 0 ? int32(lib, 100000 + i) : integer(lib, i));
      return array(lib, items);
    }
    case 10:
    case 11: {
      std::vector<qels_prmtv *> items;
      const int count = static_cast<int>(random() % 7);
      for (int i = 0; i < count; ++i) items.push_back(random_value(lib, random, depth + 1));
      return array(lib, items);
    }
    default: {
      qels_prmtv *value = nullptr;
      EXPECT_EQ(QELS_OK, qels_prmtv_object(lib, &value));
      const int count = static_cast<int>(random() % 7);
      const bool integers = random() % 4 == 0;
      for (int i = 0; i < count; ++i) {
        const std::string key =
            i == 0 ? std::string() : std::string(random() % 20, 'k') + char('a' + i);
        qels_prmtv *member = integers ? (i % 3 == 0 ? int32(lib, 70000 + i) : integer(lib, i))
                                      : random_value(lib, random, depth + 1);
        EXPECT_EQ(QELS_OK, qels_prmtv_object_set(value, static_cast<std::uint32_t>(key.size()),
                                                 key.data(), member));
      }
      return value;
    }
  }
}

TEST_F(WriterPaths, EveryValueWritesAndListsAsItsRunners) {
  RecordingWriter writer(lib());
  std::mt19937 random(20261221);
  for (int round = 0; round < 300; ++round) {
    Owned value(random_value(lib(), random, 0));
    const auto bytes = runner_bytes(writer.get(), value.get());
    ASSERT_TRUE(bytes.has_value()) << "round " << round;
    EXPECT_EQ(bytes, writer.write(value.get())) << "round " << round;
    EXPECT_EQ(runner_listing(writer.get(), value.get()), writer.print(value.get()))
        << "round " << round;
  }
}

TEST_F(WriterPaths, LongTextsAndUpgradedObjectsWriteAsTheirRunners) {
  RecordingWriter writer(lib());
  std::vector<qels_prmtv *> wide;
  for (int i = 0; i < 6; ++i) wide.push_back(i < 5 ? int32(lib(), 70000 + i) : integer(lib(), i));
  qels_prmtv *upgraded = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_object(lib(), &upgraded));
  for (int i = 0; i < 6; ++i) {
    const std::string key(1, static_cast<char>('f' - i));
    EXPECT_EQ(QELS_OK, qels_prmtv_object_set(upgraded, 1, key.data(),
                                             i < 5 ? int32(lib(), 70000 + i) : integer(lib(), i)));
  }
  Owned value(array(lib(), {str(lib(), "before"), str(lib(), std::string(1024 * 1024 + 1, 'x')),
                            upgraded, array(lib(), wide), str(lib(), "after")}));
  const auto bytes = runner_bytes(writer.get(), value.get());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes, writer.write(value.get()));
}

// A writer starts its buffer at about the size of its last output: the same value again takes
// one block, and a much smaller or larger value after a large one still writes exactly.
TEST_F(WriterPaths, BufferStartsAtTheLastOutputsSize) {
  RecordingWriter writer(lib());
  std::vector<qels_prmtv *> items;
  for (int i = 0; i < 20000; ++i) items.push_back(str(lib(), "item " + std::to_string(i)));
  Owned large(array(lib(), items));
  Owned small(array(lib(), {integer(lib(), 1), str(lib(), "x")}));
  const auto expected_large = runner_bytes(writer.get(), large.get());
  const auto expected_small = runner_bytes(writer.get(), small.get());

  std::size_t before = allocation_counts().allocations;
  EXPECT_EQ(expected_large, writer.write(large.get()));
  EXPECT_LT(1u, allocation_counts().allocations - before);  // grown on the way
  before = allocation_counts().allocations;
  EXPECT_EQ(expected_large, writer.write(large.get()));
  EXPECT_EQ(1u, allocation_counts().allocations - before);
  EXPECT_EQ(expected_small, writer.write(small.get()));
  EXPECT_EQ(expected_large, writer.write(large.get()));
}

// Counts the walks of arrays whose glue has been given this iterate.
int g_walks = 0;
qels_result counting_iterate(qels_glue_array *array, qels_glue_array_iterator **out) {
  ++g_walks;
  return qels_glue_array_array_iterate(array, out);
}

// A container of other glue is walked through that glue, once per call, wherever it sits,
// and the value still writes and lists as its runners.
TEST_F(WriterPaths, OtherGlueIsWalkedThroughItsOwnOperations) {
  RecordingWriter writer(lib());
  qels_prmtv *inner = array(lib(), {integer(lib(), 1), str(lib(), "two"), qels_prmtv_null()});
  qels::internal::record_of<qels::internal::prmtv_array_record>(inner)->glue->iterate =
      counting_iterate;
  Owned value(object(lib(), {{"a", float64(lib(), 0.5)}, {"b", array(lib(), {inner})}}));
  const auto bytes = runner_bytes(writer.get(), value.get());
  const auto listing = runner_listing(writer.get(), value.get());
  ASSERT_TRUE(bytes.has_value());
  g_walks = 0;
  EXPECT_EQ(bytes, writer.write(value.get()));
  EXPECT_EQ(1, g_walks);
  EXPECT_EQ(listing, writer.print(value.get()));
  EXPECT_EQ(2, g_walks);
}

}  // namespace
