// The default list dictionary: key order, length-exact and byte-exact keys (zero bytes
// included), replacement and deletion releasing each value exactly once, and the iterator
// protocol.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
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

class GlueDictListTest : public qels_test::CountingLibraryTest {
 protected:
  void SetUp() override {
    CountingLibraryTest::SetUp();
    clear_released_items();
  }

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
    std::uint32_t n = 0xDEAD;
    EXPECT_EQ(QELS_OK, dict->get_length(dict, &n));
    return n;
  }

  // One full walk: keys and values in iteration order.
  static std::vector<std::pair<std::string, void *>> walk(qels_glue_dict *dict) {
    std::vector<std::pair<std::string, void *>> members;
    qels_glue_dict_iterator *iterator = nullptr;
    EXPECT_EQ(QELS_OK, dict->iterate(dict, &iterator));
    while (iterator->next(iterator) == QELS_OK) {
      std::uint32_t key_length = 0;
      EXPECT_EQ(QELS_OK, iterator->get_key_length(iterator, &key_length));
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
  const std::vector<std::string> sorted = {
      ""s, "\0"s, "\0\0"s, "a"s, "a\0"s, "a\0b"s, "a\0c"s, "ab"s, "z"s, "\x7f"s, "\x80"s, "\xff"s,
  };
  std::vector<std::string> shuffled = sorted;
  std::reverse(shuffled.begin(), shuffled.end());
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
    clear_released_items();
    qels_glue_dict *dict = make();
    set(dict, "", fake_item(100));
    set(dict, "m", fake_item(101));
    set(dict, "z", fake_item(102));
    ASSERT_EQ(QELS_OK, set(dict, key, fake_item(1)));
    ASSERT_EQ(QELS_OK, set(dict, key, fake_item(2)));
    EXPECT_EQ(3u, length(dict));
    ASSERT_EQ(2u, released_items().size());
    EXPECT_EQ(fake_item(1), released_items()[1]);
    void *value = nullptr;
    ASSERT_EQ(QELS_OK, get(dict, key, &value));
    EXPECT_EQ(fake_item(2), value);
    EXPECT_EQ(keys(dict), (std::vector<std::string>{"", "m", "z"}));
    dict->free(&dict);
    EXPECT_EQ(5u, released_items().size());
  }
}

TEST_F(GlueDictListTest, EmptyKeyIsAnOrdinaryMember) {
  qels_glue_dict *dict = make();
  set(dict, "b", fake_item(2));
  ASSERT_EQ(QELS_OK, set(dict, "", fake_item(0)));
  EXPECT_EQ(keys(dict), (std::vector<std::string>{"", "b"}));
  void *value = nullptr;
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
  EXPECT_EQ(released_items(), (std::vector<void *>{fake_item(0), fake_item(2), fake_item(4)}));
  EXPECT_EQ(2u, length(dict));
  // The ring is still whole: the tail check and the walk both find their places.
  set(dict, "f", fake_item(5));
  set(dict, "a", fake_item(0));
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
  EXPECT_EQ(released_items(), (std::vector<void *>{fake_item(1), fake_item(2), fake_item(3)}));
}

TEST_F(GlueDictListTest, TheDictionaryKeepsItsOwnKeyCopy) {
  qels_glue_dict *dict = make();
  std::string key = "key";
  set(dict, key, fake_item(1));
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
  char buffer[6] = {'#', '#', '#', '#', '#', '#'};

  ASSERT_EQ(QELS_OK, iterator->next(iterator));  // the empty key
  std::uint32_t key_length = 9;
  EXPECT_EQ(QELS_OK, iterator->get_key_length(iterator, &key_length));
  EXPECT_EQ(0u, key_length);
  EXPECT_EQ(QELS_OK, iterator->copy_key(iterator, buffer));
  EXPECT_EQ("######"s, std::string(buffer, 6));

  ASSERT_EQ(QELS_OK, iterator->next(iterator));
  EXPECT_EQ(QELS_OK, iterator->copy_key(iterator, buffer));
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
  EXPECT_EQ(QELS_ERROR, iterator->next(iterator));
  expect_off_member();                           // past the end
  ASSERT_EQ(QELS_OK, iterator->next(iterator));  // starts again at the first member
  void *value = nullptr;
  EXPECT_EQ(QELS_OK, iterator->get_value(iterator, &value));
  EXPECT_EQ(fake_item(1), value);
  iterator->free(&iterator);
  EXPECT_TRUE(released_items().empty());
  dict->free(&dict);
}

TEST_F(GlueDictListTest, IteratorSurvivesAddsAndReplacements) {
  qels_glue_dict *dict = make();
  set(dict, "b", fake_item(2));
  qels_glue_dict_iterator *iterator = nullptr;
  dict->iterate(dict, &iterator);
  ASSERT_EQ(QELS_OK, iterator->next(iterator));
  set(dict, "a", fake_item(1));   // behind the iterator
  set(dict, "c", fake_item(3));   // ahead of it
  set(dict, "b", fake_item(20));  // its own member, replaced
  void *value = nullptr;
  EXPECT_EQ(QELS_OK, iterator->get_value(iterator, &value));
  EXPECT_EQ(fake_item(20), value);
  ASSERT_EQ(QELS_OK, iterator->next(iterator));
  EXPECT_EQ(QELS_OK, iterator->get_value(iterator, &value));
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
        for (unsigned i = 60; i-- > 0;) v.push_back(i);
        return v;
      }(),
      [] {
        std::vector<unsigned> v;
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
    EXPECT_EQ(replaced + model.size(), released_items().size());
  }
}

TEST_F(GlueDictListTest, BuilderTakesTheValueFreeAtBuildAndIgnoresHints) {
  qels_glue_dict_builder *builder = nullptr;
  ASSERT_EQ(QELS_OK, qels_glue_dict_list_builder_new(lib(), &builder));
  EXPECT_EQ(lib(), builder->lib);
  EXPECT_EQ(nullptr,
            static_cast<qels_glue_dict_list_builder_state *>(builder->userdata)->value_free);
  EXPECT_EQ(QELS_OK, builder->set_length(builder, 1000));
  EXPECT_EQ(QELS_OK, builder->set_item_size(builder, 8));
  qels_glue_dict *silent = nullptr;
  ASSERT_EQ(QELS_OK, builder->build(builder, &silent));
  builder->set_value_free(builder, qels_test::record_released_item);
  qels_glue_dict *recording = nullptr;
  ASSERT_EQ(QELS_OK, builder->build(builder, &recording));
  builder->free(&builder);

  for (qels_glue_dict *dict : {silent, recording}) {
    EXPECT_EQ(0u, length(dict));
    auto *state = static_cast<qels_glue_dict_list *>(dict->userdata);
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
