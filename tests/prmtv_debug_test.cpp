// Debug strings: the description of every type, its length, and the two-step protocol.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"

namespace {

// Values come from the counting fixture's lib(), so each test has to free whatever it makes.
class PrmtvDebugTest : public qels_test::CountingLibraryTest {};

// Runs the documented sequence: length, then a copy into length + 1 bytes (plus a guard byte
// that must stay untouched). Returns the counted characters.
std::string describe(const qels_prmtv *value) {
  uint32_t length = 0;
  EXPECT_EQ(QELS_OK, qels_prmtv_debug_string_get_length(value, &length));
  // For "null" the length is 4, so the buffer has 6 bytes: four characters, the zero at index 4
  // and the guard at index 5.
  std::string buffer(length + 2, '#');
  EXPECT_EQ(QELS_OK, qels_prmtv_debug_string_copy(value, buffer.data()));
  EXPECT_EQ('\0', buffer[length]) << "no terminating zero after the counted characters";
  EXPECT_EQ('#', buffer[length + 1]) << "wrote past length + 1";
  // Cut by the reported length, not at the first zero, so a zero byte inside the description
  // survives into the comparison.
  return buffer.substr(0, length);
}

// One row of the table: make returns a new reference that the test frees, and expected is a
// std::string so that it can hold a zero byte.
struct DebugCase {
  const char *name;
  std::function<qels_prmtv *(qels_library *)> make;
  std::string expected;
};

// T is named at each call because it also appears in the type of make: deducing it from a payload
// such as -1 would give int and clash with int8_t.
template <typename T>
std::function<qels_prmtv *(qels_library *)> scalar(qels_result (*make)(qels_library *, T,
                                                                       qels_prmtv **),
                                                   T payload) {
  // Captures by copy, since the closure sits in kCases and runs long after this call has returned.
  return [=](qels_library *lib) {
    qels_prmtv *value = nullptr;
    // A fatal ASSERT cannot be used in a function that returns a value; the caller checks the
    // pointer for null instead.
    EXPECT_EQ(QELS_OK, make(lib, payload, &value));
    return value;
  };
}

// Passes the length separately, so bytes after an embedded zero reach the library. The closure
// owns its own copy of them.
std::function<qels_prmtv *(qels_library *)> text(qels_result (*make)(qels_library *, uint32_t,
                                                                     const char *, qels_prmtv **),
                                                 std::string bytes) {
  return [=](qels_library *lib) {
    qels_prmtv *value = nullptr;
    EXPECT_EQ(QELS_OK, make(lib, static_cast<uint32_t>(bytes.size()), bytes.data(), &value));
    return value;
  };
}

// The constants belong to no library, so the argument is ignored and only the signature is
// matched.
std::function<qels_prmtv *(qels_library *)> constant(qels_prmtv *(*get)()) {
  return [=](qels_library *) { return get(); };
}

const DebugCase kCases[] = {
    {"null", constant(qels_prmtv_null), "null"},
    {"noop", constant(qels_prmtv_noop), "noop"},
    {"true", constant(qels_prmtv_true), "true"},
    {"false", constant(qels_prmtv_false), "false"},
    {"int8 -1", scalar<int8_t>(qels_prmtv_int8, -1), "int8 -1"},
    {"int8 min", scalar<int8_t>(qels_prmtv_int8, INT8_MIN), "int8 -128"},
    {"uint8 max", scalar<uint8_t>(qels_prmtv_uint8, 255), "uint8 255"},
    {"int16 min", scalar<int16_t>(qels_prmtv_int16, INT16_MIN), "int16 -32768"},
    {"int32 max", scalar<int32_t>(qels_prmtv_int32, INT32_MAX), "int32 2147483647"},
    {"int64 min", scalar<int64_t>(qels_prmtv_int64, INT64_MIN), "int64 -9223372036854775808"},
    {"float32", scalar<float>(qels_prmtv_float32, 1.5f), "float32 1.500000"},
    {"float32 small", scalar<float>(qels_prmtv_float32, -0.0000001f), "float32 -0.000000"},
    {"float64", scalar<double>(qels_prmtv_float64, 1e20), "float64 100000000000000000000.000000"},
    {"char", scalar<char>(qels_prmtv_char, 'x'), "char x"},
    {"char zero", scalar<char>(qels_prmtv_char, '\0'), std::string("char \0", 6)},
    {"empty str", text(qels_prmtv_str, ""), "str 0 <>"},
    {"str", text(qels_prmtv_str, "abc"), "str 3 <abc>"},
    // The text ends at its first zero byte; the number in front is the stored length.
    {"str with zero", text(qels_prmtv_str, std::string("ab\0cd", 5)), "str 5 <ab>"},
    {"hpn", text(qels_prmtv_hpn, "-12.5e3"), "hpn 7 <-12.5e3>"},
    {"empty array",
     [](qels_library *lib) {
       qels_prmtv *value = nullptr;
       EXPECT_EQ(QELS_OK, qels_prmtv_array(lib, &value));
       return value;
     },
     "array 0"},
    {"array of three",
     [](qels_library *lib) {
       qels_prmtv *value = nullptr;
       EXPECT_EQ(QELS_OK, qels_prmtv_array(lib, &value));
       for (int i = 0; i < 3; ++i) {
         EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(value, qels_prmtv_null()));
       }
       return value;
     },
     "array 3"},
    {"object of two",
     [](qels_library *lib) {
       qels_prmtv *value = nullptr, *inner = nullptr;
       EXPECT_EQ(QELS_OK, qels_prmtv_object(lib, &value));
       EXPECT_EQ(QELS_OK, qels_prmtv_object(lib, &inner));
       EXPECT_EQ(QELS_OK, qels_prmtv_object_set(inner, 1, "x", qels_prmtv_true()));
       EXPECT_EQ(QELS_OK, qels_prmtv_object_set(value, 1, "a", inner));
       EXPECT_EQ(QELS_OK, qels_prmtv_object_set(value, 1, "b", qels_prmtv_false()));
       return value;
     },
     "object 2"},
};

TEST_F(PrmtvDebugTest, EveryTypeDescribesItselfInOneLine) {
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    qels_prmtv *value = c.make(lib());
    ASSERT_NE(nullptr, value);
    EXPECT_EQ(c.expected, describe(value));
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  }
}

TEST_F(PrmtvDebugTest, LongTextIsShownWhole) {
  const std::string long_text(5000, 'q');
  qels_prmtv *value = text(qels_prmtv_str, long_text)(lib());
  EXPECT_EQ("str 5000 <" + long_text + ">", describe(value));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
}

TEST_F(PrmtvDebugTest, RefusesNullArguments) {
  // Markers: 17 and the seven # signs must still be there after the refused calls.
  uint32_t length = 17;
  char buffer[8] = "#######";
  EXPECT_EQ(QELS_ERROR, qels_prmtv_debug_string_get_length(nullptr, &length));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_debug_string_get_length(qels_prmtv_null(), nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_debug_string_copy(nullptr, buffer));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_debug_string_copy(qels_prmtv_null(), nullptr));
  EXPECT_EQ(17u, length);
  EXPECT_STREQ("#######", buffer);
}

}  // namespace
