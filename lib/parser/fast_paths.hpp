#ifndef QELSC_PARSER_FAST_PATHS_HPP
#define QELSC_PARSER_FAST_PATHS_HPP

// The gate between the parse loop and the fast paths, and the three fast paths it chooses
// from. Which one runs when is told once, in fast_path_gate.cpp.

#include <cstdint>

#include "parser/debug_line.hpp"
#include "qelsc/parser.h"
#include "qelsc/processor.h"

namespace qels::internal {

// Whether the parse loop offers its bytes to the fast paths at all: only while the debug log
// is off, since the byte-wise path alone writes the debug lines.
inline bool fast_paths_open(const qels_parser *parser) noexcept { return !debug_on(parser); }

// Offers the bytes at hand (`available` of them, the rest of the call) to the fast path that
// may take over the current processor: a run of text or payload bytes, or values read in one
// pass. Takes no byte past the one the byte limit falls on. All but the last of the bytes
// taken are added to the byte count at once, before anything is handed up (which may reset
// the count); the last one is for the parse loop to count, as byte by byte. Returns the number
// of bytes taken, 0 when the first byte is for the processor's read_char.
std::uint32_t take_fast(qels_processor *processor, const std::uint8_t *bytes,
                        std::uint32_t available) noexcept;

// The text run: stores up to `available` bytes of the text the processor reads (a string or
// number processor with its length known), never its last byte and never more than its buffer
// holds, so that the byte-wise path still completes and grows it. Returns the bytes taken.
std::uint32_t take_text_run(qels_processor *processor, const std::uint8_t *bytes,
                            std::uint32_t available) noexcept;

// The payload run: the same for the payload of a multi-byte scalar (int16 to float64), up to
// `available` of its bytes, never the last.
std::uint32_t take_payload_run(qels_processor *processor, const std::uint8_t *bytes,
                               std::uint32_t available) noexcept;

// The one pass (whole_value.cpp), for a selection processor in control. With `outermost`
// null, reads the value whose marker is the first byte for the processor that asked for it;
// otherwise goes on with the containers that the array and object processors from
// `outermost` in to the selection's asking processor are reading. Takes at most `budget`
// bytes; when it takes any, counts all but the last (with `counted`), hands what it read
// over and releases the selection. Returns the number of bytes taken, 0 when the first
// byte is left to the byte-wise path (and nothing is changed).
std::uint32_t read_in_one_pass(qels_processor *selection, qels_processor *outermost,
                               const std::uint8_t *bytes, std::uint32_t budget,
                               bool counted) noexcept;

}  // namespace qels::internal

#endif
