#ifndef QELSC_INTERNAL_DICT_LIST_HPP
#define QELSC_INTERNAL_DICT_LIST_HPP

// What the parser knows of the list dictionary: the order of its keys, members made before
// they are linked in, and taking its members out again. When the keys of an object stop
// arriving in order, the parser makes each further member as it would have made it in order,
// but leaves it unlinked; when the object ends it sorts them all and links them in one pass.

#include <bit>
#include <cstdint>
#include <cstring>

#include "internal/prmtv_record.hpp"
#include "qelsc/glue.h"
#include "qelsc/glue_dict_list.h"

namespace qels::internal {

// Orders keys byte by byte as unsigned values over their whole lengths, the first difference
// deciding and a prefix sorting before the longer key. Zero bytes are ordinary bytes here:
// keys that differ in any byte are different keys.
inline int compare_keys(std::uint32_t a_length, const char *a, std::uint32_t b_length,
                        const char *b) noexcept {
  const std::uint32_t common = a_length < b_length ? a_length : b_length;
  if (common != 0) {
    // memcmp compares as unsigned char.
    const int order = std::memcmp(a, b, common);
    if (order != 0) return order;
  }
  if (a_length == b_length) return 0;
  return a_length < b_length ? -1 : 1;
}

// The first eight bytes of a key as one number (the bytes in reading order, missing ones
// zero). Numbers that differ order their keys as compare_keys does: a shorter key is padded
// with zero bytes, below any byte a longer key could have there. Only equal numbers need the
// keys themselves.
inline std::uint64_t key_prefix(std::uint32_t key_length, const char *key) noexcept {
  if (key_length >= 8) {
    std::uint64_t word;
    std::memcpy(&word, key, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
  }
  // Shorter keys in two overlapping loads (or three single bytes), without a loop over
  // their bytes whose length would be a guess for the branch predictor.
  if (key_length >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, key, 4);
    std::memcpy(&tail, key + key_length - 4, 4);
    if constexpr (std::endian::native == std::endian::little) {
      head = __builtin_bswap32(head);
      tail = __builtin_bswap32(tail);
    }
    return std::uint64_t{head} << 32 | std::uint64_t{tail} << (64 - 8 * key_length);
  }
  if (key_length == 0) return 0;
  auto byte = [key](std::uint32_t at) {
    return std::uint64_t{static_cast<unsigned char>(key[at])} << (56 - 8 * at);
  };
  return byte(0) | byte(key_length / 2) | byte(key_length - 1);
}

// What qels_glue_dict_list_set does with a key that is not below the last member's key (it
// becomes the new last member, or the last member's value is replaced), on a dictionary built
// by the list dictionary's builder; for a key below it, nothing, and returns false.
bool dict_list_set_at_end(qels_glue_dict *dict, std::uint32_t key_length, const char *key,
                          void *value) noexcept;

// The rest of qels_glue_dict_list_set, for a key that is below the last member's key.
void dict_list_set_below_end(qels_glue_dict *dict, std::uint32_t key_length, const char *key,
                             void *value) noexcept;

// A string or number value read for the member with the key, made together with the member in
// one block, one allocation where a member and its value would take two; for the parser, which
// knows the text's length before it copies the text. When the key is above the last member's
// key, on a dictionary built by the list dictionary's builder whose values are released as
// values (the dictionary of an object value), links in a new last member with a copy of the
// key and returns its value: a text record of `text_length` bytes, its text still to be
// written. Otherwise, nothing, and returns null (the value is then made and set as usual).
// The value is the member's from the start, as if it had been set; it is released as any
// other, and its memory goes with the member's.
prmtv_text_record *dict_list_new_last_member_with_text(qels_glue_dict *dict,
                                                       std::uint32_t key_length, const char *key,
                                                       qels_prmtv_type type,
                                                       std::uint32_t text_length) noexcept;

// A member of a dictionary built by the list dictionary's builder, made as setting the key
// would make it (in the object's room while it lasts) but not linked in: the caller links it
// with put_back_dict_list_member, or releases its value and frees it with
// free_taken_dict_list_member.
qels_glue_dict_list_item *dict_list_new_unlinked_member(qels_glue_dict *dict,
                                                        std::uint32_t key_length, const char *key,
                                                        void *value) noexcept;

// The same with a string or number value of `text_length` bytes in the member's block, as
// dict_list_new_last_member_with_text makes it (its text still to be written), on a dictionary
// whose values are released as values; otherwise nothing, and returns null.
prmtv_text_record *dict_list_new_unlinked_member_with_text(
    qels_glue_dict *dict, std::uint32_t key_length, const char *key, qels_prmtv_type type,
    std::uint32_t text_length, qels_glue_dict_list_item **member) noexcept;

// Links an unlinked member (dict_list_new_unlinked_member) in where its key belongs, found by
// walking from the first member: for a small dictionary, whose last member's key is above the
// member's. A member with the same key is released, value and all, as setting the key again
// would have released its value.
void dict_list_link_below_end(qels_glue_dict *dict, qels_glue_dict_list_item *member) noexcept;

// Empties a dictionary built by the list dictionary's builder without releasing anything: its
// members (the blocks of the items with their key copies, and the values) now belong to the
// caller. Returns the first of them; each one's `next` leads to the following one in key
// order, the last one's to null. Each item goes back in (put_back_dict_list_member) or is
// freed with free_taken_dict_list_member.
qels_glue_dict_list_item *take_dict_list_members(qels_glue_dict *dict) noexcept;

// Frees the block of a member taken out with take_dict_list_members that does not go back in
// (its value is the caller's to release): the member's memory may lie in the object's room.
void free_taken_dict_list_member(qels_glue_dict *dict, qels_glue_dict_list_item *member) noexcept;

// Links a member taken out with take_dict_list_members back in, as the new last member: its
// key must be above the last member's.
void put_back_dict_list_member(qels_glue_dict *dict, qels_glue_dict_list_item *member) noexcept;

}  // namespace qels::internal

#endif
