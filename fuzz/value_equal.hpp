#ifndef QELSC_FUZZ_VALUE_EQUAL_HPP
#define QELSC_FUZZ_VALUE_EQUAL_HPP

// Comparing value trees for the round-trip oracles. Both walks keep their own stack instead of
// recursing, so a tree as deep as the input allows cannot exhaust the C stack of the target.

#include <cstdint>

#include "qelsc/qelsc.h"

namespace qels_fuzz {

// Whether two trees hold the same data. Integers compare by number whatever their width, since
// the writer may widen the integers of a container to one type; floats compare by bit pattern
// (so -0 differs from 0 and a NaN equals only the same NaN); chars, strings and high-precision
// numbers by their bytes; arrays item by item; objects member by member in iteration order,
// keys by bytes. Null, no-op, true and false compare by type.
bool values_equal(const qels_prmtv *left, const qels_prmtv *right);

// How deeply containers nest, counted as the writer counts: 0 for a scalar, 1 for an empty
// array, 2 for an array holding one.
std::uint32_t container_depth(const qels_prmtv *value);

}  // namespace qels_fuzz

#endif
