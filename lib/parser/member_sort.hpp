#ifndef QELSC_PARSER_MEMBER_SORT_HPP
#define QELSC_PARSER_MEMBER_SORT_HPP

// Sorting the waiting members of an object (see pending_members) into key order at once. Each
// member is represented by a small sort key: the first eight bytes of its key as one number
// (key_prefix), its key length and its position among the waiting members. Most orders are
// decided by the numbers alone; where they are equal, by the lengths when either key is all in
// its prefix, and only otherwise by the keys themselves. Equal keys keep their positions'
// order, so the last one to arrive comes last.

#include <cstdint>

#include "qelsc/glue_dict_list.h"
#include "qelsc/prmtv.h"

namespace qels::internal {

struct member_sort_key {
  std::uint64_t prefix;
  std::uint32_t key_length;
  std::uint32_t position;
};

// The sort key of a member at `position`.
member_sort_key sort_key_of(const qels_glue_dict_list_item *member,
                            std::uint32_t position) noexcept;

// Whether the two members have the same key.
bool same_member_key(const member_sort_key &a, const member_sort_key &b,
                     qels_glue_dict_list_item *const *members) noexcept;

// Sorts `keys[0..count)` into key order, equal keys by position; `members` gives each
// position's member, for the keys that their prefixes and lengths do not order. Takes no
// memory beyond a few kilobytes of stack.
void sort_member_keys(member_sort_key *keys, std::uint32_t count,
                      qels_glue_dict_list_item *const *members) noexcept;

}  // namespace qels::internal

#endif
