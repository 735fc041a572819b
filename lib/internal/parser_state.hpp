#ifndef QELSC_INTERNAL_PARSER_STATE_HPP
#define QELSC_INTERNAL_PARSER_STATE_HPP

// Private parts of the parser shared by its source files: the parser's hidden tail, the
// state records of the processor kinds, the debug-line helper and the fixed factory lists.

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "qelsc/compact_sprintf.h"
#include "qelsc/parser.h"
#include "qelsc/processor.h"

namespace qels::internal {

// ---- the parser record and what it keeps beyond the public fields ---------------------------

// The public record comes first, so a qels_parser pointer and a parser_record pointer are the
// same address.
struct parser_record {
  qels_parser pub;
  // Set by every error after which the processors are no longer in a state that can take a
  // byte (a refused length, a failed number, a refused nesting level): from then on every
  // byte is refused instead of being handed to a processor that would store it.
  bool corrupted;
};

inline parser_record *record_of(qels_parser *parser) noexcept {
  return reinterpret_cast<parser_record *>(parser);
}

// Library context of a processor's parser.
inline qels_library *lib_of(const qels_processor *processor) noexcept {
  return processor->parser->lib;
}

// The debug switch as the caller stored it. A C caller may store any number in the enum;
// reading it as its integer avoids assuming it is 0 or 1.
inline std::uint32_t debug_switch(const qels_parser_settings *settings) noexcept {
  std::uint32_t raw = 0;
  static_assert(sizeof raw == sizeof settings->debug);
  std::memcpy(&raw, &settings->debug, sizeof raw);
  return raw;
}

// Whether the debug steps build their lines (the debug switch must be exactly QELS_TRUE).
inline bool debug_on(const qels_parser *parser) noexcept {
  return parser->settings != nullptr && debug_switch(parser->settings) == QELS_TRUE;
}

// One debug line, built by appending with the growing formatted print and written once.
class debug_line {
 public:
  explicit debug_line(qels_parser *parser) noexcept : parser_(parser) {}
  debug_line(const debug_line &) = delete;
  debug_line &operator=(const debug_line &) = delete;
  ~debug_line() {
    if (text_ != nullptr) free_block(parser_->lib, text_);
  }
  void append(const char *format, ...) noexcept QELS_PRINTF_FORMAT(2, 3);
  // Appends " with present: <debug string of value>".
  void append_present(const qels_prmtv *value) noexcept;
  void write() noexcept { qels_parser_debug(parser_, length_, text_); }

 private:
  qels_parser *parser_;
  char *text_ = nullptr;
  std::uint32_t length_ = 0;
};

// Emits `message` (a zero-terminated literal) and marks the parser as unable to go on.
void fail(qels_parser *parser, const char *message) noexcept;

// Emits a literal message; the parser stays usable.
void emit(qels_parser *parser, const char *message) noexcept;

// ---- selection processors -------------------------------------------------------------------

// Indexes of the ten lists, in field order.
enum factory_list : std::uint8_t {
  list_top,
  list_array_item,
  list_array_first_item,
  list_array_after_type,
  list_array_counted_item,
  list_object_key,
  list_object_first_key,
  list_object_after_type,
  list_object_counted_key,
  list_ints,
  list_count,
  list_foreign = list_count,  // a list that is not one of the parser's ten
};

inline qels_glue_array *list_of(const qels_parser *parser, factory_list list) noexcept {
  return (&parser->factories_top)[list];
}

struct selection_record {
  qels_processor_selection pub;
  // Which of the parser's lists `factories` is, so the byte can be looked up in a table
  // instead of walking the list.
  factory_list list;
  // Whether `name` was formatted for this processor (only for foreign lists).
  bool owns_name;
};

// ---- scalar processors ----------------------------------------------------------------------

// Payload state of the multi-byte scalars; `buffer` points at the inline storage below it.
struct longint_state {
  std::uint8_t *buffer;
  std::uint32_t received;
};

// ---- strings and high-precision numbers ------------------------------------------------------

struct text_state {
  std::uint32_t has_length;
  std::uint32_t length;  // all bits set until known
  std::uint32_t received;
  char *buffer;  // null until the length is known
  // Bytes the buffer can hold. It starts small and grows with the text actually received, so
  // that an announced length reserves nothing the input has not delivered.
  std::uint32_t capacity;
};

// ---- arrays and objects ---------------------------------------------------------------------

struct array_state {
  qels_prmtv *array;
  std::uint32_t has_type;
  const qels_processor_factory *type_factory;
  std::uint32_t has_length;
  std::uint32_t length;
  std::uint32_t count;
};

struct object_state {
  qels_prmtv *object;
  std::uint32_t has_type;
  const qels_processor_factory *type_factory;
  std::uint32_t has_length;
  std::uint32_t length;
  std::uint32_t count;
  std::uint32_t state;  // 0 key length expected, 1 key text being read, 2 value expected
  std::uint32_t key_length;
  char *key;
};

// The most item slots (or members) a container is told to expect from an announced count;
// the container grows beyond it as items actually arrive. Kept small so that an open counted
// container holds about what an open plain one does (a few hundred bytes): a count costs the
// input a few bytes, and a large bound would let nested counts reserve kilobytes per byte.
// Growing from here to any real count takes only a handful of reallocations.
inline constexpr std::uint32_t container_capacity_bound = 64;

// A processor record together with its state in one block.
template <typename State>
struct processor_with_state {
  qels_processor processor;
  State state;
};

template <typename State>
State *state_of(qels_processor *processor) noexcept {
  return static_cast<State *>(processor->userdata);
}

// Allocates processor and state (value-initialised) in one block.
template <typename State>
qels_processor *new_processor(qels_processor *asking, const char *name,
                              qels_processor_got_control_f got_control,
                              qels_processor_read_char_f read_char,
                              qels_processor_free_f free) noexcept {
  auto *block = alloc_one<processor_with_state<State>>(lib_of(asking));
  block->processor =
      qels_processor{name, asking, asking->parser, &block->state, got_control, read_char, free};
  return &block->processor;
}

// A processor with nothing but its record (released with the library's free function).
qels_processor *new_bare_processor(qels_processor *asking, const char *name, void *userdata,
                                   qels_processor_got_control_f got_control,
                                   qels_processor_read_char_f read_char) noexcept;

// Creates a selection processor over one of the parser's lists and gives it control.
void ask_for_marker(qels_processor *asking, factory_list list,
                    qels_processor_selected_factory_f selected_factory) noexcept;

}  // namespace qels::internal

#endif
