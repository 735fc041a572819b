#ifndef QELSC_PROCESSOR_H
#define QELSC_PROCESSOR_H

/* Parser processors and their factories.
 *
 * The parser is a stack of processors: small state machines that each read one value, one
 * marker or one length, linked through `parent` to the processor that asked for them. Every
 * byte goes to the current processor's `read_char`. Processors pass control, and the values
 * they produce, only through qels_parser_give_control:
 *   1. a processor that needs a sub-value, marker or length creates the child (with a factory's
 *      `create`, or as a selection processor with qels_processor_next_object), itself as the
 *      child's parent, and gives the child control with no present value;
 *   2. a processor that has produced its value gives its parent control with that value (the
 *      ownership of the value goes with it), then releases itself with its own `free`;
 *   3. `got_control` with a null value means "just created or resumed", with a value it is the
 *      result of the child it asked for;
 *   4. a processor that meets an error emits it (qels_parser_emit_error) and returns without
 *      handing control on and without releasing itself.
 * The live processors therefore always form one chain from the current processor to the top
 * processor, which qels_parser_free releases by walking it.
 *
 * All processor records come from the parser's library. The `free` operation has the shape of
 * the library's free function, so processors that own nothing besides their record use that
 * function itself. The 22 factory records are constant and shared by every parser.
 *
 * Constructors (asking processor, out-parameter) return QELS_OK and never fail, except those
 * of arrays and objects, which refuse (after emitting "Reached limit of recursion level") when
 * the nesting limit is reached. None of the functions here tests its arguments. */

#include "qelsc/common.h"
#include "qelsc/glue.h"
#include "qelsc/parser.h"
#include "qelsc/prmtv.h"

QELS_EXTERN_C_BEGIN

typedef struct qels_processor_factory qels_processor_factory;
typedef struct qels_processor_selection qels_processor_selection;

/** Run when the processor receives control; `present` is the handed-over value or null. */
typedef void (*qels_processor_got_control_f)(qels_processor *processor, qels_prmtv *present);
/** Run for each byte while the processor is current; `position` counts from the start of the
 * current qels_parser_parse call's bytes. */
typedef void (*qels_processor_read_char_f)(qels_processor *processor, uint32_t position,
                                           uint8_t byte);
/** Releases the processor (a qels_processor) and all it owns, never another processor. */
typedef void (*qels_processor_free_f)(void *processor);

struct qels_processor {
  /* Shown in debug lines; selection processors may own theirs. */
  const char *name;
  /* Receives this processor's result; null only for the top processor. */
  qels_processor *parent;
  qels_parser *parser;
  /* The processor kind's private state, or null. */
  void *userdata;
  /* Each of the two may be null (none). */
  qels_processor_got_control_f got_control;
  qels_processor_read_char_f read_char;
  qels_processor_free_f free;
};

/** Creates a processor whose parent is `asking`; giving it control is the caller's business. */
typedef qels_result (*qels_processor_create_f)(qels_processor *asking, qels_processor **out);

struct qels_processor_factory {
  /* The marker byte (0 to 255) that selects this factory. */
  uint32_t marker;
  qels_processor_create_f create;
};

/** Decides what a selection processor does with the factory its byte matched, on behalf of the
 * asking processor. QELS_ERROR refuses the byte: the selection processor stays current. */
typedef qels_result (*qels_processor_selected_factory_f)(qels_processor *asking,
                                                         const qels_processor_factory *factory);

/** A selection processor: matches the next byte against a list of factories. */
struct qels_processor_selection {
  qels_processor processor;
  /* A list of const qels_processor_factory pointers, one of the parser's ten. */
  qels_glue_array *factories;
  qels_processor_selected_factory_f selected_factory;
};

/* ---- the factories ------------------------------------------------------------------------
 * One per marker: `marker` selects it, `create` makes the processor of that value (or of `]`,
 * `#`, `$`). The parser's ten lists point to these records and never change or release them. */

QELS_API extern const qels_processor_factory qels_processor_factory_null;
QELS_API extern const qels_processor_factory qels_processor_factory_noop;
QELS_API extern const qels_processor_factory qels_processor_factory_true;
QELS_API extern const qels_processor_factory qels_processor_factory_false;
QELS_API extern const qels_processor_factory qels_processor_factory_int8;
QELS_API extern const qels_processor_factory qels_processor_factory_uint8;
QELS_API extern const qels_processor_factory qels_processor_factory_int16;
QELS_API extern const qels_processor_factory qels_processor_factory_int32;
QELS_API extern const qels_processor_factory qels_processor_factory_int64;
QELS_API extern const qels_processor_factory qels_processor_factory_float32;
QELS_API extern const qels_processor_factory qels_processor_factory_float64;
QELS_API extern const qels_processor_factory qels_processor_factory_char;
QELS_API extern const qels_processor_factory qels_processor_factory_str;
QELS_API extern const qels_processor_factory qels_processor_factory_hpn;
QELS_API extern const qels_processor_factory qels_processor_factory_array;
QELS_API extern const qels_processor_factory qels_processor_factory_array_end;
QELS_API extern const qels_processor_factory qels_processor_factory_array_type;
QELS_API extern const qels_processor_factory qels_processor_factory_array_count;
QELS_API extern const qels_processor_factory qels_processor_factory_object;
QELS_API extern const qels_processor_factory qels_processor_factory_object_end;
QELS_API extern const qels_processor_factory qels_processor_factory_object_type;
QELS_API extern const qels_processor_factory qels_processor_factory_object_count;

/** Item release of the factory lists: does nothing, the factories are constant. */
QELS_API void qels_processor_factory_free(void *factory);

/* ---- framework: top, selection, lengths --------------------------------------------------- */

/** Creates the top processor, makes it current and gives it control. Called once per parser. */
QELS_API void qels_processor_top(qels_parser *parser);
/** Hands a present value to `parsed`, then asks for the next top-level marker. */
QELS_API void qels_processor_top_got_control(qels_processor *processor, qels_prmtv *present);
/** The plain selection callback: creates the factory's processor and gives it control. */
QELS_NODISCARD QELS_API qels_result
qels_processor_top_selected_factory(qels_processor *asking, const qels_processor_factory *factory);
/** Creates a selection processor over `factories` on behalf of `asking`, without giving it
 * control. Always QELS_OK. */
QELS_NODISCARD QELS_API qels_result qels_processor_next_object(
    qels_processor *asking, qels_glue_array *factories,
    qels_processor_selected_factory_f selected_factory, qels_processor **out);
/** Matches the byte against the list: the first factory with that marker goes to the
 * selection callback, which releases this processor when it accepts; no match emits
 * "At <position> [<byte>] unknown marker" and leaves it current. */
QELS_API void qels_processor_next_object_read_char(qels_processor *processor, uint32_t position,
                                                   uint8_t byte);
/** Releases a selection processor and the name it owns, if any. */
QELS_API void qels_processor_next_object_free(void *processor);
/** Asks for an integer (marker U, i, I or l) to serve as a length or count; the integer value
 * arrives at the asking processor's got_control. */
QELS_API void qels_processor_ints(qels_processor *asking);
/** Turns an integer value into a length and releases the value in every case; QELS_ERROR
 * (after a message) for a negative number, and `out` is then not written. */
QELS_NODISCARD QELS_API qels_result qels_processor_child_produced_length(qels_processor *asking,
                                                                         qels_prmtv *value,
                                                                         uint32_t *out);

/* ---- scalars ------------------------------------------------------------------------------
 * The constructors never fail. Null, no-op, true and false read no byte: they hand the shared
 * constant up as soon as they get control. The others read exactly their big-endian payload
 * (1, 2, 4 or 8 bytes) in their read_char, hand the value up and release themselves. */

QELS_NODISCARD QELS_API qels_result qels_processor_null(qels_processor *asking,
                                                        qels_processor **out);
QELS_NODISCARD QELS_API qels_result qels_processor_noop(qels_processor *asking,
                                                        qels_processor **out);
QELS_NODISCARD QELS_API qels_result qels_processor_true(qels_processor *asking,
                                                        qels_processor **out);
QELS_NODISCARD QELS_API qels_result qels_processor_false(qels_processor *asking,
                                                         qels_processor **out);
QELS_NODISCARD QELS_API qels_result qels_processor_int8(qels_processor *asking,
                                                        qels_processor **out);
QELS_NODISCARD QELS_API qels_result qels_processor_uint8(qels_processor *asking,
                                                         qels_processor **out);
QELS_NODISCARD QELS_API qels_result qels_processor_char(qels_processor *asking,
                                                        qels_processor **out);
QELS_NODISCARD QELS_API qels_result qels_processor_int16(qels_processor *asking,
                                                         qels_processor **out);
QELS_NODISCARD QELS_API qels_result qels_processor_int32(qels_processor *asking,
                                                         qels_processor **out);
QELS_NODISCARD QELS_API qels_result qels_processor_int64(qels_processor *asking,
                                                         qels_processor **out);
QELS_NODISCARD QELS_API qels_result qels_processor_float32(qels_processor *asking,
                                                           qels_processor **out);
QELS_NODISCARD QELS_API qels_result qels_processor_float64(qels_processor *asking,
                                                           qels_processor **out);

/** got_control of null, no-op, true and false: hands the shared constant to the parent. */
QELS_API void qels_processor_no_length_got_control(qels_processor *processor, qels_prmtv *present);
/** read_char of the payload processors: store the byte, and with the last one build the value,
 * hand it to the parent and release the processor. */
QELS_API void qels_processor_int8_read_char(qels_processor *processor, uint32_t position,
                                            uint8_t byte);
QELS_API void qels_processor_uint8_read_char(qels_processor *processor, uint32_t position,
                                             uint8_t byte);
QELS_API void qels_processor_char_read_char(qels_processor *processor, uint32_t position,
                                            uint8_t byte);
QELS_API void qels_processor_int16_read_char(qels_processor *processor, uint32_t position,
                                             uint8_t byte);
QELS_API void qels_processor_int32_read_char(qels_processor *processor, uint32_t position,
                                             uint8_t byte);
QELS_API void qels_processor_int64_read_char(qels_processor *processor, uint32_t position,
                                             uint8_t byte);
QELS_API void qels_processor_float32_read_char(qels_processor *processor, uint32_t position,
                                               uint8_t byte);
QELS_API void qels_processor_float64_read_char(qels_processor *processor, uint32_t position,
                                               uint8_t byte);
/** free of the multi-byte processors (int16, int32, int64, float32, float64). */
QELS_API void qels_processor_longint_free(void *processor);

/* ---- strings and high-precision numbers ---------------------------------------------------
 * got_control with no value asks for the length; with an integer value (the length, or an
 * object's key length) it validates it, applies the string limit and takes the text bytes. */

/** The string processor and its operations; the constructor never fails. Completion hands
 * the string up and releases the processor. */
QELS_NODISCARD QELS_API qels_result qels_processor_str(qels_processor *asking,
                                                       qels_processor **out);
QELS_API void qels_processor_str_got_control(qels_processor *processor, qels_prmtv *present);
QELS_API void qels_processor_str_read_char(qels_processor *processor, uint32_t position,
                                           uint8_t byte);
QELS_API void qels_processor_str_complete(qels_processor *processor);
QELS_API void qels_processor_str_free(void *processor);

/** The high-precision-number processor: the string processor's twin. */
QELS_NODISCARD QELS_API qels_result qels_processor_hpn(qels_processor *asking,
                                                       qels_processor **out);
QELS_API void qels_processor_hpn_got_control(qels_processor *processor, qels_prmtv *present);
QELS_API void qels_processor_hpn_read_char(qels_processor *processor, uint32_t position,
                                           uint8_t byte);
/** Emits "Syntax error for high-precision number." when the text is no number. */
QELS_API void qels_processor_hpn_complete(qels_processor *processor);
QELS_API void qels_processor_hpn_free(void *processor);

/* ---- arrays --------------------------------------------------------------------------------
 * Three forms after `[`: plain (items, then `]`), counted (`#` count, then that many items) and
 * typed (`$` marker `#` count, then that many payloads without their marker). The array
 * processor owns the partial array; `]`, `#` and `$` have small processors of their own. */

/** Constructor for `[`: raises the nesting level first and refuses when that fails. */
QELS_NODISCARD QELS_API qels_result qels_processor_array(qels_processor *asking,
                                                         qels_processor **out);
/** Constructors for `]` (completes the parent array on getting control) and `#` (reads the
 * count, applies the container-length limit and gives the array its count). */
QELS_NODISCARD QELS_API qels_result qels_processor_array_end(qels_processor *asking,
                                                             qels_processor **out);
QELS_NODISCARD QELS_API qels_result qels_processor_array_count(qels_processor *asking,
                                                               qels_processor **out);
/** Constructor for `$`: creates a selection processor for the element type and, unlike the
 * other constructors, gives it control itself. */
QELS_NODISCARD QELS_API qels_result qels_processor_array_type(qels_processor *asking,
                                                              qels_processor **out);
/** Selection callback of a plain array: refuses an item past the container-length limit. */
QELS_NODISCARD QELS_API qels_result qels_processor_array_selected_factory(
    qels_processor *asking, const qels_processor_factory *factory);
/** Selection callback of the element type: records it and asks for `#`. */
QELS_NODISCARD QELS_API qels_result qels_processor_array_type_selected_factory(
    qels_processor *asking, const qels_processor_factory *factory);
/** With a value, appends the item (and completes a counted array at its count); then asks for
 * the next item: directly of the element type when typed, otherwise through a marker. */
QELS_API void qels_processor_array_got_control(qels_processor *processor, qels_prmtv *present);
/** Completes the array: hands it to the parent and releases the array processor. */
QELS_API void qels_processor_array_child_produced_end(qels_processor *processor);
/** got_control of the `]` and `#` processors, and the array processor's free (which
 * releases the partial array with every item appended so far). */
QELS_API void qels_processor_array_end_got_control(qels_processor *processor, qels_prmtv *present);
QELS_API void qels_processor_array_count_got_control(qels_processor *processor,
                                                     qels_prmtv *present);
QELS_API void qels_processor_array_free(void *processor);

/* ---- objects -------------------------------------------------------------------------------
 * The same three forms after `{`; every member is a key (an integer length with marker U, i, I
 * or l, then the key bytes, read by a string processor) and a value. */

/** Constructor for `{`: raises the nesting level first and refuses when that fails. */
QELS_NODISCARD QELS_API qels_result qels_processor_object(qels_processor *asking,
                                                          qels_processor **out);
/** Constructors for `}` and `#`, as for arrays. */
QELS_NODISCARD QELS_API qels_result qels_processor_object_end(qels_processor *asking,
                                                              qels_processor **out);
QELS_NODISCARD QELS_API qels_result qels_processor_object_count(qels_processor *asking,
                                                                qels_processor **out);
/** Constructor for `$`, which gives its selection processor control itself. */
QELS_NODISCARD QELS_API qels_result qels_processor_object_type(qels_processor *asking,
                                                               qels_processor **out);
/** Selection callback for key lengths of a plain object: refuses a member past the limit. */
QELS_NODISCARD QELS_API qels_result qels_processor_object_selected_factory(
    qels_processor *asking, const qels_processor_factory *factory);
/** Selection callback of the element type: records it and asks for `#`. */
QELS_NODISCARD QELS_API qels_result qels_processor_object_type_selected_factory(
    qels_processor *asking, const qels_processor_factory *factory);
/** Takes, in turn, a key length (handed on to a string processor that reads the key), the key
 * and the member's value, and asks for what comes next. */
QELS_API void qels_processor_object_got_control(qels_processor *processor, qels_prmtv *present);
/** Completes the object: hands it to the parent and releases the object processor. */
QELS_API void qels_processor_object_child_produced_end(qels_processor *processor);
/** got_control of the `}` and `#` processors, and the object processor's free (which releases
 * the partial object and a pending key). */
QELS_API void qels_processor_object_end_got_control(qels_processor *processor, qels_prmtv *present);
QELS_API void qels_processor_object_count_got_control(qels_processor *processor,
                                                      qels_prmtv *present);
QELS_API void qels_processor_object_free(void *processor);

QELS_EXTERN_C_END

#endif
