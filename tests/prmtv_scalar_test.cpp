// Scalar values: the eight typed families, integers of automatic width, the shared constants,
// the type query, release and the marker table.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"

namespace {

using qels_test::allocation_counts;

// Drives the scalar values through their exported C functions and checks the result code and what
// each call did to the caller's target. Most targets are first filled with a value the correct
// answer cannot be, so a call that reports success without writing, or writes while refusing,
// shows up. Shared helpers take the functions under test as pointers, so one sequence of make,
// inspect, change and release serves many types. The fixture supplies lib(), and
// allocation_counts() lets a test show that a refusal, or a shared constant, reached no
// allocation.
class PrmtvScalarTest : public qels_test::CountingLibraryTest {};

// One family's four exported functions, two distinct payloads, and its type.
template <typename T>
struct Family {
  // The signatures are spelled with T itself, so a function of another width does not compile into
  // the family.
  qels_result (*make)(qels_library *, T, qels_prmtv **);
  qels_result (*is)(const qels_prmtv *, qels_bool *);
  qels_result (*get)(const qels_prmtv *, T *);
  qels_result (*set)(qels_prmtv *, T);
  qels_prmtv_type type;
  // The two payloads must differ: each serves as the wrong starting content when the other is
  // expected.
  T first;
  T second;
};

// Runs one family through make, is, get, set, the refusals and release, in that order because the
// later steps reuse the value and its payload. The function must return void for the ASSERT
// macros, and a fatal failure leaves only this call: the caller goes on to the next family.
template <typename T>
void exercise_family(qels_library *lib, const Family<T> &f) {
  qels_prmtv *value = nullptr;
  ASSERT_EQ(QELS_OK, f.make(lib, f.first, &value));
  ASSERT_NE(nullptr, value);
  // These two fields are read straight from the record: it remembers the library that made it and
  // its type.
  EXPECT_EQ(lib, value->lib);
  EXPECT_EQ(f.type, value->type);

  qels_bool yes = QELS_FALSE;
  EXPECT_EQ(QELS_OK, f.is(value, &yes));
  EXPECT_EQ(QELS_TRUE, yes);
  // The null constant is a real value of another type, so the answer is a successful "no". A null
  // pointer, further down, is an error instead.
  EXPECT_EQ(QELS_OK, f.is(qels_prmtv_null(), &yes));
  EXPECT_EQ(QELS_FALSE, yes);

  // Starts at the payload not expected. For uint8 it holds 0 and must become 255, so a getter that
  // wrote nothing would fail.
  T payload = f.second;
  EXPECT_EQ(QELS_OK, f.get(value, &payload));
  EXPECT_EQ(f.first, payload);
  EXPECT_EQ(QELS_OK, f.set(value, f.second));
  EXPECT_EQ(QELS_OK, f.get(value, &payload));
  EXPECT_EQ(f.second, payload);

  // Refusals: constructor without library or target; getter on null, on another type, into
  // null; setter on null and on another type (which keeps its payload).
  qels_prmtv *untouched = nullptr;
  // A failed constructor must leave the target as it was, here null, so a caller can tell that
  // there is nothing to release.
  EXPECT_EQ(QELS_ERROR, f.make(nullptr, f.first, &untouched));
  EXPECT_EQ(nullptr, untouched);
  EXPECT_EQ(QELS_ERROR, f.make(lib, f.first, nullptr));
  EXPECT_EQ(QELS_ERROR, f.is(nullptr, &yes));
  EXPECT_EQ(QELS_ERROR, f.is(value, nullptr));
  EXPECT_EQ(QELS_ERROR, f.get(nullptr, &payload));
  EXPECT_EQ(QELS_ERROR, f.get(value, nullptr));
  EXPECT_EQ(QELS_ERROR, f.set(nullptr, f.first));

  // A string belongs to none of the families, so the same value serves as the wrong type for each
  // of them.
  qels_prmtv *other = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_str(lib, 1, "x", &other));
  EXPECT_EQ(QELS_ERROR, f.get(other, &payload));
  // The refused getter must not have written: the payload is still the one set earlier.
  EXPECT_EQ(f.second, payload);
  EXPECT_EQ(QELS_ERROR, f.set(other, f.first));
  // The true constant has a type but no payload of any family, and its storage is shared, so a
  // setter must not write into it.
  EXPECT_EQ(QELS_ERROR, f.get(qels_prmtv_true(), &payload));
  EXPECT_EQ(QELS_ERROR, f.set(qels_prmtv_true(), f.first));

  EXPECT_EQ(QELS_OK, qels_prmtv_free(&other));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  // Release takes the address of the pointer and clears it, so the caller is not left with a
  // dangling one.
  EXPECT_EQ(nullptr, value);
}

TEST_F(PrmtvScalarTest, EveryFamilyConstructsTestsGetsAndSets) {
  {
    // The trace lasts until the closing brace, so a failure inside the helper names this family
    // and no other.
    SCOPED_TRACE("int8");
    exercise_family<int8_t>(lib(), {qels_prmtv_int8, qels_prmtv_is_int8, qels_prmtv_int8_get,
                                    qels_prmtv_int8_set, QELS_TYPE_INT8, INT8_MIN, 7});
  }
  {
    SCOPED_TRACE("uint8");
    // 255 has the top bit set: read as a signed byte it would come back as -1.
    exercise_family<uint8_t>(lib(), {qels_prmtv_uint8, qels_prmtv_is_uint8, qels_prmtv_uint8_get,
                                     qels_prmtv_uint8_set, QELS_TYPE_UINT8, UINT8_MAX, 0});
  }
  {
    SCOPED_TRACE("int16");
    exercise_family<int16_t>(lib(), {qels_prmtv_int16, qels_prmtv_is_int16, qels_prmtv_int16_get,
                                     qels_prmtv_int16_set, QELS_TYPE_INT16, INT16_MIN, INT16_MAX});
  }
  {
    SCOPED_TRACE("int32");
    exercise_family<int32_t>(lib(), {qels_prmtv_int32, qels_prmtv_is_int32, qels_prmtv_int32_get,
                                     qels_prmtv_int32_set, QELS_TYPE_INT32, INT32_MIN, INT32_MAX});
  }
  {
    SCOPED_TRACE("int64");
    exercise_family<int64_t>(lib(), {qels_prmtv_int64, qels_prmtv_is_int64, qels_prmtv_int64_get,
                                     qels_prmtv_int64_set, QELS_TYPE_INT64, INT64_MIN, INT64_MAX});
  }
  {
    SCOPED_TRACE("float32");
    exercise_family<float>(lib(),
                           {qels_prmtv_float32, qels_prmtv_is_float32, qels_prmtv_float32_get,
                            qels_prmtv_float32_set, QELS_TYPE_FLOAT32, 1.5f, -0.0f});
  }
  {
    SCOPED_TRACE("float64");
    // 1e300 is beyond the range of a 32-bit float, so a detour through float could not bring it
    // back.
    exercise_family<double>(lib(),
                            {qels_prmtv_float64, qels_prmtv_is_float64, qels_prmtv_float64_get,
                             qels_prmtv_float64_set, QELS_TYPE_FLOAT64, 1e300, -2.25});
  }
  {
    SCOPED_TRACE("char");
    // The zero character is an ordinary payload here, not a sign of absence.
    exercise_family<char>(lib(), {qels_prmtv_char, qels_prmtv_is_char, qels_prmtv_char_get,
                                  qels_prmtv_char_set, QELS_TYPE_CHAR, 'a', '\0'});
  }
}

TEST_F(PrmtvScalarTest, NoConversionBetweenIntegerTypes) {
  qels_prmtv *value = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_int32(lib(), 5, &value));
  int16_t narrow = 99;
  EXPECT_EQ(QELS_ERROR, qels_prmtv_int16_get(value, &narrow));
  EXPECT_EQ(99, narrow);
  EXPECT_EQ(QELS_ERROR, qels_prmtv_int16_set(value, 1));
  int32_t payload = 0;
  EXPECT_EQ(QELS_OK, qels_prmtv_int32_get(value, &payload));
  EXPECT_EQ(5, payload);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
}

TEST_F(PrmtvScalarTest, ConstructorOverwritesTargetWithoutReleasingIt) {
  qels_prmtv *first = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_int8(lib(), 1, &first));
  qels_prmtv *target = first;
  ASSERT_EQ(QELS_OK, qels_prmtv_int8(lib(), 2, &target));
  EXPECT_NE(first, target);
  EXPECT_EQ(2u, allocation_counts().outstanding);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&first));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&target));
}

// A number and the type that an automatic-width constructor must choose for it.
struct WidthCase {
  int64_t value;
  qels_prmtv_type type;
};

// Values on both sides of each boundary. uint8 takes precedence where it fits, so 127 becomes
// uint8 although int8 would hold it, and int8 is left for -128 to -1. Above 255 the signed widths
// follow: 256 is int16, 32768 is int32 and 2147483648 is int64.
const WidthCase kIntWidths[] = {
    {0, QELS_TYPE_UINT8},
    {127, QELS_TYPE_UINT8},
    {255, QELS_TYPE_UINT8},
    {-1, QELS_TYPE_INT8},
    {-128, QELS_TYPE_INT8},
    {-129, QELS_TYPE_INT16},
    {256, QELS_TYPE_INT16},
    {32767, QELS_TYPE_INT16},
    {-32768, QELS_TYPE_INT16},
    {32768, QELS_TYPE_INT32},
    {-32769, QELS_TYPE_INT32},
    {2147483647, QELS_TYPE_INT32},
    {-2147483647 - 1, QELS_TYPE_INT32},
    {2147483648, QELS_TYPE_INT64},
    {-2147483649, QELS_TYPE_INT64},
    {INT64_MAX, QELS_TYPE_INT64},
    {INT64_MIN, QELS_TYPE_INT64},
};

// The same choices as above for numbers from zero upward. Negative ones are missing because
// qels_prmtv_uint refuses them.
const WidthCase kUintWidths[] = {
    {0, QELS_TYPE_UINT8},          {255, QELS_TYPE_UINT8},       {256, QELS_TYPE_INT16},
    {32767, QELS_TYPE_INT16},      {32768, QELS_TYPE_INT32},     {2147483647, QELS_TYPE_INT32},
    {2147483648, QELS_TYPE_INT64}, {INT64_MAX, QELS_TYPE_INT64},
};

void expect_width(qels_library *lib, qels_result (*make)(qels_library *, int64_t, qels_prmtv **),
                  const WidthCase &c) {
  SCOPED_TRACE(c.value);
  qels_prmtv *value = nullptr;
  ASSERT_EQ(QELS_OK, make(lib, c.value, &value));
  qels_prmtv_type type = QELS_TYPE_NULL;
  EXPECT_EQ(QELS_OK, qels_prmtv_get_type(value, &type));
  EXPECT_EQ(c.type, type);
  qels_bool is_int = QELS_FALSE;
  EXPECT_EQ(QELS_OK, qels_prmtv_is_int(value, &is_int));
  EXPECT_EQ(QELS_TRUE, is_int);
  int64_t back = 0;
  EXPECT_EQ(QELS_OK, qels_prmtv_int_get(value, &back));
  EXPECT_EQ(c.value, back);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
}

TEST_F(PrmtvScalarTest, IntPicksTheNarrowestTypeAndReadsBack) {
  for (const auto &c : kIntWidths) expect_width(lib(), qels_prmtv_int, c);
}

TEST_F(PrmtvScalarTest, UintNeverPicksInt8AndRefusesNegatives) {
  for (const auto &c : kUintWidths) expect_width(lib(), qels_prmtv_uint, c);
  qels_prmtv *value = nullptr;
  // -1 is the negative nearest to the accepted range and INT64_MIN the farthest from it.
  EXPECT_EQ(QELS_ERROR, qels_prmtv_uint(lib(), -1, &value));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_uint(lib(), INT64_MIN, &value));
  EXPECT_EQ(nullptr, value);
}

TEST_F(PrmtvScalarTest, AutomaticWidthRefusalsAllocateNothing) {
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_ERROR, qels_prmtv_int(nullptr, 1, &value));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_int(lib(), 1, nullptr));
  // A number that needs another width than 1 does, so the missing target has to be refused for
  // int64 as well as for uint8.
  EXPECT_EQ(QELS_ERROR, qels_prmtv_int(lib(), INT64_MIN, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_uint(nullptr, 1, &value));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_uint(lib(), 70000, nullptr));
  EXPECT_EQ(nullptr, value);
  // The arguments must be checked before memory is requested. A block allocated first and then
  // given back would still count here.
  EXPECT_EQ(0u, allocation_counts().allocations);
}

TEST_F(PrmtvScalarTest, IntGetExtendsEachWidthAndRefusesNonIntegers) {
  qels_prmtv *u8 = nullptr, *i8 = nullptr, *i16 = nullptr, *f32 = nullptr, *c = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_uint8(lib(), 200, &u8));
  ASSERT_EQ(QELS_OK, qels_prmtv_int8(lib(), -56, &i8));
  ASSERT_EQ(QELS_OK, qels_prmtv_int16(lib(), -300, &i16));
  ASSERT_EQ(QELS_OK, qels_prmtv_float32(lib(), 1.0f, &f32));
  ASSERT_EQ(QELS_OK, qels_prmtv_char(lib(), '1', &c));
  int64_t out = 0;
  EXPECT_EQ(QELS_OK, qels_prmtv_int_get(u8, &out));
  EXPECT_EQ(200, out);
  EXPECT_EQ(QELS_OK, qels_prmtv_int_get(i8, &out));
  EXPECT_EQ(-56, out);
  EXPECT_EQ(QELS_OK, qels_prmtv_int_get(i16, &out));
  EXPECT_EQ(-300, out);
  out = 42;
  EXPECT_EQ(QELS_ERROR, qels_prmtv_int_get(f32, &out));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_int_get(c, &out));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_int_get(qels_prmtv_false(), &out));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_int_get(nullptr, &out));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_int_get(u8, nullptr));
  EXPECT_EQ(42, out);

  qels_bool is_int = QELS_TRUE;
  EXPECT_EQ(QELS_OK, qels_prmtv_is_int(f32, &is_int));
  EXPECT_EQ(QELS_FALSE, is_int);
  EXPECT_EQ(QELS_OK, qels_prmtv_is_int(c, &is_int));
  EXPECT_EQ(QELS_FALSE, is_int);
  EXPECT_EQ(QELS_ERROR, qels_prmtv_is_int(nullptr, &is_int));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_is_int(c, nullptr));
  for (qels_prmtv *v : {u8, i8, i16, f32, c}) {
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&v));
  }
}

TEST_F(PrmtvScalarTest, SharedConstantsAreFixedUnownedAndSurviveRelease) {
  // Ties a constant's accessor and predicate to the storage it must return and the type it must
  // report.
  struct Constant {
    qels_prmtv *(*get)();
    qels_result (*is)(const qels_prmtv *, qels_bool *);
    qels_prmtv *storage;
    qels_prmtv_type type;
  };
  const Constant constants[] = {
      {qels_prmtv_null, qels_prmtv_is_null, &__qels_prmtv_null, QELS_TYPE_NULL},
      {qels_prmtv_noop, qels_prmtv_is_noop, &__qels_prmtv_noop, QELS_TYPE_NOOP},
      {qels_prmtv_true, qels_prmtv_is_true, &__qels_prmtv_true, QELS_TYPE_TRUE},
      {qels_prmtv_false, qels_prmtv_is_false, &__qels_prmtv_false, QELS_TYPE_FALSE},
  };
  for (const auto &c : constants) {
    SCOPED_TRACE(c.type);
    qels_prmtv *value = c.get();
    EXPECT_EQ(c.storage, value);
    // No library is recorded in a constant, which is what sets it apart from a value made with
    // lib().
    EXPECT_EQ(nullptr, value->lib);
    qels_prmtv_type type = QELS_TYPE_OBJECT;
    EXPECT_EQ(QELS_OK, qels_prmtv_get_type(value, &type));
    EXPECT_EQ(c.type, type);
    // Asks all four predicates about each constant: of the sixteen answers only the four on the
    // diagonal may be yes.
    for (const auto &other : constants) {
      qels_bool same = QELS_FALSE;
      EXPECT_EQ(QELS_OK, other.is(value, &same));
      // Comparing addresses works because both loops bind references to the same table. With
      // copies no pair would match.
      EXPECT_EQ(&other == &c ? QELS_TRUE : QELS_FALSE, same);
    }
    // Release succeeds and clears the caller's pointer, yet the record itself stays usable, as the
    // fresh get() below shows.
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
    EXPECT_EQ(nullptr, value);
    EXPECT_EQ(c.type, c.get()->type);
  }
  // Identity, not the type field: a look-alike record is not the null constant.
  qels_prmtv look_alike = {nullptr, QELS_TYPE_NULL};
  qels_bool is_null = QELS_TRUE;
  EXPECT_EQ(QELS_OK, qels_prmtv_is_null(&look_alike, &is_null));
  EXPECT_EQ(QELS_FALSE, is_null);
  EXPECT_EQ(QELS_ERROR, qels_prmtv_is_null(nullptr, &is_null));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_is_true(qels_prmtv_true(), nullptr));
  EXPECT_EQ(0u, allocation_counts().allocations);
}

TEST_F(PrmtvScalarTest, FreeRefusesNullAndUnknownTypes) {
  EXPECT_EQ(QELS_ERROR, qels_prmtv_free(nullptr));
  // Two separate refusals: no address of a pointer above, and here an address that holds null.
  qels_prmtv *none = nullptr;
  EXPECT_EQ(QELS_ERROR, qels_prmtv_free(&none));

  // The record lives on the stack, so handing it to an allocator would be an error. 16 is no valid
  // type.
  qels_prmtv bogus = {lib(), static_cast<qels_prmtv_type>(16)};
  qels_prmtv *pointer = &bogus;
  EXPECT_EQ(QELS_ERROR, qels_prmtv_free(&pointer));
  // A refused release leaves the pointer in place, unlike a successful one, which clears it.
  EXPECT_EQ(&bogus, pointer);

  qels_prmtv_type type = QELS_TYPE_NULL;
  EXPECT_EQ(QELS_ERROR, qels_prmtv_get_type(nullptr, &type));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_get_type(qels_prmtv_null(), nullptr));
}

// A record whose type field holds none of the sixteen types (a corrupted record, or one a
// program made by hand) is read as a number, never as the enumeration: every predicate says
// no, everything else refuses, and the sanitizer build sees no invalid enumeration load.
TEST_F(PrmtvScalarTest, RecordsOfUnknownTypeAreRefusedEverywhere) {
  // Stands in for qels_prmtv with the type as a plain integer, so that any number can be stored in
  // it. The cast below relies on the first two fields lining up with the real record. The payload
  // gives typed access some memory to land in.
  struct foreign_record {
    qels_library *lib;
    std::uint32_t type;
    std::uint64_t payload[2];
  };
  using predicate = qels_result (*)(const qels_prmtv *, qels_bool *);
  // Holds the predicates that compare identity and those that look at the type; both kinds must
  // answer no without an error.
  const predicate predicates[] = {
      qels_prmtv_is_null,   qels_prmtv_is_noop,    qels_prmtv_is_true,    qels_prmtv_is_false,
      qels_prmtv_is_int8,   qels_prmtv_is_uint8,   qels_prmtv_is_int16,   qels_prmtv_is_int32,
      qels_prmtv_is_int64,  qels_prmtv_is_float32, qels_prmtv_is_float64, qels_prmtv_is_char,
      qels_prmtv_is_int,    qels_prmtv_is_str,     qels_prmtv_is_hpn,     qels_prmtv_is_array,
      qels_prmtv_is_object,
  };
  // The first number past the sixteen types, one well beyond them, and all bits set, which would
  // be -1 if read as signed.
  for (const std::uint32_t type : {16u, 99u, 0xffffffffu}) {
    SCOPED_TRACE(type);
    foreign_record record{lib(), type, {1, 1}};
    auto *value = reinterpret_cast<qels_prmtv *>(&record);
    for (const predicate is : predicates) {
      qels_bool answer = QELS_TRUE;
      EXPECT_EQ(QELS_OK, is(value, &answer));
      EXPECT_EQ(QELS_FALSE, answer);
    }
    std::int8_t i8 = 0;
    std::int64_t i64 = 0;
    double f64 = 0;
    char c = 0;
    std::uint32_t length = 0;
    qels_prmtv_type kind = QELS_TYPE_TRUE;
    qels_prmtv *item = nullptr;
    EXPECT_EQ(QELS_ERROR, qels_prmtv_int8_get(value, &i8));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_int8_set(value, 1));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_int64_get(value, &i64));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_float64_set(value, 1.0));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_float64_get(value, &f64));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_char_get(value, &c));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_int_get(value, &i64));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_get_type(value, &kind));
    EXPECT_EQ(QELS_TYPE_TRUE, kind);
    EXPECT_EQ(QELS_ERROR, qels_prmtv_str_get_length(value, &length));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_hpn_set(value, 1, "1"));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_array_get_length(value, &length));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_array_add_last(value, qels_prmtv_null()));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_object_get(value, 1, "k", &item));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_debug_string_get_length(value, &length));
    int same = 0;
    // Both sides are the same pointer, so equality must check the type before it may take identity
    // as the answer.
    EXPECT_EQ(QELS_ERROR, qels_prmtv_equal(value, value, &same));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_copy(lib(), value, &item));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_free(&value));
    EXPECT_EQ(reinterpret_cast<qels_prmtv *>(&record), value);
    // The refused setters must not have touched the payload behind the type.
    EXPECT_EQ(std::uint64_t{1}, record.payload[0]);
  }
  EXPECT_EQ(0u, allocation_counts().allocations);
}

TEST(PrmtvMarker, EverySixteenMarkersMapAndNothingElse) {
  const struct {
    char marker;
    qels_prmtv_type type;
  } kMarkers[] = {
      {'Z', QELS_TYPE_NULL},    {'N', QELS_TYPE_NOOP},    {'T', QELS_TYPE_TRUE},
      {'F', QELS_TYPE_FALSE},   {'i', QELS_TYPE_INT8},    {'U', QELS_TYPE_UINT8},
      {'I', QELS_TYPE_INT16},   {'l', QELS_TYPE_INT32},   {'L', QELS_TYPE_INT64},
      {'d', QELS_TYPE_FLOAT32}, {'D', QELS_TYPE_FLOAT64}, {'H', QELS_TYPE_HPN},
      {'C', QELS_TYPE_CHAR},    {'S', QELS_TYPE_STR},     {'[', QELS_TYPE_ARRAY},
      {'{', QELS_TYPE_OBJECT},
  };
  // Left unset except where known is true, so an entry may be read only after known has been
  // checked.
  qels_prmtv_type expected[256];
  bool known[256] = {};
  for (const auto &m : kMarkers) {
    // The cast keeps the index from being negative where char is signed.
    expected[static_cast<unsigned char>(m.marker)] = m.type;
    known[static_cast<unsigned char>(m.marker)] = true;
  }
  // Covers all 256 byte values and 44 numbers beyond them.
  for (uint32_t marker = 0; marker < 300; ++marker) {
    SCOPED_TRACE(marker);
    // A refusal must leave the target alone; fill it with a pattern no type has and compare
    // its bytes (reading the pattern as the enumeration would itself be undefined).
    qels_prmtv_type type;
    std::memset(&type, 0xAB, sizeof type);
    const qels_result result = qels_prmtv_convert_marker_to_type(marker, &type);
    // The range test has to come first, since known has only 256 entries.
    if (marker < 256 && known[marker]) {
      EXPECT_EQ(QELS_OK, result);
      EXPECT_EQ(expected[marker], type);
    } else {
      EXPECT_EQ(QELS_ERROR, result);
      uint32_t raw = 0;
      std::memcpy(&raw, &type, sizeof raw);
      EXPECT_EQ(0xABABABABu, raw);
    }
  }
  // The syntax markers are not types; a marker above a byte does not wrap onto one.
  qels_prmtv_type type = QELS_TYPE_NULL;
  for (char syntax : {']', '}', '$', '#'})
    EXPECT_EQ(QELS_ERROR, qels_prmtv_convert_marker_to_type(static_cast<uint32_t>(syntax), &type));
  // This is 256 + 90 = 346, and cut to a byte it would be 'Z'. The loop cannot show such wrapping:
  // its numbers 256 to 299 cut down to 0 to 43, where no marker lies.
  EXPECT_EQ(QELS_ERROR, qels_prmtv_convert_marker_to_type(0x100 + 'Z', &type));
}

}  // namespace
