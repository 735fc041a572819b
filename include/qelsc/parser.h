#ifndef QELSC_PARSER_H
#define QELSC_PARSER_H

/* The incremental parser.
 *
 * Create a parser with qels_parser_new, push the input in chunks of any size with
 * qels_parser_parse (a value may be split at any byte), and release it with qels_parser_free.
 * Every complete top-level value is handed to the context's `parsed` callback during the call
 * that delivers its last byte; from then on the value belongs to the callback's owner, who
 * releases it with qels_prmtv_free. Under item delivery (the settings' item_depth) the values at
 * that depth go to the context's `item` callback instead, each as soon as it is complete, and
 * the values around them reach `parsed` without them. Every problem is reported as a message to
 * the context's `error` callback, and the call that met it returns QELS_ERROR. No callback may call
 * qels_parser_parse or qels_parser_free on its own parser.
 *
 * The settings and the context are the caller's and are kept by reference: both must outlive
 * the parser, and neither may change while a call on the parser runs. Null settings mean no
 * limit of any kind and no debug log.
 *
 * Operations that test their arguments refuse (QELS_ERROR, nothing changed, no message) null
 * pointers; qels_parser_new tests, in this order, the library, the out-parameter, the context
 * and the context's `parsed` callback. The operations below the line "for processors" exist for
 * the processors (processor.h); a program using the parser needs only those above it.
 *
 * After an error the parser keeps going only where that is meaningful: a marker that was
 * refused at a point where another marker could stand (an unknown marker, or an item or key
 * that would pass the container-length limit) leaves the parser as if the byte had not been
 * there, and the byte limit leaves the byte fully handled. After any other error the parser
 * refuses every later byte with "Unexpected data cause parser corruption"; all that is left
 * to do is qels_parser_free, which releases everything still held. */

#include "qelsc/common.h"
#include "qelsc/glue.h"
#include "qelsc/library.h"
#include "qelsc/prmtv.h"
#include "qelsc/selfemptying_list.h"

QELS_EXTERN_C_BEGIN

typedef struct qels_parser qels_parser;
typedef struct qels_parser_settings qels_parser_settings;
typedef struct qels_parser_context qels_parser_context;
typedef struct qels_parser_error qels_parser_error;
typedef struct qels_parser_give_control_request qels_parser_give_control_request;
typedef struct qels_processor qels_processor;
typedef struct qels_parse_failure qels_parse_failure;
typedef struct qels_item_step qels_item_step;
typedef struct qels_item_path qels_item_path;

/** Limits (0 = no limit) and the debug switch. */
struct qels_parser_settings {
  /* The byte counter, reset after every top-level value, must stay below this. */
  uint32_t limit_bytes_since_last_callback;
  /* Largest number of items of one array or members of one object, counted or announced. */
  uint32_t limit_container_length;
  /* Largest byte length of one string, high-precision number or object key. */
  uint32_t limit_string_length;
  /* Largest number of arrays and objects open at the same time. */
  uint32_t limit_recursion_level;
  /* QELS_TRUE writes the debug log to standard error. */
  qels_bool debug;
  /* Largest number of items of all arrays and members of all objects within one top-level
   * value, summed ([ZZ[Z]] holds four). Each counts as it is announced: an item or member at
   * its marker, all items of a container with a count `#` at the count, before any is made
   * (a typed array of nulls makes its items from no bytes at all). Past it the parser emits
   * "Reached limit of total items"; nothing of that value is delivered and the parser takes
   * no more bytes. In C++ it starts at 0, so that an initializer written for the fields above
   * still compiles without a warning and sets no budget. */
#ifdef __cplusplus
  uint32_t limit_total_items = 0;
#else
  uint32_t limit_total_items;
#endif
  /* QELS_TRUE (any value but QELS_FALSE) also accepts `L` (int64) wherever a length, count or
   * key length stands: the length of a string or high-precision number, an object's key
   * length, the `#` count of an array or object (typed or not), and the length of each item
   * of a typed `$S` or `$H` container. UBJSON allows any integer type there, and XGBoost (its
   * model files, `save_model("model.ubj")`) and other producers write every length as an
   * int64. A negative one is refused with "Got int64 negative length", one above 4294967295
   * with "Got int64 length too large"; any other is then limited exactly as the same length
   * given with a narrower marker. QELS_FALSE keeps `L` refused there ("At %d [%d] unknown
   * marker" with 76), as the lists of markers say. In C++ it starts at QELS_FALSE, as the
   * budget above starts at 0. */
#ifdef __cplusplus
  qels_bool accept_int64_lengths = QELS_FALSE;
#else
  qels_bool accept_int64_lengths;
#endif
  /* Item delivery: with a depth d above 0 and the context's `item` set, every value at depth
   * d (the top-level value is at depth 0, its items and members at depth 1, theirs at 2) goes
   * to `item` as soon as its last byte is read, and belongs to the callback's owner from then
   * on; the container that held it keeps nothing of it. The containers above depth d are
   * built without those items and go to `parsed` when complete: an array of records gives
   * each record to `item`, then `[]` to `parsed`. A value that is not that deep (a scalar at
   * the top) goes to `parsed` as always. Every form of container (plain, counted, typed, a
   * container as element type) and every chunking give the same calls.
   * Under delivery the item budget (limit_total_items) counts the items and members within
   * each delivered item on its own, as if it were a top-level value, and what remains of the
   * enclosing top-level value on its own: the delivered items count against neither, so a
   * stream of bounded records of any length is read in bounded memory. The byte counter is
   * reset after each delivered item as after a top-level value (it counts the bytes since the
   * last callback). Every other limit holds as without delivery (the container-length limit
   * still counts the items of the array they came from). 0 keeps delivery off. In C++ it
   * starts at 0, as the budget above does. */
#ifdef __cplusplus
  uint32_t item_depth = 0;
#else
  uint32_t item_depth;
#endif
};

/** Receives a complete top-level value, which the callback's owner now owns. */
typedef void (*qels_parser_parsed_f)(qels_parser_context *context, qels_prmtv *value);
/** Receives one error; the record is released as soon as the callback returns. */
typedef void (*qels_parser_error_f)(qels_parser_context *context, qels_parser_error *error);
/** Called once by qels_parser_free, so that the caller can release its context. */
typedef void (*qels_parser_free_f)(qels_parser_context *context);

/** Where a delivered item stands, one step per level from the top: step k tells the place,
 * in the container at depth k, of the value at depth k + 1 that leads to the item. `index` is
 * the position in an array, or a member's position of arrival in an object (from 0); in an
 * object (`in_object` QELS_TRUE) `key_length` bytes at `key` are its key (no terminating zero
 * byte), otherwise 0 and null. */
struct qels_item_step {
  qels_bool in_object;
  uint32_t index;
  uint32_t key_length;
  const char *key;
};

/** The path of a delivered item: `depth` steps (the settings' item_depth). It and the keys it
 * shows are valid only during the call of `item`. */
struct qels_item_path {
  uint32_t depth;
  const qels_item_step *steps;
};

/** Receives a value at the settings' item_depth (see item_depth), which the callback's owner
 * now owns and releases with qels_prmtv_free. */
typedef void (*qels_parser_item_f)(qels_parser_context *context, const qels_item_path *path,
                                   qels_prmtv *item);

/** `parsed` is mandatory. `error` and `free` may be null when there is nothing to do: without
 * `error` the messages go unread (the call that met one still returns QELS_ERROR, and
 * qels_parser_get_offset still says where), without `free` qels_parser_free calls nothing.
 * `item` is only called under the settings' item_depth, and may be null (no delivery); in C++
 * it starts null, so that an initializer written for the fields above still compiles without a
 * warning. The parser never reads `userdata`. */
struct qels_parser_context {
  void *userdata;
  qels_parser_parsed_f parsed;
  qels_parser_error_f error;
  qels_parser_free_f free;
#ifdef __cplusplus
  qels_parser_item_f item = nullptr;
#else
  qels_parser_item_f item;
#endif
};

/** One message: exactly `message_length` bytes of text, no terminating zero byte. */
struct qels_parser_error {
  qels_library *lib;
  char *message_text;
  uint32_t message_length;
};

struct qels_parser {
  qels_library *lib;
  qels_parser_context *context;
  const qels_parser_settings *settings;
  /* Pending qels_parser_give_control_request records. */
  qels_selfemptying_list *give_control_fifo;
  /* Errors emitted while the current byte is handled. */
  uint32_t errors;
  /* The current processor, which receives the next byte. */
  qels_processor *processor;
  uint32_t bytes_since_last_callback;
  uint32_t recursion_level;
  /* The markers accepted at each point: lists of const qels_processor_factory pointers. */
  qels_glue_array *factories_top;
  qels_glue_array *factories_array_item;
  qels_glue_array *factories_array_first_item;
  qels_glue_array *factories_array_after_type;
  qels_glue_array *factories_array_counted_item;
  qels_glue_array *factories_object_key;
  qels_glue_array *factories_object_first_key;
  qels_glue_array *factories_object_after_type;
  qels_glue_array *factories_object_counted_key;
  qels_glue_array *factories_ints;
};

/** One queued transfer of control; the present value (or null) travels with it. */
struct qels_parser_give_control_request {
  qels_library *lib;
  qels_processor *processor;
  qels_prmtv *present;
};

/** Creates a parser waiting for a top-level value. `settings` may be null; the old content of
 * `out` is not examined. No context callback is called. */
QELS_NODISCARD QELS_API qels_result qels_parser_new(qels_library *lib,
                                                    const qels_parser_settings *settings,
                                                    qels_parser_context *context,
                                                    qels_parser **out);

/** Releases the parser with every partly read value, then calls the context's `free`. Values
 * already handed to `parsed` are not touched. */
QELS_NODISCARD QELS_API qels_result qels_parser_free(qels_parser **parser);

/** Writes the context the parser was created with. */
QELS_NODISCARD QELS_API qels_result qels_parser_get_context(qels_parser *parser,
                                                            qels_parser_context **out);
/** Writes the settings the parser was created with (null when it has none). */
QELS_NODISCARD QELS_API qels_result qels_parser_get_settings(qels_parser *parser,
                                                             const qels_parser_settings **out);

/** Handles `length` bytes; QELS_ERROR when one of them raised an error (the bytes after it in
 * this call are not looked at). A length of 0 returns QELS_OK at once. Positions in messages
 * count from the start of this call's bytes. */
QELS_NODISCARD QELS_API qels_result qels_parser_parse(qels_parser *parser, const uint8_t *bytes,
                                                      uint32_t length);

/** Tells the parser that the input has ended. QELS_OK when it is between top-level values
 * (nothing started, or the last value complete); otherwise it emits "Unexpected end of input
 * inside a value" and returns QELS_ERROR. A parser that can no longer go on after an earlier
 * error emits "Unexpected data cause parser corruption" instead. Nothing is released: the
 * partial value goes with qels_parser_free. Call it once the last chunk has been parsed, so
 * that input cut short is not mistaken for a complete one. */
QELS_NODISCARD QELS_API qels_result qels_parser_finish(qels_parser *parser);

/** Writes the number of bytes the parser has taken since it was created, over all calls (64
 * bits, so a long stream does not wrap). After a qels_parser_parse call that returned
 * QELS_ERROR it is the offset of the byte refused, counted from the parser's first byte: the
 * position to show a user, where a message's "At k" counts from the start of one chunk. While
 * a call runs (in a callback) it holds the bytes of the earlier calls only. */
QELS_NODISCARD QELS_API qels_result qels_parser_get_offset(const qels_parser *parser,
                                                           uint64_t *out);

/** Allocates a record and `length` bytes through `lib` and copies the message (bytes from a
 * zero byte on become zero). Tests nothing. Release it with qels_parser_error_free. */
QELS_NODISCARD QELS_API qels_result qels_parser_error_new(qels_library *lib, const char *message,
                                                          uint32_t length, qels_parser_error **out);
/** Releases text and record through the record's `lib`. Tests nothing. */
QELS_NODISCARD QELS_API qels_result qels_parser_error_free(qels_parser_error **error);
/** Writes the message's byte length (the text has no terminating zero byte). */
QELS_NODISCARD QELS_API qels_result
qels_parser_error_get_message_length(const qels_parser_error *error, uint32_t *out);
/** Copies `message_length` bytes into `destination`, with no terminating zero byte. */
QELS_NODISCARD QELS_API qels_result
qels_parser_error_get_message_text(const qels_parser_error *error, char *destination);

/* ---- one value in one call --------------------------------------------------------------- */

/** Why qels_value_from_bytes refused its input: the message (NUL-terminated, cut to 255 bytes
 * if longer) and the offset in the input of the byte refused, or the input's length when the
 * input ended inside a value. */
struct qels_parse_failure {
  char message[256];
  uint64_t offset;
};

/** Reads exactly one value from `length` bytes, under `settings` (null: no limits), through a
 * parser made for the call. The caller owns the value written to `out` and releases it with
 * qels_prmtv_free. Anything but exactly one complete value is refused (QELS_ERROR, `out`
 * untouched, nothing left allocated) and described in `failure` when that is not null:
 * malformed input or a limit passed, with the parser's message and the offset of the byte
 * refused; input cut inside the value, with "Unexpected end of input inside a value" and the
 * length; a second value (even cut) after the first, with "Expected one value, found more"
 * and the offset of the first byte after the first value; no value at all (no bytes), with
 * "Expected one value, found none" and offset 0. Refuses, with `failure` untouched, a null
 * `lib` or `out`, and null `bytes` with a length above 0. */
QELS_NODISCARD QELS_API qels_result qels_value_from_bytes(qels_library *lib,
                                                          const qels_parser_settings *settings,
                                                          const void *bytes, uint64_t length,
                                                          qels_prmtv **out,
                                                          qels_parse_failure *failure);

/* ---- for processors ------------------------------------------------------------------------
 * None of these tests its arguments. */

/** Queues a hand-over of control (and of `present`, or null) to `processor`. Outside a running
 * hand-over the queue is drained before this returns. */
QELS_API void qels_parser_give_control(qels_parser *parser, qels_processor *processor,
                                       qels_prmtv *present);
/** Releases a qels_parser_give_control_request record allocated through its `lib` (the
 * present value it carries is not released): an item release for a queue of requests of one's
 * own. The parser's own queue does not use it: its requests are records of the parser's, which
 * go back to the parser for the next hand-over, and must never be handed to this function. */
QELS_API void qels_parser_give_control_request_free(void *request);
/** Callback of the give-control queue: makes the request's processor current and runs its
 * got_control; takes a qels_parser_give_control_request. */
QELS_API void qels_parser_give_control_fifo_callback(qels_selfemptying_list *list, void *request);
/** Reports one error to the context's `error` callback and counts it. */
QELS_API void qels_parser_emit_error(qels_parser *parser, uint32_t length, const char *message);
/** Writes "[P <parser>] <text>" and a line break to standard error when the debug log is on. */
QELS_API void qels_parser_debug(qels_parser *parser, uint32_t length, const char *text);
/** Counts one more open container; QELS_ERROR (with a message) past the nesting limit. */
QELS_NODISCARD QELS_API qels_result qels_parser_up_recursion_level(qels_parser *parser);
/** Counts one container closed; always QELS_OK. */
QELS_NODISCARD QELS_API qels_result qels_parser_down_recursion_level(qels_parser *parser);

QELS_EXTERN_C_END

#endif
