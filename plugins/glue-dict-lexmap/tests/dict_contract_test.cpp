// The dictionary contract of the glue tables, driven only through the tables, for every
// dictionary of the system: the default list dictionary and the lexmap plug-in must be
// interchangeable, down to the order in which members are visited.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qelsc/glue_dict_lexmap.h"
#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"

namespace {

using namespace std::string_literals;

// The constructor is the tests' sole entry to a dictionary; everything after it goes through the
// function tables it fills in.
struct DictKind {
  const char *name;
  qels_glue_dict_builder_new_f builder_new;
};

// Test names and messages show the dictionary's name rather than the record's bytes.
void PrintTo(const DictKind &kind, std::ostream *out) { *out << kind.name; }

// Each entry here runs the whole suite once, so a further dictionary needs just one more line.
const DictKind kDictKinds[] = {
    {"list", qels_glue_dict_list_builder_new},
    {"lexmap", qels_glue_dict_lexmap_builder_new},
};

// Items are small integers disguised as pointers; each release callback records what it gets.
void *token(std::uintptr_t id) { return reinterpret_cast<void *>(id + 1); }

// The callback receives nothing but the value, so the records have to be global. They keep the
// order of release as well as the number, and SetUp clears them for each test.
std::vector<void *> g_released;
std::vector<void *> g_released_elsewhere;
void record_release(void *item) { g_released.push_back(item); }
void record_release_elsewhere(void *item) { g_released_elsewhere.push_back(item); }

using Entries = std::vector<std::pair<std::string, void *>>;

// Makes keys readable in failure traces: a, zero byte, b is shown as a\x00b. Looping over unsigned
// char matters, because a negative char would be widened and print as \xffffffff instead of \xff.
std::string printable(const std::string &key) {
  std::string out;
  for (unsigned char c : key) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

// Gives each test an empty dict_ whose releases land in g_released, plus short helpers that pass
// std::string keys by length, so that zero bytes inside a key reach the dictionary.
class DictContract : public qels_test::CountingLibraryTest,
                     public ::testing::WithParamInterface<DictKind> {
 protected:
  // The base class goes first because build needs the library context that lib() returns.
  void SetUp() override {
    CountingLibraryTest::SetUp();
    g_released.clear();
    g_released_elsewhere.clear();
    dict_ = build(record_release);
  }
  void TearDown() override {
    // A test may free dict_ itself; free sets the pointer to null, so it is not freed twice. This
    // must happen before the base class tears down the context the dictionary was made from.
    if (dict_ != nullptr) dict_->free(&dict_);
    CountingLibraryTest::TearDown();
  }

  // The calling order every user of the tables keeps: constructor, callback, hints, build,
  // builder free.
  qels_glue_dict *build(qels_glue_value_free value_free) {
    qels_glue_dict_builder *builder = nullptr;
    EXPECT_EQ(QELS_OK, GetParam().builder_new(lib(), &builder));
    EXPECT_EQ(lib(), builder->lib);
    EXPECT_EQ(QELS_OK, builder->set_value_free(builder, value_free));
    qels_glue_dict *dict = nullptr;
    EXPECT_EQ(QELS_OK, builder->build(builder, &dict));
    // The builder is gone before any test touches the dictionary, so every test that uses dict_
    // also shows that it does not depend on its builder.
    EXPECT_EQ(QELS_OK, builder->free(&builder));
    EXPECT_EQ(nullptr, builder);
    EXPECT_EQ(lib(), dict->lib);
    return dict;
  }

  // Without a third argument the value goes into dict_; only the test that builds two dictionaries
  // names one.
  qels_result set(const std::string &key, void *value, qels_glue_dict *dict = nullptr) {
    dict = dict != nullptr ? dict : dict_;
    return dict->set(dict, static_cast<std::uint32_t>(key.size()), key.data(), value);
  }
  qels_result get(const std::string &key, void **out) {
    return dict_->get(dict_, static_cast<std::uint32_t>(key.size()), key.data(), out);
  }
  qels_result erase(const std::string &key) {
    // The member is called delete_ in C++, where delete is a keyword; the C test reaches the same
    // entry as delete.
    return dict_->delete_(dict_, static_cast<std::uint32_t>(key.size()), key.data());
  }
  std::uint32_t length() {
    // An unlikely starting number, so a get_length that reports success without writing is
    // noticed.
    std::uint32_t count = 12345;
    EXPECT_EQ(QELS_OK, dict_->get_length(dict_, &count));
    return count;
  }

  // Every member in the dictionary's order, the key copied into a guarded buffer to show that
  // copy_key writes exactly the key's bytes.
  Entries walk() {
    Entries entries;
    qels_glue_dict_iterator *iterator = nullptr;
    EXPECT_EQ(QELS_OK, dict_->iterate(dict_, &iterator));
    EXPECT_EQ(dict_, iterator->owner);
    // A new iterator stands before the first member, so next comes before any reading, and its
    // first refusal ends the walk.
    while (iterator->next(iterator) == QELS_OK) {
      std::uint32_t key_length = 0;
      void *value = nullptr;
      EXPECT_EQ(QELS_OK, iterator->get_key_length(iterator, &key_length));
      // Four '#' follow the space for the key. A correct copy of "ab" leaves "ab####", so the part
      // from index 2 on must still be "####".
      std::string buffer(key_length + 4, '#');
      EXPECT_EQ(QELS_OK, iterator->copy_key(iterator, buffer.data()));
      EXPECT_EQ("####", buffer.substr(key_length)) << "copy_key wrote past the key";
      EXPECT_EQ(QELS_OK, iterator->get_value(iterator, &value));
      entries.emplace_back(buffer.substr(0, key_length), value);
    }
    EXPECT_EQ(QELS_OK, iterator->free(&iterator));
    EXPECT_EQ(nullptr, iterator);
    return entries;
  }

  qels_glue_dict *dict_ = nullptr;
};

TEST_P(DictContract, FreshDictionaryIsEmpty) {
  void *value = token(9);
  EXPECT_EQ(0u, length());
  // The empty string is a legitimate key, so it too must be reported as absent until it has been
  // set.
  EXPECT_EQ(QELS_ERROR, get("", &value));
  EXPECT_EQ(QELS_ERROR, get("a", &value));
  EXPECT_EQ(token(9), value) << "a refused get leaves its out-parameter alone";
  EXPECT_EQ(QELS_ERROR, erase(""));
  EXPECT_EQ(QELS_ERROR, erase("a"));
  EXPECT_TRUE(walk().empty());
}

// Set in this order; visited in ascending unsigned byte order, a prefix before its extensions.
const std::vector<std::string> kScrambled = {
    "b"s, ""s, "abc"s, "a\0c"s, "\xff"s, "a"s, "ab"s, "a\0b"s, "\x7f"s, "\0"s, "a\0"s, "\x80"s,
};
// Zero bytes sort lowest, which puts "a\0b" before "ab". The last three keys show that bytes
// compare as unsigned: as signed char, \x80 and \xff would be negative and come ahead of "a".
const std::vector<std::string> kOrdered = {
    ""s, "\0"s, "a"s, "a\0"s, "a\0b"s, "a\0c"s, "ab"s, "abc"s, "b"s, "\x7f"s, "\x80"s, "\xff"s,
};

TEST_P(DictContract, MembersAreFoundByTheirExactKeyAndVisitedInByteOrder) {
  for (std::size_t i = 0; i < kScrambled.size(); ++i) {
    // The value carries the key's position, so a lookup that lands on the wrong member returns a
    // recognisably wrong token.
    ASSERT_EQ(QELS_OK, set(kScrambled[i], token(i)));
  }
  EXPECT_EQ(kScrambled.size(), length());
  // All the keys differ, so no set may have replaced, and thereby released, an earlier value.
  EXPECT_TRUE(g_released.empty());

  for (std::size_t i = 0; i < kScrambled.size(); ++i) {
    SCOPED_TRACE(printable(kScrambled[i]));
    void *value = nullptr;
    EXPECT_EQ(QELS_OK, get(kScrambled[i], &value));
    EXPECT_EQ(token(i), value);
  }
  // Near misses of stored keys: "abcd" and "ba" extend one, "a\0d" differs from two in its last
  // byte, and "\0\0" doubles the zero byte.
  for (const std::string &absent : {"abcd"s, "a\0d"s, "\0\0"s, "ba"s, "c"s, "\xfe"s}) {
    SCOPED_TRACE(printable(absent));
    void *value = token(99);
    EXPECT_EQ(QELS_ERROR, get(absent, &value));
    EXPECT_EQ(token(99), value);
    EXPECT_EQ(QELS_ERROR, erase(absent));
  }

  std::vector<std::string> keys;
  for (const auto &entry : walk()) keys.push_back(entry.first);
  EXPECT_EQ(kOrdered, keys);
}

TEST_P(DictContract, SetOverAnExistingKeyReleasesTheOldValueOnce) {
  for (const std::string &key : {"k"s, ""s, "k\0"s}) {
    SCOPED_TRACE(printable(key));
    g_released.clear();
    ASSERT_EQ(QELS_OK, set(key, token(1)));
    // The count is 1, 2 and 3 in the successive rounds, because "k" and "k\0" are separate keys;
    // the second set must not change it.
    const std::uint32_t count = length();
    ASSERT_EQ(QELS_OK, set(key, token(2)));
    EXPECT_EQ(count, length());
    EXPECT_EQ(std::vector<void *>{token(1)}, g_released);
    void *value = nullptr;
    EXPECT_EQ(QELS_OK, get(key, &value));
    EXPECT_EQ(token(2), value);
  }
  EXPECT_EQ(3u, length());
}

TEST_P(DictContract, DeleteReleasesTheValueOnceAndLeavesTheOthers) {
  for (std::size_t i = 0; i < kScrambled.size(); ++i) {
    ASSERT_EQ(QELS_OK, set(kScrambled[i], token(i)));
  }
  // std::string compares its characters as unsigned bytes, so this map iterates in the very order
  // the dictionary must follow and can be compared with walk() directly.
  std::map<std::string, void *> remaining;
  for (std::size_t i = 0; i < kScrambled.size(); ++i) remaining[kScrambled[i]] = token(i);
  // Delete a prefix, an extension, the empty key, keys with zero bytes.
  for (const std::string &key : {"a"s, "abc"s, ""s, "a\0b"s, "\0"s, "\xff"s}) {
    SCOPED_TRACE(printable(key));
    g_released.clear();
    ASSERT_EQ(QELS_OK, erase(key));
    // The expected value is looked up before the model drops the key; the other way round,
    // operator[] would insert a null entry.
    EXPECT_EQ(std::vector<void *>{remaining[key]}, g_released);
    remaining.erase(key);
    EXPECT_EQ(QELS_ERROR, erase(key));
    EXPECT_EQ(remaining.size(), length());
    // The full walk after each delete shows that the neighbours survive, for instance that "ab"
    // and "a\0" stay when "a" goes.
    EXPECT_EQ(Entries(remaining.begin(), remaining.end()), walk());
  }
}

TEST_P(DictContract, IteratorReadersRefuseOffAMemberAndAWalkStartsOverAfterTheEnd) {
  ASSERT_EQ(QELS_OK, set("x", token(1)));
  ASSERT_EQ(QELS_OK, set("y", token(2)));
  qels_glue_dict_iterator *iterator = nullptr;
  ASSERT_EQ(QELS_OK, dict_->iterate(dict_, &iterator));
  // Captures the iterator by reference, so each call tests its position at that moment. Each
  // output starts with a marker value and must keep it, since a refused read may not write
  // anything.
  auto expect_off_member = [&] {
    std::uint32_t key_length = 77;
    void *value = token(77);
    char guard = '#';
    EXPECT_EQ(QELS_ERROR, iterator->get_key_length(iterator, &key_length));
    EXPECT_EQ(QELS_ERROR, iterator->copy_key(iterator, &guard));
    EXPECT_EQ(QELS_ERROR, iterator->get_value(iterator, &value));
    EXPECT_EQ(77u, key_length);
    EXPECT_EQ(token(77), value);
    EXPECT_EQ('#', guard);
  };
  expect_off_member();
  // The second round uses the same iterator: the next that reports the end also puts it back
  // before the first member, so the following next arrives at "x" again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    void *value = nullptr;
    ASSERT_EQ(QELS_OK, iterator->next(iterator));
    EXPECT_EQ(QELS_OK, iterator->get_value(iterator, &value));
    EXPECT_EQ(token(1), value);
    ASSERT_EQ(QELS_OK, iterator->next(iterator));
    EXPECT_EQ(QELS_ERROR, iterator->next(iterator));
    expect_off_member();
  }
  iterator->free(&iterator);

  // Adding members and replacing values do not disturb a walk.
  ASSERT_EQ(QELS_OK, dict_->iterate(dict_, &iterator));
  // The iterator now stands on "x". Of the changes below, "xa" lies ahead and must be visited, "y"
  // must show its new value, and "a" lies behind and must not appear, which leaves tokens 3 and 4.
  ASSERT_EQ(QELS_OK, iterator->next(iterator));
  ASSERT_EQ(QELS_OK, set("xa", token(3)));
  ASSERT_EQ(QELS_OK, set("y", token(4)));
  ASSERT_EQ(QELS_OK, set("a", token(5)));
  std::vector<void *> rest;
  while (iterator->next(iterator) == QELS_OK) {
    void *value = nullptr;
    iterator->get_value(iterator, &value);
    rest.push_back(value);
  }
  EXPECT_EQ((std::vector<void *>{token(3), token(4)}), rest);
  iterator->free(&iterator);
}

TEST_P(DictContract, FreeReleasesEachRemainingValueOnceInIterationOrder) {
  for (std::size_t i = 0; i < kScrambled.size(); ++i) {
    ASSERT_EQ(QELS_OK, set(kScrambled[i], token(i)));
  }
  // The order has to be collected beforehand, because the dictionary cannot be walked once it is
  // freed.
  std::vector<void *> in_order;
  for (const auto &entry : walk()) in_order.push_back(entry.second);
  ASSERT_EQ(QELS_OK, dict_->free(&dict_));
  EXPECT_EQ(nullptr, dict_);
  EXPECT_EQ(in_order, g_released);
}

TEST_P(DictContract, HintsAreIgnoredAndEachBuildTakesTheCallbackOfTheMoment) {
  qels_glue_dict_builder *builder = nullptr;
  ASSERT_EQ(QELS_OK, GetParam().builder_new(lib(), &builder));
  ASSERT_EQ(QELS_OK, builder->set_value_free(builder, record_release));
  EXPECT_EQ(QELS_OK, builder->set_length(builder, 0));
  // An enormous hint must be accepted without any attempt to reserve that much.
  EXPECT_EQ(QELS_OK, builder->set_length(builder, UINT32_MAX));
  EXPECT_EQ(QELS_OK, builder->set_item_size(builder, 1));
  EXPECT_EQ(QELS_OK, builder->set_item_size(builder, UINT32_MAX));
  qels_glue_dict *first = nullptr;
  qels_glue_dict *second = nullptr;
  ASSERT_EQ(QELS_OK, builder->build(builder, &first));
  // Changing the callback between the builds must affect the second dictionary alone; the first
  // keeps the one it was built with.
  ASSERT_EQ(QELS_OK, builder->set_value_free(builder, record_release_elsewhere));
  ASSERT_EQ(QELS_OK, builder->build(builder, &second));
  ASSERT_EQ(QELS_OK, builder->free(&builder));  // the dictionaries outlive their builder

  for (std::uintptr_t i = 0; i < 40; ++i) {
    const std::string key = "member" + std::to_string(i);
    ASSERT_EQ(QELS_OK, set(key, token(i), first));
    // The two value ranges do not overlap: the first dictionary holds pointers 1 to 40, the second
    // 101 to 140.
    ASSERT_EQ(QELS_OK, set(key, token(100 + i), second));
  }
  std::uint32_t count = 0;
  ASSERT_EQ(QELS_OK, first->get_length(first, &count));
  EXPECT_EQ(40u, count);
  ASSERT_EQ(QELS_OK, first->free(&first));
  ASSERT_EQ(QELS_OK, second->free(&second));
  EXPECT_EQ(40u, g_released.size());
  EXPECT_EQ(40u, g_released_elsewhere.size());
  for (void *item : g_released_elsewhere) {
    // token adds one, so token(100) is 101; a smaller pointer here would have come from the first
    // dictionary.
    EXPECT_GE(reinterpret_cast<std::uintptr_t>(item), 101u);
  }
}

TEST_P(DictContract, RandomOperationsMatchAnOrderedModel) {
  // Keys from a tiny alphabet share prefixes and zero bytes all the time.
  const std::string alphabet = "\0a\xff"s;
  // The seed is fixed and the standard defines the sequence of mt19937, so a failing step can be
  // reproduced.
  std::mt19937 random(7);
  std::map<std::string, void *> model;
  for (int step = 0; step < 3000; ++step) {
    std::string key;
    // Keys have 0 to 5 bytes drawn from three, which makes 1 + 3 + 9 + 27 + 81 + 243 = 364
    // possible keys, so 3000 steps keep coming back to keys already present.
    for (std::size_t n = random() % 6; n > 0; --n) key += alphabet[random() % alphabet.size()];
    void *value = token(step);
    g_released.clear();
    // Looked up before the dictionary changes, and the model is updated only after the checks, so
    // found->second is still the old value that must have been released.
    const auto found = model.find(key);
    // About two steps in three set a key and the rest delete, so the dictionary fills up while
    // replacements, deletions and refused deletions all occur.
    if (random() % 3 != 0) {
      ASSERT_EQ(QELS_OK, set(key, value));
      if (found != model.end()) {
        EXPECT_EQ(std::vector<void *>{found->second}, g_released);
      }
      model[key] = value;
    } else if (found != model.end()) {
      ASSERT_EQ(QELS_OK, erase(key));
      EXPECT_EQ(std::vector<void *>{found->second}, g_released);
      model.erase(found);
    } else {
      ASSERT_EQ(QELS_ERROR, erase(key));
      EXPECT_TRUE(g_released.empty());
    }
    // The complete comparison is made at steps 0, 101, 202 and so on up to 2929; the one after the
    // loop covers the final state.
    if (step % 101 == 0) {
      ASSERT_EQ(model.size(), length());
      ASSERT_EQ(Entries(model.begin(), model.end()), walk());
    }
  }
  ASSERT_EQ(Entries(model.begin(), model.end()), walk());
}

// The name from the table becomes the test's suffix in place of a bare index, so it must be unique
// and contain only characters GoogleTest allows in test names.
INSTANTIATE_TEST_SUITE_P(Dictionaries, DictContract, ::testing::ValuesIn(kDictKinds),
                         [](const ::testing::TestParamInfo<DictKind> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
