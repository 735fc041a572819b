#ifndef QELSC_WRITER_H
#define QELSC_WRITER_H

/* The writer. */

#include "qelsc/common.h"

QELS_EXTERN_C_BEGIN

QELS_EXTERN_C_END

#endif
