#ifndef QELSC_WRITER_PATHS_HPP
#define QELSC_WRITER_PATHS_HPP

// The ways behind qels_writer_write, qels_writer_print and qels_writer_print_pieces. Instead of
// a tree of exported runner records (one allocation or more per value), they walk the value
// itself:
//   - write_in_one_walk (one_walk.cpp) writes a value built of the default glue in a single
//     walk into a growing buffer, and gives up, before anything observable has happened, on
//     whatever it cannot write exactly as the runners would;
//   - write_planned and print_planned (plan.cpp) take any value: a first pass settles every
//     container and the exact length, a second fills one buffer of that length;
//   - print_in_pieces (plan.cpp) takes the same first pass and fills a buffer of at most
//     kPieceLength characters again and again, so that a listing costs no more memory than
//     the plan, however long its indentation makes it.
// qels_writer_write tries the first and falls back on the second; qels_writer_print always
// takes the plan. Bytes, listings and callbacks are exactly those of the runner tree that
// qels_writer_prmtv_find_best_write_strategy would build. None of them keeps a slot or a
// record per item of a uniform array (walk.hpp), which holds only its count.

#include <cstdint>

#include "qelsc/writer.h"
#include "writer/emit.hpp"

namespace qels::internal::writer {

// The writer as the library allocates it: the public record, then what it keeps between calls.
struct writer_record {
  qels_writer pub;
  // The length of the last encoding qels_writer_write delivered in one walk. The next one
  // starts with a buffer of about that size, so that values of similar size are written without
  // the buffer growing (and copying) on the way; nothing else is kept from one call to the next.
  std::uint64_t last_write_length;
};

inline writer_record *writer_record_of(qels_writer *writer) noexcept {
  return reinterpret_cast<writer_record *>(writer);
}

// Written: would_write has had the bytes. Refused: nothing was called and nothing is left
// allocated. Unsuitable: likewise, and the plan must write the value.
outcome write_in_one_walk(qels_writer *writer, const qels_prmtv *value) noexcept;

// Both refuse (QELS_ERROR, nothing left allocated, no callback) a value that no strategy
// accepts, one nested deeper than QELS_WRITER_MAX_DEPTH, and an output that does not fit in
// 32 bits. The arguments have been checked by the caller.
qels_result write_planned(qels_writer *writer, const qels_prmtv *value) noexcept;
qels_result print_planned(qels_writer *writer, const qels_prmtv *value) noexcept;

// The same plan for a listing of any length: handed over in pieces of at most kPieceLength
// characters (sinks.hpp), or only measured. Both refuse what the two above refuse but for the
// length, which they take in 64 bits.
qels_result print_in_pieces(qels_writer *writer, const qels_prmtv *value) noexcept;
qels_result listing_length(qels_writer *writer, const qels_prmtv *value,
                           std::uint64_t *length) noexcept;

}  // namespace qels::internal::writer

#endif
