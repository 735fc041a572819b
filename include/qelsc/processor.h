#ifndef QELSC_PROCESSOR_H
#define QELSC_PROCESSOR_H

/* Parser processors and their factories. */

#include "qelsc/common.h"

QELS_EXTERN_C_BEGIN

QELS_EXTERN_C_END

#endif
