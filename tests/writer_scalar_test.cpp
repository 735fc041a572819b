// Bytes and listings of values that are not containers, through the entry points and through
// the runners that the strategies make.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/hex.hpp"
#include "support/writer_support.hpp"

namespace {

using namespace qels_test;

// Adds nothing to its base, which supplies the lib() that the tests here build their values and
// writers from. The class exists to give these tests a suite name of their own.
class WriterScalar : public CountingLibraryTest {};

// A row holds a name, a factory, the expected bytes in hex and the expected listing. The first
// byte is the type marker and numbers follow it with the high byte first, so int16 300 (0x012c)
// becomes 49 01 2c. The width comes from the type of the value, not from its size. The row with a
// zero byte passes explicit lengths because a plain C string would end at that byte: three
// 3-character tokens and the 5 characters of the text make 14.
const OutputCase kScalars[] = {
    {"null", [](qels_library *) { return qels_prmtv_null(); }, "5a", "[Z]"},
    {"no-op", [](qels_library *) { return qels_prmtv_noop(); }, "4e", "[N]"},
    {"true", [](qels_library *) { return qels_prmtv_true(); }, "54", "[T]"},
    {"false", [](qels_library *) { return qels_prmtv_false(); }, "46", "[F]"},
    {"int8 -1", [](qels_library *l) { return int8(l, -1); }, "69 ff", "[i][-1]"},
    {"int8 -128", [](qels_library *l) { return int8(l, -128); }, "69 80", "[i][-128]"},
    {"uint8 200", [](qels_library *l) { return uint8(l, 200); }, "55 c8", "[U][200]"},
    {"uint8 255", [](qels_library *l) { return uint8(l, 255); }, "55 ff", "[U][255]"},
    {"int16 300", [](qels_library *l) { return int16(l, 300); }, "49 01 2c", "[I][300]"},
    {"int16 -32768", [](qels_library *l) { return int16(l, -32768); }, "49 80 00", "[I][-32768]"},
    {"int32 70000", [](qels_library *l) { return int32(l, 70000); }, "6c 00 01 11 70",
     "[l][70000]"},
    {"int32 min", [](qels_library *l) { return int32(l, INT32_MIN); }, "6c 80 00 00 00",
     "[l][-2147483648]"},
    {"int64 300 is not narrowed", [](qels_library *l) { return int64(l, 300); },
     "4c 00 00 00 00 00 00 01 2c", "[L][300]"},
    {"int64 min", [](qels_library *l) { return int64(l, INT64_MIN); }, "4c 80 00 00 00 00 00 00 00",
     "[L][-9223372036854775808]"},
    {"float32 1.5", [](qels_library *l) { return float32(l, 1.5f); }, "64 3f c0 00 00",
     "[d][1.500000]"},
    {"float32 0.1", [](qels_library *l) { return float32(l, 0.1f); }, "64 3d cc cc cd",
     "[d][0.100000]"},
    {"float64 -0.25", [](qels_library *l) { return float64(l, -0.25); },
     "44 bf d0 00 00 00 00 00 00", "[D][-0.250000]"},
    {"float64 inf", [](qels_library *l) { return float64(l, HUGE_VAL); },
     "44 7f f0 00 00 00 00 00 00", "[D][inf]"},
    {"float64 -inf", [](qels_library *l) { return float64(l, -HUGE_VAL); },
     "44 ff f0 00 00 00 00 00 00", "[D][-inf]"},
    {"float64 -nan",
     [](qels_library *l) { return float64(l, -std::numeric_limits<double>::quiet_NaN()); },
     "44 ff f8 00 00 00 00 00 00", "[D][-nan]"},
    {"float32 nan",
     [](qels_library *l) { return float32(l, std::numeric_limits<float>::quiet_NaN()); },
     "64 7f c0 00 00", "[d][nan]"},
    {"float32 -nan",
     [](qels_library *l) { return float32(l, -std::numeric_limits<float>::quiet_NaN()); },
     "64 ff c0 00 00", "[d][-nan]"},
    {"char a", [](qels_library *l) { return character(l, 'a'); }, "43 61", "[C][a]"},
    {"char ] raw", [](qels_library *l) { return character(l, ']'); }, "43 5d", "[C][]]"},
    {"char line break raw", [](qels_library *l) { return character(l, '\n'); }, "43 0a", "[C][\n]"},
    {"string abc", [](qels_library *l) { return str(l, "abc"); }, "53 55 03 61 62 63",
     "[S][U][3][abc]"},
    {"empty string", [](qels_library *l) { return str(l, ""); }, "53 55 00", "[S][U][0][]"},
    {"string with a zero byte", [](qels_library *l) { return str(l, std::string_view("a\0b", 3)); },
     "53 55 03 61 00 62", std::string("[S][U][3][a\0b]", 14)},
    {"hpn 3.14", [](qels_library *l) { return hpn(l, "3.14"); }, "48 55 04 33 2e 31 34",
     "[H][U][4][3.14]"},
};

// Rows added to kScalars are picked up here without a test of their own.
TEST_F(WriterScalar, BytesAndListings) {
  for (const OutputCase &c : kScalars) check_output_case(lib(), c);
}

// The length prefix takes the integer type of qels_prmtv_uint at each boundary.
TEST_F(WriterScalar, StringLengthPrefixes) {
  // The prefix covers the string marker, the marker of the length and the length itself, while
  // length_tokens leaves out the [S] that the test puts in front.
  struct Boundary {
    std::uint32_t length;
    const char *prefix;
    const char *length_tokens;
  };
  // The lengths sit on both sides of each change of type. 255 is the last that fits uint8, and 256
  // goes to int16. That type is signed and ends at 32767, so 32768 (0x8000) needs int32; in two
  // bytes it would read as -32768.
  const Boundary boundaries[] = {
      {200, "53 55 c8", "[U][200]"},
      {255, "53 55 ff", "[U][255]"},
      {256, "53 49 01 00", "[I][256]"},
      {32767, "53 49 7f ff", "[I][32767]"},
      {32768, "53 6c 00 00 80 00", "[l][32768]"},
  };
  RecordingWriter writer(lib());
  for (const Boundary &b : boundaries) {
    SCOPED_TRACE(b.length);
    const std::string text(b.length, 'a');
    Owned value(str(lib(), text));
    // The letters follow the prefix directly, with no terminator, so the expected bytes are the
    // prefix plus exactly b.length letters.
    auto expected = from_hex(b.prefix);
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(expected, writer.write(value.get()));
    const std::string listing = "[S]" + std::string(b.length_tokens) + "[" + text + "]";
    EXPECT_EQ(listing, writer.print(value.get()));
    // The runner made by the strategy has to give the same output as the entry points, so both
    // routes are held against the same expectation.
    EXPECT_EQ(expected, runner_bytes(writer.get(), value.get()));
    EXPECT_EQ(listing, runner_listing(writer.get(), value.get()));
  }
  // 200 letters: 203 bytes and 213 characters.
  Owned two_hundred(str(lib(), std::string(200, 'a')));
  // One byte for the S, two for the length (55 c8) and 200 letters.
  EXPECT_EQ(203u, writer.write(two_hundred.get())->size());
  // Three characters each for [S] and [U], five for [200], and 202 for the letters with their
  // brackets.
  EXPECT_EQ(213u, writer.print(two_hundred.get())->size());
}

// A string runner holds its length as a value with a runner of its own.
TEST_F(WriterScalar, StringRunnerShape) {
  RecordingWriter writer(lib());
  Owned value(str(lib(), "abc"));
  qels_writer_prmtv_runner *runner = nullptr;
  ASSERT_EQ(QELS_OK, qels_writer_prmtv_write_strategy_str(writer.get(), value.get(), 8, &runner));
  EXPECT_EQ('S', runner->marker);
  EXPECT_EQ(8u, runner->indent);
  // The runner refers to the caller's value rather than to a copy, so the value has to outlive the
  // runner.
  EXPECT_EQ(value.get(), runner->prmtv);
  // The length leaves out the runner's own marker: the full output 53 55 03 61 62 63 has six
  // bytes, and five of them are counted here. The print length below likewise omits [S], giving 3
  // + 3 + 5 = 11.
  EXPECT_EQ(5u, runner->length_write);   // U 03 a b c
  EXPECT_EQ(11u, runner->length_print);  // [U][3][abc]
  // The cast is valid because the string strategy made this runner; the context type behind
  // userdata depends on the strategy.
  const auto *context =
      static_cast<const qels_writer_prmtv_write_strategy_context_str *>(runner->userdata);
  EXPECT_EQ(3u, context->length);
  EXPECT_EQ('U', context->length_runner->marker);
  // Strategies are functions, and the casts turn them into plain pointers that EXPECT_EQ can
  // compare and print.
  EXPECT_EQ(reinterpret_cast<void *>(qels_writer_prmtv_write_strategy_uint8),
            reinterpret_cast<void *>(context->length_runner->strategy));
  runner->free(runner);
}

// Each strategy accepts its own type only; the payload-less ones only the shared constants.
TEST_F(WriterScalar, StrategiesAcceptOneTypeEach) {
  RecordingWriter writer(lib());
  Owned i8(int8(lib(), 1));
  Owned s(str(lib(), "x"));
  qels_writer_prmtv_runner *runner = nullptr;
  // The number 1 would fit a uint8 as well, but the strategy goes by the type of the value and
  // refuses an int8.
  EXPECT_EQ(QELS_ERROR, qels_writer_prmtv_write_strategy_uint8(writer.get(), i8.get(), 0, &runner));
  EXPECT_EQ(QELS_ERROR, qels_writer_prmtv_write_strategy_hpn(writer.get(), s.get(), 0, &runner));
  EXPECT_EQ(QELS_ERROR,
            qels_writer_prmtv_write_strategy_null(writer.get(), qels_prmtv_noop(), 0, &runner));
  // A record that merely has the null type is not the null value.
  qels_prmtv fake_null{lib(), QELS_TYPE_NULL};
  EXPECT_EQ(QELS_ERROR,
            qels_writer_prmtv_write_strategy_null(writer.get(), &fake_null, 0, &runner));
  EXPECT_EQ(std::nullopt, writer.write(&fake_null));
  EXPECT_EQ(std::nullopt, writer.print(&fake_null));
  // The refused calls so far were all given this pointer, and none of them may have written to it.
  EXPECT_EQ(nullptr, runner);
  EXPECT_EQ(QELS_ERROR, qels_writer_prmtv_write_strategy_int8(nullptr, i8.get(), 0, &runner));
  EXPECT_EQ(QELS_ERROR, qels_writer_prmtv_write_strategy_int8(writer.get(), nullptr, 0, &runner));
  EXPECT_EQ(QELS_ERROR, qels_writer_prmtv_write_strategy_int8(writer.get(), i8.get(), 0, nullptr));
  // The same arguments with nothing missing succeed, which ties the three refusals above to the
  // null argument in each.
  ASSERT_EQ(QELS_OK, qels_writer_prmtv_write_strategy_int8(writer.get(), i8.get(), 0, &runner));
  runner->free(runner);
}

// A type number outside the sixteen has no strategy.
TEST_F(WriterScalar, UnknownTypeIsRefused) {
  RecordingWriter writer(lib());
  qels_prmtv unknown{lib(), static_cast<qels_prmtv_type>(16)};
  qels_writer_prmtv_runner *runner = nullptr;
  // Selection has to refuse the value without touching the out pointer, and the two entry points
  // have to report the failure as well instead of handing over partial output.
  EXPECT_EQ(QELS_ERROR,
            qels_writer_prmtv_find_best_write_strategy(writer.get(), &unknown, 0, &runner));
  EXPECT_EQ(nullptr, runner);
  EXPECT_EQ(std::nullopt, writer.write(&unknown));
  EXPECT_EQ(std::nullopt, writer.print(&unknown));
}

// The number listings are exactly what "%d", "%ld" and "%f" print, the longest ones included.
TEST_F(WriterScalar, NumberListingsMatchFormattedPrint) {
  RecordingWriter writer(lib());
  // The fixed seed gives the same sequence of numbers on each run, so a failure can be reproduced.
  std::mt19937_64 random(20240521);
  // Compares one number with what snprintf makes of it, through the entry point and through a
  // runner. The ASSERT inside returns from the lambda only, so the loops below carry on with the
  // next number.
  auto expect_real = [&](double v, bool as_float) {
    // The longest text comes from the negative maximum of double: a sign, 309 digits, a point, six
    // decimals and two brackets, 319 characters in all.
    char expected[512];
    std::snprintf(expected, sizeof expected, "[%f]", v);
    Owned value(as_float ? float32(lib(), static_cast<float>(v)) : float64(lib(), v));
    const std::string listing = *writer.print(value.get());
    ASSERT_EQ(as_float ? "[d]" : "[D]", listing.substr(0, 3));
    EXPECT_EQ(expected, listing.substr(3)) << v;
    EXPECT_EQ(listing, runner_listing(writer.get(), value.get()));
  };
  // Both ties are exact in binary. 0.0078125 goes down to 0.007812 and 0.0234375 goes up to
  // 0.023438, so plain truncation and rounding half up each fail on one of them. The smallest
  // values print as zeros, and -0.0 keeps its sign.
  const double specials[] = {0.0,
                             -0.0,
                             0.0078125,  // a tie at the sixth decimal: rounds to even
                             0.0234375,
                             2.5e-7,
                             1e-320,
                             123456789.987654321,
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min()};
  for (double v : specials) expect_real(v, false);
  for (int i = 0; i < 2000; ++i) {
    double v;
    // Random bits copied into a double spread evenly over the exponents, so infinities, subnormals
    // and numbers of hundreds of digits can turn up.
    const std::uint64_t bits = random();
    std::memcpy(&v, &bits, sizeof v);
    if (std::isnan(v)) continue;  // the sign of a NaN's payload is covered by the table
    expect_real(v, false);
    // Most random bit patterns are huge or vanish at six decimals, so this adds numbers in
    // between. The shift leaves 53 bits, which a double holds exactly, and the exponent runs from
    // -70 to -11, which keeps the result below 2^42.
    expect_real(std::ldexp(static_cast<double>(static_cast<std::int64_t>(random() >> 11)),
                           static_cast<int>(random() % 60) - 70),
                false);
  }
  for (int i = 0; i < 500; ++i) {
    float f;
    const auto bits = static_cast<std::uint32_t>(random());
    std::memcpy(&f, &bits, sizeof f);
    if (std::isnan(f)) continue;
    // Widening a float to double is exact, so the cast back inside expect_real yields the same
    // float.
    expect_real(f, true);
  }
  // The small numbers sit where the count of digits changes, 9 to 10 and 99 to 100. INT64_MIN is
  // the one number whose positive counterpart does not fit the type, so negating it before
  // printing would overflow.
  const std::int64_t integers[] = {0, 1, -1, 9, 10, 99, 100, INT64_MAX, INT64_MIN, 1234567890123};
  for (std::int64_t v : integers) {
    char expected[64];
    // The cast matches %ld, and the two extremes rely on a long of 64 bits.
    std::snprintf(expected, sizeof expected, "[L][%ld]", static_cast<long>(v));
    Owned value(int64(lib(), v));
    EXPECT_EQ(expected, writer.print(value.get()));
  }
}

}  // namespace
