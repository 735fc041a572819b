#ifndef QELSC_PARSER_PROCESSOR_STATES_HPP
#define QELSC_PARSER_PROCESSOR_STATES_HPP

// The state every processor kind of the library keeps between bytes, and the operations on
// array and object state that the processors and the one-pass reader share.

#include <cstdint>

#include "internal/checked.hpp"
#include "internal/dict_list.hpp"
#include "internal/prmtv_record.hpp"
#include "parser/blocks.hpp"
#include "parser/member_sort.hpp"
#include "qelsc/glue_dict_list.h"
#include "qelsc/parser.h"
#include "qelsc/prmtv.h"
#include "qelsc/processor.h"

namespace qels::internal {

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

// The text handed to the value constructor for an empty text, which refuses a null text (the
// string and number processors' and the one pass's alike).
extern char empty_text[1];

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

// The members of an object in the default list dictionary after its keys have stopped
// arriving in ascending order. The members linked in until then are taken back out; each
// further member is made as it would have been in order (its key copied, a string value in its
// block, in the object's room while it lasts) but left unlinked; when the object ends, the
// keys are sorted once and the members linked in key order in one pass (member_sort.hpp).
// Linked as they arrive, each would need a search of the dictionary. Of equal keys the last
// one to arrive wins, as it would have.
struct pending_members {
  // One block of the parser's library, `capacity` of each: the sort keys, then the members
  // (position i of the sort keys is members[i]); null while none wait.
  member_sort_key *keys;
  qels_glue_dict_list_item **members;
  std::uint32_t count;
  std::uint32_t capacity;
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
// than a small bound of items (see container_capacity_bound). A typed array of fixed-size
// numbers is made packed unless `packable` is false: the items of a container that hands them
// out one by one (item delivery) must arrive as values.
qels_prmtv *new_counted_array_with_room(qels_library *lib, const array_state *state,
                                        std::uint32_t count, std::uint32_t room_bytes, char **room,
                                        bool packable = true) noexcept;
inline qels_prmtv *new_counted_array(qels_library *lib, const array_state *state,
                                     std::uint32_t count, bool packable) noexcept {
  return new_counted_array_with_room(lib, state, count, 0, nullptr, packable);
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
inline constexpr std::uint32_t kWaitFrom = 8;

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
    if (state->key_value != nullptr) must(qels_prmtv_free(&state->key_value));
    state->key = nullptr;
    state->key_length = 0;
    return true;
  }
  return store_member_otherwise(parser, state, value);
}

// Stores the member of the pending key (taking it over) with a string or number value of
// `text_length` bytes made in the member's own block, in the object's list dictionary, as
// store_member would store it: one allocation where the member and its value would take two.
// For a member that is not the dictionary's new last member (dict_list_new_last_member_with_
// text makes that one) because its key is not above the last or the members wait. Returns the
// value, its text still to be written; null, having done nothing, when the object's
// dictionary does not hold such values (the member then goes the usual way).
prmtv_text_record *store_member_with_text_below_end(qels_parser *parser, object_state *state,
                                                    qels_prmtv_type type,
                                                    std::uint32_t text_length) noexcept;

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

}  // namespace qels::internal

#endif
