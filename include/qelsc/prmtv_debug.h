#ifndef QELSC_PRMTV_DEBUG_H
#define QELSC_PRMTV_DEBUG_H

/* Debug strings of values: a one-line description of any value ("int8 -1", "str 3 <abc>",
 * "array 2"), made in two steps so that the caller can allocate exactly: ask the length, then
 * copy into a buffer of at least length + 1 bytes. Containers show their count, never their
 * contents. Both operations refuse (QELS_ERROR, nothing written) a null value or a null
 * second argument. They only read the value, allocate nothing and keep nothing: any number of
 * threads may describe one value at once. */

#include "qelsc/common.h"
#include "qelsc/prmtv.h"

QELS_EXTERN_C_BEGIN

/** The number of characters of the description, without a terminating zero. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_debug_string_get_length(const qels_prmtv *value,
                                                                       uint32_t *out);

/** Writes the description and one terminating zero byte; the buffer size is not checked. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_debug_string_copy(const qels_prmtv *value,
                                                                 char *destination);

QELS_EXTERN_C_END

#endif
