#ifndef QELSC_INTERNAL_PRMTV_CONTAINER_HPP
#define QELSC_INTERNAL_PRMTV_CONTAINER_HPP

// Array and object values as the parser makes them: empty ones, and arrays of a known count.

#include <cstdint>

#include "qelsc/glue.h"
#include "qelsc/glue_array_array.h"
#include "qelsc/glue_dict_list.h"
#include "qelsc/library.h"
#include "qelsc/prmtv.h"

namespace qels::internal {

// An empty array or object, as qels_prmtv_array or qels_prmtv_object would make it. With the
// default containers it is only the value's record: its container is one constant empty table
// that nothing owns, until the first add or set through the value functions gives the value a
// container of its own (made as qels_prmtv_array or qels_prmtv_object makes one, with its
// first capacity). A parsed document may hold millions of empty containers, and each would
// otherwise carry a whole container with room for items that never come.
qels_prmtv *new_empty_array(qels_library *lib) noexcept;
qels_prmtv *new_empty_object(qels_library *lib) noexcept;

// The arrays the parser makes for what it knows of a container, with the default containers (null
// with any other array builder; the caller then makes the array through the builder). To a
// caller they are ordinary default arrays: only their memory differs.
//
// An empty array whose first capacity is exactly `capacity` (the count, the bound the parser
// puts on counts, or the few slots it gives an array without a count), where qels_prmtv_array
// gives every array ten; `inline_slots` of them (all or none) share the value's block.
// With `room_bytes`, the block has that many bytes more at its end, from `*room` on, for the
// parser to lay out string items in (see prmtv_text_record), which then go with the block.
qels_prmtv *new_array_with_slots(qels_library *lib, std::uint32_t capacity,
                                 std::uint32_t inline_slots, std::uint32_t room_bytes = 0,
                                 char **room = nullptr) noexcept;
// An empty array for items that are all `item`, a shared constant (null, no-op, true or
// false): it keeps only their count until an add of any other value gives it slots, so a
// typed array of millions of nulls costs one small block.
qels_prmtv *new_uniform_array(qels_library *lib, qels_prmtv *item) noexcept;

// An empty packed array (init_packed_array) of numbers of `type`, a packable type, with room
// for `capacity` of them: in the value's own block with `numbers_in_block` (for numbers that
// are all at hand: one block for the array), else in one of their own. Null with any other
// array builder: the caller then makes an ordinary array, whose items arrive as records.
qels_prmtv *new_packed_array(qels_library *lib, std::uint32_t type, std::uint32_t capacity,
                             bool numbers_in_block = false) noexcept;
// The state of an array value that keeps its items as bare numbers, or null for any other value.
struct packed_array_state;
const packed_array_state *packed_state_of(const qels_prmtv *array) noexcept;

// An empty object, as qels_prmtv_object makes it with the default dictionary, whose block has
// `room_bytes` more of room for its members (member_room): the dictionary cuts its first
// members from there instead of obtaining a block for each. Null with any other dictionary
// builder.
qels_prmtv *new_object_with_room(qels_library *lib, std::uint32_t room_bytes) noexcept;

// The constant empty tables those values share, and the states of an empty default array and
// dictionary, for code that reads default containers straight from their states (the writer):
// a shared table stands for an empty default container.
extern qels_glue_array empty_array_glue;
extern qels_glue_dict empty_dict_glue;
extern const qels_glue_array_array empty_array_state;
extern const qels_glue_dict_list empty_dict_state;

}  // namespace qels::internal

#endif
