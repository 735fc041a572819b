#ifndef QELSC_PRMTV_CONTAINER_H
#define QELSC_PRMTV_CONTAINER_H

/* Array and object values. */

#include "qelsc/common.h"

QELS_EXTERN_C_BEGIN

QELS_EXTERN_C_END

#endif
