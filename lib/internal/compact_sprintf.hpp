#ifndef QELSC_INTERNAL_COMPACT_SPRINTF_HPP
#define QELSC_INTERNAL_COMPACT_SPRINTF_HPP

// The va_list form of qels_compact_sprintf, for library code that formats on behalf of its
// own variadic functions (the parser's messages and debug lines). Same contract as the
// exported function: appends to *buffer, reallocating it through lib, and returns QELS_OK.

#include <cstdarg>
#include <cstdint>

#include "qelsc/compact_sprintf.h"

namespace qels::internal {

qels_result compact_vsprintf(qels_library *lib, char **buffer, std::uint32_t *length,
                             const char *format, std::va_list args) noexcept
    QELS_PRINTF_FORMAT(4, 0);

}  // namespace qels::internal

#endif
