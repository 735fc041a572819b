// Strings and high-precision numbers, and the number syntax check.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"

namespace {

using qels_test::allocation_counts;

// Checks the two kinds of value that own text, strings and high-precision numbers, and the state
// machine that decides whether a text is a number. Text travels with an explicit length in both
// directions, so zero bytes are content and nothing is terminated. The syntax is tested as a whole
// on sample texts and then state by state. The fixture's tests go on to values, where a number
// must pass the syntax check before memory is requested or an old text is given up.
class PrmtvTextTest : public qels_test::CountingLibraryTest {};

std::string text_of(const qels_prmtv *value) {
  uint32_t length = 0;
  qels_prmtv_type type = QELS_TYPE_NULL;
  EXPECT_EQ(QELS_OK, qels_prmtv_get_type(value, &type));
  const bool is_str = type == QELS_TYPE_STR;
  EXPECT_EQ(QELS_OK, is_str ? qels_prmtv_str_get_length(value, &length)
                            : qels_prmtv_hpn_get_length(value, &length));
  std::string text(length, '?');
  EXPECT_EQ(QELS_OK, is_str ? qels_prmtv_str_copy_text(value, text.data())
                            : qels_prmtv_hpn_copy_text(value, text.data()));
  return text;
}

// The call must succeed for invalid text too: the verdict is in the flag, not in the result code.
// Taking the length from size() makes embedded zero bytes count.
bool valid_hpn(const std::string &text) {
  qels_bool valid = QELS_FALSE;
  EXPECT_EQ(QELS_OK,
            qels_prmtv_is_valid_hpn(static_cast<uint32_t>(text.size()), text.data(), &valid));
  return valid == QELS_TRUE;
}

// Leading zeros are refused in the integer part but allowed in the exponent, as in "1e05" and
// "0.5E-07". The last entry has more digits than a double can hold, since the text is never
// converted.
const char *const kValidNumbers[] = {
    "0",       "-0",
    "7",       "12.5e-3",
    "1E5",     "0.0",
    "0e5",     "1e05",
    "-12.340", "-9",
    "10",      "1e+0",
    "0.5E-07", "123456789012345678901234567890.000000000001",
};

const std::string kInvalidNumbers[] = {
    "",
    "-",
    "01",
    "-01",
    "1.",
    ".5",
    "+1",
    "1e",
    "1e+",
    "1e+-5",
    "1e--5",
    "1.5.2",
    "1,5",
    " 1",
    "1 ",
    "--1",
    "1e5.0",
    "0x10",
    "1.e5",
    "e5",
    "Inf",
    "NaN",
    "1-",
    "00",
    std::string("1\0", 2),
    std::string("\0", 1),
    "1\xB9",
    "\xE2\x88\x92"
    "1",
};

TEST(PrmtvHpnSyntax, AcceptsJsonNumbers) {
  for (const char *text : kValidNumbers) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(valid_hpn(text));
  }
}

TEST(PrmtvHpnSyntax, RejectsEverythingElse) {
  for (const auto &text : kInvalidNumbers) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(valid_hpn(text));
  }
}

TEST(PrmtvHpnSyntax, LengthBoundsTheText) {
  // Only the first `length` bytes count: "12" of "12x" is valid, "1" of "1." is valid.
  qels_bool valid = QELS_FALSE;
  EXPECT_EQ(QELS_OK, qels_prmtv_is_valid_hpn(2, "12x", &valid));
  EXPECT_EQ(QELS_TRUE, valid);
  // The two bytes "1." end right after the dot. The 5 that would complete the number lies beyond
  // the length and must not be looked at.
  EXPECT_EQ(QELS_OK, qels_prmtv_is_valid_hpn(2, "1.5", &valid));
  EXPECT_EQ(QELS_FALSE, valid);
}

TEST(PrmtvHpnSyntax, TableHoldsTheTenStatesInOrder) {
  // The order is part of the contract: a processor reports the next state as an index into this
  // table.
  const qels_prmtv_is_valid_hpn_state_processor kStates[] = {
      qels_prmtv_is_valid_hpn_state_processor_begin,
      qels_prmtv_is_valid_hpn_state_processor_after_minus,
      qels_prmtv_is_valid_hpn_state_processor_after_digit,
      qels_prmtv_is_valid_hpn_state_processor_after_digits,
      qels_prmtv_is_valid_hpn_state_processor_after_dot_before_digits,
      qels_prmtv_is_valid_hpn_state_processor_after_number,
      qels_prmtv_is_valid_hpn_state_processor_after_e,
      qels_prmtv_is_valid_hpn_state_processor_after_e_plus_minus,
      qels_prmtv_is_valid_hpn_state_processor_after_e_digit,
      qels_prmtv_is_valid_hpn_state_processor_after_end,
  };
  // Fatal on purpose, because the loop below indexes ten entries.
  ASSERT_EQ(10u, qels_prmtv_is_valid_hpn_state_processor_matrix_length);
  for (uint32_t i = 0; i < 10; ++i)
    EXPECT_EQ(kStates[i], qels_prmtv_is_valid_hpn_state_processor_matrix[i]) << "state " << i;
}

TEST(PrmtvHpnSyntax, EveryStateFollowsItsTransitions) {
  // Columns: '0', '5', '.', 'e', 'E', '+', '-', then characters no state accepts. -1: refused.
  const char kColumns[] = {'0', '5', '.', 'e', 'E', '+', '-', 'x', ' ', '\0', '\x80', ','};
  // A row is the current state and an entry the next one. "-5.0e-5" goes from 0 through 1, 2, 4,
  // 5, 6 and 7 to 8. A leading zero leads to state 3, which takes no further digit, and so "05" is
  // refused.
  const int kNext[10][12] = {
      {3, 2, -1, -1, -1, -1, 1, -1, -1, -1, -1, -1},   // begin
      {3, 2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},  // after_minus
      {2, 2, 4, 6, 6, -1, -1, -1, -1, -1, -1, -1},     // after_digit
      {-1, -1, 4, 6, 6, -1, -1, -1, -1, -1, -1, -1},   // after_digits
      {5, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},  // after_dot_before_digits
      {5, 5, -1, 6, 6, -1, -1, -1, -1, -1, -1, -1},    // after_number
      {8, 8, -1, -1, -1, 7, 7, -1, -1, -1, -1, -1},    // after_e
      {8, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},  // after_e_plus_minus
      {8, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},  // after_e_digit
      {8, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},  // after_end
  };
  for (uint32_t state = 0; state < 10; ++state) {
    // The array is built from single characters without a terminator, so its size is the number of
    // columns and must match the width of kNext.
    for (size_t column = 0; column < sizeof kColumns; ++column) {
      SCOPED_TRACE(testing::Message() << "state " << state << " column " << column);
      // 77 is no state, so the target shows whether a refusal wrote to it.
      uint32_t next = 77;
      const qels_result result =
          qels_prmtv_is_valid_hpn_state_processor_matrix[state](kColumns[column], &next);
      // Refusals are sorted out first, because -1 must not reach the unsigned conversion below.
      if (kNext[state][column] < 0) {
        EXPECT_EQ(QELS_ERROR, result);
        EXPECT_EQ(77u, next);
      } else {
        EXPECT_EQ(QELS_OK, result);
        EXPECT_EQ(static_cast<uint32_t>(kNext[state][column]), next);
      }
    }
  }
}

TEST_F(PrmtvTextTest, StringKeepsEveryByteIncludingZeros) {
  // UBJSON strings may hold any byte; a zero byte must not truncate or blank the rest.
  const std::string text("a\0b\0\0\xff", 6);
  qels_prmtv *value = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_str(lib(), 6, text.data(), &value));
  EXPECT_EQ(text, text_of(value));

  const std::string replacement("\0\0z", 3);
  ASSERT_EQ(QELS_OK, qels_prmtv_str_set(value, 3, replacement.data()));
  EXPECT_EQ(replacement, text_of(value));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
}

TEST_F(PrmtvTextTest, CopyOutWritesExactlyLengthBytes) {
  qels_prmtv *value = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_str(lib(), 3, "abcdef", &value));
  char buffer[6] = {'#', '#', '#', '#', '#', '#'};
  EXPECT_EQ(QELS_OK, qels_prmtv_str_copy_text(value, buffer));
  EXPECT_EQ(0, std::memcmp("abc###", buffer, 6));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));

  ASSERT_EQ(QELS_OK, qels_prmtv_str(lib(), 0, "", &value));
  uint32_t length = 9;
  EXPECT_EQ(QELS_OK, qels_prmtv_str_get_length(value, &length));
  EXPECT_EQ(0u, length);
  EXPECT_EQ(QELS_OK, qels_prmtv_str_copy_text(value, buffer));
  EXPECT_EQ(0, std::memcmp("abc###", buffer, 6));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
}

TEST_F(PrmtvTextTest, CallerKeepsItsOwnText) {
  char text[] = "hello";
  qels_prmtv *value = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_str(lib(), 5, text, &value));
  text[0] = 'J';
  EXPECT_EQ("hello", text_of(value));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
}

TEST_F(PrmtvTextTest, RefusalsInOrderChangeNothing) {
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_ERROR, qels_prmtv_str(nullptr, 1, "a", &value));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_str(lib(), 1, "a", nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_str(lib(), 1, nullptr, &value));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_hpn(nullptr, 1, "1", &value));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_hpn(lib(), 1, "1", nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_hpn(lib(), 1, nullptr, &value));
  EXPECT_EQ(nullptr, value);
  EXPECT_EQ(0u, allocation_counts().allocations);

  qels_prmtv *str = nullptr, *hpn = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_str(lib(), 2, "ab", &str));
  ASSERT_EQ(QELS_OK, qels_prmtv_hpn(lib(), 3, "1.5", &hpn));
  uint32_t length = 42;
  char buffer[4] = {};
  EXPECT_EQ(QELS_ERROR, qels_prmtv_str_get_length(hpn, &length));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_hpn_get_length(str, &length));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_str_get_length(nullptr, &length));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_str_get_length(str, nullptr));
  EXPECT_EQ(42u, length);
  EXPECT_EQ(QELS_ERROR, qels_prmtv_str_copy_text(hpn, buffer));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_hpn_copy_text(str, buffer));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_str_copy_text(str, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_str_copy_text(nullptr, buffer));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_str_set(hpn, 1, "2"));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_hpn_set(str, 1, "2"));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_str_set(str, 1, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_str_set(nullptr, 1, "x"));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_str_set(qels_prmtv_null(), 1, "x"));
  EXPECT_EQ("ab", text_of(str));
  EXPECT_EQ("1.5", text_of(hpn));

  qels_bool yes = QELS_FALSE;
  EXPECT_EQ(QELS_OK, qels_prmtv_is_str(str, &yes));
  EXPECT_EQ(QELS_TRUE, yes);
  EXPECT_EQ(QELS_OK, qels_prmtv_is_hpn(str, &yes));
  EXPECT_EQ(QELS_FALSE, yes);
  EXPECT_EQ(QELS_OK, qels_prmtv_is_hpn(hpn, &yes));
  EXPECT_EQ(QELS_TRUE, yes);
  EXPECT_EQ(QELS_ERROR, qels_prmtv_is_str(nullptr, &yes));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_is_hpn(hpn, nullptr));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&str));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&hpn));
}

TEST_F(PrmtvTextTest, InvalidNumberIsRefusedBeforeAnyAllocation) {
  qels_prmtv *value = nullptr;
  // The target is shared by all the entries, so one wrongly accepted text would leave it set for
  // the check after the loop.
  for (const auto &text : kInvalidNumbers) {
    SCOPED_TRACE(text);
    EXPECT_EQ(QELS_ERROR,
              qels_prmtv_hpn(lib(), static_cast<uint32_t>(text.size()), text.data(), &value));
  }
  EXPECT_EQ(nullptr, value);
  EXPECT_EQ(0u, allocation_counts().allocations);
}

TEST_F(PrmtvTextTest, InvalidNumberSetKeepsTheOldText) {
  qels_prmtv *value = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_hpn(lib(), 7, "-12.340", &value));
  const size_t before = allocation_counts().allocations;
  EXPECT_EQ(QELS_ERROR, qels_prmtv_hpn_set(value, 2, "1."));
  EXPECT_EQ(before, allocation_counts().allocations);
  EXPECT_EQ("-12.340", text_of(value));
  EXPECT_EQ(QELS_OK, qels_prmtv_hpn_set(value, 4, "1e-9"));
  EXPECT_EQ("1e-9", text_of(value));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
}

TEST_F(PrmtvTextTest, SetReleasesTheOldBlockAndFreeTheRest) {
  qels_prmtv *value = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_str(lib(), 2, "ab", &value));
  // Two blocks per text value: the record and its text.
  EXPECT_EQ(2u, allocation_counts().outstanding);
  ASSERT_EQ(QELS_OK, qels_prmtv_str_set(value, 10, "0123456789"));
  EXPECT_EQ(2u, allocation_counts().outstanding);
  // The new text took a block and the old one was given back, so the number outstanding stays at
  // two.
  EXPECT_EQ(1u, allocation_counts().releases);
  EXPECT_EQ("0123456789", text_of(value));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  // One release from the set, plus the text and the record released here.
  EXPECT_EQ(3u, allocation_counts().releases);
}

}  // namespace
