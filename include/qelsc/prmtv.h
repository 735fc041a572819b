#ifndef QELSC_PRMTV_H
#define QELSC_PRMTV_H

/* Primitive values: the value record, its sixteen types and the scalar values.
 *
 * Every value starts with `lib` and `type`; the payload that follows depends on the type and
 * is reached only through the functions of this family. Values other than the four shared
 * constants (null, no-op, true, false) are allocated through their library and belong to
 * whoever created or received them until they are added to a container.
 *
 * Operations refuse (QELS_ERROR, nothing changed) null pointer arguments and, where they work
 * on one kind of value, a value of another type; for getters the order of the tests is value,
 * type, out-parameter. Constructors refuse a null library or out-parameter and overwrite
 * (without releasing) whatever the target held. */

#include "qelsc/common.h"

QELS_EXTERN_C_BEGIN

typedef enum {
  QELS_TYPE_NULL = 0,    /* Z */
  QELS_TYPE_NOOP = 1,    /* N */
  QELS_TYPE_TRUE = 2,    /* T */
  QELS_TYPE_FALSE = 3,   /* F */
  QELS_TYPE_INT8 = 4,    /* i */
  QELS_TYPE_UINT8 = 5,   /* U */
  QELS_TYPE_INT16 = 6,   /* I */
  QELS_TYPE_INT32 = 7,   /* l */
  QELS_TYPE_INT64 = 8,   /* L */
  QELS_TYPE_FLOAT32 = 9, /* d */
  QELS_TYPE_FLOAT64 = 10, /* D */
  QELS_TYPE_HPN = 11,    /* H */
  QELS_TYPE_CHAR = 12,   /* C */
  QELS_TYPE_STR = 13,    /* S */
  QELS_TYPE_ARRAY = 14,  /* [ */
  QELS_TYPE_OBJECT = 15  /* { */
} qels_prmtv_type;

/** The head that every value record starts with. */
struct qels_prmtv {
  qels_library *lib;
  qels_prmtv_type type;
};

QELS_EXTERN_C_END

#endif
