#ifndef QELSC_PRMTV_TEXT_H
#define QELSC_PRMTV_TEXT_H

/* Strings and high-precision numbers: values that carry `length` bytes of text. The two kinds
 * are twins; a high-precision number (a number kept as its decimal text, JSON number syntax)
 * additionally passes qels_prmtv_is_valid_hpn whenever it is created or changed.
 *
 * Text is given and taken as (length, bytes): no terminating NUL is stored, read or written,
 * and exactly `length` bytes are copied in and out, so a string may hold any byte, NUL
 * included. The value keeps its own copy; the caller keeps its text and supplies at least
 * `length` bytes to the copy operations (ask the get_length operation first).
 *
 * Refusals (QELS_ERROR, nothing changed), in order: constructors a null library, a null
 * out-parameter, a null text, then an invalid number text (before anything is allocated);
 * the other operations a null value, a value of the other type, then a null pointer argument;
 * the set operations then refuse an invalid number text, keeping the old one. */

#include "qelsc/common.h"
#include "qelsc/prmtv.h"

QELS_EXTERN_C_BEGIN

QELS_NODISCARD QELS_API qels_result qels_prmtv_str(qels_library *lib, uint32_t length,
                                                   const char *text, qels_prmtv **out);
/** qels_prmtv_str on the bytes of a NUL-terminated `text` before its terminator (a C string
 * cannot hold a NUL byte: use qels_prmtv_str for that). Refuses as qels_prmtv_str does, and a
 * text longer than 4 GiB - 1 bytes. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_strz(qels_library *lib, const char *text,
                                                    qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_str(const qels_prmtv *value, qels_bool *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_str_get_length(const qels_prmtv *value,
                                                              uint32_t *out);
/** Writes exactly `length` bytes and no terminator. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_str_copy_text(const qels_prmtv *value,
                                                             char *destination);
/** Replaces the text (the old block is released, a new one allocated). */
QELS_NODISCARD QELS_API qels_result qels_prmtv_str_set(qels_prmtv *value, uint32_t length,
                                                       const char *text);

QELS_NODISCARD QELS_API qels_result qels_prmtv_hpn(qels_library *lib, uint32_t length,
                                                   const char *text, qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_hpn(const qels_prmtv *value, qels_bool *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_hpn_get_length(const qels_prmtv *value,
                                                              uint32_t *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_hpn_copy_text(const qels_prmtv *value,
                                                             char *destination);
QELS_NODISCARD QELS_API qels_result qels_prmtv_hpn_set(qels_prmtv *value, uint32_t length,
                                                       const char *text);

/* ---- the number syntax check ------------------------------------------------------------- */

/** One state of the syntax check: writes the state that `character` leads to and returns
 * QELS_OK, or returns QELS_ERROR (and leaves the state alone) when the character is not allowed
 * in this state. */
typedef qels_result (*qels_prmtv_is_valid_hpn_state_processor)(char character, uint32_t *state);

/** The ten states, indexed by state number; accepting at the end are states 2, 3, 5 and 8. */
QELS_API extern const qels_prmtv_is_valid_hpn_state_processor
    qels_prmtv_is_valid_hpn_state_processor_matrix[10];
/** 10. */
QELS_API extern const uint32_t qels_prmtv_is_valid_hpn_state_processor_matrix_length;

QELS_NODISCARD QELS_API qels_result qels_prmtv_is_valid_hpn_state_processor_begin(char character,
                                                                                  uint32_t *state);
QELS_NODISCARD QELS_API qels_result
qels_prmtv_is_valid_hpn_state_processor_after_minus(char character, uint32_t *state);
QELS_NODISCARD QELS_API qels_result
qels_prmtv_is_valid_hpn_state_processor_after_digit(char character, uint32_t *state);
QELS_NODISCARD QELS_API qels_result
qels_prmtv_is_valid_hpn_state_processor_after_digits(char character, uint32_t *state);
QELS_NODISCARD QELS_API qels_result
qels_prmtv_is_valid_hpn_state_processor_after_dot_before_digits(char character, uint32_t *state);
QELS_NODISCARD QELS_API qels_result
qels_prmtv_is_valid_hpn_state_processor_after_number(char character, uint32_t *state);
QELS_NODISCARD QELS_API qels_result
qels_prmtv_is_valid_hpn_state_processor_after_e(char character, uint32_t *state);
QELS_NODISCARD QELS_API qels_result
qels_prmtv_is_valid_hpn_state_processor_after_e_plus_minus(char character, uint32_t *state);
QELS_NODISCARD QELS_API qels_result
qels_prmtv_is_valid_hpn_state_processor_after_e_digit(char character, uint32_t *state);
QELS_NODISCARD QELS_API qels_result
qels_prmtv_is_valid_hpn_state_processor_after_end(char character, uint32_t *state);

/** Whether the `length` bytes of `text` are a number in JSON syntax (the empty text is not).
 * Note the order: length first. Always QELS_OK; tests neither pointer. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_valid_hpn(uint32_t length, const char *text,
                                                            qels_bool *out);

QELS_EXTERN_C_END

#endif
