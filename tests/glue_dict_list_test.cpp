// The default list dictionary: key order, length-exact and byte-exact keys (zero bytes
// included), replacement and deletion releasing each value exactly once, the iterator
// protocol, and large dictionaries, which search through an index beside the ring: the same
// results in any insertion order, at about the cost of keys arriving in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/released_items.hpp"

namespace {

using qels_test::clear_released_items;
using qels_test::fake_item;
using qels_test::released_items;
using namespace std::string_literals;

// Exercises the list dictionary through the function pointers in its own table, as a client would.
// Dictionaries from make() report each value they let go to a record outside the fixture, which
// the tests read through released_items() to count releases and check their order. The static
// helpers turn std::string keys into length and pointer, and walk() flattens one full iteration so
// that contents can be compared with a literal list or a std::map model. The speed test stands
// apart from the fixture, with its own library and no release callback.
class GlueDictListTest : public qels_test::CountingLibraryTest {
 protected:
  // The release record outlives a single test, so it is emptied here; otherwise values released by
  // an earlier test would be counted in this one.
  void SetUp() override {
    CountingLibraryTest::SetUp();
    clear_released_items();
  }

  // The builder is freed before the dictionary is returned, so every test also shows that a
  // dictionary outlives its builder. The caller must end with dict->free(&dict). The checks are
  // EXPECT rather than ASSERT because ASSERT needs a function returning void.
  qels_glue_dict *make() {
    qels_glue_dict_builder *builder = nullptr;
    EXPECT_EQ(QELS_OK, qels_glue_dict_list_builder_new(lib(), &builder));
    builder->set_value_free(builder, qels_test::record_released_item);
    qels_glue_dict *dict = nullptr;
    EXPECT_EQ(QELS_OK, builder->build(builder, &dict));
    EXPECT_EQ(QELS_OK, builder->free(&builder));
    EXPECT_EQ(nullptr, builder);
    return dict;
  }

  // The length comes from key.size(), never from a terminator, so "a\0b"s arrives as three bytes.
  static qels_result set(qels_glue_dict *dict, const std::string &key, void *value) {
    return dict->set(dict, static_cast<std::uint32_t>(key.size()), key.data(), value);
  }
  static qels_result get(qels_glue_dict *dict, const std::string &key, void **out) {
    return dict->get(dict, static_cast<std::uint32_t>(key.size()), key.data(), out);
  }
  static qels_result erase(qels_glue_dict *dict, const std::string &key) {
    return dict->delete_(dict, static_cast<std::uint32_t>(key.size()), key.data());
  }
  static std::uint32_t length(qels_glue_dict *dict) {
    // Starts at a value no test expects, so a get_length that reports success without writing
    // would show up.
    std::uint32_t n = 0xDEAD;
    EXPECT_EQ(QELS_OK, dict->get_length(dict, &n));
    return n;
  }

  // One full walk: keys and values in iteration order.
  static std::vector<std::pair<std::string, void *>> walk(qels_glue_dict *dict) {
    std::vector<std::pair<std::string, void *>> members;
    qels_glue_dict_iterator *iterator = nullptr;
    EXPECT_EQ(QELS_OK, dict->iterate(dict, &iterator));
    // A fresh iterator stands before the first member, so next comes before any read. The loop
    // ends at the first result other than QELS_OK, which is how the end of the ring is reported.
    while (iterator->next(iterator) == QELS_OK) {
      std::uint32_t key_length = 0;
      EXPECT_EQ(QELS_OK, iterator->get_key_length(iterator, &key_length));
      // The string must have its full size before copy_key, which writes exactly key_length bytes
      // and neither checks room nor adds a terminator.
      std::string key(key_length, '\0');
      EXPECT_EQ(QELS_OK, iterator->copy_key(iterator, key.data()));
      void *value = nullptr;
      EXPECT_EQ(QELS_OK, iterator->get_value(iterator, &value));
      members.emplace_back(std::move(key), value);
    }
    EXPECT_EQ(QELS_OK, iterator->free(&iterator));
    EXPECT_EQ(nullptr, iterator);
    return members;
  }

  static std::vector<std::string> keys(qels_glue_dict *dict) {
    std::vector<std::string> result;
    for (auto &member : walk(dict)) result.push_back(member.first);
    return result;
  }
};

TEST_F(GlueDictListTest, EmptyDictionaryHasNoMembers) {
  qels_glue_dict *dict = make();
  EXPECT_EQ(0u, length(dict));
  // Preset so that the failed gets below can be shown to leave the output alone.
  void *value = fake_item(7);
  EXPECT_EQ(QELS_ERROR, get(dict, "a", &value));
  EXPECT_EQ(QELS_ERROR, get(dict, "", &value));
  EXPECT_EQ(fake_item(7), value);
  EXPECT_EQ(QELS_ERROR, erase(dict, "a"));
  EXPECT_TRUE(walk(dict).empty());
  EXPECT_EQ(QELS_OK, dict->free(&dict));
  EXPECT_EQ(nullptr, dict);
}

TEST_F(GlueDictListTest, KeysIterateAscendingWhateverTheInsertionOrder) {
  // Must start sorted: next_permutation returns false on reaching the last ordering, so only from
  // the first one does the loop cover all 4! = 24 insertion orders.
  std::vector<std::string> order = {"a", "ab", "abc", "b"};
  do {
    SCOPED_TRACE(order[0] + "," + order[1] + "," + order[2] + "," + order[3]);
    qels_glue_dict *dict = make();
    for (const std::string &key : order) ASSERT_EQ(QELS_OK, set(dict, key, fake_item(key[0])));
    EXPECT_EQ(keys(dict), (std::vector<std::string>{"a", "ab", "abc", "b"}));
    EXPECT_EQ(4u, length(dict));
    dict->free(&dict);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(GlueDictListTest, OrderIsUnsignedBytewiseWithZeroBytesAsOrdinaryBytes) {
  qels_glue_dict *dict = make();
  // A key sorts before its own extensions, so "a" < "a\0" < "a\0b" < "ab". The last three entries
  // need unsigned comparison: as signed chars, \x80 is -128 and would sort before "a". The s
  // suffix keeps the zero bytes in the literals.
  const std::vector<std::string> sorted = {
      ""s, "\0"s, "\0\0"s, "a"s, "a\0"s, "a\0b"s, "a\0c"s, "ab"s, "z"s, "\x7f"s, "\x80"s, "\xff"s,
  };
  std::vector<std::string> shuffled = sorted;
  std::reverse(shuffled.begin(), shuffled.end());
  // Index 1 holds \x80 and index 6 holds "a\0b" after the reversal. Trading them means the keys
  // arrive neither ascending nor purely descending.
  std::swap(shuffled[1], shuffled[6]);
  for (std::size_t i = 0; i < shuffled.size(); ++i)
    ASSERT_EQ(QELS_OK, set(dict, shuffled[i], fake_item(i)));
  EXPECT_EQ(keys(dict), sorted);
  EXPECT_EQ(sorted.size(), length(dict));
  dict->free(&dict);
  EXPECT_EQ(sorted.size(), released_items().size());
}

TEST_F(GlueDictListTest, KeysDifferingOnlyAfterAZeroByteAreDistinct) {
  // Compared like C strings these two would be one key and the second set would silently
  // replace the first.
  qels_glue_dict *dict = make();
  ASSERT_EQ(QELS_OK, set(dict, "a\0b"s, fake_item(1)));
  ASSERT_EQ(QELS_OK, set(dict, "a\0c"s, fake_item(2)));
  EXPECT_EQ(2u, length(dict));
  EXPECT_TRUE(released_items().empty());
  void *value = nullptr;
  ASSERT_EQ(QELS_OK, get(dict, "a\0b"s, &value));
  EXPECT_EQ(fake_item(1), value);
  ASSERT_EQ(QELS_OK, get(dict, "a\0c"s, &value));
  EXPECT_EQ(fake_item(2), value);
  // A missing key that shares its first two bytes with both members must not match either of them.
  EXPECT_EQ(QELS_ERROR, get(dict, "a\0d"s, &value));

  ASSERT_EQ(QELS_OK, erase(dict, "a\0c"s));
  EXPECT_EQ(released_items(), (std::vector<void *>{fake_item(2)}));
  EXPECT_EQ(walk(dict), (std::vector<std::pair<std::string, void *>>{{"a\0b"s, fake_item(1)}}));
  dict->free(&dict);
}

TEST_F(GlueDictListTest, KeysAreLengthExact) {
  qels_glue_dict *dict = make();
  ASSERT_EQ(QELS_OK, set(dict, "abc", fake_item(3)));
  void *value = nullptr;
  // A prefix of a stored key and an extension of it must both miss, although the bytes they share
  // are equal.
  EXPECT_EQ(QELS_ERROR, get(dict, "ab", &value));
  EXPECT_EQ(QELS_ERROR, get(dict, "abcd", &value));
  EXPECT_EQ(QELS_ERROR, erase(dict, "ab"));
  // Same bytes, shorter length: a key of two bytes read from a longer buffer.
  EXPECT_EQ(QELS_ERROR, dict->get(dict, 2, "abc", &value));
  ASSERT_EQ(QELS_OK, set(dict, "ab", fake_item(2)));
  ASSERT_EQ(QELS_OK, get(dict, "ab", &value));
  EXPECT_EQ(fake_item(2), value);
  ASSERT_EQ(QELS_OK, get(dict, "abc", &value));
  EXPECT_EQ(fake_item(3), value);
  EXPECT_EQ(2u, length(dict));
  dict->free(&dict);
}

TEST_F(GlueDictListTest, SettingAnExistingKeyReleasesTheOldValueOnce) {
  // Covers the last member (the tail check), an inner member (the walk) and the empty key.
  for (const std::string &key : {"z"s, "m"s, ""s}) {
    SCOPED_TRACE(key);
    // SetUp clears the record only once per test, so each round of this loop has to clear it again
    // for the counts below to hold.
    clear_released_items();
    qels_glue_dict *dict = make();
    set(dict, "", fake_item(100));
    set(dict, "m", fake_item(101));
    set(dict, "z", fake_item(102));
    ASSERT_EQ(QELS_OK, set(dict, key, fake_item(1)));
    ASSERT_EQ(QELS_OK, set(dict, key, fake_item(2)));
    EXPECT_EQ(3u, length(dict));
    // The first set releases the value from the setup, for example fake_item(102) for "z", and the
    // second releases fake_item(1). The length stays 3 because neither adds a member.
    ASSERT_EQ(2u, released_items().size());
    EXPECT_EQ(fake_item(1), released_items()[1]);
    void *value = nullptr;
    ASSERT_EQ(QELS_OK, get(dict, key, &value));
    EXPECT_EQ(fake_item(2), value);
    EXPECT_EQ(keys(dict), (std::vector<std::string>{"", "m", "z"}));
    dict->free(&dict);
    // Two replaced values plus the three still held at the free make five. A value released twice
    // would raise the count, a leaked one would lower it.
    EXPECT_EQ(5u, released_items().size());
  }
}

TEST_F(GlueDictListTest, EmptyKeyIsAnOrdinaryMember) {
  qels_glue_dict *dict = make();
  set(dict, "b", fake_item(2));
  ASSERT_EQ(QELS_OK, set(dict, "", fake_item(0)));
  EXPECT_EQ(keys(dict), (std::vector<std::string>{"", "b"}));
  void *value = nullptr;
  // With length 0 the key pointer may be null, and the lookup still finds the member that was set
  // through a non-null pointer.
  ASSERT_EQ(QELS_OK, dict->get(dict, 0, nullptr, &value));
  EXPECT_EQ(fake_item(0), value);
  ASSERT_EQ(QELS_OK, erase(dict, ""));
  EXPECT_EQ(released_items(), (std::vector<void *>{fake_item(0)}));
  EXPECT_EQ(QELS_ERROR, erase(dict, ""));
  EXPECT_EQ(1u, length(dict));
  dict->free(&dict);
}

TEST_F(GlueDictListTest, DeleteReleasesTheMemberOnceAndKeepsTheRestInOrder) {
  qels_glue_dict *dict = make();
  for (std::uintptr_t i = 0; i < 5; ++i) set(dict, std::string(1, 'a' + i), fake_item(i));
  ASSERT_EQ(QELS_OK, erase(dict, "a"));  // first
  ASSERT_EQ(QELS_OK, erase(dict, "c"));  // inner
  ASSERT_EQ(QELS_OK, erase(dict, "e"));  // last
  EXPECT_EQ(QELS_ERROR, erase(dict, "c"));
  // Values appear in the order of the deletions, 0 for "a", 2 for "c" and 4 for "e". The failed
  // second erase of "c" adds nothing.
  EXPECT_EQ(released_items(), (std::vector<void *>{fake_item(0), fake_item(2), fake_item(4)}));
  EXPECT_EQ(2u, length(dict));
  // The ring is still whole: the tail check and the walk both find their places.
  set(dict, "f", fake_item(5));
  set(dict, "a", fake_item(0));
  // "b" and "d" survived; "f" went in after the last member and "a" before the first, so both ends
  // were relinked properly after their old members left.
  EXPECT_EQ(keys(dict), (std::vector<std::string>{"a", "b", "d", "f"}));
  dict->free(&dict);
}

TEST_F(GlueDictListTest, FreeReleasesEveryValueOnceInIterationOrder) {
  qels_glue_dict *dict = make();
  set(dict, "c", fake_item(3));
  set(dict, "a", fake_item(1));
  set(dict, "b", fake_item(2));
  dict->free(&dict);
  EXPECT_EQ(nullptr, dict);
  // Inserted as c, a, b but released as 1, 2, 3: the free follows key order, not insertion order.
  EXPECT_EQ(released_items(), (std::vector<void *>{fake_item(1), fake_item(2), fake_item(3)}));
}

TEST_F(GlueDictListTest, TheDictionaryKeepsItsOwnKeyCopy) {
  qels_glue_dict *dict = make();
  std::string key = "key";
  set(dict, key, fake_item(1));
  // The new text has the same length and fits the string's existing storage, so a dictionary that
  // kept the caller's pointer would now find "xyz" and lose "key".
  key = "xyz";
  void *value = nullptr;
  EXPECT_EQ(QELS_OK, get(dict, "key", &value));
  EXPECT_EQ(QELS_ERROR, get(dict, "xyz", &value));
  dict->free(&dict);
}

TEST_F(GlueDictListTest, CopyKeyWritesExactlyTheKeyBytes) {
  qels_glue_dict *dict = make();
  set(dict, "a\0c"s, fake_item(1));
  set(dict, "", fake_item(0));
  qels_glue_dict_iterator *iterator = nullptr;
  dict->iterate(dict, &iterator);
  // The filler shows which bytes copy_key touched. It is compared over all six positions, so a
  // stray terminator after the key would be seen as well.
  char buffer[6] = {'#', '#', '#', '#', '#', '#'};

  ASSERT_EQ(QELS_OK, iterator->next(iterator));  // the empty key
  // Starts nonzero so that the 0 expected below has to have been written by the call.
  std::uint32_t key_length = 9;
  EXPECT_EQ(QELS_OK, iterator->get_key_length(iterator, &key_length));
  EXPECT_EQ(0u, key_length);
  EXPECT_EQ(QELS_OK, iterator->copy_key(iterator, buffer));
  EXPECT_EQ("######"s, std::string(buffer, 6));

  ASSERT_EQ(QELS_OK, iterator->next(iterator));
  EXPECT_EQ(QELS_OK, iterator->copy_key(iterator, buffer));
  // Three bytes are replaced, the inner zero among them, and buffer[3] is still '#'.
  EXPECT_EQ("a\0c###"s, std::string(buffer, 6));
  iterator->free(&iterator);
  dict->free(&dict);
}

TEST_F(GlueDictListTest, IteratorReadersRefuseOffAMemberAndNextWrapsAround) {
  qels_glue_dict *dict = make();
  set(dict, "a", fake_item(1));
  set(dict, "b", fake_item(2));
  qels_glue_dict_iterator *iterator = nullptr;
  ASSERT_EQ(QELS_OK, dict->iterate(dict, &iterator));
  EXPECT_EQ(dict, iterator->owner);

  // Used for both states in which the iterator stands on no member. Each output is preset, so the
  // check covers the refusal and also that the refused call wrote nothing.
  auto expect_off_member = [&] {
    std::uint32_t key_length = 77;
    void *value = fake_item(77);
    char buffer[2] = {'#', '#'};
    EXPECT_EQ(QELS_ERROR, iterator->get_key_length(iterator, &key_length));
    EXPECT_EQ(QELS_ERROR, iterator->copy_key(iterator, buffer));
    EXPECT_EQ(QELS_ERROR, iterator->get_value(iterator, &value));
    EXPECT_EQ(77u, key_length);
    EXPECT_EQ(fake_item(77), value);
    EXPECT_EQ('#', buffer[0]);
  };
  expect_off_member();  // fresh
  EXPECT_EQ(QELS_OK, iterator->next(iterator));
  EXPECT_EQ(QELS_OK, iterator->next(iterator));
  // The third step over two members fails and leaves the iterator off the ring's members, as when
  // fresh. That is why the following call succeeds again instead of failing forever.
  EXPECT_EQ(QELS_ERROR, iterator->next(iterator));
  expect_off_member();                           // past the end
  ASSERT_EQ(QELS_OK, iterator->next(iterator));  // starts again at the first member
  void *value = nullptr;
  EXPECT_EQ(QELS_OK, iterator->get_value(iterator, &value));
  EXPECT_EQ(fake_item(1), value);
  iterator->free(&iterator);
  // Walking and freeing an iterator releases no values; they stay with the dictionary until it is
  // freed.
  EXPECT_TRUE(released_items().empty());
  dict->free(&dict);
}

TEST_F(GlueDictListTest, IteratorSurvivesAddsAndReplacements) {
  qels_glue_dict *dict = make();
  set(dict, "b", fake_item(2));
  qels_glue_dict_iterator *iterator = nullptr;
  dict->iterate(dict, &iterator);
  // The iterator now stands on "b", the only member, before the ring changes around it.
  ASSERT_EQ(QELS_OK, iterator->next(iterator));
  set(dict, "a", fake_item(1));   // behind the iterator
  set(dict, "c", fake_item(3));   // ahead of it
  set(dict, "b", fake_item(20));  // its own member, replaced
  void *value = nullptr;
  EXPECT_EQ(QELS_OK, iterator->get_value(iterator, &value));
  // The replacement is visible without moving the iterator, so a replaced member stays in place
  // and the value is read at the time of the call.
  EXPECT_EQ(fake_item(20), value);
  ASSERT_EQ(QELS_OK, iterator->next(iterator));
  EXPECT_EQ(QELS_OK, iterator->get_value(iterator, &value));
  // The walk goes on to "c", added ahead after it began. "a" was added behind and is not visited,
  // so the next step reports the end.
  EXPECT_EQ(fake_item(3), value);
  EXPECT_EQ(QELS_ERROR, iterator->next(iterator));
  iterator->free(&iterator);
  dict->free(&dict);
}

TEST_F(GlueDictListTest, MatchesAnOrderedMapUnderMixedInsertionOrders) {
  // Ascending (the tail-check path), descending and scattered runs with repeats, checked
  // against std::map, whose std::string order is the same unsigned bytewise order.
  auto key_of = [](unsigned n) {
    // Built in steps: GCC 12 at -O3 takes "k" + std::string for an overlapping copy
    // (-Wrestrict).
    std::string key = "k";
    // The remainder makes different numbers collide and the suffixes separate some of them again.
    // 1 and 38 both give "k1", a replacement, while 0 gives "k0\0\xe9" and 37 gives "k0", two
    // distinct members.
    key += std::to_string(n % 37);
    if (n % 5 == 0) key.push_back('\0');
    if (n % 7 == 0) key.push_back('\xe9');
    return key;
  };
  const std::vector<std::vector<unsigned>> runs = {
      [] {
        std::vector<unsigned> v;
        for (unsigned i = 0; i < 60; ++i) v.push_back(i);
        return v;
      }(),
      [] {
        std::vector<unsigned> v;
        // The test precedes the decrement's effect in the body, so an unsigned counter runs from
        // 59 down to 0 and stops without wrapping into the loop.
        for (unsigned i = 60; i-- > 0;) v.push_back(i);
        return v;
      }(),
      [] {
        std::vector<unsigned> v;
        // 97 is prime, so the first 97 steps produce every number from 0 to 96 once in scattered
        // order. Steps 97 to 119 then repeat the first 23 numbers, which forces replacements.
        for (unsigned i = 0; i < 120; ++i) v.push_back(i * 53 % 97);
        return v;
      }(),
  };
  for (std::size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE(r);
    clear_released_items();
    qels_glue_dict *dict = make();
    std::map<std::string, void *> model;
    std::size_t replaced = 0;
    std::uintptr_t next_value = 0;
    for (unsigned n : runs[r]) {
      const std::string key = key_of(n);
      void *value = fake_item(next_value++);
      // Has to be asked before the model is updated, since afterwards the key is present in any
      // case.
      if (model.count(key) != 0) ++replaced;
      model[key] = value;
      ASSERT_EQ(QELS_OK, set(dict, key, value));
    }
    EXPECT_EQ(replaced, released_items().size());
    EXPECT_EQ(model.size(), length(dict));
    EXPECT_EQ(walk(dict),
              (std::vector<std::pair<std::string, void *>>(model.begin(), model.end())));
    for (const auto &[key, value] : model) {
      void *found = nullptr;
      ASSERT_EQ(QELS_OK, get(dict, key, &found));
      EXPECT_EQ(value, found);
    }
    dict->free(&dict);
    // Replaced values plus remaining members equal the number of sets, so every value handed in
    // has been released exactly once.
    EXPECT_EQ(replaced + model.size(), released_items().size());
  }
}

TEST_F(GlueDictListTest, LargeDictionariesMatchAnOrderedMapUnderRandomOperations) {
  // Thousands of members in random order, with gets, replacements and deletions, some of them
  // shrinking the dictionary to a handful of members and growing it again. The keys meet in
  // every way an index compares them: long keys that agree in their first eight bytes and
  // more, short keys that differ only in length or in zero bytes, and the empty key.
  std::mt19937 random(20);
  // The base is a prefix of 0 to 22 bytes, the whole shared text or nothing, followed by 0 to 3
  // bytes from a four-byte alphabet. That allows at most 23 * 85 = 1955 distinct keys, so 40,000
  // steps often meet existing members.
  auto random_key = [&random] {
    static const std::string shared = "members/shared/prefix/";
    std::string key;
    switch (random() % 3) {
      case 0:
        key = shared.substr(0, random() % (shared.size() + 1));
        break;
      case 1:
        key = shared;
        break;
      default:
        break;
    }
    for (std::size_t n = random() % 4; n > 0; --n) key += "\0a\x7f\xff"s[random() % 4];
    return key;
  };
  qels_glue_dict *dict = make();
  std::map<std::string, void *> model;
  std::size_t released = 0;
  // A failed ASSERT in here returns from the lambda only, not from the test.
  auto check_whole = [&] {
    ASSERT_EQ(model.size(), length(dict));
    ASSERT_EQ(walk(dict),
              (std::vector<std::pair<std::string, void *>>(model.begin(), model.end())));
  };
  for (std::uintptr_t step = 0; step < 40000; ++step) {
    const std::string key = random_key();
    const auto found = model.find(key);
    // Outside the shrinking stretches, 0 and 1 delete, 2 and 3 get, and 4 to 9 set, so additions
    // outweigh deletions and the dictionary grows back.
    const unsigned action = random() % 10;
    // Two long stretches of deletions take the dictionary down to a few members.
    const bool shrinking = (step >= 12000 && step < 16000) || (step >= 30000 && step < 34000);
    if (shrinking || action < 2) {
      if (found == model.end()) {
        ASSERT_EQ(QELS_ERROR, erase(dict, key));
        // When the random key misses, some existing member goes instead, so each shrinking step
        // removes exactly one while any is left. A stretch of 4000 steps therefore outlasts the at
        // most 1955 members and also tries deletions on an empty dictionary.
        if (shrinking && !model.empty()) {
          auto victim = std::next(model.begin(), static_cast<long>(random() % model.size()));
          // The dictionary is asked first because the key is read from the model's entry, which
          // the next line destroys.
          ASSERT_EQ(QELS_OK, erase(dict, victim->first));
          model.erase(victim);
          ++released;
        }
      } else {
        ASSERT_EQ(QELS_OK, erase(dict, key));
        model.erase(found);
        ++released;
      }
    } else if (action < 4) {
      // Stored values are made from step numbers below 40000, so this one cannot be mistaken for a
      // member's value.
      void *value = fake_item(999999);
      ASSERT_EQ(found == model.end() ? QELS_ERROR : QELS_OK, get(dict, key, &value));
      EXPECT_EQ(found == model.end() ? fake_item(999999) : found->second, value);
    } else {
      if (found != model.end()) ++released;
      model[key] = fake_item(step);
      ASSERT_EQ(QELS_OK, set(dict, key, fake_item(step)));
    }
    // The cheap count is compared at every step, which pins a missed or double release to the
    // operation that caused it.
    ASSERT_EQ(released, released_items().size());
    // A full comparison costs a walk over all members, so it runs rarely while the dictionary is
    // large and at every step once fewer than 40 are left in a shrinking stretch.
    if (step % 4000 == 0 || (shrinking && model.size() < 40)) check_whole();
  }
  check_whole();
  dict->free(&dict);
  EXPECT_EQ(released + model.size(), released_items().size());
}

TEST_F(GlueDictListTest, IteratorOfALargeDictionarySurvivesAddsAndDeletesOfOtherMembers) {
  qels_glue_dict *dict = make();
  std::vector<unsigned> numbers(3000);
  for (unsigned i = 0; i < numbers.size(); ++i) numbers[i] = i;
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(5));
  auto key_of = [](unsigned n) {
    char key[16];
    // Padding with zeros makes byte order agree with numeric order: "00042" sorts before "00100",
    // whereas "42" would sort after "100".
    std::snprintf(key, sizeof key, "%05u", n);
    return std::string(key);
  };
  // Even numbers first; the odd ones arrive while an iterator walks, and some even ones go.
  for (unsigned n : numbers)
    if (n % 2 == 0) set(dict, key_of(n), fake_item(n));
  qels_glue_dict_iterator *iterator = nullptr;
  dict->iterate(dict, &iterator);
  std::vector<std::string> seen;
  std::size_t added = 0;
  while (iterator->next(iterator) == QELS_OK) {
    std::uint32_t key_length = 0;
    iterator->get_key_length(iterator, &key_length);
    std::string key(key_length, '\0');
    iterator->copy_key(iterator, key.data());
    seen.push_back(key);
    // added is a cursor into numbers that carries over between steps of the walk. Each step
    // consumes entries until two odd numbers have been set; even ones passed on the way do not
    // count, and those divisible by 3 are deleted if they lie ahead. The strict comparison keeps
    // the iterator's current member alive.
    for (int i = 0; i < 2 && added < numbers.size(); ++added) {
      const unsigned n = numbers[added];
      if (n % 2 == 1) {
        set(dict, key_of(n), fake_item(n));
        ++i;
      } else if (n % 3 == 0 && key_of(n) > key) {
        erase(dict, key_of(n));  // ahead of the iterator, never its own member
      }
    }
  }
  iterator->free(&iterator);
  // Every member the walk met came in order, and the walk ended with the dictionary's last.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Odd keys added behind the iterator are missing from seen, so the two lists are not compared as
  // a whole; only the order and the last member are certain.
  EXPECT_EQ(keys(dict).back(), seen.back());
  dict->free(&dict);
}

// Seconds of the fastest of three fills of a fresh dictionary with the keys in this order.
double fastest_fill(const std::vector<std::string> &keys) {
  qels_library *lib = nullptr;
  EXPECT_EQ(QELS_OK, qels_library_new(&lib));
  double fastest = 1e9;
  for (int run = 0; run < 3; ++run) {
    qels_glue_dict_builder *builder = nullptr;
    EXPECT_EQ(QELS_OK, qels_glue_dict_list_builder_new(lib, &builder));
    qels_glue_dict *dict = nullptr;
    builder->build(builder, &dict);
    builder->free(&builder);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < keys.size(); ++i)
      dict->set(dict, static_cast<std::uint32_t>(keys[i].size()), keys[i].data(), fake_item(i));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    fastest = std::min(fastest, took.count());
    dict->free(&dict);
  }
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
  return fastest;
}

TEST(GlueDictListSpeed, KeysInRandomOrderCostAboutWhatAscendingKeysCost) {
  // Walking the ring on every set made 100,000 keys in random order take minutes. The ratio
  // to ascending keys (the tail check's single comparison each) stays small; a walk would
  // make it hundreds.
  std::vector<std::string> keys;
  std::mt19937 random(100000);
  // The index after the slash makes every key unique even if the generator repeats a number, so
  // each set adds a member and both fills end with 100,000.
  for (int i = 0; i < 100000; ++i)
    keys.push_back(std::to_string(random()) + "/" + std::to_string(i));
  std::vector<std::string> ascending = keys;
  std::sort(ascending.begin(), ascending.end());
  const double sorted_seconds = fastest_fill(ascending);
  const double random_seconds = fastest_fill(keys);
  // The fixed 0.05 s keeps timer noise from deciding when both fills are very quick. An ascending
  // fill of 0.02 s, for example, allows 0.25 s for the random one.
  EXPECT_LT(random_seconds, 10 * sorted_seconds + 0.05)
      << "random " << random_seconds << " s, ascending " << sorted_seconds << " s";
}

TEST_F(GlueDictListTest, BuilderTakesTheValueFreeAtBuildAndIgnoresHints) {
  qels_glue_dict_builder *builder = nullptr;
  ASSERT_EQ(QELS_OK, qels_glue_dict_list_builder_new(lib(), &builder));
  EXPECT_EQ(lib(), builder->lib);
  EXPECT_EQ(nullptr,
            static_cast<qels_glue_dict_list_builder_state *>(builder->userdata)->value_free);
  // The hints are accepted, yet the dictionaries built afterwards still start empty.
  EXPECT_EQ(QELS_OK, builder->set_length(builder, 1000));
  EXPECT_EQ(QELS_OK, builder->set_item_size(builder, 8));
  qels_glue_dict *silent = nullptr;
  ASSERT_EQ(QELS_OK, builder->build(builder, &silent));
  // Set between two builds of the same builder: silent was built without a callback and stays so,
  // because a later change to the builder does not reach it.
  builder->set_value_free(builder, qels_test::record_released_item);
  qels_glue_dict *recording = nullptr;
  ASSERT_EQ(QELS_OK, builder->build(builder, &recording));
  builder->free(&builder);

  for (qels_glue_dict *dict : {silent, recording}) {
    EXPECT_EQ(0u, length(dict));
    auto *state = static_cast<qels_glue_dict_list *>(dict->userdata);
    // An empty ring is the sentinel linked to itself in both directions, so the first insertion
    // needs no null checks for neighbours.
    EXPECT_EQ(state->sentinel, state->sentinel->next);
    EXPECT_EQ(state->sentinel, state->sentinel->previous);
  }
  // Without a value-free callback values are dropped, never released; key copies still are.
  set(silent, "a", fake_item(1));
  set(silent, "a", fake_item(2));
  erase(silent, "a");
  set(silent, "b", fake_item(3));
  silent->free(&silent);
  EXPECT_TRUE(released_items().empty());
  set(recording, "a", fake_item(4));
  recording->free(&recording);
  EXPECT_EQ(released_items(), (std::vector<void *>{fake_item(4)}));
}

TEST_F(GlueDictListTest, TablesCarryTheExportedFunctions) {
  qels_glue_dict *dict = make();
  // The table entries must be the exported functions themselves, so calling through the table or
  // by name reaches the same code.
  EXPECT_EQ(&qels_glue_dict_list_free, dict->free);
  EXPECT_EQ(&qels_glue_dict_list_get, dict->get);
  EXPECT_EQ(&qels_glue_dict_list_set, dict->set);
  EXPECT_EQ(&qels_glue_dict_list_delete, dict->delete_);
  qels_glue_dict_iterator *iterator = nullptr;
  dict->iterate(dict, &iterator);
  EXPECT_EQ(&qels_glue_dict_list_iterator_next, iterator->next);
  EXPECT_EQ(&qels_glue_dict_list_iterator_copy_key, iterator->copy_key);
  iterator->free(&iterator);
  dict->free(&dict);
}

}  // namespace
