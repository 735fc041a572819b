#ifndef QELSC_ENDIAN_H
#define QELSC_ENDIAN_H

/* Byte order conversion.
 *
 * UBJSON stores every multi-byte number most significant byte first. The two converters copy
 * `length` bytes from `in` to `out`, unchanged on a big-endian host and reversed otherwise
 * (output byte length - 1 - i receives input byte i); since a reversal is its own inverse, the
 * two are the same operation, named after the direction the caller means. `in` and `out` are
 * distinct buffers of at least `length` bytes; a length of 0 copies nothing. Nothing is
 * tested and nothing is reported. */

#include "qelsc/common.h"

QELS_EXTERN_C_BEGIN

/** Writes QELS_TRUE on a big-endian host, QELS_FALSE otherwise, and returns QELS_OK. The
 * out-parameter is not tested. */
QELS_NODISCARD QELS_API qels_result qels_endian_is_big(qels_bool *out);

/** Turns big-endian payload bytes into the host's byte order. */
QELS_API void qels_endian_convert_big_to_native(const uint8_t *in, uint8_t *out, uint32_t length);

/** Turns the bytes of a native number into big-endian payload bytes. */
QELS_API void qels_endian_convert_native_to_big(const uint8_t *in, uint8_t *out, uint32_t length);

QELS_EXTERN_C_END

#endif
