#ifndef QELSC_TOOLS_COMMON_PROGRAM_HPP
#define QELSC_TOOLS_COMMON_PROGRAM_HPP

// Small pieces that all three programs use around the library.

#include <qelsc/qelsc.h>

#include <cstdint>

namespace qels_tools {

// Creates the library context with every default (through an empty builder), or null.
qels_library *build_default_library();

// More settings of a context's builder: false when one was refused.
using LibrarySettings = bool (*)(qels_library_builder *builder);

// Creates the context the programs work with, or null: the defaults, but an arena context (and
// `settings`, when given, made on its builder as well). Each program releases every value (or
// resets the context) before it takes the next one, so the arena's blocks are filled again from
// their start for every value, and a long stream of values needs no more memory than its
// largest value did.
qels_library *build_arena_library(LibrarySettings settings = nullptr);

// "Pretty-printed [length]", `after_length`, the value's listing and a line break, the verbose
// programs' listing. The length is measured first, without the listing; the listing then goes
// out piece by piece through the writer's would_print, which must write what it gets:
// indentation makes it many times the size of the value, and it is never held whole. Its
// length may pass 4 GiB. False when the writer refused the value.
bool show_listing(qels_writer *writer, const qels_prmtv *value, const char *after_length);

// after × 100 / before, truncated, for the verbose reports. The product is taken in 64 bits:
// in 32 bits it wraps once `after` passes about 42 MB. `before` must not be 0.
inline uint64_t expansion_percent(uint32_t after, uint32_t before) {
  return static_cast<uint64_t>(after) * 100u / before;
}

}  // namespace qels_tools

#endif
