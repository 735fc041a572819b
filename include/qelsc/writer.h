#ifndef QELSC_WRITER_H
#define QELSC_WRITER_H

/* The writer: turns one value into UBJSON bytes (qels_writer_write) or into a listing that
 * shows every marker and payload as bracketed tokens, one container item per line
 * (qels_writer_print).
 *
 * The caller fills a qels_writer_context and keeps it alive until qels_writer_free has called
 * its free callback; the writer keeps only a pointer to it. Each write or print call settles the
 * encoding of the whole value (containers of fewer than three items plain, from three on
 * counted with #, and typed with $ and # when all items share one type), fills one buffer,
 * hands exactly the encoding or the listing once to would_write or would_print, and releases
 * the buffer. qels_writer_print_pieces hands the same listing over in successive pieces
 * instead, through a buffer of at most QELS_WRITER_PRINT_PIECE_LENGTH characters that it fills
 * again for every piece. The buffer belongs to the writer and is valid only during the
 * callback; the listing has no terminating zero byte and no final line break. The written
 * value is never changed or taken over, and what a call delivers depends on its value alone.
 *
 * Which way a call takes (the output is the same whichever it is):
 *   - qels_writer_write writes a value built of the library's own containers in one walk,
 *     settling each container's form from its items just before it writes them, into a
 *     buffer that starts at about the length of the last encoding the writer wrote this way
 *     and grows as needed. A value that this walk cannot write exactly (a container of other
 *     glue, an object that an integer upgrade copies, a text or key over 1 MiB, an encoding
 *     near 4 GiB) is written again from the start, before anything has been delivered, by
 *     the plan.
 *   - The plan is a first pass over the value that settles every container's form and the
 *     exact length of the output, and a second that fills a buffer of exactly that length; it
 *     walks a container of other glue only once, through its own operations. qels_writer_print
 *     always takes the plan; qels_writer_print_pieces and qels_writer_print_length take its
 *     first pass, and qels_writer_print_pieces fills its buffer piece by piece in the second.
 *   - The strategies and runners below build a tree of records, one or more per value, that
 *     the caller drives step by step. They are the reference: both ways above deliver exactly
 *     the bytes and the listing of the runner that qels_writer_prmtv_find_best_write_strategy
 *     makes for the value.
 *
 * Memory: besides its output buffer, a call keeps a small record per container of the value
 * and, for a container of other glue, the addresses of its items (with copies of its keys). A
 * listing in pieces takes at most QELS_WRITER_PRINT_PIECE_LENGTH bytes of buffer, however long
 * its indentation makes it. A typed array of nulls, no-ops, trues or falses that the parser
 * keeps as a count costs no more than its count to write or list, whatever the count.
 *
 * Refusals (QELS_ERROR, nothing allocated or everything released again, no callback called):
 * null arguments, a missing would_write (write) or would_print (print, print_pieces) callback,
 * a value that no strategy accepts, a value nested deeper than QELS_WRITER_MAX_DEPTH, and an
 * encoding (write) or a listing (print) whose length, marker included, would not fit in 32
 * bits. A listing in pieces has no such limit: it may be longer than 4 GiB.
 *
 * Strategies and runners are the writer's machinery, exported so that a program can drive it
 * step by step. A write strategy accepts exactly one type of value and makes a runner: a record
 * that knows the exact byte count (length_write) and character count (length_print) of the
 * value's payload, without the value's own marker, and writes or prints exactly that many at a
 * position it is given. A container's runner holds the runners of its items and its free
 * operation releases them all; runners never release the value they write. A strategy that
 * refuses leaves its out-parameter untouched and holds nothing. Runners made directly through a
 * strategy know both lengths, so a strategy also refuses a value whose encoding or listing
 * would not fit in 32 bits. */

#include <stdio.h>

#include "qelsc/common.h"
#include "qelsc/library.h"
#include "qelsc/prmtv.h"

QELS_EXTERN_C_BEGIN

/** The deepest nesting the writer accepts, counted in containers: an empty array is nested 1
 * deep, an array holding it 2. Deeper values are refused, by the entry points and by the
 * container strategies. The limit is there for the stack: every way a value is written walks
 * it recursively, once per level of nesting (the single walk of qels_writer_write, the plan's
 * two walks, one settling the encoding and one filling the buffer, and the runner tree of the
 * container strategies). Measured at this depth with GCC 12 in an optimised build, a write
 * takes about 1 MiB of stack (1.8 MiB when it takes the plan), a print 1.9 MiB and a runner
 * tree 1.5 MiB; in an unoptimised build under AddressSanitizer up to 6.5 MiB. That is inside
 * the default 8 MiB stack of a program's main thread, but not inside a small thread stack: a
 * thread that writes values nested that deep needs a stack of that size. */
#define QELS_WRITER_MAX_DEPTH 10000u

/** The longest piece that qels_writer_print_pieces hands to would_print: 64 KiB. */
#define QELS_WRITER_PRINT_PIECE_LENGTH 65536u

typedef struct qels_writer qels_writer;
typedef struct qels_writer_context qels_writer_context;
typedef struct qels_writer_prmtv_runner qels_writer_prmtv_runner;
typedef struct qels_writer_prmtv_write_strategy_context_str
    qels_writer_prmtv_write_strategy_context_str;
typedef struct qels_writer_prmtv_write_strategy_context_array
    qels_writer_prmtv_write_strategy_context_array;
typedef struct qels_writer_prmtv_write_strategy_context_object
    qels_writer_prmtv_write_strategy_context_object;
typedef struct qels_writer_prmtv_upgrade_strategy_ints_metrics
    qels_writer_prmtv_upgrade_strategy_ints_metrics;

/** Receives the complete encoding of a value, its marker included. */
typedef void (*qels_writer_would_write_f)(qels_writer_context *context, const uint8_t *bytes,
                                          uint32_t length);
/** Receives the complete listing of a value, or the next piece of it (qels_writer_print_pieces):
 * `length` characters, no terminating zero byte. */
typedef void (*qels_writer_would_print_f)(qels_writer_context *context, const char *text,
                                          uint32_t length);
/** Called once by qels_writer_free, so that the caller can release its context. */
typedef void (*qels_writer_free_f)(qels_writer_context *context);

/** The caller's record. would_write and would_print may be null (the matching entry point then
 * refuses); free may be null when the context needs no releasing. The writer never reads
 * `userdata`. */
struct qels_writer_context {
  void *userdata;
  qels_writer_would_write_f would_write;
  qels_writer_would_print_f would_print;
  qels_writer_free_f free;
};

struct qels_writer {
  qels_library *lib;
  qels_writer_context *context;
};

/** Makes the runner of a value it accepts (QELS_OK), or refuses (QELS_ERROR, `out` untouched). */
typedef qels_result (*qels_writer_prmtv_write_strategy)(qels_writer *writer,
                                                        const qels_prmtv *prmtv, uint32_t indent,
                                                        qels_writer_prmtv_runner **out);

/** Makes a copy of a container whose items are widened to one integer type (QELS_OK, the
 * caller owns the copy), or declines (QELS_ERROR, nothing made). */
typedef qels_result (*qels_writer_prmtv_upgrade_strategy)(const qels_prmtv *prmtv,
                                                          qels_prmtv **out);

struct qels_writer_prmtv_runner {
  /* The strategy's private data: null for fixed-width scalars, else one of the three
   * qels_writer_prmtv_write_strategy_context_* records below. */
  void *userdata;
  qels_library *lib;
  /* The strategy that made the runner; containers compare it to choose the typed form. */
  qels_writer_prmtv_write_strategy strategy;
  /* The value written: for an upgraded container, the copy that the runner owns. */
  const qels_prmtv *prmtv;
  /* Indentation of the value in the listing, in spaces. */
  uint32_t indent;
  /* Bytes written by `write` and characters written by `print`; the value's own marker (one
   * byte, or the three characters of its marker token) is not included. */
  uint32_t length_write;
  uint32_t length_print;
  char marker;
  void (*write)(qels_writer_prmtv_runner *runner, uint8_t *out);
  void (*print)(qels_writer_prmtv_runner *runner, char *out);
  /* Releases the runner, its private data and every runner it holds. */
  void (*free)(qels_writer_prmtv_runner *runner);
};

/** Private data of string and high-precision-number runners. */
struct qels_writer_prmtv_write_strategy_context_str {
  /* Runner of length_prmtv (indentation 0). */
  qels_writer_prmtv_runner *length_runner;
  /* Number of text bytes. */
  uint32_t length;
  /* The length as the integer value qels_prmtv_uint makes; owned by the context. */
  qels_prmtv *length_prmtv;
};

/** Private data of array runners. The form follows from the optional runners: no count_runner
 * is plain, a count_runner alone counted, both typed. */
struct qels_writer_prmtv_write_strategy_context_array {
  /* One runner per item, `length` entries, in iteration order. */
  qels_writer_prmtv_runner **item_runners;
  uint32_t length;
  /* 1 when the runner's prmtv is an upgraded copy that the runner owns. */
  uint32_t was_upgraded;
  /* 1 when the listing puts every item on a line of its own. */
  uint32_t multiline;
  /* Typed form: the first item's runner, whose marker all items share; else null. */
  qels_writer_prmtv_runner *type_runner;
  /* The item count as an integer value (owned) and its runner; null in the plain form. */
  qels_prmtv *count_prmtv;
  qels_writer_prmtv_runner *count_runner;
};

/** Private data of object runners; keys are string runners over string values it owns. */
struct qels_writer_prmtv_write_strategy_context_object {
  qels_writer_prmtv_runner **key_runners;
  qels_writer_prmtv_runner **value_runners;
  uint32_t length;
  uint32_t was_upgraded;
  uint32_t multiline;
  qels_writer_prmtv_runner *type_runner;
  qels_prmtv *count_prmtv;
  qels_writer_prmtv_runner *count_runner;
};

/* ---- the writer -------------------------------------------------------------------------- */

/** Refuses a null library, out-parameter or context and a context without free; the old
 * content of `out` is not examined. Release the writer with qels_writer_free. */
QELS_NODISCARD QELS_API qels_result qels_writer_new(qels_library *lib, qels_writer **out,
                                                    qels_writer_context *context);
/** Calls the context's free callback, releases the writer and sets the pointer to null. */
QELS_NODISCARD QELS_API qels_result qels_writer_free(qels_writer **writer);
QELS_NODISCARD QELS_API qels_result qels_writer_get_context(qels_writer *writer,
                                                            qels_writer_context **out);

/** Hands the value's UBJSON encoding to would_write. */
QELS_NODISCARD QELS_API qels_result qels_writer_write(qels_writer *writer, const qels_prmtv *prmtv);
/** Hands the value's listing to would_print. */
QELS_NODISCARD QELS_API qels_result qels_writer_print(qels_writer *writer, const qels_prmtv *prmtv);
/** Hands the value's listing to would_print in successive pieces of 1 to
 * QELS_WRITER_PRINT_PIECE_LENGTH characters, in order: joined, they are exactly the listing
 * that qels_writer_print delivers, of any length (also beyond 4 GiB). A listing that fits in
 * one piece comes in one call, as from qels_writer_print; a longer one is cut anywhere in a
 * text, a key or an indentation, never inside another token. An empty listing would come as
 * one call of length 0, but no value has one: every listing starts with the value's marker
 * token. Everything that may refuse the value, or fail an allocation, comes before the first
 * piece: once one has been delivered, the call delivers the rest and returns QELS_OK. Memory
 * stays in proportion to the value, not to its listing. */
QELS_NODISCARD QELS_API qels_result qels_writer_print_pieces(qels_writer *writer,
                                                             const qels_prmtv *prmtv);
/** The length of the value's listing, in characters and in 64 bits, without making it: what
 * qels_writer_print_pieces delivers in all (for a length to announce before the pieces). Needs
 * no callback and calls none; refuses as qels_writer_print_pieces does, and a null `out`. */
QELS_NODISCARD QELS_API qels_result qels_writer_print_length(qels_writer *writer,
                                                             const qels_prmtv *prmtv,
                                                             uint64_t *out);

/* ---- one value in one call --------------------------------------------------------------- */

/** The encoding of `value` in a block of its own, through a writer made for the call: the
 * block's address goes to `bytes` and its length to `length`. The block comes from `lib`'s
 * alloc_f (never from an arena) and is the caller's: release it with qels_bytes_free on the
 * same `lib`. Refuses (QELS_ERROR, nothing written, nothing allocated) null arguments and
 * whatever qels_writer_write refuses. */
QELS_NODISCARD QELS_API qels_result qels_value_to_bytes(qels_library *lib, const qels_prmtv *value,
                                                        void **bytes, uint64_t *length);
/** Releases a block of qels_value_to_bytes through `lib`'s free_f and sets the pointer to null.
 * Refuses a null `lib`, address or block. */
QELS_NODISCARD QELS_API qels_result qels_bytes_free(qels_library *lib, void **bytes);
/** Writes the encoding of `value` onto `file` at its position, through a writer made for the
 * call. QELS_ERROR when the writer refuses the value (nothing written) or fwrite writes less
 * than the whole encoding; the file stays open, and errors of its buffer's later flush are for
 * fflush or fclose to report. Refuses null arguments. */
QELS_NODISCARD QELS_API qels_result qels_value_write_file(qels_library *lib,
                                                          const qels_prmtv *value, FILE *file);

/* ---- strategy selection ------------------------------------------------------------------ */

/** null, noop, true, false, int8, uint8, int16, int32, int64, float32, float64, char, str, hpn,
 * array, object: the strategies below, tried in this order. */
QELS_API extern const qels_writer_prmtv_write_strategy qels_writer_prmtv_write_strategies_top[16];
/** 16. */
QELS_API extern const uint32_t qels_writer_prmtv_write_strategies_top_len;
/** The integer upgrades, tried in order on every container before it is written. */
QELS_API extern const qels_writer_prmtv_upgrade_strategy qels_writer_prmtv_upgrade_strategies[2];
/** 2. */
QELS_API extern const uint32_t qels_writer_prmtv_upgrade_strategies_len;
/** 3: the smallest item count at which arrays and objects are written counted. */
QELS_API extern const uint32_t qels_writer_prmtv_write_strategy_array_threshold;

/** The runner of the first strategy of the top table that accepts the value. */
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_find_best_write_strategy(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);
/** The copy made by the first upgrade strategy that succeeds; QELS_ERROR when none does. */
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_try_upgrade(const qels_prmtv *prmtv,
                                                                  qels_prmtv **out);

/* ---- write strategies ---------------------------------------------------------------------
 * Each accepts one type (null, noop, true and false only the shared constants themselves) and
 * refuses a null writer, value or out-parameter. */

QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_write_strategy_null(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_write_strategy_noop(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_write_strategy_true(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_write_strategy_false(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_write_strategy_int8(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_write_strategy_uint8(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_write_strategy_int16(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_write_strategy_int32(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_write_strategy_int64(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_write_strategy_float32(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_write_strategy_float64(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_write_strategy_char(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_write_strategy_str(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_write_strategy_hpn(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);
/** Also refuses an array nested deeper than QELS_WRITER_MAX_DEPTH, or one holding an item that
 * no strategy accepts; everything made up to then is released. */
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_write_strategy_array(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);
/** The same for objects. */
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_write_strategy_object(
    qels_writer *writer, const qels_prmtv *prmtv, uint32_t indent, qels_writer_prmtv_runner **out);

/* ---- upgrade strategies ------------------------------------------------------------------
 * A container whose items are all integers of at least two widths would be written counted,
 * one marker per item. When enough items already have a wider width, a copy with every item
 * widened to it (uint8 zero-extended, the others sign-extended) is written typed instead. With
 * B = ceil(log2(count + 1) / 8), in double precision, the bytes an unsigned count needs, and
 * count > 1, no item other than an integer:
 *   int16  no int32 or int64 items, some int8/uint8 and some int16 items, and
 *          count_of_16 >= B + 3;
 *   int32  no int64 items, some int32 items and some narrower ones, and
 *          count_of_32 >= B + count_of_8 + 2 * count_of_16 + 3;
 *   int64  some int64 items and some narrower ones, and
 *          count_of_64 >= B + 3 * (count_of_8 + 1) + 5 * count_of_16 + 6 * count_of_32.
 * The widths are tried in this order. The copy is new throughout (it shares no item with the
 * container), is made through the container's library and belongs to the caller; the given
 * container is never changed. An object copy lists its members in its own dictionary's order. */

/** Item counts of a container by integer width; count_of_8 counts int8 and uint8 together,
 * count_of_rest every item that is not an integer, count all items. */
struct qels_writer_prmtv_upgrade_strategy_ints_metrics {
  uint32_t count_of_8;
  uint32_t count_of_16;
  uint32_t count_of_32;
  uint32_t count_of_64;
  uint32_t count_of_rest;
  uint32_t count;
};

/** The widened copy of an array by the first width whose rule holds (QELS_OK), or QELS_ERROR
 * (nothing made) for a null argument, a value that is not an array, or when no rule holds. */
QELS_NODISCARD QELS_API qels_result
qels_writer_prmtv_upgrade_strategy_array(const qels_prmtv *prmtv, qels_prmtv **out);
/** The same for objects: every member value widened, under its own key. */
QELS_NODISCARD QELS_API qels_result
qels_writer_prmtv_upgrade_strategy_object(const qels_prmtv *prmtv, qels_prmtv **out);

/** Sets all counters to 0 and counts the array's items. Refuses (QELS_ERROR, metrics
 * untouched) a null argument or a value that is not an array. */
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_upgrade_strategy_ints_array_calculate_metrics(
    const qels_prmtv *prmtv, qels_writer_prmtv_upgrade_strategy_ints_metrics *out);
/** The same for an object's member values. */
QELS_NODISCARD QELS_API qels_result
qels_writer_prmtv_upgrade_strategy_ints_object_calculate_metrics(
    const qels_prmtv *prmtv, qels_writer_prmtv_upgrade_strategy_ints_metrics *out);

/** The array's copy with every item an int16 value when the int16 rule holds for the metrics
 * (QELS_OK); else QELS_ERROR with nothing made. The metrics must be those of the array. The
 * same for null arguments and a value that is not an array. */
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_upgrade_strategy_array_ints_to_int16(
    const qels_writer_prmtv_upgrade_strategy_ints_metrics *metrics, const qels_prmtv *prmtv,
    qels_prmtv **out);
/** As the int16 operation, by the int32 rule, into int32 items. */
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_upgrade_strategy_array_ints_to_int32(
    const qels_writer_prmtv_upgrade_strategy_ints_metrics *metrics, const qels_prmtv *prmtv,
    qels_prmtv **out);
/** As the int16 operation, by the int64 rule, into int64 items. */
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_upgrade_strategy_array_ints_to_int64(
    const qels_writer_prmtv_upgrade_strategy_ints_metrics *metrics, const qels_prmtv *prmtv,
    qels_prmtv **out);
/** The object's copy with every member value an int16 value when the int16 rule holds; else
 * QELS_ERROR with nothing made, also for null arguments and a value that is not an object. */
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_upgrade_strategy_object_ints_to_int16(
    const qels_writer_prmtv_upgrade_strategy_ints_metrics *metrics, const qels_prmtv *prmtv,
    qels_prmtv **out);
/** As the object int16 operation, by the int32 rule, into int32 values. */
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_upgrade_strategy_object_ints_to_int32(
    const qels_writer_prmtv_upgrade_strategy_ints_metrics *metrics, const qels_prmtv *prmtv,
    qels_prmtv **out);
/** As the object int16 operation, by the int64 rule, into int64 values. */
QELS_NODISCARD QELS_API qels_result qels_writer_prmtv_upgrade_strategy_object_ints_to_int64(
    const qels_writer_prmtv_upgrade_strategy_ints_metrics *metrics, const qels_prmtv *prmtv,
    qels_prmtv **out);

/* ---- runner operations --------------------------------------------------------------------
 * Write operations write exactly length_write bytes at `out`, print operations exactly
 * length_print characters; free operations release the runner and everything it holds. None
 * tests its arguments. */

/** Payload of zero bytes, listing of zero characters (null, no-op, true, false). */
QELS_API void qels_writer_prmtv_runner_write_no_length(qels_writer_prmtv_runner *runner,
                                                       uint8_t *out);
QELS_API void qels_writer_prmtv_runner_print_no_length(qels_writer_prmtv_runner *runner, char *out);
/** Releases the runner record through its library; the free operation of every scalar runner
 * but strings and high-precision numbers. */
QELS_API void qels_writer_prmtv_runner_free_no_length(qels_writer_prmtv_runner *runner);

/* Scalars: the payload big-endian, the listing "[%d]", "[%ld]" or "[%f]" ("[", the byte, "]"
 * for char). */
QELS_API void qels_writer_prmtv_runner_write_int8(qels_writer_prmtv_runner *runner, uint8_t *out);
QELS_API void qels_writer_prmtv_runner_print_int8(qels_writer_prmtv_runner *runner, char *out);
QELS_API void qels_writer_prmtv_runner_write_uint8(qels_writer_prmtv_runner *runner, uint8_t *out);
QELS_API void qels_writer_prmtv_runner_print_uint8(qels_writer_prmtv_runner *runner, char *out);
QELS_API void qels_writer_prmtv_runner_write_int16(qels_writer_prmtv_runner *runner, uint8_t *out);
QELS_API void qels_writer_prmtv_runner_print_int16(qels_writer_prmtv_runner *runner, char *out);
QELS_API void qels_writer_prmtv_runner_write_int32(qels_writer_prmtv_runner *runner, uint8_t *out);
QELS_API void qels_writer_prmtv_runner_print_int32(qels_writer_prmtv_runner *runner, char *out);
QELS_API void qels_writer_prmtv_runner_write_int64(qels_writer_prmtv_runner *runner, uint8_t *out);
QELS_API void qels_writer_prmtv_runner_print_int64(qels_writer_prmtv_runner *runner, char *out);
QELS_API void qels_writer_prmtv_runner_write_float32(qels_writer_prmtv_runner *runner,
                                                     uint8_t *out);
QELS_API void qels_writer_prmtv_runner_print_float32(qels_writer_prmtv_runner *runner, char *out);
QELS_API void qels_writer_prmtv_runner_write_float64(qels_writer_prmtv_runner *runner,
                                                     uint8_t *out);
QELS_API void qels_writer_prmtv_runner_print_float64(qels_writer_prmtv_runner *runner, char *out);
QELS_API void qels_writer_prmtv_runner_write_char(qels_writer_prmtv_runner *runner, uint8_t *out);
QELS_API void qels_writer_prmtv_runner_print_char(qels_writer_prmtv_runner *runner, char *out);

/* Strings and high-precision numbers: the length's marker and payload, then the text bytes
 * exactly as the value holds them; listed as [U][3][abc]. */
QELS_API void qels_writer_prmtv_runner_write_str(qels_writer_prmtv_runner *runner, uint8_t *out);
QELS_API void qels_writer_prmtv_runner_print_str(qels_writer_prmtv_runner *runner, char *out);
QELS_API void qels_writer_prmtv_runner_free_str(qels_writer_prmtv_runner *runner);
QELS_API void qels_writer_prmtv_runner_write_hpn(qels_writer_prmtv_runner *runner, uint8_t *out);
QELS_API void qels_writer_prmtv_runner_print_hpn(qels_writer_prmtv_runner *runner, char *out);
QELS_API void qels_writer_prmtv_runner_free_hpn(qels_writer_prmtv_runner *runner);

/* Containers: everything after the opening marker ("]" or "}" only in the plain form); the
 * listing closes all three forms with []] or [}]. */
QELS_API void qels_writer_prmtv_runner_write_array(qels_writer_prmtv_runner *runner, uint8_t *out);
QELS_API void qels_writer_prmtv_runner_print_array(qels_writer_prmtv_runner *runner, char *out);
QELS_API void qels_writer_prmtv_runner_free_array(qels_writer_prmtv_runner *runner);
QELS_API void qels_writer_prmtv_runner_write_object(qels_writer_prmtv_runner *runner, uint8_t *out);
QELS_API void qels_writer_prmtv_runner_print_object(qels_writer_prmtv_runner *runner, char *out);
QELS_API void qels_writer_prmtv_runner_free_object(qels_writer_prmtv_runner *runner);

QELS_EXTERN_C_END

#endif
