#ifndef QELSC_PARSER_H
#define QELSC_PARSER_H

/* The incremental parser. */

#include "qelsc/common.h"

QELS_EXTERN_C_BEGIN

QELS_EXTERN_C_END

#endif
