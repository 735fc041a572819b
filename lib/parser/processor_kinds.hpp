#ifndef QELSC_PARSER_PROCESSOR_KINDS_HPP
#define QELSC_PARSER_PROCESSOR_KINDS_HPP

// The blocks of the library's own processors: record and state in one recycled block, tagged
// with the processor's kind so that the parse loop can tell them apart without looking at
// their callbacks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "internal/alloc.hpp"
#include "parser/blocks.hpp"
#include "parser/factory_lists.hpp"
#include "parser/processor_states.hpp"
#include "qelsc/parser.h"
#include "qelsc/processor.h"

namespace qels::internal {

// Library context of a processor's parser.
inline qels_library *lib_of(const qels_processor *processor) noexcept {
  return processor->parser->lib;
}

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

// Every processor kind of the library with its state fits one block size, so that one free
// list serves them all.
inline constexpr std::size_t processor_block_size = std::max({
    sizeof(processor_with_state<longint_payload>),
    sizeof(processor_with_state<text_state>),
    sizeof(processor_with_state<array_state>),
    sizeof(processor_with_state<object_state>),
    sizeof(selection_record),
});

// ---- the kind tag of the library's own processors --------------------------------------------

// What a processor of the library's own is, told once when it is made, so that the parse loop
// can ask one question (fast_path_for) instead of recognising processors by their callbacks.
// A selection processor's kind says what the marker it selects is for: selections over the
// parser's own lists whose callback is one of the library's three differ only in that.
enum class processor_kind : std::uint8_t {
  foreign,        // any processor that is not one of the blocks below
  selects_value,  // a value handed to the asking processor as it is (top_selected_factory)
  selects_item,   // the next item or the end of the asking array
  selects_key,    // the next key length or the end of the asking object
  selects_other,  // a foreign list or callback, a `$` type or a `#` after one
  text,           // a string or number text
  payload,        // the payload of a multi-byte scalar
  array,
  object,
};

// The tag lies in front of the record in the processor's block. Blocks are aligned for
// pointers (an arena's are no more), and so is the record behind the tag.
struct alignas(void *) processor_tag {
  processor_kind kind;
};
inline constexpr std::size_t tagged_block_size = sizeof(processor_tag) + processor_block_size;

template <typename State>
constexpr processor_kind kind_of_state() {
  static_assert(std::is_same_v<State, array_state> || std::is_same_v<State, object_state> ||
                    std::is_same_v<State, text_state> || std::is_same_v<State, longint_payload>,
                "a processor state without a kind");
  if constexpr (std::is_same_v<State, array_state>) return processor_kind::array;
  if constexpr (std::is_same_v<State, object_state>) return processor_kind::object;
  if constexpr (std::is_same_v<State, text_state>) return processor_kind::text;
  return processor_kind::payload;
}

// Whether the processor is one of the tagged blocks. Their free functions hand the block back
// to the parser's list of them, so a record released through one of those is such a block
// whatever else its fields say.
inline bool is_tagged_block(const qels_processor *processor) noexcept {
  const qels_processor_free_f free = processor->free;
  return free == qels_processor_next_object_free || free == qels_processor_str_free ||
         free == qels_processor_longint_free || free == qels_processor_array_free ||
         free == qels_processor_object_free || free == qels_processor_hpn_free;
}

inline processor_kind kind_of(const qels_processor *processor) noexcept {
  if (!is_tagged_block(processor)) return processor_kind::foreign;
  return (reinterpret_cast<const processor_tag *>(processor) - 1)->kind;
}

// Storage for processor and state (value-initialised) in one block, tagged with its kind.
template <typename Record>
Record *new_processor_block(qels_parser *parser, processor_kind kind) noexcept {
  static_assert(sizeof(Record) <= processor_block_size);
  static_assert(alignof(Record) <= sizeof(processor_tag));
  auto *tag = ::new (take_block(parser, block_processor, tagged_block_size)) processor_tag{kind};
  return ::new (static_cast<void *>(tag + 1)) Record{};
}

// Takes back the block of a processor of the library's own kinds (after its state let go of
// what it owns).
inline void recycle_processor(qels_processor *processor) noexcept {
  give_block(processor->parser, block_processor, reinterpret_cast<processor_tag *>(processor) - 1);
}

template <typename State>
qels_processor *new_processor(qels_processor *asking, const char *name,
                              qels_processor_got_control_f got_control,
                              qels_processor_read_char_f read_char,
                              qels_processor_free_f free) noexcept {
  auto *block =
      new_processor_block<processor_with_state<State>>(asking->parser, kind_of_state<State>());
  block->processor =
      qels_processor{name, asking, asking->parser, &block->state, got_control, read_char, free};
  return &block->processor;
}

// Releases a processor that has done its work. A processor whose `free` is the library's
// free function is a bare record (of at least the record's size, from alloc_f), which the
// parser keeps for the next one instead; any other goes through its own `free`.
inline void release_processor(qels_processor *processor) noexcept {
  if (processor->free == record_free_f(processor->parser->lib))
    give_block(processor->parser, block_bare_processor, processor);
  else
    processor->free(processor);
}

// A processor with nothing but its record (released with the library's free function).
qels_processor *new_bare_processor(qels_processor *asking, const char *name, void *userdata,
                                   qels_processor_got_control_f got_control,
                                   qels_processor_read_char_f read_char) noexcept;

// Gives control to a processor of the library's own that has no got_control (a selection

}  // namespace qels::internal

#endif
