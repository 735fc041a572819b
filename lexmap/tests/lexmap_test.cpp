#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lexmap/lexmap.h"
#include "test_allocator.hpp"
#include "tree_check.hpp"

namespace {

using lexmap_test::check_tree;
using lexmap_test::Entries;
using lexmap_test::entries_of;
using lexmap_test::printable;
using lexmap_test::released;
using lexmap_test::token;
using lexmap_test::TreeShape;
using lexmap_test::walk;

using namespace std::string_literals;

// Over the tracked allocator (test_allocator.hpp), every block the map took must be back once
// it is freed.
class LexmapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    released().clear();
    lexmap_test::allocator_log() = {};
    ASSERT_EQ(LEXMAP_OK, lexmap_test::new_map(lexmap_test::record_release, &map_));
  }
  void TearDown() override {
    if (map_ != nullptr) {
      EXPECT_EQ(LEXMAP_OK, lexmap_free(&map_));
    }
    const lexmap_test::AllocatorLog &log = lexmap_test::allocator_log();
    EXPECT_TRUE(log.live.empty()) << log.live.size() << " blocks of the allocator still out";
    EXPECT_EQ(0u, log.bad_frees);
    EXPECT_EQ(0u, log.wrong_context);
  }

  lexmap_result set(const std::string &key, void *value) {
    return lexmap_set(map_, static_cast<std::uint32_t>(key.size()), key.data(), value);
  }
  lexmap_result get(const std::string &key, void **out) {
    return lexmap_get(map_, static_cast<std::uint32_t>(key.size()), key.data(), out);
  }
  lexmap_result erase(const std::string &key) {
    return lexmap_delete(map_, static_cast<std::uint32_t>(key.size()), key.data());
  }
  std::uint32_t length() {
    std::uint32_t count = 0;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a non-void function. On failure the caller normally sees 0.
    EXPECT_EQ(LEXMAP_OK, lexmap_get_length(map_, &count));
    return count;
  }

  lexmap *map_ = nullptr;
};

TEST_F(LexmapTest, EmptyMapHasNothingToFindDeleteOrVisit) {
  // Starts as a non-null marker so that even a stray write of null by a failed get would be
  // noticed.
  void *value = token(7);
  EXPECT_EQ(0u, length());
  EXPECT_EQ(LEXMAP_NOT_FOUND, get("", &value));
  EXPECT_EQ(LEXMAP_NOT_FOUND, get("a", &value));
  EXPECT_EQ(token(7), value) << "a failed get leaves its out-parameter alone";
  EXPECT_EQ(LEXMAP_NOT_FOUND, erase(""));
  EXPECT_EQ(LEXMAP_NOT_FOUND, erase("a"));
  EXPECT_TRUE(walk(map_).empty());
  EXPECT_TRUE(check_tree(map_));
}

// Keys chosen to hit every way a key can relate to the ones already there: prefix, extension,
// divergence inside a label, zero bytes, high bytes, labels kept inline and in their own block.
const std::vector<std::string> kKeys = {
    "b"s,
    "ab"s,
    ""s,
    "a"s,
    "abc"s,
    "a\0b"s,
    "a\0c"s,
    "a\0"s,
    "\0"s,
    "\0\0"s,
    "\xff"s,
    "\xff\xff"s,
    "\x7f"s,
    "abcdefghijklmnopqrstuvwxyz"s,
    "abcdefghijklmnopqrstuvwxyz0123456789"s,
    "abcdefghijklmnopq"s,
    std::string(1000, 'k'),
    std::string(1000, 'k') + "\0"s,
    std::string(999, 'k'),
};

TEST_F(LexmapTest, SetGetReplaceDeleteAgreeWithAnOrderedModel) {
  std::map<std::string, void *> model;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    SCOPED_TRACE(printable(kKeys[i]));
    // token(i) is the integer i + 1 seen as a pointer, so the first key also gets a non-null value
    // that differs from an untouched out-parameter.
    ASSERT_EQ(LEXMAP_OK, set(kKeys[i], token(i)));
    model[kKeys[i]] = token(i);
    ASSERT_TRUE(check_tree(map_));
    EXPECT_EQ(entries_of(model), walk(map_));
  }
  EXPECT_EQ(kKeys.size(), length());
  // All the keys differ, so no insertion replaced anything and the release callback must not have
  // run yet.
  EXPECT_TRUE(released().empty());

  // Every key is found under its exact length only.
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    SCOPED_TRACE(printable(kKeys[i]));
    void *value = nullptr;
    EXPECT_EQ(LEXMAP_OK, get(kKeys[i], &value));
    EXPECT_EQ(token(i), value);
  }
  for (const std::string &absent :
       {"abcd"s, "abcdefghijklmnop"s, "a\0a"s, "\0\0\0"s, "c"s, "\xfe"s, std::string(998, 'k')}) {
    // These are near misses: "abcd" runs on from "abc" towards the longer alphabet keys,
    // "abcdefghijklmnop" is 16 bytes where 17 are stored, and 998 times 'k' is one byte short of a
    // stored key. Such lookups end inside a label or leave the stored path.
    SCOPED_TRACE(printable(absent));
    void *value = nullptr;
    EXPECT_EQ(LEXMAP_NOT_FOUND, get(absent, &value));
    EXPECT_EQ(nullptr, value);
    EXPECT_EQ(LEXMAP_NOT_FOUND, erase(absent));
  }

  // Replacing releases exactly the old value and keeps the count.
  ASSERT_EQ(LEXMAP_OK, set("ab", token(100)));
  ASSERT_EQ(LEXMAP_OK, set("", token(101)));
  // "ab" and "" sit at indexes 1 and 2 of kKeys, so their first values come out in the order of
  // the two replacements.
  EXPECT_EQ((std::vector<void *>{token(1), token(2)}), released());
  model["ab"] = token(100);
  model[""] = token(101);
  EXPECT_EQ(kKeys.size(), length());
  EXPECT_EQ(entries_of(model), walk(map_));

  // Deleting releases each value once and leaves the others reachable.
  released().clear();
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    SCOPED_TRACE(printable(kKeys[i]));
    // Read from the model rather than computed as token(i), since "ab" and "" now hold tokens 100
    // and 101. It must be read before the model entry is erased below.
    void *expected = model[kKeys[i]];
    ASSERT_EQ(LEXMAP_OK, erase(kKeys[i]));
    model.erase(kKeys[i]);
    EXPECT_EQ(expected, released().back());
    // The second erase must release nothing; an extra release would push the total above the
    // number of keys at the end.
    EXPECT_EQ(LEXMAP_NOT_FOUND, erase(kKeys[i]));
    ASSERT_TRUE(check_tree(map_));
    EXPECT_EQ(entries_of(model), walk(map_));
  }
  EXPECT_EQ(kKeys.size(), released().size());
  TreeShape shape;
  ASSERT_TRUE(check_tree(map_, &shape));
  EXPECT_EQ(1u, shape.nodes) << "an emptied map is back to its bare root";
}

TEST_F(LexmapTest, IteratesInUnsignedByteOrderWithPrefixesFirst) {
  // The s suffix matters for the keys with a zero byte: a plain literal would be converted up to
  // its first zero, turning "a\0" into "a".
  const std::vector<std::string> inserted = {"b",    "ab", "a",    "abc", "\x80",
                                             "\x7f", "",   "a\0"s, "\0"s};
  for (std::size_t i = 0; i < inserted.size(); ++i)
    ASSERT_EQ(LEXMAP_OK, set(inserted[i], token(i)));
  std::vector<std::string> keys;
  for (const auto &entry : walk(map_)) keys.push_back(entry.first);
  // "\x80" tells the two byte orders apart: it is 128 unsigned and comes last, but -128 as a
  // signed char, which would put it ahead of the other non-empty keys.
  EXPECT_EQ((std::vector<std::string>{"", "\0"s, "a", "a\0"s, "ab", "abc", "b", "\x7f", "\x80"}),
            keys);
}

TEST_F(LexmapTest, FreeReleasesEveryRemainingValueOnceInIterationOrder) {
  for (const std::string key : {"m", "a", "mz", "", "z", "ma"}) {
    ASSERT_EQ(LEXMAP_OK, set(key, token(key.size() * 1000 + (key.empty() ? 0 : key[0]))));
  }
  // The order has to be collected first, because the map is gone once it is freed. The free also
  // nulls map_, so TearDown has nothing left to do.
  std::vector<void *> in_order;
  for (const auto &entry : walk(map_)) in_order.push_back(entry.second);
  ASSERT_EQ(LEXMAP_OK, lexmap_free(&map_));
  EXPECT_EQ(nullptr, map_);
  EXPECT_EQ(in_order, released());
}

TEST_F(LexmapTest, RandomOperationsMatchAnOrderedModel) {
  // A tiny alphabet makes keys share long prefixes, so splits and folds happen constantly;
  // occasional long keys move labels between the inline and the separate form.
  const std::string alphabet =
      "\0\x01"
      "a\xff"s;
  // The rounds share one map but not one model. This works because each round deletes all its keys
  // before the next begins with an empty model.
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    // Reseeding per round keeps rounds independent: the number of values std::shuffle draws
    // depends on the standard library, and that difference cannot carry over into the next round.
    std::mt19937 random(seed);
    std::map<std::string, void *> model;
    auto random_key = [&] {
      // Usual lengths are 0 to 7, so the empty key turns up too; about one key in ten is redrawn
      // with 14 to 43 bytes.
      std::size_t size = random() % 8;
      if (random() % 10 == 0) size = 14 + random() % 30;
      std::string key;
      // The alphabet has four bytes, zero among them. Its literal is written in two pieces because
      // "\x01a" would be read as one hex escape that swallows the 'a'.
      for (std::size_t i = 0; i < size; ++i) key += alphabet[random() % alphabet.size()];
      return key;
    };
    for (int step = 0; step < 4000; ++step) {
      const std::string key = random_key();
      const unsigned action = random() % 10;
      void *value = token(step);
      // Six actions in ten set, three erase and one gets, so insertions outnumber deletions and
      // the map tends to grow during a round.
      if (action < 6) {
        // Erases append to the list as well, so it is cleared right before the set to show only
        // what this call released.
        released().clear();
        const auto old = model.find(key);
        // Null can stand for "no old value" because token(step) is at least 1 and never null.
        void *replaced = old == model.end() ? nullptr : old->second;
        ASSERT_EQ(LEXMAP_OK, set(key, value));
        model[key] = value;
        EXPECT_EQ(replaced == nullptr ? std::vector<void *>{} : std::vector<void *>{replaced},
                  released());
      } else if (action < 9) {
        // The model predicts the result, so it has to be asked before the key is erased from it.
        ASSERT_EQ(model.count(key) ? LEXMAP_OK : LEXMAP_NOT_FOUND, erase(key));
        model.erase(key);
      } else {
        void *found = nullptr;
        ASSERT_EQ(model.count(key) ? LEXMAP_OK : LEXMAP_NOT_FOUND, get(key, &found));
        if (model.count(key)) {
          EXPECT_EQ(model[key], found);
        }
      }
      // A full check visits the whole tree, so it runs at steps 0, 97, 194 and so on up to 3977,
      // 42 times per round; the checks after the loop cover the final state.
      if (step % 97 == 0) {
        ASSERT_TRUE(check_tree(map_));
        ASSERT_EQ(entries_of(model), walk(map_));
      }
    }
    ASSERT_TRUE(check_tree(map_));
    ASSERT_EQ(entries_of(model), walk(map_));
    ASSERT_EQ(model.size(), length());
    // Emptying the map in random order must fold the tree all the way back.
    std::vector<std::string> keys;
    for (const auto &entry : model) keys.push_back(entry.first);
    std::shuffle(keys.begin(), keys.end(), random);
    for (const std::string &key : keys) {
      ASSERT_EQ(LEXMAP_OK, erase(key));
      if (random() % 16 == 0) {
        ASSERT_TRUE(check_tree(map_));
      }
    }
    TreeShape shape;
    ASSERT_TRUE(check_tree(map_, &shape));
    // Only the root may remain, which is also the state the next round starts from.
    EXPECT_EQ(1u, shape.nodes);
  }
}

TEST_F(LexmapTest, WideFanOutSwitchesIndexFormBothWays) {
  // Every byte value below one shared prefix: the sorted block gives way to a table and comes
  // back as the children are deleted again, with lookups and order right at every step.
  std::map<std::string, void *> model;
  // Counting down makes each new index byte smaller than those present, so every child has to go
  // in front of its siblings. Byte 0 puts a zero inside the key.
  for (int b = 255; b >= 0; --b) {
    std::string key = "p"s + static_cast<char>(b) + "tail";
    ASSERT_EQ(LEXMAP_OK, set(key, token(b)));
    model[key] = token(b);
    ASSERT_TRUE(check_tree(map_));
  }
  TreeShape shape;
  ASSERT_TRUE(check_tree(map_, &shape));
  // The table belongs to the node for "p": the root has that single child, and the 256 nodes below
  // it have none.
  EXPECT_EQ(1u, shape.tables);
  EXPECT_EQ(entries_of(model), walk(map_));

  std::vector<int> order(256);
  // Gives 0, 113, 226, 83 and so on, so children vanish from scattered places instead of from one
  // end.
  for (int b = 0; b < 256; ++b) order[b] = (b * 113) % 256;  // 113 is odd: a permutation
  for (int b : order) {
    std::string key = "p"s + static_cast<char>(b) + "tail";
    ASSERT_EQ(LEXMAP_OK, erase(key));
    model.erase(key);
    // check_tree rejects a table with kTableToSorted children or fewer, so passing after each
    // erase proves the switch back happened in time. It also refreshes shape, whose last state is
    // checked after the loop.
    ASSERT_TRUE(check_tree(map_, &shape));
    // Looks up all survivors after each deletion, 255 + 254 + ... + 0 = 32640 gets in total, so a
    // child lost in a conversion is caught at the step that lost it.
    for (const auto &[other, value] : model) {
      void *found = nullptr;
      ASSERT_EQ(LEXMAP_OK, get(other, &found)) << printable(other);
      ASSERT_EQ(value, found);
    }
  }
  EXPECT_EQ(1u, shape.nodes);
}

TEST_F(LexmapTest, DeepAndLongKeysNeedNoRecursion) {
  // Every prefix of one long string is a key: a chain of single-byte labels as deep as the
  // string is long. Setting, walking, checking and freeing it all run in loops.
  const std::uint32_t depth = 20000;
  std::string text(depth, '\0');
  std::mt19937 random(42);
  for (char &c : text) c = static_cast<char>(random());
  // Going from longest to shortest, each key is a prefix of those already stored and cuts one byte
  // off the end of the label below the root. The loop variable hides the fixture's length() inside
  // the loop, and the unsigned count stops at 0 without wrapping.
  for (std::uint32_t length = depth; length >= 1; --length) {
    ASSERT_EQ(LEXMAP_OK, lexmap_set(map_, length, text.data(), token(length)));
  }
  EXPECT_EQ(depth, length());
  ASSERT_TRUE(check_tree(map_));
  // Shorter prefixes first; copying every key would cost the square of the depth, so only
  // some are spelled out.
  lexmap_iterator *iterator = nullptr;
  ASSERT_EQ(LEXMAP_OK, lexmap_iterate(map_, &iterator));
  // One buffer serves all copies, as no key is longer than depth.
  std::string key(depth, '\0');
  for (std::uint32_t expected = 1; expected <= depth; ++expected) {
    ASSERT_EQ(LEXMAP_OK, lexmap_iterator_next(iterator));
    std::uint32_t length = 0;
    void *value = nullptr;
    ASSERT_EQ(LEXMAP_OK, lexmap_iterator_get_key_length(iterator, &length));
    ASSERT_EQ(LEXMAP_OK, lexmap_iterator_get_value(iterator, &value));
    ASSERT_EQ(expected, length);
    ASSERT_EQ(token(expected), value);
    // Copies the keys of length 997, 1994 and so on up to 19940, plus the full string: 21 copies.
    // The comparison covers just the first length bytes, since the rest of the buffer is not part
    // of the key.
    if (expected % 997 == 0 || expected == depth) {
      ASSERT_EQ(LEXMAP_OK, lexmap_iterator_copy_key(iterator, key.data()));
      EXPECT_EQ(0, text.compare(0, length, key, 0, length));
    }
  }
  EXPECT_EQ(LEXMAP_END, lexmap_iterator_next(iterator));
  lexmap_iterator_free(&iterator);

  // One key of a mebibyte, split at a few points and folded back.
  const std::string big(1 << 20, '\x5a');
  ASSERT_EQ(LEXMAP_OK, set(big, token(1)));
  for (std::size_t cut : {std::size_t{1} << 19, std::size_t{17}, std::size_t{16}, big.size() - 1}) {
    // Shares exactly cut bytes with the big key and then differs, \x01 against \x5a, so the long
    // label splits at that offset. The last cut leaves a one-byte tail.
    std::string branch = big.substr(0, cut) + "\x01";
    ASSERT_EQ(LEXMAP_OK, set(branch, token(2)));
    ASSERT_TRUE(check_tree(map_));
    void *found = nullptr;
    ASSERT_EQ(LEXMAP_OK, get(big, &found));
    EXPECT_EQ(token(1), found);
    ASSERT_EQ(LEXMAP_OK, erase(branch));
    ASSERT_TRUE(check_tree(map_));
  }
  ASSERT_EQ(LEXMAP_OK, erase(big));
  ASSERT_EQ(LEXMAP_OK, lexmap_free(&map_));
  // 20000 + 4 + 1 = 20005: the branches and the big key were released by their erases, the chain
  // by the free.
  EXPECT_EQ(depth + 4u + 1u, released().size()) << "four branches, the big key, the chain";
}

TEST_F(LexmapTest, IteratorReadersAnswerOnlyOnAKeyAndAWalkStartsOverAfterTheEnd) {
  ASSERT_EQ(LEXMAP_OK, set("abc", token(1)));
  ASSERT_EQ(LEXMAP_OK, set("", token(0)));
  lexmap_iterator *iterator = nullptr;
  ASSERT_EQ(LEXMAP_OK, lexmap_iterate(map_, &iterator));

  // Fills the out-parameters with markers and checks that the refused readers left them as they
  // were.
  auto expect_off_key = [&] {
    std::uint32_t length = 99;
    void *value = token(99);
    char guard = '#';
    EXPECT_EQ(LEXMAP_NOT_FOUND, lexmap_iterator_get_key_length(iterator, &length));
    EXPECT_EQ(LEXMAP_NOT_FOUND, lexmap_iterator_copy_key(iterator, &guard));
    EXPECT_EQ(LEXMAP_NOT_FOUND, lexmap_iterator_get_value(iterator, &value));
    EXPECT_EQ(99u, length);
    EXPECT_EQ(token(99), value);
    EXPECT_EQ('#', guard);
  };
  // A new iterator stands before the first key, so it has nothing to read until the first next.
  expect_off_key();
  // The second round uses the same iterator: the next call after LEXMAP_END goes to the first key
  // again, here the empty one.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::uint32_t length = 99;
    ASSERT_EQ(LEXMAP_OK, lexmap_iterator_next(iterator));
    EXPECT_EQ(LEXMAP_OK, lexmap_iterator_get_key_length(iterator, &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(LEXMAP_OK, lexmap_iterator_copy_key(iterator, nullptr)) << "empty key, no buffer";
    ASSERT_EQ(LEXMAP_OK, lexmap_iterator_next(iterator));
    char buffer[5] = {'#', '#', '#', '#', '#'};
    EXPECT_EQ(LEXMAP_OK, lexmap_iterator_copy_key(iterator, buffer));
    EXPECT_EQ(0, std::memcmp(buffer, "abc##", 5)) << "exactly the key's bytes, no terminator";
    EXPECT_EQ(LEXMAP_END, lexmap_iterator_next(iterator));
    expect_off_key();
  }
  EXPECT_EQ(LEXMAP_OK, lexmap_iterator_free(&iterator));
  EXPECT_EQ(nullptr, iterator);
}

TEST_F(LexmapTest, IteratorKeepsItsPlaceWhileOtherKeysComeAndGo) {
  // The current key's node must survive: a branch inserted above it (its label is cut), its
  // parent folded into it (its label grows), neighbours deleted and added.
  for (const std::string key : {"a", "mango", "mangrove", "zebra"})
    ASSERT_EQ(LEXMAP_OK, set(key, token(0)));
  lexmap_iterator *iterator = nullptr;
  ASSERT_EQ(LEXMAP_OK, lexmap_iterate(map_, &iterator));
  // Reads the length first because the buffer has to be sized before the key is copied. The
  // iterator must stand on a key.
  auto current = [&] {
    std::uint32_t length = 0;
    EXPECT_EQ(LEXMAP_OK, lexmap_iterator_get_key_length(iterator, &length));
    std::string key(length, '\0');
    EXPECT_EQ(LEXMAP_OK, lexmap_iterator_copy_key(iterator, key.data()));
    return key;
  };
  ASSERT_EQ(LEXMAP_OK, lexmap_iterator_next(iterator));
  ASSERT_EQ(LEXMAP_OK, lexmap_iterator_next(iterator));
  ASSERT_EQ("mango", current());

  ASSERT_EQ(LEXMAP_OK, set("man", token(1)));      // cuts the label above "mango"
  ASSERT_EQ(LEXMAP_OK, set("mangoes", token(2)));  // below the current key
  ASSERT_EQ(LEXMAP_OK, erase("a"));                // behind the walk
  EXPECT_EQ("mango", current());
  ASSERT_EQ(LEXMAP_OK, erase("mangrove"));  // folds "mang" and "o" around the current node
  ASSERT_EQ(LEXMAP_OK, erase("man"));
  // Without "mangrove" the valueless "g" node keeps one child and merges with "o" into "go";
  // without "man" that merges again into "mango". "mangoes" still hangs below it as "es".
  ASSERT_TRUE(check_tree(map_));
  EXPECT_EQ("mango", current());

  ASSERT_EQ(LEXMAP_OK, lexmap_iterator_next(iterator));
  EXPECT_EQ("mangoes", current());
  // Lands between "mangoes" and "zebra", ahead of the walk, and must be visited: the iterator
  // follows the live tree, not a snapshot.
  ASSERT_EQ(LEXMAP_OK, set("n", token(3)));
  ASSERT_EQ(LEXMAP_OK, lexmap_iterator_next(iterator));
  EXPECT_EQ("n", current());
  ASSERT_EQ(LEXMAP_OK, lexmap_iterator_next(iterator));
  EXPECT_EQ("zebra", current());
  EXPECT_EQ(LEXMAP_END, lexmap_iterator_next(iterator));
  lexmap_iterator_free(&iterator);
}

TEST_F(LexmapTest, RefusesNullArgumentsAndOccupiedTargets) {
  void *value = nullptr;
  std::uint32_t count = 0;
  lexmap *other = map_;
  lexmap_iterator *iterator = nullptr;
  const lexmap_allocator allocator = lexmap_test::tracked_allocator();
  const lexmap_allocator no_alloc{nullptr, lexmap_test::tracked_free, nullptr};
  const lexmap_allocator no_free{lexmap_test::tracked_alloc, nullptr, nullptr};
  lexmap *none = nullptr;
  const lexmap_result refusals[] = {
      lexmap_new(nullptr, nullptr),
      lexmap_new(nullptr, &other),  // already holds a map
      lexmap_new_with_allocator(nullptr, nullptr, &none),
      lexmap_new_with_allocator(&no_alloc, nullptr, &none),
      lexmap_new_with_allocator(&no_free, nullptr, &none),
      lexmap_new_with_allocator(&allocator, nullptr, nullptr),
      lexmap_new_with_allocator(&allocator, nullptr, &other),
      lexmap_free(nullptr),
      lexmap_get_length(nullptr, &count),
      lexmap_get_length(map_, nullptr),
      lexmap_get(nullptr, 1, "a", &value),
      lexmap_get(map_, 1, nullptr, &value),
      lexmap_get(map_, 1, "a", nullptr),
      lexmap_set(nullptr, 1, "a", token(1)),
      lexmap_set(map_, 1, nullptr, token(1)),
      lexmap_delete(nullptr, 1, "a"),
      lexmap_delete(map_, 1, nullptr),
      lexmap_iterate(nullptr, &iterator),
      lexmap_iterate(map_, nullptr),
      lexmap_iterator_free(nullptr),
      lexmap_iterator_free(&iterator),  // holds null
      lexmap_iterator_next(nullptr),
      lexmap_iterator_get_key_length(nullptr, &count),
      lexmap_iterator_copy_key(nullptr, &value),
      lexmap_iterator_get_value(nullptr, &value),
  };
  for (std::size_t i = 0; i < std::size(refusals); ++i) {
    EXPECT_EQ(LEXMAP_INVALID_ARGUMENT, refusals[i]) << "refusal #" << i;
  }
  EXPECT_EQ(map_, other);
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(0u, length());
  EXPECT_TRUE(released().empty());

  // A null pointer is a fine empty key.
  ASSERT_EQ(LEXMAP_OK, lexmap_set(map_, 0, nullptr, token(5)));
  ASSERT_EQ(LEXMAP_OK, lexmap_get(map_, 0, nullptr, &value));
  EXPECT_EQ(token(5), value);
  ASSERT_EQ(LEXMAP_OK, lexmap_delete(map_, 0, nullptr));

  // An iterator's target must be empty; its readers still refuse null out-parameters.
  ASSERT_EQ(LEXMAP_OK, set("k", token(6)));
  ASSERT_EQ(LEXMAP_OK, lexmap_iterate(map_, &iterator));
  lexmap_iterator *kept = iterator;
  EXPECT_EQ(LEXMAP_INVALID_ARGUMENT, lexmap_iterate(map_, &iterator));
  EXPECT_EQ(kept, iterator);
  ASSERT_EQ(LEXMAP_OK, lexmap_iterator_next(iterator));
  EXPECT_EQ(LEXMAP_INVALID_ARGUMENT, lexmap_iterator_get_key_length(iterator, nullptr));
  EXPECT_EQ(LEXMAP_INVALID_ARGUMENT, lexmap_iterator_copy_key(iterator, nullptr));
  EXPECT_EQ(LEXMAP_INVALID_ARGUMENT, lexmap_iterator_get_value(iterator, nullptr));
  lexmap_iterator_free(&iterator);
}

TEST(LexmapWithoutReleaseFunction, LeavesValuesToTheCaller) {
  lexmap *map = nullptr;
  ASSERT_EQ(LEXMAP_OK, lexmap_test::new_map(nullptr, &map));
  int first = 0;
  int second = 0;
  ASSERT_EQ(LEXMAP_OK, lexmap_set(map, 1, "x", &first));
  ASSERT_EQ(LEXMAP_OK, lexmap_set(map, 1, "x", &second));
  ASSERT_EQ(LEXMAP_OK, lexmap_set(map, 1, "y", &first));
  ASSERT_EQ(LEXMAP_OK, lexmap_delete(map, 1, "y"));
  ASSERT_EQ(LEXMAP_OK, lexmap_free(&map));
  EXPECT_EQ(nullptr, map);
}

// The allocator record is copied: the map goes on using the functions after the record is gone,
// and passes them the context as it was given. Every kind of block a map has (nodes, long
// labels, sorted blocks as they grow and shrink, a table, the map record) comes from the
// allocator and goes back to it, and resizing a block never loses what it held; iterators are
// not the map's and leave the allocator alone.
TEST(LexmapOverAnAllocator, TakesEveryBlockFromItAndGivesEachBack) {
  lexmap_test::AllocatorLog &log = lexmap_test::allocator_log();
  log = {};
  lexmap *map = nullptr;
  {
    const lexmap_allocator allocator = lexmap_test::tracked_allocator();
    ASSERT_EQ(LEXMAP_OK, lexmap_new_with_allocator(&allocator, nullptr, &map));
  }
  EXPECT_EQ(1u, log.live.size()) << "the map record, with the copy of the allocator";
  std::map<std::string, void *> model;
  auto put = [&](const std::string &key, std::uintptr_t id) {
    ASSERT_EQ(LEXMAP_OK,
              lexmap_set(map, static_cast<std::uint32_t>(key.size()), key.data(), token(id)));
    model[key] = token(id);
  };
  for (int b = 0; b < 256; ++b) put("fan"s + static_cast<char>(b), b);  // a table
  const std::string long_key(300, 'L');  // labels in blocks of their own, cut and joined
  put(long_key, 1000);
  put(long_key.substr(0, 100) + "x", 1001);
  put(long_key.substr(0, 20) + "y" + long_key, 1002);
  ASSERT_TRUE(check_tree(map));
  EXPECT_EQ(entries_of(model), walk(map));
  const std::size_t taken = log.taken;
  lexmap_iterator *iterator = nullptr;
  ASSERT_EQ(LEXMAP_OK, lexmap_iterate(map, &iterator));
  ASSERT_EQ(LEXMAP_OK, lexmap_iterator_next(iterator));
  lexmap_iterator_free(&iterator);
  EXPECT_EQ(taken, log.taken);

  // Thinning the table back to a shrinking sorted block, and folding the cut labels.
  for (int b = 0; b < 254; ++b) {
    const std::string key = "fan"s + static_cast<char>(b);
    ASSERT_EQ(LEXMAP_OK, lexmap_delete(map, static_cast<std::uint32_t>(key.size()), key.data()));
    model.erase(key);
  }
  for (const std::string &key : {long_key.substr(0, 100) + "x", long_key}) {
    ASSERT_EQ(LEXMAP_OK, lexmap_delete(map, static_cast<std::uint32_t>(key.size()), key.data()));
    model.erase(key);
  }
  ASSERT_TRUE(check_tree(map));
  EXPECT_EQ(entries_of(model), walk(map));
  EXPECT_GT(log.taken, 256u + 6u);
  ASSERT_EQ(LEXMAP_OK, lexmap_free(&map));
  EXPECT_TRUE(log.live.empty()) << log.live.size() << " blocks still out";
  EXPECT_EQ(0u, log.bad_frees);
  EXPECT_EQ(0u, log.wrong_context);
}

}  // namespace
