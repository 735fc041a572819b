#ifndef QELSC_WRITER_UPGRADE_HPP
#define QELSC_WRITER_UPGRADE_HPP

// The decision of the integer upgrade strategies without the copy they build. The walks behind
// qels_writer_write and qels_writer_print widen the items of such an array as they write them,
// which gives the bytes and the listing of the copy at no cost of new values.

#include <cstdint>

#include "qelsc/prmtv.h"
#include "writer/walk.hpp"

namespace qels::internal::writer {

// No rule holds for fewer items: int16 needs B + 3 >= 4 int16 items and one narrower item,
// int32 at least 5 int32 items and one narrower, int64 at least 7 int64 items and one narrower.
inline constexpr std::uint32_t kFewestUpgradedItems = 5;

// The integer type of the first rule that holds for the items of the array or object, or
// QELS_TYPE_NULL; counts the items, so it is worth a call only for containers long enough.
qels_prmtv_type upgrade_rule_target(const qels_prmtv *container) noexcept;

// The integer type to which qels_writer_prmtv_try_upgrade would widen every item of the array
// or object of `length` items, or QELS_TYPE_NULL when it would decline the container. The many
// short containers cost no call.
inline qels_prmtv_type upgrade_target(const qels_prmtv *container, std::uint32_t length) noexcept {
  return length < kFewestUpgradedItems ? QELS_TYPE_NULL : upgrade_rule_target(container);
}

// The same, asking the container for its length as the upgrade strategies do.
inline qels_prmtv_type upgrade_target(const qels_prmtv *container) noexcept {
  return upgrade_target(container, container_length(container));
}

}  // namespace qels::internal::writer

#endif
