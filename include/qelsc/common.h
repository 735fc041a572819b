#ifndef QELSC_COMMON_H
#define QELSC_COMMON_H

/* Result and truth values shared by every family, and forward declarations of the records
 * that families refer to before their own header defines them. */

#include <stddef.h>
#include <stdint.h>

#include "qelsc/export.h"

QELS_EXTERN_C_BEGIN

/** Returned by nearly every operation. A refusal (QELS_ERROR) changes nothing. */
typedef enum { QELS_OK = 0, QELS_ERROR = 1 } qels_result;

/** Written by every predicate. */
typedef enum { QELS_FALSE = 0, QELS_TRUE = 1 } qels_bool;

typedef struct qels_library qels_library;
typedef struct qels_library_builder qels_library_builder;
typedef struct qels_prmtv qels_prmtv;
typedef struct qels_glue_array_builder qels_glue_array_builder;
typedef struct qels_glue_array qels_glue_array;
typedef struct qels_glue_array_iterator qels_glue_array_iterator;
typedef struct qels_glue_dict_builder qels_glue_dict_builder;
typedef struct qels_glue_dict qels_glue_dict;
typedef struct qels_glue_dict_iterator qels_glue_dict_iterator;

QELS_EXTERN_C_END

#endif
