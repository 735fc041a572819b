#ifndef QELSC_PRMTV_H
#define QELSC_PRMTV_H

/* Primitive values: the value record, its sixteen types and the scalar values.
 *
 * Every value starts with `lib` and `type`; the payload that follows depends on the type and
 * is reached only through the functions of this family. Values other than the four shared
 * constants (null, no-op, true, false) are allocated through their library and belong to
 * whoever created or received them until they are added to a container; qels_prmtv_free
 * releases a value and everything it owns. The shared constants belong to nobody: they may sit
 * in any number of containers and releasing one only clears the caller's pointer.
 *
 * Operations refuse (QELS_ERROR, nothing changed) null pointer arguments and, where they work
 * on one kind of value, a value of another type; for getters the order of the tests is value,
 * type, out-parameter. No operation converts between types: an int16 value refuses to hand out
 * an int32. Constructors refuse a null library or out-parameter and overwrite (without
 * releasing) whatever the target held; the caller owns the new value.
 *
 * A function that takes a `const qels_prmtv *` only reads the value: any number of threads may
 * call such functions on one value at once while no thread changes or releases it (qelsc.h
 * says what that asks of the value's context). */

#include "qelsc/common.h"

QELS_EXTERN_C_BEGIN

/** The sixteen value types; each comment names the type's UBJSON marker. */
typedef enum {
  QELS_TYPE_NULL = 0,     /* Z */
  QELS_TYPE_NOOP = 1,     /* N */
  QELS_TYPE_TRUE = 2,     /* T */
  QELS_TYPE_FALSE = 3,    /* F */
  QELS_TYPE_INT8 = 4,     /* i */
  QELS_TYPE_UINT8 = 5,    /* U */
  QELS_TYPE_INT16 = 6,    /* I */
  QELS_TYPE_INT32 = 7,    /* l */
  QELS_TYPE_INT64 = 8,    /* L */
  QELS_TYPE_FLOAT32 = 9,  /* d */
  QELS_TYPE_FLOAT64 = 10, /* D */
  QELS_TYPE_HPN = 11,     /* H */
  QELS_TYPE_CHAR = 12,    /* C */
  QELS_TYPE_STR = 13,     /* S */
  QELS_TYPE_ARRAY = 14,   /* [ */
  QELS_TYPE_OBJECT = 15   /* { */
} qels_prmtv_type;

/** The head that every value record starts with; `lib` is null in the shared constants. */
struct qels_prmtv {
  qels_library *lib;
  qels_prmtv_type type;
};

/* ---- shared constants -------------------------------------------------------------------- */

/* The four values without payload, once each. Never write to them; use the functions below
 * or their addresses. The null constant lives in zero-initialised storage. */
QELS_API extern qels_prmtv __qels_prmtv_null;
QELS_API extern qels_prmtv __qels_prmtv_noop;
QELS_API extern qels_prmtv __qels_prmtv_true;
QELS_API extern qels_prmtv __qels_prmtv_false;

/** The shared constant itself (never fails, never allocates). */
QELS_NODISCARD QELS_API qels_prmtv *qels_prmtv_null(void);
QELS_NODISCARD QELS_API qels_prmtv *qels_prmtv_noop(void);
QELS_NODISCARD QELS_API qels_prmtv *qels_prmtv_true(void);
QELS_NODISCARD QELS_API qels_prmtv *qels_prmtv_false(void);

/** Whether the value is that very constant (identity, not the type field). */
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_null(const qels_prmtv *value, qels_bool *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_noop(const qels_prmtv *value, qels_bool *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_true(const qels_prmtv *value, qels_bool *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_false(const qels_prmtv *value, qels_bool *out);

/* ---- scalar values ----------------------------------------------------------------------- */

/* For each of the eight scalar types: constructor, predicate (any value may be asked, the
 * shared constants included), getter and setter. */

QELS_NODISCARD QELS_API qels_result qels_prmtv_int8(qels_library *lib, int8_t value,
                                                    qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_int8(const qels_prmtv *value, qels_bool *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_int8_get(const qels_prmtv *value, int8_t *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_int8_set(qels_prmtv *value, int8_t payload);

QELS_NODISCARD QELS_API qels_result qels_prmtv_uint8(qels_library *lib, uint8_t value,
                                                     qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_uint8(const qels_prmtv *value, qels_bool *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_uint8_get(const qels_prmtv *value, uint8_t *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_uint8_set(qels_prmtv *value, uint8_t payload);

QELS_NODISCARD QELS_API qels_result qels_prmtv_int16(qels_library *lib, int16_t value,
                                                     qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_int16(const qels_prmtv *value, qels_bool *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_int16_get(const qels_prmtv *value, int16_t *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_int16_set(qels_prmtv *value, int16_t payload);

QELS_NODISCARD QELS_API qels_result qels_prmtv_int32(qels_library *lib, int32_t value,
                                                     qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_int32(const qels_prmtv *value, qels_bool *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_int32_get(const qels_prmtv *value, int32_t *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_int32_set(qels_prmtv *value, int32_t payload);

QELS_NODISCARD QELS_API qels_result qels_prmtv_int64(qels_library *lib, int64_t value,
                                                     qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_int64(const qels_prmtv *value, qels_bool *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_int64_get(const qels_prmtv *value, int64_t *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_int64_set(qels_prmtv *value, int64_t payload);

QELS_NODISCARD QELS_API qels_result qels_prmtv_float32(qels_library *lib, float value,
                                                       qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_float32(const qels_prmtv *value, qels_bool *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_float32_get(const qels_prmtv *value, float *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_float32_set(qels_prmtv *value, float payload);

QELS_NODISCARD QELS_API qels_result qels_prmtv_float64(qels_library *lib, double value,
                                                       qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_float64(const qels_prmtv *value, qels_bool *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_float64_get(const qels_prmtv *value, double *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_float64_set(qels_prmtv *value, double payload);

QELS_NODISCARD QELS_API qels_result qels_prmtv_char(qels_library *lib, char value,
                                                    qels_prmtv **out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_char(const qels_prmtv *value, qels_bool *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_char_get(const qels_prmtv *value, char *out);
QELS_NODISCARD QELS_API qels_result qels_prmtv_char_set(qels_prmtv *value, char payload);

/* ---- integers of automatic width --------------------------------------------------------- */

/** The narrowest type that holds the integer, in the order uint8, int8, int16, int32, int64
 * (so 0 … 255 become uint8). Refuses a null library, then (through the typed constructor) a
 * null out-parameter. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_int(qels_library *lib, int64_t value,
                                                   qels_prmtv **out);

/** Like qels_prmtv_int for lengths and counts: refuses a negative integer and never makes an
 * int8 (0 … 255 uint8, then int16, int32, int64). */
QELS_NODISCARD QELS_API qels_result qels_prmtv_uint(qels_library *lib, int64_t value,
                                                    qels_prmtv **out);

/** QELS_TRUE exactly for int8, uint8, int16, int32 and int64 values. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_is_int(const qels_prmtv *value, qels_bool *out);

/** The payload of any of the five integer types, widened to 64 bits (uint8 zero-extended, the
 * others sign-extended); refuses every other type. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_int_get(const qels_prmtv *value, int64_t *out);

/* ---- generic operations ------------------------------------------------------------------ */

/** Refuses, besides null pointers, a record whose type field holds none of the sixteen types
 * (a corrupted or foreign record). */
QELS_NODISCARD QELS_API qels_result qels_prmtv_get_type(const qels_prmtv *value,
                                                        qels_prmtv_type *out);

/** The type's name: "null", "no-op", "true", "false", "int8", "uint8", "int16", "int32",
 * "int64", "float32", "float64", "char", "string", "high-precision number", "array",
 * "object"; null for any other number. The text is static: never release it. */
QELS_NODISCARD QELS_API const char *qels_prmtv_type_name(qels_prmtv_type type);

/** Releases the value and everything it owns (a whole tree, however deep, without recursing on
 * the stack) and sets the pointer to null. Refuses a null address, a null value and a value
 * whose type is above 15. A shared constant releases nothing; only the pointer is cleared. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_free(qels_prmtv **value);

/** The type whose UBJSON marker byte is given. Refuses every other byte (the syntax markers
 * ], }, $ and # included) and then leaves the target untouched; `out` must not be null. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_convert_marker_to_type(uint32_t marker,
                                                                      qels_prmtv_type *out);

/* ---- whole trees ------------------------------------------------------------------------- */

/* All three walk a tree of any depth without recursing on the stack (the work they keep
 * pending is allocated through the copy's context, or for a comparison through the alloc_f and
 * free_f of the context of one of `a`'s containers, never from its arena), and all refuse
 * (QELS_ERROR, nothing written, nothing left allocated) a tree in which they meet a record of
 * an unknown type. All only read the trees they are given, which other threads may read
 * meanwhile. */

/** Deep equality: writes 1 to `out` when `a` and `b` hold the same data, else 0. Same data
 * means the same type (no conversion: the uint8 1 differs from the int16 1) and the same
 * payload: numbers bit for bit (so 0.0 and -0.0 differ and a NaN equals the same NaN), chars,
 * strings and high-precision numbers byte for byte, arrays item by item in order, objects as
 * sets of keys (compared byte for byte) with equal values, whatever their containers and the
 * order in which those keep the members. Neither value is changed. Refuses a null `a`, `b` or
 * `out`. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_equal(const qels_prmtv *a, const qels_prmtv *b,
                                                     int *out);

/** Deep equivalence: as qels_prmtv_equal, except that numbers compare by value across types:
 * integers of any of the five widths by their value (the uint8 1 is equivalent to the int16
 * 1), and a float32 to a float64 when widening it gives the float64 bit for bit (0.0 and -0.0
 * still differ). An integer never equals a float, and strings, chars and high-precision numbers
 * never equal numbers. Every value written and read back is equivalent to itself, whatever
 * widths the writer chose. Refuses a null `a`, `b` or `out`. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_equivalent(const qels_prmtv *a, const qels_prmtv *b,
                                                          int *out);

/** A deep copy of `value` made through `lib`, which may be another context than the value's
 * own (to move a tree into other containers, say): every value and container of the copy is
 * allocated through `lib` and its containers come from `lib`'s builders. The copy holds the
 * same types and payloads, so it is qels_prmtv_equal to `value`; the shared constants are not
 * copied but used again. The caller owns the copy and releases it with qels_prmtv_free. Refuses
 * a null `lib`, `value` or `out`. */
QELS_NODISCARD QELS_API qels_result qels_prmtv_copy(qels_library *lib, const qels_prmtv *value,
                                                    qels_prmtv **out);

QELS_EXTERN_C_END

#endif
