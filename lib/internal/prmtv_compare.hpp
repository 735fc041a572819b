#ifndef QELSC_INTERNAL_PRMTV_COMPARE_HPP
#define QELSC_INTERNAL_PRMTV_COMPARE_HPP

// The deep comparison behind qels_prmtv_equal and qels_prmtv_equivalent: one walk over both
// trees (prmtv_equal.cpp), which differs between the two only in how it compares two numbers.

#include "qelsc/prmtv.h"

namespace qels::internal {

enum class number_comparison {
  exact,     // the same type and the same payload, bit for bit
  by_value,  // integers of any widths by value, a float32 against a float64 by value
};

// Writes 1 to `out` when the trees are the same under `numbers`, else 0; refuses (QELS_ERROR,
// `out` untouched) a null argument or a tree holding a record of an unknown type.
qels_result compare_trees(const qels_prmtv *a, const qels_prmtv *b, number_comparison numbers,
                          int *out) noexcept;

// For number_comparison::by_value: whether two values of different types are the same
// number. Only integers against integers and floats against floats can be; every other pair
// of different types differs (prmtv_equivalent.cpp).
bool same_number_across_types(const qels_prmtv *left, const qels_prmtv *right) noexcept;

}  // namespace qels::internal

#endif
