#ifndef QELSC_INTERNAL_PRMTV_RECORD_HPP
#define QELSC_INTERNAL_PRMTV_RECORD_HPP

// The in-memory layout of each value record. Every record starts with the public head
// (lib, type) and continues with its payload, so a record pointer and a qels_prmtv pointer
// are interchangeable.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/alloc.hpp"
#include "qelsc/glue.h"
#include "qelsc/glue_array_array.h"
#include "qelsc/glue_dict_list.h"
#include "qelsc/prmtv.h"

namespace qels::internal {

template <typename T>
struct prmtv_scalar_record {
  qels_library *lib;
  qels_prmtv_type type;
  T value;
};

// Strings and high-precision numbers: exactly `length` owned bytes, no terminator. The text
// has a block of its own, except in the records the parser makes, which keep the text they
// read right behind them in one block (one allocation per text); a text set later on such a
// record gets a block of its own.
//
// A string the parser reads as the value of an object member may even share the member's
// block (see dict_list_new_last_member_with_text), and a string item its array's block (the
// room of new_array_with_slots): such a record is not a block of its own, and goes with the
// block it lies in. Releasing the value releases only a text set later.
struct prmtv_text_record {
  qels_library *lib;
  qels_prmtv_type type;
  std::uint32_t length;
  char *text;
  bool text_in_record;    // `text` points behind the record, into the record's block
  bool record_in_member;  // the record lies in a member's (or an array's) block
};

// Lays out a text record of `length` bytes (not yet written) at `where`, its text right
// behind it.
inline prmtv_text_record *place_text_record(void *where, qels_library *lib, qels_prmtv_type type,
                                            std::uint32_t length, bool in_member) noexcept {
  auto *record = ::new (where) prmtv_text_record{};
  record->lib = lib;
  record->type = type;
  record->length = length;
  record->text = reinterpret_cast<char *>(record + 1);
  record->text_in_record = true;
  record->record_in_member = in_member;
  return record;
}

// A text record of `length` bytes (not yet written) in one block of `lib`, its text right
// behind it.
inline prmtv_text_record *new_text_record(qels_library *lib, qels_prmtv_type type,
                                          std::uint32_t length) noexcept {
  return place_text_record(alloc_bytes(lib, std::uint64_t{sizeof(prmtv_text_record)} + length), lib,
                           type, length, false);
}

// Releases a text record with its text (a record in a member's block: its text alone).
inline void free_text_record(prmtv_text_record *record) noexcept {
  if (!record->text_in_record) free_block(record->lib, record->text);
  if (!record->record_in_member) free_block(record->lib, record);
}

struct prmtv_array_record {
  qels_library *lib;
  qels_prmtv_type type;
  // The inline item slots of the default array embedded behind the record (see
  // default_array_block); unused by any other container. It fills what would be padding.
  std::uint32_t inline_slots;
  qels_glue_array *glue;
};

struct prmtv_object_record {
  qels_library *lib;
  qels_prmtv_type type;
  // Whether the value's block holds a member_room behind its default dictionary (see
  // new_object_with_room). It fills what would be padding.
  std::uint32_t has_room;
  qels_glue_dict *glue;
};

static_assert(offsetof(prmtv_text_record, lib) == offsetof(qels_prmtv, lib));
static_assert(offsetof(prmtv_text_record, type) == offsetof(qels_prmtv, type));
static_assert(offsetof(prmtv_array_record, type) == offsetof(qels_prmtv, type));
static_assert(offsetof(prmtv_scalar_record<std::int8_t>, type) == offsetof(qels_prmtv, type));
static_assert(offsetof(prmtv_scalar_record<std::int64_t>, value) == sizeof(qels_prmtv));
static_assert(offsetof(prmtv_object_record, glue) == offsetof(prmtv_array_record, glue));
static_assert(sizeof(prmtv_array_record) == sizeof(prmtv_object_record));

// ---- the default containers, built directly --------------------------------------------------
// What the default builders' `build` makes from the same settings: the container, its state
// and (for the array) its first item slots in one block. Values whose context names the
// default builders build them without the builder records, right inside the value's own
// block; such an embedded container's `free` releases what it holds but not its block, which
// goes with the value's.

inline constexpr std::uint32_t default_array_inline_slots = 10;

// The state of a uniform array (see init_uniform_array): `length` times the same item.
struct uniform_array_state {
  void *item;
  qels_glue_value_free value_free;
  std::uint32_t length;
};

// The state of a packed array (see init_packed_array): `length` numbers of `type` in `block`,
// until its items are asked for as records (`records`, see packed_records in
// glue_array_array.cpp), which are its items from then on.
struct packed_block {
  std::uint64_t capacity;  // numbers the block has room for; they follow this header
};
struct packed_records;
struct packed_array_state {
  packed_block *block;      // null while there is no room for a number
  packed_records *records;  // read and published atomically; null while the numbers are the items
  std::uint32_t length;
  std::uint16_t type;  // a packable type (packed_numbers.hpp)
  // Whether `block` lies in the value's block (see init_packed_array). The address cannot
  // tell: in an arena, a block of its own may begin right where the value's block ends.
  std::uint16_t block_in_value;
};

// The numbers of a packed block.
inline void *numbers_of(packed_block *block) noexcept { return block + 1; }
inline const void *numbers_of(const packed_block *block) noexcept { return block + 1; }

// The builders' blocks hold default_array_inline_slots inline slots. The arrays the parser
// makes (with a known count, or a few slots without one) have blocks of their own size, cut off
// after the number of slots that their value record notes (which may be more than the ten declared
// here: the slots are only ever reached through the state's `items` pointer, never by subscript),
// and a uniform array's block holds none.
struct default_array_block {
  qels_glue_array glue;
  union {
    qels_glue_array_array state;
    uniform_array_state uniform;  // while the glue is a uniform array's
    packed_array_state packed;    // while the glue is a packed array's
  };
  void *inline_items[default_array_inline_slots];
};

// The bytes of a default array block with `slots` inline slots.
constexpr std::uint64_t default_array_block_bytes(std::uint32_t slots) noexcept {
  return offsetof(default_array_block, inline_items) + std::uint64_t{slots} * sizeof(void *);
}

// The search index a list dictionary keeps beside its ring once it is large (glue_dict_list.cpp).
struct dict_list_index;

struct default_dict_block {
  qels_glue_dict glue;
  qels_glue_dict_list state;
  qels_glue_dict_list_item sentinel;
  dict_list_index *index;  // null while the dictionary has none
};

enum class glue_placement : bool { own_block, embedded };

qels_glue_array *init_default_array(default_array_block *block, qels_library *lib,
                                    qels_glue_value_free value_free, bool have_length,
                                    std::uint32_t length, glue_placement placement) noexcept;
// A default array whose first capacity is exactly `capacity`, in a block allocated with
// default_array_block_bytes(inline_slots): inline when they suffice (else in a block of their
// own). It grows and shrinks as any default array does from there, and keeps its items inline
// whenever its capacity fits those slots.
qels_glue_array *init_sized_array(default_array_block *block, qels_library *lib,
                                  qels_glue_value_free value_free, std::uint32_t capacity,
                                  std::uint32_t inline_slots, glue_placement placement) noexcept;
// An array of `item` only, embedded in a value's block of default_array_block_bytes(0): while
// every item added is `item` it keeps just a count, and the first other item turns it into an
// ordinary default array in place (its slots then filled with the items it holds). `item`
// must be a value whose release does nothing (a shared constant): the uniform array never
// passes it to value_free.
qels_glue_array *init_uniform_array(default_array_block *block, qels_library *lib,
                                    qels_glue_value_free value_free, void *item) noexcept;
// An empty array of numbers of one packable type, embedded in a value's block of
// default_array_block_bytes(0), with room for `capacity` of them (more come as they are
// appended). While it is only read, or loses items, it keeps them as bare numbers in one block
// of their own; records of them are made, all at once, when any is asked for (get, iterate):
// they are its items from then on, as long as the documented rules for items say, and an add
// goes to them. The items are released through qels_prmtv_glue_item_free. With
// `numbers_behind`, the value's block has room for the `capacity` numbers right behind the
// container (a packed_block header and the numbers), where they stay until they outgrow it.
qels_glue_array *init_packed_array(default_array_block *block, qels_library *lib,
                                   std::uint32_t type, std::uint32_t capacity,
                                   bool numbers_behind = false) noexcept;
// The state of a packed array whose items are still its numbers, or null for any other glue
// (a packed array whose records have been made included). Safe on many threads at once.
const packed_array_state *packed_numbers_state(const qels_glue_array *glue) noexcept;
// Appends `count` numbers of the array's type in their wire form (big-endian, back to back) to
// a packed array whose items are its numbers, in one pass; `announced` is the count the array
// is to hold in the end, which its room never grows past. False, having appended nothing,
// when the array would hold more than a 32-bit count.
bool packed_append_wire(qels_glue_array *glue, const std::uint8_t *wire, std::uint32_t count,
                        std::uint32_t announced) noexcept;
// Appends `count` native numbers of the array's type, as packed_append_wire does.
bool packed_append_native(qels_glue_array *glue, const void *numbers, std::uint32_t count) noexcept;
// Takes the number of `item`, a value of the array's type that the parser has just made and
// nobody else holds, and releases the item (`announced` as for packed_append_wire). False,
// with nothing changed, for an item of another type or an array that is full.
bool packed_take_item(qels_glue_array *glue, qels_prmtv *item, std::uint32_t announced) noexcept;

qels_glue_dict *init_default_dict(default_dict_block *block, qels_library *lib,
                                  qels_glue_value_free value_free,
                                  glue_placement placement) noexcept;

// Array and object values with their default container in the same block.
struct prmtv_array_with_glue {
  prmtv_array_record record;
  default_array_block glue;
};
struct prmtv_object_with_glue {
  prmtv_object_record record;
  default_dict_block glue;
};

// Room for the members of an object value, behind its record and dictionary in the value's
// block: the parser, which sees the members' sizes before it makes them, cuts each member
// record (with its key copy, and a string value with it) from here instead of obtaining a
// block for each. Cut memory is never handed out again: a member that goes leaves its bytes
// to the object's block, which its release frees whole.
struct member_room {
  std::uint32_t size;  // bytes behind this header
  std::uint32_t used;

  // `bytes` (a multiple of 8) from the room, or null when it has not that many left.
  void *take(std::uint64_t bytes) noexcept {
    if (size - used < bytes) return nullptr;
    void *cut = reinterpret_cast<char *>(this + 1) + used;
    used += static_cast<std::uint32_t>(bytes);
    return cut;
  }
  // Whether the address lies in the room.
  bool holds(const void *address) const noexcept {
    const auto begin = reinterpret_cast<std::uintptr_t>(this + 1);
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    return at >= begin && at - begin < size;
  }
};
static_assert(sizeof(prmtv_object_with_glue) % 8 == 0 && sizeof(member_room) == 8);

// The room of an object value with a default dictionary embedded in its block, or null.
inline member_room *room_of(prmtv_object_with_glue *whole) noexcept {
  return whole->record.has_room != 0 ? reinterpret_cast<member_room *>(whole + 1) : nullptr;
}

// Where a value that shares its member's block starts: behind the member record and its key
// copy of `key_length` bytes, 8-aligned.
constexpr std::uint64_t member_value_offset(std::uint32_t key_length) noexcept {
  return (std::uint64_t{sizeof(qels_glue_dict_list_item)} + key_length + 7) / 8 * 8;
}

// The bytes a member record with a key of `key_length` bytes takes in a room, with
// `value_bytes` of its value behind it (8-aligned).
constexpr std::uint64_t member_room_bytes(std::uint32_t key_length,
                                          std::uint64_t value_bytes) noexcept {
  return (member_value_offset(key_length) + value_bytes + 7) / 8 * 8;
}

inline constexpr std::uint32_t kTypeCount = 16;

// The byte size of the record of each type as laid out above: the item-size hint that typed
// containers pass to their builders. Indexed by type; all sixteen entries are filled.
inline constexpr std::uint32_t kRecordSize[kTypeCount] = {
    sizeof(qels_prmtv),
    sizeof(qels_prmtv),
    sizeof(qels_prmtv),
    sizeof(qels_prmtv),
    sizeof(prmtv_scalar_record<std::int8_t>),
    sizeof(prmtv_scalar_record<std::uint8_t>),
    sizeof(prmtv_scalar_record<std::int16_t>),
    sizeof(prmtv_scalar_record<std::int32_t>),
    sizeof(prmtv_scalar_record<std::int64_t>),
    sizeof(prmtv_scalar_record<float>),
    sizeof(prmtv_scalar_record<double>),
    sizeof(prmtv_text_record),
    sizeof(prmtv_scalar_record<char>),
    sizeof(prmtv_text_record),
    sizeof(prmtv_array_record),
    sizeof(prmtv_object_record),
};

// A type read as the integer it is stored as. A record with a type outside the enumeration (a
// corrupted or foreign record), or a type argument a C caller made up, must be refused, and
// loading such a value as the enumeration type itself is undefined behaviour. So the value
// layer never reads a type field, or a type argument it has not checked, as the enumeration:
// it reads the integer and compares that.
inline std::uint32_t raw_type(const qels_prmtv *value) noexcept {
  std::uint32_t type;
  static_assert(sizeof type == sizeof value->type);
  std::memcpy(&type, &value->type, sizeof type);
  return type;
}
inline std::uint32_t raw_type(const qels_prmtv_type &type) noexcept {
  std::uint32_t raw;
  static_assert(sizeof raw == sizeof type);
  std::memcpy(&raw, &type, sizeof raw);
  return raw;
}

// Whether the value is there and of the type (never true for a record of an unknown type).
inline bool has_type(const qels_prmtv *value, qels_prmtv_type type) noexcept {
  return value != nullptr && raw_type(value) == static_cast<std::uint32_t>(type);
}

// The common shape of every "is this value of type X" predicate.
inline qels_result write_type_test(const qels_prmtv *value, qels_prmtv_type type,
                                   qels_bool *out) noexcept {
  if (value == nullptr || out == nullptr) return QELS_ERROR;
  *out = has_type(value, type) ? QELS_TRUE : QELS_FALSE;
  return QELS_OK;
}

template <typename Record>
inline Record *record_of(qels_prmtv *value) noexcept {
  return reinterpret_cast<Record *>(value);
}
template <typename Record>
inline const Record *record_of(const qels_prmtv *value) noexcept {
  return reinterpret_cast<const Record *>(value);
}

// Releases, as qels_prmtv_free does, a value that holds no other values: a shared constant
// (nothing to release), a scalar or a text. Returns false, having done nothing, for an array,
// an object or a record of an unknown type.
inline bool release_leaf_value(qels_prmtv *value) noexcept {
  const std::uint32_t type = raw_type(value);
  if (type <= QELS_TYPE_FALSE) return true;  // the shared constants
  if (type == QELS_TYPE_STR || type == QELS_TYPE_HPN) {
    free_text_record(record_of<prmtv_text_record>(value));
    return true;
  }
  if (type >= QELS_TYPE_ARRAY) return false;
  free_block(value->lib, value);
  return true;
}

}  // namespace qels::internal

#endif
