#ifndef QELSC_INTERNAL_WRITER_UPGRADE_HPP
#define QELSC_INTERNAL_WRITER_UPGRADE_HPP

// The decision of the integer upgrade strategies without the copy they build. qels_writer_write
// and qels_writer_print widen the items of such a container as they write them, which gives the
// bytes and the listing of the copy at no cost of new values.

#include "qelsc/prmtv.h"

namespace qels::internal::writer {

// The integer type to which qels_writer_prmtv_try_upgrade would widen every item of the array
// or object, or QELS_TYPE_NULL when it would decline the value.
qels_prmtv_type upgrade_target(const qels_prmtv *container) noexcept;

}  // namespace qels::internal::writer

#endif
