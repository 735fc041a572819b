#ifndef QELSC_QELSC_H
#define QELSC_QELSC_H

/* qelsc: UBJSON values, an incremental parser and a writer, behind a plain C interface.
 * Include this header to get every family.
 *
 * Threads. A function that takes a value as `const qels_prmtv *` only reads it: any number of
 * threads may read one value (or values that share parts) at once, through every such function
 * (type tests and getters, lengths, lookups, iteration, comparison, copying from it, writing and
 * printing it, debug strings), while no thread changes or releases it. Everything else is for
 * one thread at a time: a value being changed, an iterator, a parser, a writer, a builder.
 * What a thread makes meanwhile (a copy, a writer and its records) comes from the context that
 * it names, under that context's rules.
 *
 * The memory a read needs for itself (iterators, the pending work of a comparison) comes from
 * the value's context: a context whose values are read by several threads at once needs an
 * alloc_f and a free_f that may be called from several threads at once, as malloc and free
 * may. In an arena context that memory comes from alloc_f itself, not from the arena, with one
 * exception: the first search of a large object's default dictionary takes its index from the
 * arena, under a lock that the readers of the context share. So the values of an arena context
 * may be read by many threads at once, but meanwhile the context serves nothing else (no
 * parsing, no values made or released, no writer made with it).
 *
 * The integer upgrades of writer.h make their copy through the container's own context, and
 * the writer makes it so while it writes or prints a container that it widens: in an arena
 * context, writing or printing such a value, like calling the upgrades, is for one thread at a
 * time.
 *
 * With a caller's own glue, the reads call only the read operations of its containers
 * (get_length, get, get_first, get_last, get_at, iterate and the iterators'): the value is as
 * safe to share as they are. */

#include "qelsc/common.h"
#include "qelsc/compact_sprintf.h"
#include "qelsc/endian.h"
#include "qelsc/glue.h"
#include "qelsc/glue_array_array.h"
#include "qelsc/glue_dict_list.h"
#include "qelsc/library.h"
#include "qelsc/parser.h"
#include "qelsc/prmtv.h"
#include "qelsc/prmtv_container.h"
#include "qelsc/prmtv_debug.h"
#include "qelsc/prmtv_text.h"
#include "qelsc/processor.h"
#include "qelsc/selfemptying_list.h"
#include "qelsc/version.h"
#include "qelsc/writer.h"

#endif
