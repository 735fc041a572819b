// Whole trees: deep equality, deep copy and type names. Equality compares types and payloads
// exactly and objects as key sets, whatever container holds them; a copy is equal to its
// source, shares nothing with it and lives in the context it was made for. Both walk trees far
// deeper than the C stack would allow. Every test runs on the counting allocator, which fails
// the test for any block left over.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "internal/prmtv_record.hpp"
#include "qelsc/glue_dict_lexmap.h"
#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/writer_support.hpp"

namespace {

using namespace qels_test;

// ---- a dictionary that keeps members in the order they arrive ------------------------------
// The built-in dictionaries both walk their keys in ascending order; this one shows that
// equality and copies do not depend on it.

struct arrival_dict {
  // Has to stay the first member, because state_of casts a pointer to the table back to the whole
  // dictionary.
  qels_glue_dict table;
  qels_glue_value_free value_free;
  // Keys are unique, since set replaces an existing one. The values are owned here and released
  // through value_free.
  std::vector<std::pair<std::string, void *>> members;
};

struct arrival_iterator {
  qels_glue_dict_iterator table;
  std::size_t next;  // one past the member it stands on; 0 before the first
};

// Valid only for tables made by new_arrival_dict.
arrival_dict *state_of(qels_glue_dict *dict) { return reinterpret_cast<arrival_dict *>(dict); }

// A linear search over whole keys: the length takes part, so "k" and "k" followed by a zero byte
// are two different keys. Returns end() when the key is absent.
std::vector<std::pair<std::string, void *>>::iterator find_member(arrival_dict *dict,
                                                                  uint32_t length,
                                                                  const char *key) {
  const std::string wanted(key, length);
  for (auto it = dict->members.begin(); it != dict->members.end(); ++it)
    if (it->first == wanted) return it;
  return dict->members.end();
}

qels_result arrival_iterator_free(qels_glue_dict_iterator **iterator) {
  // The library is reached through the dictionary, so an iterator must be freed before the
  // dictionary it walks.
  qels_library *lib = (*iterator)->owner->lib;
  // No destructor call is needed, as the iterator holds just pointers and a position.
  lib->free_f(*iterator);
  *iterator = nullptr;
  return QELS_OK;
}

// With two members, next = 1 gives members[0] and next = 2 gives members[1]; 0 and 3 both give
// null, before the first and past the last. The accessors below rely on this one check.
const std::pair<std::string, void *> *current(qels_glue_dict_iterator *iterator) {
  auto *self = reinterpret_cast<arrival_iterator *>(iterator);
  const auto &members = state_of(iterator->owner)->members;
  if (self->next == 0 || self->next > members.size()) return nullptr;
  return &members[self->next - 1];
}

qels_glue_dict_iterator *new_arrival_iterator(qels_glue_dict *dict) {
  // Value-initialised, so next starts at 0 and the iterator stands before the first member until
  // next is called.
  auto *made = new (dict->lib->alloc_f(sizeof(arrival_iterator))) arrival_iterator{};
  made->table.owner = dict;
  made->table.free = arrival_iterator_free;
  made->table.next = [](qels_glue_dict_iterator *iterator) {
    auto *self = reinterpret_cast<arrival_iterator *>(iterator);
    // Stops counting at one past the size. With two members next goes 0, 1, 2, 3 and stays at 3,
    // so further calls keep answering QELS_ERROR.
    if (self->next <= state_of(iterator->owner)->members.size()) ++self->next;
    return current(iterator) != nullptr ? QELS_OK : QELS_ERROR;
  };
  made->table.get_key_length = [](qels_glue_dict_iterator *iterator, uint32_t *out) {
    if (current(iterator) == nullptr) return QELS_ERROR;
    *out = static_cast<uint32_t>(current(iterator)->first.size());
    return QELS_OK;
  };
  made->table.copy_key = [](qels_glue_dict_iterator *iterator, char *destination) {
    if (current(iterator) == nullptr) return QELS_ERROR;
    // Copies the key's bytes without a terminating zero; the caller provides as many bytes as
    // get_key_length reported.
    std::memcpy(destination, current(iterator)->first.data(), current(iterator)->first.size());
    return QELS_OK;
  };
  // Hands out the stored pointer; the dictionary goes on owning the value.
  made->table.get_value = [](qels_glue_dict_iterator *iterator, void **out) {
    if (current(iterator) == nullptr) return QELS_ERROR;
    *out = current(iterator)->second;
    return QELS_OK;
  };
  return &made->table;
}

qels_glue_dict *new_arrival_dict(qels_library *lib, qels_glue_value_free value_free) {
  // Placement new constructs the vector inside a block from the library's allocator, which is why
  // the counting allocator sees the dictionary. The vector's own storage comes from
  // std::allocator.
  auto *made = new (lib->alloc_f(sizeof(arrival_dict))) arrival_dict{};
  // Kept for the dictionary's whole life: free, set and delete_ all release values through it.
  made->value_free = value_free;
  qels_glue_dict &t = made->table;
  t.lib = lib;
  t.free = [](qels_glue_dict **dict) {
    arrival_dict *self = state_of(*dict);
    // Values go first, while the list that names them still exists.
    for (auto &member : self->members) self->value_free(member.second);
    // Read before the destructor runs, since the table holding it is part of the object being
    // destroyed.
    qels_library *owner = self->table.lib;
    // The counterpart of the placement new: it releases the vector's storage, and free_f then
    // returns the block.
    self->~arrival_dict();
    owner->free_f(self);
    *dict = nullptr;
    return QELS_OK;
  };
  t.get_length = [](qels_glue_dict *dict, uint32_t *out) {
    *out = static_cast<uint32_t>(state_of(dict)->members.size());
    return QELS_OK;
  };
  // A missing key is answered with QELS_ERROR and leaves *out as it was.
  t.get = [](qels_glue_dict *dict, uint32_t length, const char *key, void **out) {
    auto found = find_member(state_of(dict), length, key);
    if (found == state_of(dict)->members.end()) return QELS_ERROR;
    *out = found->second;
    return QELS_OK;
  };
  // A new key goes to the end; a known key keeps its place and gets the new value. That makes the
  // walk follow the order of first arrival.
  t.set = [](qels_glue_dict *dict, uint32_t length, const char *key, void *value) {
    auto found = find_member(state_of(dict), length, key);
    if (found == state_of(dict)->members.end()) {
      state_of(dict)->members.emplace_back(std::string(key, length), value);
    } else {
      void *old = std::exchange(found->second, value);
      // Setting the pointer that is already stored must not release it, or the dictionary would
      // keep a freed value.
      if (old != value) state_of(dict)->value_free(old);
    }
    return QELS_OK;
  };
  t.delete_ = [](qels_glue_dict *dict, uint32_t length, const char *key) {
    auto found = find_member(state_of(dict), length, key);
    if (found == state_of(dict)->members.end()) return QELS_ERROR;
    // Taken out before the erase, which invalidates the iterator. The member is gone from the list
    // by the time its value is released.
    void *old = found->second;
    state_of(dict)->members.erase(found);
    state_of(dict)->value_free(old);
    return QELS_OK;
  };
  t.iterate = [](qels_glue_dict *dict, qels_glue_dict_iterator **out) {
    *out = new_arrival_iterator(dict);
    return QELS_OK;
  };
  return &t;
}

// Carries value_free from set_value_free to build. The table comes first for the same cast as in
// arrival_dict.
struct arrival_builder {
  qels_glue_dict_builder table;
  qels_glue_value_free value_free;
};

// A factory with the signature new_counting_library expects, so that a library can be told to keep
// its objects in arrival dictionaries.
qels_result new_arrival_builder(qels_library *lib, qels_glue_dict_builder **out) {
  auto *made = new (lib->alloc_f(sizeof(arrival_builder))) arrival_builder{};
  qels_glue_dict_builder &t = made->table;
  t.lib = lib;
  t.free = [](qels_glue_dict_builder **builder) {
    (*builder)->lib->free_f(*builder);
    *builder = nullptr;
    return QELS_OK;
  };
  t.set_value_free = [](qels_glue_dict_builder *builder, qels_glue_value_free value_free) {
    reinterpret_cast<arrival_builder *>(builder)->value_free = value_free;
    return QELS_OK;
  };
  // Both size settings are accepted and ignored: the vector grows by itself and stores pointers,
  // whatever the items' size.
  t.set_length = [](qels_glue_dict_builder *, uint32_t) { return QELS_OK; };
  t.set_item_size = [](qels_glue_dict_builder *, uint32_t) { return QELS_OK; };
  // Copies value_free into the dictionary, so set_value_free has to be called first. The builder
  // stays with its caller and may be freed once the dictionary exists.
  t.build = [](qels_glue_dict_builder *builder, qels_glue_dict **dict) {
    *dict =
        new_arrival_dict(builder->lib, reinterpret_cast<arrival_builder *>(builder)->value_free);
    return QELS_OK;
  };
  *out = &t;
  return QELS_OK;
}

// ---- helpers ---------------------------------------------------------------------------------

// The answer of qels_prmtv_equal, or -1 when it refused.
int answer(const qels_prmtv *a, const qels_prmtv *b) {
  // Different from both 0 and 1, so a refusal can never pass for "not equal".
  int same = -1;
  return qels_prmtv_equal(a, b, &same) == QELS_OK ? same : -1;
}

// Copies the bits as they are, so the tests can make two NaNs that differ only in their payload,
// such as 0x7fc00001 and 0x7fc00002.
float float_from_bits(std::uint32_t bits) {
  float number;
  std::memcpy(&number, &bits, sizeof number);
  return number;
}

// A record as a program that does not know the type numbers might make: the head of a value
// with a type that is none of the sixteen, followed by room for any payload.
struct foreign_record {
  qels_library *lib;
  std::uint32_t type;
  std::uint64_t payload[4];
};
// as_value reinterprets the record, so the library finds the foreign number only if both structs
// keep the type at the same offset.
static_assert(offsetof(foreign_record, type) == offsetof(qels_prmtv, type));

// The record stays with its caller, so it has to outlive any container it is put into.
qels_prmtv *as_value(foreign_record &record) { return reinterpret_cast<qels_prmtv *>(&record); }

class PrmtvEqual : public CountingLibraryTest {};

using maker = qels_prmtv *(*)(qels_library *lib);

// The makers are lambdas without captures, held as plain function pointers. Each call builds a
// fresh tree, and the copy test uses the left makers again as its sources.
struct EqualCase {
  const char *name;
  maker left;
  maker right;
  bool same;
};

// Floats are compared by their bits, not with ==: 0.0 and -0.0 differ, while a NaN equals another
// with the same bits. Width counts too, so uint8 1 is not int16 1.
const EqualCase kEqualCases[] = {
    {"the shared constants", [](qels_library *) { return qels_prmtv_null(); },
     [](qels_library *) { return qels_prmtv_null(); }, true},
    {"null and no-op", [](qels_library *) { return qels_prmtv_null(); },
     [](qels_library *) { return qels_prmtv_noop(); }, false},
    {"true and false", [](qels_library *) { return qels_prmtv_true(); },
     [](qels_library *) { return qels_prmtv_false(); }, false},
    {"int8", [](qels_library *l) { return int8(l, -128); },
     [](qels_library *l) { return int8(l, -128); }, true},
    {"int64 payloads", [](qels_library *l) { return int64(l, INT64_MIN); },
     [](qels_library *l) { return int64(l, INT64_MIN + 1); }, false},
    {"one number in two widths", [](qels_library *l) { return uint8(l, 1); },
     [](qels_library *l) { return int16(l, 1); }, false},
    {"int32 and float32", [](qels_library *l) { return int32(l, 0); },
     [](qels_library *l) { return float32(l, 0); }, false},
    {"0 and -0", [](qels_library *l) { return float64(l, 0.0); },
     [](qels_library *l) { return float64(l, -0.0); }, false},
    {"a NaN and itself", [](qels_library *l) { return float32(l, float_from_bits(0x7fc00001)); },
     [](qels_library *l) { return float32(l, float_from_bits(0x7fc00001)); }, true},
    {"two NaNs", [](qels_library *l) { return float32(l, float_from_bits(0x7fc00001)); },
     [](qels_library *l) { return float32(l, float_from_bits(0x7fc00002)); }, false},
    {"float64", [](qels_library *l) { return float64(l, 0.1); },
     [](qels_library *l) { return float64(l, 0.1); }, true},
    {"chars", [](qels_library *l) { return character(l, 'a'); },
     [](qels_library *l) { return character(l, 'b'); }, false},
    {"empty strings", [](qels_library *l) { return str(l, ""); },
     [](qels_library *l) { return str(l, ""); }, true},
    {"bytes after a zero byte", [](qels_library *l) { return str(l, std::string_view("a\0b", 3)); },
     [](qels_library *l) { return str(l, std::string_view("a\0c", 3)); }, false},
    {"a prefix", [](qels_library *l) { return str(l, "ab"); },
     [](qels_library *l) { return str(l, "abc"); }, false},
    {"string and number of one text", [](qels_library *l) { return str(l, "12"); },
     [](qels_library *l) { return hpn(l, "12"); }, false},
    {"high-precision numbers", [](qels_library *l) { return hpn(l, "-1.5e300"); },
     [](qels_library *l) { return hpn(l, "-1.5e300"); }, true},
    {"empty array and object", [](qels_library *l) { return array(l, {}); },
     [](qels_library *l) { return object(l, {}); }, false},
    {"nested arrays",
     [](qels_library *l) {
       // The two sides are separate trees, so a true answer has to come from walking them and not
       // from equal pointers.
       return array(l, {array(l, {uint8(l, 1)}), array(l, {})});
     },
     [](qels_library *l) {
       return array(l, {array(l, {uint8(l, 1)}), array(l, {})});
     },
     true},
    {"item order",
     [](qels_library *l) {
       return array(l, {uint8(l, 1), uint8(l, 2)});
     },
     [](qels_library *l) {
       // Same length and same items, so only a comparison by position can tell the two apart.
       return array(l, {uint8(l, 2), uint8(l, 1)});
     },
     false},
    {"one item more", [](qels_library *l) { return array(l, {qels_prmtv_null()}); },
     [](qels_library *l) {
       // The first items agree; the difference lies in the length, 1 against 2.
       return array(l, {qels_prmtv_null(), qels_prmtv_null()});
     },
     false},
    {"a difference deep down",
     [](qels_library *l) { return array(l, {array(l, {array(l, {str(l, "x")})})}); },
     [](qels_library *l) { return array(l, {array(l, {array(l, {str(l, "y")})})}); }, false},
    {"members set in another order",
     [](qels_library *l) {
       // Set as b, a and the empty key, against the reverse order on the other side. The empty key
       // is a key like any other.
       return object(l, {{"b", uint8(l, 2)}, {"a", uint8(l, 1)}, {"", qels_prmtv_null()}});
     },
     [](qels_library *l) {
       return object(l, {{"", qels_prmtv_null()}, {"a", uint8(l, 1)}, {"b", uint8(l, 2)}});
     },
     true},
    {"another key",
     [](qels_library *l) {
       return object(l, {{"a", uint8(l, 1)}});
     },
     [](qels_library *l) {
       return object(l, {{"b", uint8(l, 1)}});
     },
     false},
    {"a key with a zero byte",
     [](qels_library *l) {
       // The explicit length 2 keeps the zero byte, which a plain literal would lose. The other
       // side's key is one byte long.
       return object(l, {{std::string_view("k\0", 2), uint8(l, 1)}});
     },
     [](qels_library *l) {
       return object(l, {{"k", uint8(l, 1)}});
     },
     false},
    {"a member value",
     [](qels_library *l) {
       // Both sides have the keys a and b; the difference is an empty array against an empty
       // object under b.
       return object(l, {{"a", uint8(l, 1)}, {"b", array(l, {})}});
     },
     [](qels_library *l) {
       return object(l, {{"a", uint8(l, 1)}, {"b", object(l, {})}});
     },
     false},
};

TEST_F(PrmtvEqual, TypesAndPayloadsExactly) {
  for (const EqualCase &c : kEqualCases) {
    SCOPED_TRACE(c.name);
    // Owned releases its tree at the end of each round, even when a check fails.
    Owned left(c.left(lib()));
    Owned right(c.right(lib()));
    // Counted once both trees exist, so the check after the comparisons sees only what
    // qels_prmtv_equal itself left behind.
    const std::size_t allocations = allocation_counts().outstanding;
    EXPECT_EQ(c.same ? 1 : 0, answer(left.get(), right.get()));
    // Asked both ways round, since the answer must not depend on which side is the left: "ab" is
    // compared with "abc" and "abc" with "ab".
    EXPECT_EQ(c.same ? 1 : 0, answer(right.get(), left.get()));
    EXPECT_EQ(1, answer(left.get(), left.get()));
    EXPECT_EQ(allocations, allocation_counts().outstanding);
  }
}

// The same members in another container, walked in another order, compare as the same
// object; a key that the other object lacks is found missing whatever the order.
TEST_F(PrmtvEqual, ObjectsAreKeySetsWhateverTheirContainer) {
  qels_library *arrival = new_counting_library(new_arrival_builder);
  auto arrival_object = [arrival](std::vector<std::pair<std::string, qels_prmtv *>> members) {
    qels_prmtv *made = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_object(arrival, &made));
    for (auto &[key, member] : members) {
      EXPECT_EQ(QELS_OK,
                qels_prmtv_object_set(made, static_cast<uint32_t>(key.size()), key.data(), member));
    }
    return made;
  };
  Owned listed(object(
      lib(),
      {{"a", uint8(lib(), 1)}, {"b", array(lib(), {str(lib(), "x")})}, {"c", qels_prmtv_true()}}));
  {
    // In step for one key, then out of step: the rest is looked up.
    Owned same(arrival_object({{"a", uint8(arrival, 1)},
                               {"c", qels_prmtv_true()},
                               {"b", array(arrival, {str(arrival, "x")})}}));
    Owned other_deep(arrival_object({{"c", qels_prmtv_true()},
                                     {"b", array(arrival, {str(arrival, "y")})},
                                     {"a", uint8(arrival, 1)}}));
    Owned other_key(arrival_object(
        {{"c", qels_prmtv_true()}, {"a", uint8(arrival, 1)}, {"d", array(arrival, {})}}));
    EXPECT_EQ(1, answer(listed.get(), same.get()));
    EXPECT_EQ(1, answer(same.get(), listed.get()));
    EXPECT_EQ(0, answer(listed.get(), other_deep.get()));
    EXPECT_EQ(0, answer(other_key.get(), listed.get()));
    EXPECT_EQ(0, answer(listed.get(), other_key.get()));
  }
  EXPECT_EQ(QELS_OK, qels_library_free(&arrival));
}

TEST_F(PrmtvEqual, RefusesNullAndUnknownTypes) {
  Owned value(array(lib(), {uint8(lib(), 1)}));
  // A marker that is neither 0 nor 1: it must still be 7 after every refused call.
  int same = 7;
  EXPECT_EQ(QELS_ERROR, qels_prmtv_equal(nullptr, value.get(), &same));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_equal(value.get(), nullptr, &same));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_equal(value.get(), value.get(), nullptr));

  // Declared before the holder on purpose of lifetime: locals are destroyed in reverse order, so
  // the record is still there when the holder is released.
  foreign_record record{lib(), 99, {}};
  // The same pointer on both sides is refused too, so identity alone does not make an unknown type
  // equal to itself.
  EXPECT_EQ(QELS_ERROR, qels_prmtv_equal(as_value(record), as_value(record), &same));
  // An array against an unknown type is an error, not merely "different".
  EXPECT_EQ(QELS_ERROR, qels_prmtv_equal(value.get(), as_value(record), &same));
  // Met inside a container: refused too, with nothing left allocated.
  Owned holder(array(lib(), {uint8(lib(), 1)}));
  ASSERT_EQ(QELS_OK, qels_prmtv_array_add_last(holder.get(), as_value(record)));
  // Same length and same first item as the holder, so the comparison has to reach the second pair,
  // where the record stands.
  Owned twin(array(lib(), {uint8(lib(), 1), uint8(lib(), 2)}));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_equal(holder.get(), twin.get(), &same));
  EXPECT_EQ(7, same);
  // Releasing the holder leaves the record alone: qels_prmtv_free refuses an unknown type.
}

// ---- copies -----------------------------------------------------------------------------------

TEST_F(PrmtvEqual, CopiesAreEqualAndShareNothing) {
  for (const EqualCase &c : kEqualCases) {
    SCOPED_TRACE(c.name);
    qels_prmtv *source = c.left(lib());
    qels_prmtv *copy = nullptr;
    ASSERT_EQ(QELS_OK, qels_prmtv_copy(lib(), source, &copy));
    EXPECT_EQ(1, answer(source, copy));
    qels_prmtv_type type = QELS_TYPE_NULL;
    EXPECT_EQ(QELS_OK, qels_prmtv_get_type(source, &type));
    if (type <= QELS_TYPE_FALSE)
      EXPECT_EQ(source, copy);  // the shared constants are used again
    else
      EXPECT_NE(source, copy);
    // Released first, the source takes nothing of the copy with it.
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&source));
    qels_prmtv *again = c.left(lib());
    EXPECT_EQ(1, answer(again, copy));
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&again));
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&copy));
    EXPECT_EQ(0u, allocation_counts().outstanding);
  }
}

TEST_F(PrmtvEqual, CopyIntoAnotherContextUsesItsContainers) {
  qels_library *arrival = new_counting_library(new_arrival_builder);
  Owned source(array(
      lib(), {object(lib(), {{"b", str(lib(), "x")}, {"a", hpn(lib(), "1")}}), int32(lib(), -7)}));
  qels_prmtv *copy = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_copy(arrival, source.get(), &copy));
  EXPECT_EQ(arrival, copy->lib);
  qels_prmtv *inner = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_array_get_first(copy, &inner));
  EXPECT_EQ(arrival, inner->lib);
  qels_prmtv *member = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_object_get(inner, 1, "b", &member));
  EXPECT_EQ(arrival, member->lib);
  // The arrival dictionary keeps the order the source walked: ascending.
  qels_object_iterator *walk = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_object_iterate(inner, &walk));
  char key = 0;
  ASSERT_EQ(QELS_OK, qels_object_iterator_next(walk));
  EXPECT_EQ(QELS_OK, qels_object_iterator_copy_key(walk, &key));
  EXPECT_EQ('a', key);
  EXPECT_EQ(QELS_OK, qels_object_iterator_free(&walk));
  EXPECT_EQ(1, answer(source.get(), copy));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&copy));
  EXPECT_EQ(QELS_OK, qels_library_free(&arrival));
}

// What a program does with the copy: move a parsed tree into a context whose objects live in
// the prefix-tree plug-in, and compare the two across their containers.
TEST_F(PrmtvEqual, CopyMovesATreeIntoThePluginsDictionaries) {
  qels_library *prefix_tree = new_counting_library(qels_glue_dict_lexmap_builder_new);
  Owned source(object(lib(), {{"zeta", array(lib(), {object(lib(), {{"k", uint8(lib(), 1)}})})},
                              {"alpha", str(lib(), "x")},
                              {std::string_view("a\0b", 3), qels_prmtv_true()}}));
  qels_prmtv *copy = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_copy(prefix_tree, source.get(), &copy));
  // Every object of the copy is the plug-in's: its operations are those of a dictionary the
  // plug-in's builder makes.
  qels_glue_dict_builder *builder = nullptr;
  qels_glue_dict *plugin_dict = nullptr;
  ASSERT_EQ(QELS_OK, qels_glue_dict_lexmap_builder_new(prefix_tree, &builder));
  builder->set_value_free(builder, qels_prmtv_glue_item_free);
  builder->build(builder, &plugin_dict);
  builder->free(&builder);
  qels_prmtv *list = nullptr, *inner = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_object_get(copy, 4, "zeta", &list));
  ASSERT_EQ(QELS_OK, qels_prmtv_array_get_first(list, &inner));
  for (const qels_prmtv *object : {copy, inner}) {
    EXPECT_EQ(prefix_tree, object->lib);
    EXPECT_EQ(
        plugin_dict->iterate,
        qels::internal::record_of<qels::internal::prmtv_object_record>(object)->glue->iterate);
  }
  plugin_dict->free(&plugin_dict);
  EXPECT_EQ(1, answer(source.get(), copy));
  EXPECT_EQ(1, answer(copy, source.get()));
  // And back again, into the list dictionary.
  qels_prmtv *back = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_copy(lib(), copy, &back));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&copy));
  EXPECT_EQ(1, answer(source.get(), back));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&back));
  EXPECT_EQ(QELS_OK, qels_library_free(&prefix_tree));
}

TEST_F(PrmtvEqual, CopyRefusesAndLeavesNothing) {
  Owned value(array(lib(), {uint8(lib(), 1)}));
  // A shared constant as the marker: it shows whether a refused call touched the output, and it
  // needs no release.
  qels_prmtv *copy = qels_prmtv_noop();
  EXPECT_EQ(QELS_ERROR, qels_prmtv_copy(nullptr, value.get(), &copy));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_copy(lib(), nullptr, &copy));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_copy(lib(), value.get(), nullptr));

  // The sixteen types are numbered 0 to 15, so 16 is the first number that is not a type.
  foreign_record record{lib(), 16, {}};
  EXPECT_EQ(QELS_ERROR, qels_prmtv_copy(lib(), as_value(record), &copy));
  // Deep inside, after much has been copied already.
  Owned deep(object(lib(), {{"a", array(lib(), {str(lib(), "x"), array(lib(), {})})},
                            {"b", array(lib(), {uint8(lib(), 1)})}}));
  qels_prmtv *inner = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_object_get(deep.get(), 1, "b", &inner));
  // Put at the end of b, behind the valid item 1, so the failure comes in the middle of a
  // container.
  ASSERT_EQ(QELS_OK, qels_prmtv_array_add_last(inner, as_value(record)));
  const std::size_t before = allocation_counts().outstanding;
  EXPECT_EQ(QELS_ERROR, qels_prmtv_copy(lib(), deep.get(), &copy));
  // The parts copied before the failure must have been released again, while the source keeps all
  // of its blocks.
  EXPECT_EQ(before, allocation_counts().outstanding);
  EXPECT_EQ(qels_prmtv_noop(), copy);
}

// ---- depth ------------------------------------------------------------------------------------

// Arrays and objects alternating `depth` levels deep around a string.
qels_prmtv *chain(qels_library *lib, std::uint32_t depth, std::string_view leaf) {
  qels_prmtv *inner = str(lib, leaf);
  for (std::uint32_t level = 0; level < depth; ++level) {
    qels_prmtv *outer = nullptr;
    if (level % 2 == 0) {
      EXPECT_EQ(QELS_OK, qels_prmtv_array(lib, &outer));
      EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(outer, inner));
    } else {
      EXPECT_EQ(QELS_OK, qels_prmtv_object(lib, &outer));
      EXPECT_EQ(QELS_OK, qels_prmtv_object_set(outer, 1, "k", inner));
    }
    inner = outer;
  }
  return inner;
}

TEST_F(PrmtvEqual, HundredThousandLevelsDeep) {
  constexpr std::uint32_t kDepth = 100000;
  Owned one(chain(lib(), kDepth, "leaf"));
  Owned same(chain(lib(), kDepth, "leaf"));
  Owned other(chain(lib(), kDepth, "lea"));
  EXPECT_EQ(1, answer(one.get(), same.get()));
  EXPECT_EQ(0, answer(one.get(), other.get()));
  qels_prmtv *copy = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_copy(lib(), one.get(), &copy));
  EXPECT_EQ(1, answer(copy, same.get()));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&copy));
}

// ---- type names -------------------------------------------------------------------------------

TEST(PrmtvTypeName, EverySixteenTypes) {
  // The position in the list is the type number, so the order must follow the enumeration and a
  // new type needs its name at the matching index.
  const char *const expected[] = {"null",  "no-op",   "true",    "false",
                                  "int8",  "uint8",   "int16",   "int32",
                                  "int64", "float32", "float64", "high-precision number",
                                  "char",  "string",  "array",   "object"};
  for (std::uint32_t type = 0; type < std::size(expected); ++type)
    EXPECT_STREQ(expected[type], qels_prmtv_type_name(static_cast<qels_prmtv_type>(type)));
}

}  // namespace
