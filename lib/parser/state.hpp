#ifndef QELSC_PARSER_STATE_HPP
#define QELSC_PARSER_STATE_HPP

// Private parts of the parser shared by its source files: the parser's hidden tail, the
// state records of the processor kinds, the debug-line helper and the fixed factory lists.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "internal/alloc.hpp"
#include "internal/dict_list.hpp"
#include "internal/prmtv_record.hpp"
#include "internal/wire.hpp"
#include "qelsc/compact_sprintf.h"
#include "qelsc/parser.h"
#include "qelsc/processor.h"

namespace qels::internal {

// ---- the container-length limit (0: none) --------------------------------------------------

// Whether a container already holding `count` items may take no more.
inline bool container_full(const qels_parser *parser, std::uint32_t count) noexcept {
  const qels_parser_settings *settings = parser->settings;
  return settings != nullptr && settings->limit_container_length != 0 &&
         settings->limit_container_length <= count;
}

// Whether a count announces more items than the limit allows.
inline bool count_past_limit(const qels_parser *parser, std::uint32_t count) noexcept {
  const qels_parser_settings *settings = parser->settings;
  return settings != nullptr && settings->limit_container_length != 0 &&
         settings->limit_container_length < count;
}

// Whether a string, number text or key of `length` bytes is longer than the limit allows.
inline bool string_past_limit(const qels_parser *parser, std::uint32_t length) noexcept {
  const qels_parser_settings *settings = parser->settings;
  return settings != nullptr && settings->limit_string_length != 0 &&
         settings->limit_string_length < length;
}

// Whether `L` (int64) may stand where a length, count or key length does.
inline bool int64_lengths(const qels_parser *parser) noexcept {
  const qels_parser_settings *settings = parser->settings;
  return settings != nullptr && settings->accept_int64_lengths != QELS_FALSE;
}

// Whether the number a length marker announced can be a length: not negative, and within the
// 32 bits every length of the parser has.
inline constexpr bool is_usable_length(std::int64_t number) noexcept {
  return number >= 0 && number <= std::int64_t{UINT32_MAX};
}

// ---- the parser record and what it keeps beyond the public fields ---------------------------

// The blocks a parser recycles instead of handing back to free_f after every value: a
// processor and a hand-over request live for a byte or two, and obtaining them afresh each
// time cost more than everything else the parser does. Every block still comes from the
// context's alloc_f; released blocks wait on the parser's free list of their kind, and
// qels_parser_free hands them all back to free_f.
enum block_kind : std::uint8_t {
  // A processor with nothing but its record, whose `free` is the library's free function.
  // These have exactly the size of the record, so that a record a caller built (which can be
  // no smaller) is safe to take in.
  block_bare_processor,
  // A processor of one of the library's own kinds together with its state.
  block_processor,
  block_request,
  // The record of an int8, uint8, int16 or int32 value: a length or count comes back to the
  // parser as such a value right after it was read, and is taken apart there.
  block_small_int,
  block_kind_count,
};

// A block on a free list keeps the link to the next one in its first bytes.
struct free_block_link {
  free_block_link *next;
};

// The public record comes first, so a qels_parser pointer and a parser_record pointer are the
// same address.
struct parser_record {
  qels_parser pub;
  // Set by every error after which the processors are no longer in a state that can take a
  // byte (a refused length, a failed number, a refused nesting level): from then on every
  // byte is refused instead of being handed to a processor that would store it.
  bool corrupted;
  // Bytes taken since the parser was created; after a refusal, those before the refused byte.
  std::uint64_t offset;
  // Items and members announced within the top-level value being read (see limit_total_items).
  std::uint64_t total_items;
  free_block_link *free_blocks[block_kind_count];
};

inline parser_record *record_of(qels_parser *parser) noexcept {
  return reinterpret_cast<parser_record *>(parser);
}

// A block of `size` bytes of the kind (always the same size for one kind), reused when one
// is waiting.
inline void *take_block(qels_parser *parser, block_kind kind, std::size_t size) noexcept {
  free_block_link *&head = record_of(parser)->free_blocks[kind];
  if (head == nullptr) return alloc_bytes(parser->lib, size);
  free_block_link *block = head;
  head = block->next;
  return block;
}

inline void give_block(qels_parser *parser, block_kind kind, void *block) noexcept {
  auto *link = static_cast<free_block_link *>(block);
  link->next = record_of(parser)->free_blocks[kind];
  record_of(parser)->free_blocks[kind] = link;
}

// Hands every waiting block back to free_f.
inline void release_free_blocks(qels_parser *parser) noexcept {
  for (free_block_link *&head : record_of(parser)->free_blocks)
    while (head != nullptr) {
      free_block_link *next = head->next;
      free_block(parser->lib, head);
      head = next;
    }
}

// ---- the item budget of one top-level value (0: none) -----------------------------------------

// Whether `more` items announced now would pass the budget of the top-level value.
inline bool items_past_budget(qels_parser *parser, std::uint64_t more) noexcept {
  const qels_parser_settings *settings = parser->settings;
  return settings != nullptr && settings->limit_total_items != 0 &&
         record_of(parser)->total_items + more > settings->limit_total_items;
}

inline void count_items(qels_parser *parser, std::uint64_t more) noexcept {
  record_of(parser)->total_items += more;
}

// Counts `more` announced items, or fails the parse when they pass the budget.
bool take_items(qels_parser *parser, std::uint64_t more) noexcept;

// The limits at a marker in a plain array or object that holds `count` items or members: the
// end marker always passes, an item or key marker is refused (with its message) by the
// container-length limit or the item budget, and counted; `#` and `$` announce the form of
// the container and are neither. Returns whether the marker passes.
bool admits_marker(qels_parser *parser, std::uint32_t count, std::uint8_t marker,
                   std::uint8_t end_marker) noexcept;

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
  std::uint32_t width;  // of the whole payload
};

// That state with the payload bytes kept right behind it.
struct longint_payload {
  longint_state head;
  std::uint8_t storage[8];
};

// Every integer type a length can come as has a record of this one size.
inline constexpr std::size_t small_int_record_size = sizeof(prmtv_scalar_record<std::int32_t>);
static_assert(sizeof(prmtv_scalar_record<std::int8_t>) == small_int_record_size &&
              sizeof(prmtv_scalar_record<std::uint8_t>) == small_int_record_size &&
              sizeof(prmtv_scalar_record<std::int16_t>) == small_int_record_size);

// ---- strings and high-precision numbers ------------------------------------------------------

struct text_state {
  std::uint32_t has_length;
  std::uint32_t length;  // all bits set until known
  std::uint32_t received;
  char *buffer;  // null until the length is known
  // Bytes the buffer can hold. It starts small and grows with the text actually received, so
  // that an announced length reserves nothing the input has not delivered.
  std::uint32_t capacity;
  // For a text short enough to be reserved at once: the value being filled, whose own block
  // is the buffer (the bytes arrive straight in their final place). Null otherwise.
  prmtv_text_record *record;
};

// The fast path hands the bytes of a text over in runs: stores up to `available` bytes of the text
// the processor reads (a string or number processor with its length known), never its last byte and
// never more than its buffer holds, so that the byte-wise path still completes and grows it.
// Returns the number of bytes taken.
std::uint32_t take_text_run(qels_processor *processor, const std::uint8_t *bytes,
                            std::uint32_t available) noexcept;

// The same for the payload of a multi-byte scalar (int16 to float64): up to `available` of
// its bytes, never the last.
std::uint32_t take_payload_run(qels_processor *processor, const std::uint8_t *bytes,
                               std::uint32_t available) noexcept;

// The payload width of a scalar value marker (0 for null, no-op, true and false); false for
// every other byte.
inline constexpr std::uint8_t not_a_scalar = 0xff;
extern const std::array<std::uint8_t, 256> scalar_widths;  // not_a_scalar for other bytes
inline bool scalar_payload_width(std::uint8_t marker, std::uint32_t *width) noexcept {
  if (scalar_widths[marker] == not_a_scalar) return false;
  *width = scalar_widths[marker];
  return true;
}

// The value of a scalar marker (see scalar_payload_width) with its whole payload, built as the
// marker's processor would build it.
qels_prmtv *build_scalar(qels_parser *parser, std::uint8_t marker,
                         const std::uint8_t *payload) noexcept;

// What qels_endian_convert_big_to_native makes of the payload bytes of a T, read in one step.
template <typename T>
T from_big_endian(const std::uint8_t *big_endian) noexcept {
  constexpr std::size_t width = sizeof(T);
  using bits_t = std::conditional_t<
      width == 1, std::uint8_t,
      std::conditional_t<width == 2, std::uint16_t,
                         std::conditional_t<width == 4, std::uint32_t, std::uint64_t>>>;
  bits_t bits;
  std::memcpy(&bits, big_endian, width);
  if constexpr (std::endian::native == std::endian::little && width > 1) {
    if constexpr (width == 2) bits = __builtin_bswap16(bits);
    if constexpr (width == 4) bits = __builtin_bswap32(bits);
    if constexpr (width == 8) bits = __builtin_bswap64(bits);
  }
  T number;
  std::memcpy(&number, &bits, width);
  return number;
}

// The integer types a length or count comes as (the markers of the length list, list_ints).
inline constexpr bool is_length_marker(std::uint8_t marker) noexcept {
  return marker == marker_int8 || marker == marker_uint8 || marker == marker_int16 ||
         marker == marker_int32;
}

// A length or count at `bytes`, its marker and payload, of which `available` bytes are at
// hand: when the marker is a length marker (or, with `int64`, the int64 marker) and its payload
// is all there, writes the number it stands for (as its processor builds the value and the
// asking processor takes it apart; it may be negative, or too large for a length: see
// is_usable_length) and the bytes it takes, and returns true.
[[gnu::always_inline]] inline bool length_at(const std::uint8_t *bytes, std::uint32_t available,
                                             bool int64, std::int64_t *number,
                                             std::uint32_t *size) noexcept {
  auto take = [&]<typename T>(T) {
    if (available < 1 + sizeof(T)) return false;
    *number = from_big_endian<T>(bytes + 1);
    *size = 1 + sizeof(T);
    return true;
  };
  switch (bytes[0]) {
    case marker_int8:
      return take(std::int8_t{});
    case marker_uint8:
      return take(std::uint8_t{});
    case marker_int16:
      return take(std::int16_t{});
    case marker_int32:
      return take(std::int32_t{});
    case marker_int64:
      return int64 && take(std::int64_t{});
    default:
      return false;
  }
}

// ---- the fast paths -------------------------------------------------------------------------

// While the debug log is off, the parse loop offers the bytes at hand to the fast paths in one
// call: a run of text or payload bytes, or values read in one pass (see whole_value.cpp for
// which path runs when). Takes at most `budget` of the bytes. With `counted`, all but the last
// of them are added to the byte count at once, before anything is handed up (which may reset
// the count); the last one is for the parse loop to count, as byte by byte. Returns the number
// of bytes taken, 0 when the first byte is for the processor's read_char.
std::uint32_t take_fast(qels_processor *processor, const std::uint8_t *bytes, std::uint32_t budget,
                        bool counted) noexcept;

// ---- arrays and objects ---------------------------------------------------------------------

struct array_state {
  qels_prmtv *array;
  std::uint32_t has_type;
  const qels_processor_factory *type_factory;
  std::uint32_t has_length;
  std::uint32_t length;
  std::uint32_t count;
};

// What an object processor expects next.
enum member_state : std::uint32_t {
  expects_key_length = 0,
  reads_key = 1,
  expects_value = 2,
};

// A member of an object waiting to be stored (see pending_members). Its key lies in one of
// two things it owns, in the key block of an earlier member, or (from borrowed_from on) in
// the one-pass reader's input.
struct pending_member {
  std::uint64_t prefix;  // key_prefix of the key, for the sort
  const char *key;
  qels_prmtv *key_value;  // the string value the key was read into
  void *key_block;        // a block of the parser's library: a member taken back out of the
                          // dictionary, or keys copied out of the input (see pending_members)
  // The value; or, while `unbuilt_marker` is not 0, the payload of a scalar value that is
  // built only when the member is stored, so that the values of the object come to lie in
  // memory in the order of their keys, as its members do.
  union {
    qels_prmtv *value;
    std::uint8_t payload[8];
  };
  std::uint32_t key_length;
  std::uint32_t arrival;  // the member's place among the waiting ones, so equal keys keep it
  std::uint8_t unbuilt_marker;
  bool taken_back;  // key_block is the member taken back out of the dictionary
};

// The members of an object in the default list dictionary after its keys have stopped
// arriving in ascending order. The members stored until then are taken back out, and all of
// them wait here and go into the dictionary in key order when the object ends, each one then
// the dictionary's new last member. Stored as they arrive, each would need a search of the
// dictionary and leave its ring in an order unrelated to where the members lie in memory,
// which every later walk pays for. Equal keys are stored in the order they arrived, so the
// last one wins as it would have. A block of keys copied out of the input holds the keys of
// several members and belongs to the first of them; key blocks are released only once every
// member is stored.
struct pending_members {
  pending_member *members;  // allocated through the parser's library; null while none wait
  std::uint32_t count;
  std::uint32_t capacity;
  // Members from this one on may borrow their keys from the one-pass reader's input.
  std::uint32_t borrowed_from;
};

// Starts with the fields of array_state, in the same order.
struct object_state {
  qels_prmtv *object;
  std::uint32_t has_type;
  const qels_processor_factory *type_factory;
  std::uint32_t has_length;
  std::uint32_t length;
  std::uint32_t count;
  std::uint32_t state;  // a member_state
  std::uint32_t key_length;
  char *key;  // the text of key_value while a member's value is expected
  qels_prmtv *key_value;
  pending_members pending;
};

// Counts an item that an array's or object's state (array_state or object_state) has taken
// in; whether it was the last of a counted container, which is then complete.
template <typename State>
bool took_last_item(State *state) noexcept {
  ++state->count;
  return state->has_length == 1 && state->count == state->length;
}

// The array or object of a counted (or typed and counted) container, told to expect no more
// than a small bound of items (see container_capacity_bound).
qels_prmtv *new_counted_array_with_room(qels_library *lib, const array_state *state,
                                        std::uint32_t count, std::uint32_t room_bytes,
                                        char **room) noexcept;
inline qels_prmtv *new_counted_array(qels_library *lib, const array_state *state,
                                     std::uint32_t count) noexcept {
  return new_counted_array_with_room(lib, state, count, 0, nullptr);
}
qels_prmtv *new_counted_object(qels_library *lib, const object_state *state,
                               std::uint32_t count) noexcept;
// The array of an array without a count, made on its first item. A default array starts with
// uncounted_array_slots inline slots, not the ten of qels_prmtv_array: most such arrays are
// short (a point's coordinates), and a longer one grows past a few inline slots anyway.
inline constexpr std::uint32_t uncounted_array_slots = 2;
// Both may give the array `room_bytes` of room for string items (see new_array_with_slots).
qels_prmtv *new_uncounted_array(qels_library *lib, std::uint32_t room_bytes = 0,
                                char **room = nullptr) noexcept;

// Keeps the string value that read a member's key; its text is the key until the member is
// set (anything but a string, which only a caller of its own could hand over, is the empty
// key).
void take_object_key(object_state *state, qels_prmtv *key) noexcept;

// The members an object in the list dictionary holds before keys out of order make its
// members wait: below it the dictionary's walk to the place of a key costs less than the wait.
inline constexpr std::uint32_t kWaitFrom = 32;

// store_member for the members it does not store itself.
bool store_member_otherwise(qels_parser *parser, object_state *state, qels_prmtv *value) noexcept;

// Makes the object of the first member stored; when a dictionary of the caller's cannot be
// made, fails the parse as a refused member does (the value and the pending key released).
bool make_object_for_member(qels_parser *parser, object_state *state, qels_prmtv *value) noexcept;

// Stores a complete member: `value` under the pending key (key_length, key and key_value,
// whose ownership this takes over), into the object (made on the first member) or among its
// waiting members. A dictionary that refuses the member fails the parse with "Cannot store
// member" (the value is released); returns whether the member was stored. Leaves no pending
// key.
inline bool store_member(qels_parser *parser, object_state *state, qels_prmtv *value) noexcept {
  if (state->object == nullptr && !make_object_for_member(parser, state, value)) return false;
  // The common cases at once: into the list dictionary of an object whose members do not
  // wait, as its new last member, or (while it is small) where the key belongs.
  qels_glue_dict *glue = record_of<prmtv_object_record>(state->object)->glue;
  if (state->pending.count == 0 && glue->set == qels_glue_dict_list_set &&
      (dict_list_set_at_end(glue, state->key_length, state->key, value) ||
       (static_cast<const qels_glue_dict_list *>(glue->userdata)->length < kWaitFrom &&
        (dict_list_set_below_end(glue, state->key_length, state->key, value), true)))) {
    if (state->key_value != nullptr) qels_prmtv_free(&state->key_value);
    state->key = nullptr;
    state->key_length = 0;
    return true;
  }
  return store_member_otherwise(parser, state, value);
}

// Makes a member whose value is a scalar (its marker and `width` payload bytes) wait, the
// value unbuilt, in an object whose members wait already; takes over the pending key.
void store_unbuilt_member(qels_parser *parser, object_state *state, std::uint8_t marker,
                          const std::uint8_t *payload, std::uint32_t width) noexcept;

// Stores the waiting members of an object that has ended, in key order.
void store_waiting_members(qels_parser *parser, object_state *state) noexcept;
inline void store_pending_members(qels_parser *parser, object_state *state) noexcept {
  if (state->pending.count != 0) store_waiting_members(parser, state);
}

// Releases the waiting members of an object that will not end, values and keys.
void release_pending_members(qels_parser *parser, object_state *state) noexcept;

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
// processor). When the hand-over would be the next and only one the queue runs, all it would
// do is make the processor current, and with the debug log off that is done at once.
void give_control_without_present(qels_parser *parser, qels_processor *processor) noexcept;

// Creates a selection processor over one of the parser's lists and gives it control.
void ask_for_marker(qels_processor *asking, factory_list list,
                    qels_processor_selected_factory_f selected_factory) noexcept;

}  // namespace qels::internal

#endif
