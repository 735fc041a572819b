// Equivalence: equality with numbers compared by value across integer widths and between the
// two float types, and nothing else loosened. Each pair is read from UBJSON, so that the rows
// show the bytes a writer may have chosen.

#include <gtest/gtest.h>

#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/writer_support.hpp"

namespace {

using namespace qels_test;

class PrmtvEquivalent : public CountingLibraryTest {
 protected:
  qels_prmtv *read(const char *hex) {
    const auto bytes = from_hex(hex);
    qels_prmtv *value = nullptr;
    EXPECT_EQ(QELS_OK,
              qels_value_from_bytes(lib(), nullptr, bytes.data(), bytes.size(), &value, nullptr));
    return value;
  }
};

struct PairCase {
  const char *name;
  const char *left;
  const char *right;
  int equivalent;
};

const PairCase kPairs[] = {
    {"uint8 1 and int16 1", "55 01", "49 00 01", 1},
    {"int8 -1 and int64 -1", "69 ff", "4c ff ff ff ff ff ff ff ff", 1},
    {"uint8 255 and int8 -1", "55 ff", "69 ff", 0},
    {"int32 and int64 of one value", "6c 00 01 00 00", "4c 00 00 00 00 00 01 00 00", 1},
    {"float32 0.5 and float64 0.5", "64 3f 00 00 00", "44 3f e0 00 00 00 00 00 00", 1},
    {"float32 0.1 and float64 0.1", "64 3d cc cc cd", "44 3f b9 99 99 99 99 99 9a", 0},
    {"float32 0 and float64 -0", "64 00 00 00 00", "44 80 00 00 00 00 00 00 00", 0},
    {"integer 1 and float 1", "55 01", "44 3f f0 00 00 00 00 00 00", 0},
    {"number text and integer", "48 55 01 31", "55 01", 0},
    {"string and number text", "53 55 01 31", "48 55 01 31", 0},
    {"char and string", "43 61", "53 55 01 61", 0},
    {"plain array and typed int16 array", "5b 55 01 49 01 2c 5d", "5b 24 49 23 55 02 00 01 01 2c",
     1},
    {"arrays differing in one item", "5b 55 01 55 02 5d", "5b 55 01 55 03 5d", 0},
    {"objects with widened members", "7b 55 01 61 55 01 55 01 62 69 fe 7d",
     "7b 24 6c 23 55 02 55 01 62 ff ff ff fe 55 01 61 00 00 00 01", 1},
    {"objects with other keys", "7b 55 01 61 55 01 7d", "7b 55 01 62 55 01 7d", 0},
    {"deep difference", "5b 5b 5b 55 01 5d 5d 5d", "5b 5b 5b 55 02 5d 5d 5d", 0},
};

TEST_F(PrmtvEquivalent, NumbersCompareByValueAndNothingElseLoosens) {
  for (const auto &c : kPairs) {
    SCOPED_TRACE(c.name);
    Owned left(read(c.left));
    Owned right(read(c.right));
    int answer = -1;
    ASSERT_EQ(QELS_OK, qels_prmtv_equivalent(left.get(), right.get(), &answer));
    EXPECT_EQ(c.equivalent, answer);
    ASSERT_EQ(QELS_OK, qels_prmtv_equivalent(right.get(), left.get(), &answer));
    EXPECT_EQ(c.equivalent, answer);
    // Equality stays exact: only the values of the same types and bytes are equal.
    ASSERT_EQ(QELS_OK, qels_prmtv_equal(left.get(), right.get(), &answer));
    EXPECT_EQ(0, answer);
  }
}

TEST_F(PrmtvEquivalent, RefusesNullArgumentsAndUnknownTypes) {
  Owned value(uint8(lib(), 1));
  int answer = -1;
  EXPECT_EQ(QELS_ERROR, qels_prmtv_equivalent(nullptr, value.get(), &answer));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_equivalent(value.get(), nullptr, &answer));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_equivalent(value.get(), value.get(), nullptr));
  qels_prmtv foreign{nullptr, static_cast<qels_prmtv_type>(99)};
  EXPECT_EQ(QELS_ERROR, qels_prmtv_equivalent(value.get(), &foreign, &answer));
  EXPECT_EQ(-1, answer);
}

}  // namespace
