#ifndef QELSC_QELSC_H
#define QELSC_QELSC_H

/* qelsc: UBJSON values, an incremental parser and a writer, behind a plain C interface.
 * Include this header to get every family. */

#include "qelsc/common.h"
#include "qelsc/library.h"
#include "qelsc/version.h"
#include "qelsc/endian.h"
#include "qelsc/compact_sprintf.h"
#include "qelsc/glue.h"
#include "qelsc/glue_array_array.h"
#include "qelsc/glue_dict_list.h"
#include "qelsc/selfemptying_list.h"
#include "qelsc/prmtv.h"
#include "qelsc/prmtv_text.h"
#include "qelsc/prmtv_container.h"
#include "qelsc/prmtv_debug.h"
#include "qelsc/parser.h"
#include "qelsc/processor.h"
#include "qelsc/writer.h"

#endif
