// Equivalence of two value trees: equality with numbers compared by value, so that a tree
// written and read back (which the writer may store with wider integers, as a typed array)
// is equivalent to the tree written. The walk is that of equality (prmtv_equal.cpp); only
// numbers of different types are compared here.

#include <cstdint>
#include <cstring>

#include "internal/checked.hpp"
#include "internal/prmtv_compare.hpp"
#include "qelsc/prmtv.h"

namespace qels::internal {
namespace {

bool is_float(const qels_prmtv *value) noexcept {
  return value->type == QELS_TYPE_FLOAT32 || value->type == QELS_TYPE_FLOAT64;
}

// A float value as a float64: widening a float32 is exact, so no two float32 values meet.
double as_float64(const qels_prmtv *value) noexcept {
  if (value->type == QELS_TYPE_FLOAT64) {
    double number = 0;
    must(qels_prmtv_float64_get(value, &number));
    return number;
  }
  float number = 0;
  must(qels_prmtv_float32_get(value, &number));
  return number;
}

}  // namespace

bool same_number_across_types(const qels_prmtv *left, const qels_prmtv *right) noexcept {
  std::int64_t a = 0, b = 0;
  // qels_prmtv_int_get refuses everything but the five integer types.
  if (qels_prmtv_int_get(left, &a) == QELS_OK && qels_prmtv_int_get(right, &b) == QELS_OK)
    return a == b;
  if (!is_float(left) || !is_float(right)) return false;
  // Bit for bit once widened, as equality compares floats: 0 and -0 still differ, and a NaN
  // equals the same NaN.
  const double x = as_float64(left);
  const double y = as_float64(right);
  return std::memcmp(&x, &y, sizeof x) == 0;
}

}  // namespace qels::internal

extern "C" QELS_API qels_result qels_prmtv_equivalent(const qels_prmtv *a, const qels_prmtv *b,
                                                      int *out) {
  return qels::internal::compare_trees(a, b, qels::internal::number_comparison::by_value, out);
}
