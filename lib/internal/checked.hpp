#ifndef QELSC_INTERNAL_CHECKED_HPP
#define QELSC_INTERNAL_CHECKED_HPP

// The library calls its own interface in many places where it has checked every argument
// itself, so that the call cannot fail (memory running out stops the library in alloc.hpp,
// not through a result). Such a call still has its result checked: a QELS_ERROR there is a
// fault of the library, and it stops at the call that went wrong instead of leaving a value
// half made for some later step to trip over.

#include <cstdio>
#include <cstdlib>

#include "qelsc/common.h"

namespace qels::internal {

[[noreturn]] inline void library_fault() noexcept {
  std::fputs("qelsc: internal error: a call that cannot fail failed\n", stderr);
  std::abort();
}

inline void must(qels_result result) noexcept {
  if (result != QELS_OK) [[unlikely]]
    library_fault();
}

}  // namespace qels::internal

#endif
