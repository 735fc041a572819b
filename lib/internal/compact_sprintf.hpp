#ifndef QELSC_INTERNAL_COMPACT_SPRINTF_HPP
#define QELSC_INTERNAL_COMPACT_SPRINTF_HPP

// qels_compact_sprintf for the library's own texts (the parser's messages, debug lines and
// processor names), in a variadic and a va_list form. Same contract as the exported function
// (appends to *buffer, reallocating it through lib, and returns QELS_OK), except that the
// blocks are the library's own records: release them with free_block, never with free_f.

#include <cstdarg>
#include <cstdint>

#include "qelsc/compact_sprintf.h"

namespace qels::internal {

qels_result compact_vsprintf(qels_library *lib, char **buffer, std::uint32_t *length,
                             const char *format, std::va_list args) noexcept
    QELS_PRINTF_FORMAT(4, 0);
qels_result compact_sprintf(qels_library *lib, char **buffer, std::uint32_t *length,
                            const char *format, ...) noexcept QELS_PRINTF_FORMAT(4, 5);

}  // namespace qels::internal

#endif
