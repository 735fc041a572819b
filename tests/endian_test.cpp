#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qelsc/qelsc.h"

namespace {

constexpr bool kHostIsBig = std::endian::native == std::endian::big;

TEST(Endian, IsBigAnswersTheHostsByteOrder) {
  qels_bool big = kHostIsBig ? QELS_FALSE : QELS_TRUE;  // the opposite, so a no-op shows
  EXPECT_EQ(QELS_OK, qels_endian_is_big(&big));
  EXPECT_EQ(kHostIsBig ? QELS_TRUE : QELS_FALSE, big);
}

// Every width, including the ones the word-sized fast paths do not cover, in both directions.
TEST(Endian, BothDirectionsReverseOnLittleEndianAndCopyOnBigEndian) {
  using Convert = void (*)(const uint8_t *, uint8_t *, uint32_t);
  const Convert directions[] = {qels_endian_convert_big_to_native,
                                qels_endian_convert_native_to_big};
  for (Convert convert : directions) {
    for (uint32_t length : {1u, 2u, 3u, 4u, 5u, 8u, 16u}) {
      SCOPED_TRACE(length);
      std::vector<uint8_t> in(length);
      for (uint32_t i = 0; i < length; ++i) in[i] = static_cast<uint8_t>(0x11 * (i + 1));
      std::vector<uint8_t> expected = in;
      if (!kHostIsBig) std::reverse(expected.begin(), expected.end());
      // One guard byte past the end shows that exactly `length` bytes are written.
      std::vector<uint8_t> out(length + 1, 0xEE);
      convert(in.data(), out.data(), length);
      EXPECT_EQ(expected, std::vector<uint8_t>(out.begin(), out.begin() + length));
      EXPECT_EQ(0xEE, out[length]);
    }
  }
}

TEST(Endian, TwoBytesAndOneByte) {
  const uint8_t two[] = {0x12, 0x34};
  uint8_t out[2] = {0, 0};
  qels_endian_convert_big_to_native(two, out, 2);
  EXPECT_EQ(kHostIsBig ? 0x12 : 0x34, out[0]);
  EXPECT_EQ(kHostIsBig ? 0x34 : 0x12, out[1]);

  const uint8_t one = 0xAB;
  uint8_t copied = 0;
  qels_endian_convert_native_to_big(&one, &copied, 1);
  EXPECT_EQ(0xAB, copied);
}

TEST(Endian, ZeroLengthWritesNothing) {
  const uint8_t in[1] = {0x42};
  uint8_t out[1] = {0xEE};
  qels_endian_convert_big_to_native(in, out, 0);
  qels_endian_convert_native_to_big(in, out, 0);
  EXPECT_EQ(0xEE, out[0]);
}

// What the writer and the parser do with a payload: the bytes are big-endian on every host,
// and converting them back gives the number again.
TEST(Endian, NativeNumbersRoundTripThroughBigEndianPayloads) {
  const int16_t i16 = 0x1234;
  uint8_t payload16[2];
  qels_endian_convert_native_to_big(reinterpret_cast<const uint8_t *>(&i16), payload16, 2);
  EXPECT_EQ(0x12, payload16[0]);
  EXPECT_EQ(0x34, payload16[1]);
  int16_t back16 = 0;
  qels_endian_convert_big_to_native(payload16, reinterpret_cast<uint8_t *>(&back16), 2);
  EXPECT_EQ(i16, back16);

  const int64_t i64 = 0x0102030405060708;
  uint8_t payload64[8];
  qels_endian_convert_native_to_big(reinterpret_cast<const uint8_t *>(&i64), payload64, 8);
  const uint8_t expected64[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(0, std::memcmp(expected64, payload64, 8));

  // float32 1.0 is 3f 80 00 00 in UBJSON.
  const uint8_t float_payload[4] = {0x3f, 0x80, 0x00, 0x00};
  float f = 0;
  qels_endian_convert_big_to_native(float_payload, reinterpret_cast<uint8_t *>(&f), 4);
  EXPECT_EQ(1.0f, f);
}

}  // namespace
