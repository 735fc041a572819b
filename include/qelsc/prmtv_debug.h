#ifndef QELSC_PRMTV_DEBUG_H
#define QELSC_PRMTV_DEBUG_H

/* Debug strings of values. */

#include "qelsc/common.h"

QELS_EXTERN_C_BEGIN

QELS_EXTERN_C_END

#endif
