#ifndef QELSC_PRMTV_TEXT_H
#define QELSC_PRMTV_TEXT_H

/* Strings and high-precision numbers. */

#include "qelsc/common.h"

QELS_EXTERN_C_BEGIN

QELS_EXTERN_C_END

#endif
