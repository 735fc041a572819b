#ifndef QELSC_INTERNAL_WRITER_UPGRADE_HPP
#define QELSC_INTERNAL_WRITER_UPGRADE_HPP

// The decision of the integer upgrade strategies without the copy they build. qels_writer_write
// and qels_writer_print widen the items of such a container as they write them, which gives the
// bytes and the listing of the copy at no cost of new values.

#include <cstdint>

#include "qelsc/prmtv.h"

namespace qels::internal::writer {

// The integer type to which qels_writer_prmtv_try_upgrade would widen every item of the array
// or object, or QELS_TYPE_NULL when it would decline the value.
qels_prmtv_type upgrade_target(const qels_prmtv *container) noexcept;

// No rule holds for fewer items: int16 needs B + 3 >= 4 int16 items and one narrower item,
// int32 at least 5 int32 items and one narrower, int64 at least 7 int64 items and one narrower.
inline constexpr std::uint32_t kFewestUpgradedItems = 5;

// The same for a container of `length` items, without a call for the many short ones.
inline qels_prmtv_type upgrade_target(const qels_prmtv *container, std::uint32_t length) noexcept {
  return length < kFewestUpgradedItems ? QELS_TYPE_NULL : upgrade_target(container);
}

}  // namespace qels::internal::writer

#endif
