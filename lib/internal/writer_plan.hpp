#ifndef QELSC_INTERNAL_WRITER_PLAN_HPP
#define QELSC_INTERNAL_WRITER_PLAN_HPP

// The work behind qels_writer_write and qels_writer_print. Instead of a tree of exported
// runner records (one allocation or more per value), qels_writer_write writes a value built of
// the default glue in one walk into a growing buffer, and any other value, like every listing,
// through a compact plan: one small record per container, with lengths summed in 64 bits
// before anything is written. Bytes, listings and callbacks are exactly those of the runner
// tree that qels_writer_prmtv_find_best_write_strategy would build.

#include <cstdint>

#include "qelsc/writer.h"

namespace qels::internal::writer {

// The writer as the library allocates it: the public record, then what it keeps between calls.
struct writer_record {
  qels_writer pub;
  // The length of the last encoding qels_writer_write delivered. The next one starts with a
  // buffer of about that size, so that values of similar size are written without the buffer
  // growing (and copying) on the way; nothing else is kept from one call to the next.
  std::uint64_t last_write_length;
};

inline writer_record *writer_record_of(qels_writer *writer) noexcept {
  return reinterpret_cast<writer_record *>(writer);
}

// Both refuse (QELS_ERROR, nothing left allocated, no callback) a value that no strategy
// accepts, one nested deeper than QELS_WRITER_MAX_DEPTH, and an output that does not fit in
// 32 bits. The arguments have been checked by the caller.
qels_result write_value(qels_writer *writer, const qels_prmtv *value) noexcept;
qels_result print_value(qels_writer *writer, const qels_prmtv *value) noexcept;

}  // namespace qels::internal::writer

#endif
