#ifndef QELSC_COMPACT_SPRINTF_H
#define QELSC_COMPACT_SPRINTF_H

/* Growing formatted print.
 *
 * qels_compact_sprintf appends printf-style formatted text to a NUL-terminated buffer whose
 * memory comes from a library context. Start with a null buffer pointer and a length of 0 and
 * pass the same two addresses to every call that extends the same text. Each call allocates a
 * block of exactly length + appended + 1 bytes through the context's alloc_f, copies the old
 * text into it, releases the old block through the context's free_f and stores the new block
 * and the new length (characters, not counting the NUL). The buffer belongs to the caller,
 * who releases it through the same context's free_f.
 *
 * It always returns QELS_OK and tests none of its arguments. Should the formatting itself fail
 * (an invalid format), nothing is appended, but the buffer is still reallocated and stays a
 * valid NUL-terminated text. Text that would take the length beyond UINT32_MAX is cut there. */

#include "qelsc/common.h"

#if defined(__GNUC__)
#define QELS_PRINTF_FORMAT(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))
#else
#define QELS_PRINTF_FORMAT(format_index, first_argument)
#endif

QELS_EXTERN_C_BEGIN

QELS_NODISCARD QELS_API qels_result qels_compact_sprintf(qels_library *lib, char **buffer,
                                                         uint32_t *length, const char *format, ...)
    QELS_PRINTF_FORMAT(4, 5);

QELS_EXTERN_C_END

#endif
