// The value model's small end: the shared constants, the eight scalar families, integers of
// automatic width, the type query and the type names, and the marker-to-type conversion.

#include <array>

#include "internal/prmtv_record.hpp"
#include "internal/scalar_family.hpp"
#include "internal/wire.hpp"
#include "qelsc/prmtv.h"

namespace {

using namespace qels::internal;

// Type → name, for messages and listings of the caller's.
constexpr std::array<const char *, kTypeCount> make_type_names() {
  // Starts out with null pointers throughout, so a type below kTypeCount that has no row in the
  // table would be named by a null pointer rather than by an indeterminate one.
  std::array<const char *, kTypeCount> names{};
  // Each row carries its own type, so the rows may stand in any order and an added type needs one
  // added row. These names are separate from the prefixes in qels_prmtv_debug_string_copy, which
  // shows a string as "str" and the no-op as "noop".
  constexpr struct {
    qels_prmtv_type type;
    const char *name;
  } kNames[] = {
      {QELS_TYPE_NULL, "null"},       {QELS_TYPE_NOOP, "no-op"},
      {QELS_TYPE_TRUE, "true"},       {QELS_TYPE_FALSE, "false"},
      {QELS_TYPE_INT8, "int8"},       {QELS_TYPE_UINT8, "uint8"},
      {QELS_TYPE_INT16, "int16"},     {QELS_TYPE_INT32, "int32"},
      {QELS_TYPE_INT64, "int64"},     {QELS_TYPE_FLOAT32, "float32"},
      {QELS_TYPE_FLOAT64, "float64"}, {QELS_TYPE_CHAR, "char"},
      {QELS_TYPE_STR, "string"},      {QELS_TYPE_HPN, "high-precision number"},
      {QELS_TYPE_ARRAY, "array"},     {QELS_TYPE_OBJECT, "object"},
  };
  // The type's number is the index. As the result initialises a constexpr variable, a row whose
  // type lies outside the array stops the build instead of writing past the end at run time.
  for (const auto &row : kNames) names[row.type] = row.name;
  return names;
}

// Built at compile time and holding pointers to string literals, so a name handed out stays valid
// for the whole run and must not be freed by the caller.
constexpr auto kTypeNames = make_type_names();

// Compares addresses and never reads the value: only the one shared object counts as the constant,
// and a separate record that merely carries the same type number gives QELS_FALSE.
qels_result is_constant(const qels_prmtv *value, const qels_prmtv *constant,
                        qels_bool *out) noexcept {
  // A null pointer is an error, not the null value, and `out` is left as it was.
  if (value == nullptr || out == nullptr) return QELS_ERROR;
  *out = value == constant ? QELS_TRUE : QELS_FALSE;
  return QELS_OK;
}

}  // namespace

extern "C" {

// The null constant is deliberately left without an initialiser: its type 0 comes from
// zero-initialisation, so it lives in zero-filled storage.
QELS_API qels_prmtv __qels_prmtv_null;
// The constants have a null library because they belong to no context, so code that takes a
// context from value->lib can't use theirs.
QELS_API qels_prmtv __qels_prmtv_noop = {nullptr, QELS_TYPE_NOOP};
QELS_API qels_prmtv __qels_prmtv_true = {nullptr, QELS_TYPE_TRUE};
QELS_API qels_prmtv __qels_prmtv_false = {nullptr, QELS_TYPE_FALSE};

// Hands out the address of the shared object and allocates nothing. qels_prmtv_copy returns this
// same address for a null in any library context, which keeps the address test of
// qels_prmtv_is_null true for copies as well.
QELS_API qels_prmtv *qels_prmtv_null(void) { return &__qels_prmtv_null; }
QELS_API qels_prmtv *qels_prmtv_noop(void) { return &__qels_prmtv_noop; }
QELS_API qels_prmtv *qels_prmtv_true(void) { return &__qels_prmtv_true; }
QELS_API qels_prmtv *qels_prmtv_false(void) { return &__qels_prmtv_false; }

QELS_API qels_result qels_prmtv_is_null(const qels_prmtv *value, qels_bool *out) {
  return is_constant(value, &__qels_prmtv_null, out);
}
QELS_API qels_result qels_prmtv_is_noop(const qels_prmtv *value, qels_bool *out) {
  return is_constant(value, &__qels_prmtv_noop, out);
}
QELS_API qels_result qels_prmtv_is_true(const qels_prmtv *value, qels_bool *out) {
  return is_constant(value, &__qels_prmtv_true, out);
}
QELS_API qels_result qels_prmtv_is_false(const qels_prmtv *value, qels_bool *out) {
  return is_constant(value, &__qels_prmtv_false, out);
}

// ---- int8 ----
QELS_API qels_result qels_prmtv_int8(qels_library *lib, int8_t value, qels_prmtv **out) {
  // The family holds the logic and this is just its entry point with C linkage. qels_prmtv_copy
  // goes through the same make, so a change there affects copies too.
  return int8_family::make(lib, value, out);
}
QELS_API qels_result qels_prmtv_is_int8(const qels_prmtv *value, qels_bool *out) {
  return int8_family::is(value, out);
}
QELS_API qels_result qels_prmtv_int8_get(const qels_prmtv *value, int8_t *out) {
  return int8_family::get(value, out);
}
QELS_API qels_result qels_prmtv_int8_set(qels_prmtv *value, int8_t payload) {
  return int8_family::set(value, payload);
}

// ---- uint8 ----
QELS_API qels_result qels_prmtv_uint8(qels_library *lib, uint8_t value, qels_prmtv **out) {
  return uint8_family::make(lib, value, out);
}
QELS_API qels_result qels_prmtv_is_uint8(const qels_prmtv *value, qels_bool *out) {
  return uint8_family::is(value, out);
}
QELS_API qels_result qels_prmtv_uint8_get(const qels_prmtv *value, uint8_t *out) {
  return uint8_family::get(value, out);
}
QELS_API qels_result qels_prmtv_uint8_set(qels_prmtv *value, uint8_t payload) {
  return uint8_family::set(value, payload);
}

// ---- int16 ----
QELS_API qels_result qels_prmtv_int16(qels_library *lib, int16_t value, qels_prmtv **out) {
  return int16_family::make(lib, value, out);
}
QELS_API qels_result qels_prmtv_is_int16(const qels_prmtv *value, qels_bool *out) {
  return int16_family::is(value, out);
}
QELS_API qels_result qels_prmtv_int16_get(const qels_prmtv *value, int16_t *out) {
  return int16_family::get(value, out);
}
QELS_API qels_result qels_prmtv_int16_set(qels_prmtv *value, int16_t payload) {
  return int16_family::set(value, payload);
}

// ---- int32 ----
QELS_API qels_result qels_prmtv_int32(qels_library *lib, int32_t value, qels_prmtv **out) {
  return int32_family::make(lib, value, out);
}
QELS_API qels_result qels_prmtv_is_int32(const qels_prmtv *value, qels_bool *out) {
  return int32_family::is(value, out);
}
QELS_API qels_result qels_prmtv_int32_get(const qels_prmtv *value, int32_t *out) {
  return int32_family::get(value, out);
}
QELS_API qels_result qels_prmtv_int32_set(qels_prmtv *value, int32_t payload) {
  return int32_family::set(value, payload);
}

// ---- int64 ----
QELS_API qels_result qels_prmtv_int64(qels_library *lib, int64_t value, qels_prmtv **out) {
  return int64_family::make(lib, value, out);
}
QELS_API qels_result qels_prmtv_is_int64(const qels_prmtv *value, qels_bool *out) {
  return int64_family::is(value, out);
}
QELS_API qels_result qels_prmtv_int64_get(const qels_prmtv *value, int64_t *out) {
  return int64_family::get(value, out);
}
QELS_API qels_result qels_prmtv_int64_set(qels_prmtv *value, int64_t payload) {
  return int64_family::set(value, payload);
}

// ---- float32 ----
QELS_API qels_result qels_prmtv_float32(qels_library *lib, float value, qels_prmtv **out) {
  // The parameter is a float, so a double argument is already rounded at the call: 0.1 arrives as
  // the nearest float.
  return float32_family::make(lib, value, out);
}
QELS_API qels_result qels_prmtv_is_float32(const qels_prmtv *value, qels_bool *out) {
  return float32_family::is(value, out);
}
QELS_API qels_result qels_prmtv_float32_get(const qels_prmtv *value, float *out) {
  return float32_family::get(value, out);
}
QELS_API qels_result qels_prmtv_float32_set(qels_prmtv *value, float payload) {
  return float32_family::set(value, payload);
}

// ---- float64 ----
QELS_API qels_result qels_prmtv_float64(qels_library *lib, double value, qels_prmtv **out) {
  return float64_family::make(lib, value, out);
}
QELS_API qels_result qels_prmtv_is_float64(const qels_prmtv *value, qels_bool *out) {
  return float64_family::is(value, out);
}
QELS_API qels_result qels_prmtv_float64_get(const qels_prmtv *value, double *out) {
  return float64_family::get(value, out);
}
QELS_API qels_result qels_prmtv_float64_set(qels_prmtv *value, double payload) {
  return float64_family::set(value, payload);
}

// ---- char ----
QELS_API qels_result qels_prmtv_char(qels_library *lib, char value, qels_prmtv **out) {
  return char_family::make(lib, value, out);
}
QELS_API qels_result qels_prmtv_is_char(const qels_prmtv *value, qels_bool *out) {
  return char_family::is(value, out);
}
QELS_API qels_result qels_prmtv_char_get(const qels_prmtv *value, char *out) {
  return char_family::get(value, out);
}
QELS_API qels_result qels_prmtv_char_set(qels_prmtv *value, char payload) {
  return char_family::set(value, payload);
}

// ---- integers of automatic width ----
QELS_API qels_result qels_prmtv_int(qels_library *lib, int64_t value, qels_prmtv **out) {
  // Checked before a width is chosen, so a missing library fails alike for every value.
  if (lib == nullptr) return QELS_ERROR;
  // The unsigned type is tried first and so takes 0 to 127, which int8 could hold too: both 100
  // and 200 become uint8.
  if (value >= 0 && value <= UINT8_MAX)
    return uint8_family::make(lib, static_cast<std::uint8_t>(value), out);
  // Only negative values can still match here, as 0 to 127 were taken above: -1 and -128 become
  // int8, while -129 goes on to int16.
  if (value >= INT8_MIN && value <= INT8_MAX)
    return int8_family::make(lib, static_cast<std::int8_t>(value), out);
  // There is no unsigned type wider than uint8, so 256 to 32767 land here and 40000 needs int32.
  if (value >= INT16_MIN && value <= INT16_MAX)
    return int16_family::make(lib, static_cast<std::int16_t>(value), out);
  if (value >= INT32_MIN && value <= INT32_MAX)
    return int32_family::make(lib, static_cast<std::int32_t>(value), out);
  return int64_family::make(lib, value, out);
}

// The argument is signed despite the name, so the largest value is INT64_MAX; a negative one is
// refused, not wrapped.
QELS_API qels_result qels_prmtv_uint(qels_library *lib, int64_t value, qels_prmtv **out) {
  if (lib == nullptr || value < 0) return QELS_ERROR;
  if (value <= UINT8_MAX) return uint8_family::make(lib, static_cast<std::uint8_t>(value), out);
  // With negatives gone, upper bounds are enough. A value gets the same type as from
  // qels_prmtv_int: 300 gives int16, 40000 int32 and 3000000000 int64.
  if (value <= INT16_MAX) return int16_family::make(lib, static_cast<std::int16_t>(value), out);
  if (value <= INT32_MAX) return int32_family::make(lib, static_cast<std::int32_t>(value), out);
  return int64_family::make(lib, value, out);
}

// Tells whether qels_prmtv_int_get can read the value, so the two lists of cases must stay the
// same. A char is not counted as an integer.
QELS_API qels_result qels_prmtv_is_int(const qels_prmtv *value, qels_bool *out) {
  if (value == nullptr || out == nullptr) return QELS_ERROR;
  switch (raw_type(value)) {
    case QELS_TYPE_INT8:
    case QELS_TYPE_UINT8:
    case QELS_TYPE_INT16:
    case QELS_TYPE_INT32:
    case QELS_TYPE_INT64:
      *out = QELS_TRUE;
      break;
    // An unknown type number also ends here, as QELS_FALSE with QELS_OK, whereas
    // qels_prmtv_get_type reports it as an error.
    default:
      *out = QELS_FALSE;
      break;
  }
  return QELS_OK;
}

// Widens the payload without changing its value: an int8 of -1 gives -1 and a uint8 of 200 gives
// 200. Each case must read through its own record type, because the payloads differ in size and
// sign.
QELS_API qels_result qels_prmtv_int_get(const qels_prmtv *value, int64_t *out) {
  if (value == nullptr || out == nullptr) return QELS_ERROR;
  switch (raw_type(value)) {
    case QELS_TYPE_INT8:
      *out = record_of<int8_family::record>(value)->value;
      return QELS_OK;
    case QELS_TYPE_UINT8:
      *out = record_of<uint8_family::record>(value)->value;
      return QELS_OK;
    case QELS_TYPE_INT16:
      *out = record_of<int16_family::record>(value)->value;
      return QELS_OK;
    case QELS_TYPE_INT32:
      *out = record_of<int32_family::record>(value)->value;
      return QELS_OK;
    case QELS_TYPE_INT64:
      *out = record_of<int64_family::record>(value)->value;
      return QELS_OK;
    // Floats, chars and numbers kept as text are not converted; `out` stays untouched.
    default:
      return QELS_ERROR;
  }
}

// ---- generic operations ----
QELS_API qels_result qels_prmtv_get_type(const qels_prmtv *value, qels_prmtv_type *out) {
  if (value == nullptr || out == nullptr) return QELS_ERROR;
  const std::uint32_t type = raw_type(value);
  // The range is checked on the plain number, before the cast, so a caller never receives a type
  // outside the enumeration.
  if (type >= kTypeCount) return QELS_ERROR;
  *out = static_cast<qels_prmtv_type>(type);
  return QELS_OK;
}

// Returns a null pointer for a number outside the table, so check the result before printing it.
QELS_API const char *qels_prmtv_type_name(qels_prmtv_type type) {
  const std::uint32_t index = raw_type(type);
  return index < kTypeNames.size() ? kTypeNames[index] : nullptr;
}

QELS_API qels_result qels_prmtv_convert_marker_to_type(uint32_t marker, qels_prmtv_type *out) {
  // The bound is tested first, since the second test indexes the table with the marker. An entry
  // equal to no_type is a marker that stands for no value type, and it fails just like one past
  // the end.
  if (marker >= types_by_marker.size() || types_by_marker[marker] == no_type) return QELS_ERROR;
  *out = static_cast<qels_prmtv_type>(types_by_marker[marker]);
  return QELS_OK;
}

}  // extern "C"
