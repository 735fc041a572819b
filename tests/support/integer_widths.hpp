#ifndef QELSC_TESTS_INTEGER_WIDTHS_HPP
#define QELSC_TESTS_INTEGER_WIDTHS_HPP

// Comparing a value with what came back from its bytes. The writer may widen the integers of a
// container to one type (five items 1, 300, 300, 300, 300 come back as five int16), so a value
// read back can differ from the one written in its integer widths and in nothing else. These
// helpers set the widths aside and leave the comparison itself to qels_prmtv_equal.
//
// Used by the test suites and by the fuzz targets (so they need no test framework).

#include "qelsc/qelsc.h"

namespace qels_test {

// A copy of the tree made through `lib` in which every integer is an int64 of the same number;
// everything else is as qels_prmtv_copy makes it. The caller owns it. Walks a tree of any depth
// without recursing.
qels_prmtv *with_int64_integers(qels_library *lib, const qels_prmtv *value);

// Whether the two trees are qels_prmtv_equal, either as they are or once every integer of
// both is an int64 (copies made through `lib` for the comparison). False when either is not a
// tree qels_prmtv_equal accepts.
bool equal_but_integer_widths(qels_library *lib, const qels_prmtv *a, const qels_prmtv *b);

}  // namespace qels_test

#endif
