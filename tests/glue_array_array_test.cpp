// The default array container: capacities, growth and shrink steps, positional adds and
// deletes, the iterator protocol, and that every item is released exactly once.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/released_items.hpp"

namespace {

using qels_test::clear_released_items;
using qels_test::fake_item;
using qels_test::released_items;

// Passing 0 is a different case from passing this marker: 0 does call set_length. The marker value
// itself therefore cannot be requested as an expected length through make().
constexpr std::uint32_t kNoHint = 0xFFFFFFFF;  // marker for "no set_length call"

// Fixture that watches two kinds of ownership at once. Items go through record_released_item,
// whose log the tests compare by pointer and order, while the counting base class accounts for the
// blocks the container allocates. A test therefore has to free each array, iterator and builder it
// makes, even where it checks only capacities.
class GlueArrayArrayTest : public qels_test::CountingLibraryTest {
 protected:
  // The log of released items is reached through free functions and is not part of the fixture
  // object, so without this clearing, entries left by an earlier test would show up in the
  // comparisons.
  void SetUp() override {
    CountingLibraryTest::SetUp();
    clear_released_items();
  }

  // Builds an array through the documented calling order.
  qels_glue_array *make(std::uint32_t expected_length = kNoHint) {
    qels_glue_array_builder *builder = nullptr;
    EXPECT_EQ(QELS_OK, qels_glue_array_array_builder_new(lib(), &builder));
    builder->set_value_free(builder, qels_test::record_released_item);
    if (expected_length != kNoHint) builder->set_length(builder, expected_length);
    qels_glue_array *array = nullptr;
    EXPECT_EQ(QELS_OK, builder->build(builder, &array));
    // The builder goes before the array is handed out, so tests using this helper work on an array
    // that has outlived its builder. Free takes the address of the pointer and must leave it null.
    EXPECT_EQ(QELS_OK, builder->free(&builder));
    EXPECT_EQ(nullptr, builder);
    return array;
  }

  // The cast holds only for arrays made by this container's builder, because userdata is untyped.
  // The result points at live state, so lengths and capacities read through it follow later adds
  // and deletes.
  static qels_glue_array_array *state(qels_glue_array *array) {
    return static_cast<qels_glue_array_array *>(array->userdata);
  }
  static std::uint32_t capacity(qels_glue_array *array) { return state(array)->capacity; }

  // Appends the items numbered first up to but not including first + count. It returns void
  // because ASSERT_EQ needs that; a failed assertion leaves just this helper, and the calling test
  // carries on.
  static void add_items(qels_glue_array *array, std::uintptr_t first, std::uintptr_t count) {
    for (std::uintptr_t i = first; i < first + count; ++i)
      ASSERT_EQ(QELS_OK, array->add_last(array, fake_item(i)));
  }

  // Reads through get_length and get_at and not from the state's block, so a comparison also
  // checks positional reads. EXPECT_EQ is used because a function returning a value cannot hold
  // ASSERT_EQ.
  static std::vector<void *> contents(qels_glue_array *array) {
    std::uint32_t length = 0;
    array->get_length(array, &length);
    std::vector<void *> items;
    for (std::uint32_t i = 0; i < length; ++i) {
      void *item = nullptr;
      EXPECT_EQ(QELS_OK, array->get_at(array, i, &item));
      items.push_back(item);
    }
    return items;
  }
};

TEST_F(GlueArrayArrayTest, InitialCapacityFollowsTheExpectedLengthAboveTen) {
  struct Case {
    std::uint32_t expected_length;
    std::uint32_t capacity;
  };
  const Case cases[] = {
      {kNoHint, 10}, {0, 10}, {5, 10}, {10, 10}, {11, 11}, {100, 100}, {65537, 65537},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected_length);
    qels_glue_array *array = make(c.expected_length);
    EXPECT_EQ(c.capacity, capacity(array));
    EXPECT_EQ(0u, state(array)->length);
    array->free(&array);
    EXPECT_EQ(nullptr, array);
  }
}

// Growth happens when an item arrives and no slot is free, not when the last slot is filled. The
// steps are 10 * 3 + 2 = 32, 32 * 3 + 2 = 98 and 98 * 3 + 2 = 296, so each capacity is checked
// both full and one item later, except 98, which is seen just after growing.
TEST_F(GlueArrayArrayTest, GrowsTimesThreePlusTwoKeepingItemsInOrder) {
  qels_glue_array *array = make();
  add_items(array, 0, 10);
  EXPECT_EQ(10u, capacity(array));
  add_items(array, 10, 1);
  EXPECT_EQ(32u, capacity(array));
  add_items(array, 11, 21);
  EXPECT_EQ(32u, capacity(array));
  add_items(array, 32, 1);
  EXPECT_EQ(98u, capacity(array));
  // Items 33 to 97 fill the 98 slots and item 98, the ninety-ninth, forces the step to 296.
  add_items(array, 33, 66);
  EXPECT_EQ(296u, capacity(array));

  const std::vector<void *> items = contents(array);
  ASSERT_EQ(99u, items.size());
  for (std::uintptr_t i = 0; i < items.size(); ++i) EXPECT_EQ(fake_item(i), items[i]);
  EXPECT_TRUE(released_items().empty());
  array->free(&array);
  EXPECT_EQ(99u, released_items().size());
}

TEST_F(GlueArrayArrayTest, ShrinksOneStepWhenCapacityReachesThreeTimesLengthPlusTwo) {
  // Grown from 10 to 32, it shrinks back when a deletion leaves 10 items; 10 never shrinks.
  qels_glue_array *array = make();
  add_items(array, 0, 11);
  ASSERT_EQ(32u, capacity(array));
  // Ten items remain and 3 * 10 + 2 = 32 equals the capacity, so equality is enough to shrink, to
  // (32 - 2) / 3 = 10. The next deletion leaves 9 items, and 10 is below 3 * 9 + 2 = 29.
  ASSERT_EQ(QELS_OK, array->delete_last(array));
  EXPECT_EQ(10u, capacity(array));
  ASSERT_EQ(QELS_OK, array->delete_last(array));
  EXPECT_EQ(10u, capacity(array));
  EXPECT_EQ(contents(array), (std::vector<void *>{fake_item(0), fake_item(1), fake_item(2),
                                                  fake_item(3), fake_item(4), fake_item(5),
                                                  fake_item(6), fake_item(7), fake_item(8)}));
  array->free(&array);
}

// A capacity that came from the expected length is not on the 10, 32, 98 series, so the threshold
// is passed and not met exactly. At 33 items 3 * 33 + 2 = 101 is still above 100; at 32 items the
// need is 98, and the new capacity is (100 - 2) / 3 = 32, just enough for what remains.
TEST_F(GlueArrayArrayTest, ExpectedLengthCapacityShrinksOnlyOnceFewEnoughItemsRemain) {
  qels_glue_array *array = make(100);
  add_items(array, 0, 40);
  while (state(array)->length > 33) {
    ASSERT_EQ(QELS_OK, array->delete_first(array));
    ASSERT_EQ(100u, capacity(array));
  }
  ASSERT_EQ(QELS_OK, array->delete_first(array));  // 32 left: 100 >= 98
  EXPECT_EQ(32u, capacity(array));
  const std::vector<void *> items = contents(array);
  ASSERT_EQ(32u, items.size());
  // Eight deletions from the front took the length from 40 to 32, so items 8 to 39 must have
  // survived both the shifting and the smaller block.
  EXPECT_EQ(fake_item(8), items.front());
  EXPECT_EQ(fake_item(39), items.back());
  array->free(&array);
}

TEST_F(GlueArrayArrayTest, ShrinkCanGoBelowTheInitialCapacityAndGrowBackFromThere) {
  // 11 slots shrink to (11 - 2) / 3 = 3 once 3 items are left; at 3 slots it stops
  // shrinking and grows 3 -> 11 when a fourth item arrives.
  qels_glue_array *array = make(11);
  add_items(array, 0, 11);
  while (state(array)->length > 3) array->delete_last(array);
  EXPECT_EQ(3u, capacity(array));
  while (state(array)->length > 0) array->delete_last(array);
  // With no items left, 3 >= 3 * 0 + 2 holds and the formula would give (3 - 2) / 3 = 0. The
  // capacity is expected to stay at 3, which leaves a nonzero base to grow from.
  EXPECT_EQ(3u, capacity(array));
  add_items(array, 20, 4);
  EXPECT_EQ(11u, capacity(array));
  array->free(&array);
}

TEST_F(GlueArrayArrayTest, EmptyContainerRefusesEveryPositionalReadAndDelete) {
  qels_glue_array *array = make();
  void *item = fake_item(7);
  // Starts at a wrong value so that a get_length that wrote nothing would be noticed.
  std::uint32_t length = 99;
  EXPECT_EQ(QELS_OK, array->get_length(array, &length));
  EXPECT_EQ(0u, length);
  EXPECT_EQ(QELS_ERROR, array->get_first(array, &item));
  EXPECT_EQ(QELS_ERROR, array->get_last(array, &item));
  EXPECT_EQ(QELS_ERROR, array->get_at(array, 0, &item));
  EXPECT_EQ(QELS_ERROR, array->delete_first(array));
  EXPECT_EQ(QELS_ERROR, array->delete_last(array));
  EXPECT_EQ(QELS_ERROR, array->delete_at(array, 0));
  EXPECT_EQ(fake_item(7), item);  // refusals leave the out-parameter alone
  EXPECT_TRUE(released_items().empty());
  // Index 0 equals the length here, so this add is an append and is accepted, although get_at and
  // delete_at refuse the same index.
  EXPECT_EQ(QELS_OK, array->add_at(array, 0, fake_item(0)));
  EXPECT_EQ(QELS_OK, array->get_first(array, &item));
  EXPECT_EQ(fake_item(0), item);
  array->free(&array);
}

// The contents go from 1 to 0 1, then 0 1 3, then 0 1 2 3. An add accepts an index up to and
// including the length, while a read must stay below it: with four items, adding at 5 and reading
// at 4 are both refused.
TEST_F(GlueArrayArrayTest, AddAtInsertsBeforeTheIndexAndRefusesPastTheEnd) {
  qels_glue_array *array = make();
  ASSERT_EQ(QELS_OK, array->add_last(array, fake_item(1)));
  ASSERT_EQ(QELS_OK, array->add_first(array, fake_item(0)));
  ASSERT_EQ(QELS_OK, array->add_at(array, 2, fake_item(3)));  // index == length appends
  ASSERT_EQ(QELS_OK, array->add_at(array, 2, fake_item(2)));
  EXPECT_EQ(QELS_ERROR, array->add_at(array, 5, fake_item(9)));
  EXPECT_EQ(QELS_ERROR, array->add_at(array, 0xFFFFFFFF, fake_item(9)));
  EXPECT_EQ(contents(array),
            (std::vector<void *>{fake_item(0), fake_item(1), fake_item(2), fake_item(3)}));

  void *item = nullptr;
  EXPECT_EQ(QELS_OK, array->get_last(array, &item));
  EXPECT_EQ(fake_item(3), item);
  EXPECT_EQ(QELS_ERROR, array->get_at(array, 4, &item));
  array->free(&array);
  // The refused item stayed the caller's: it was never released.
  EXPECT_EQ(released_items(),
            (std::vector<void *>{fake_item(0), fake_item(1), fake_item(2), fake_item(3)}));
}

// The ten items fill the starting capacity, so one call has to grow the block to 32 and also move
// each item up a slot to free index 0.
TEST_F(GlueArrayArrayTest, AddAtShiftsAcrossAGrowth) {
  qels_glue_array *array = make();
  add_items(array, 1, 10);
  ASSERT_EQ(QELS_OK, array->add_at(array, 0, fake_item(0)));
  EXPECT_EQ(32u, capacity(array));
  const std::vector<void *> items = contents(array);
  for (std::uintptr_t i = 0; i < 11; ++i) EXPECT_EQ(fake_item(i), items[i]);
  array->free(&array);
}

TEST_F(GlueArrayArrayTest, DeletesReleaseExactlyTheRemovedItem) {
  qels_glue_array *array = make();
  add_items(array, 0, 5);  // x0 x1 x2 x3 x4
  ASSERT_EQ(QELS_OK, array->delete_first(array));
  EXPECT_EQ(released_items(), (std::vector<void *>{fake_item(0)}));
  // After the first deletion the array holds 1 2 3 4, so index 1 is item 2. Once the last item has
  // gone too, 1 3 remain, and index 2 equals the length and is refused without a release.
  ASSERT_EQ(QELS_OK, array->delete_at(array, 1));  // x2
  ASSERT_EQ(QELS_OK, array->delete_last(array));   // x4
  EXPECT_EQ(QELS_ERROR, array->delete_at(array, 2));
  EXPECT_EQ(released_items(), (std::vector<void *>{fake_item(0), fake_item(2), fake_item(4)}));
  EXPECT_EQ(contents(array), (std::vector<void *>{fake_item(1), fake_item(3)}));

  // Empties the log so that the final comparison shows just what free released: the two remaining
  // items, in array order.
  clear_released_items();
  array->free(&array);
  EXPECT_EQ(nullptr, array);
  EXPECT_EQ(released_items(), (std::vector<void *>{fake_item(1), fake_item(3)}));
}

// The starting index is the largest 32-bit value, and adding one to it wraps to 0, the first
// item's index. Next must therefore succeed before get can, and get is refused again once next has
// run past the end.
TEST_F(GlueArrayArrayTest, IteratorStandsBeforeTheFirstItemAndStopsAfterTheLast) {
  qels_glue_array *array = make();
  add_items(array, 0, 3);
  qels_glue_array_iterator *iterator = nullptr;
  ASSERT_EQ(QELS_OK, array->iterate(array, &iterator));
  EXPECT_EQ(array, iterator->owner);
  EXPECT_EQ(0xFFFFFFFFu,
            static_cast<qels_glue_array_array_iterator_state *>(iterator->userdata)->index);

  void *item = fake_item(99);
  EXPECT_EQ(QELS_ERROR, iterator->get(iterator, &item));
  for (std::uintptr_t i = 0; i < 3; ++i) {
    ASSERT_EQ(QELS_OK, iterator->next(iterator));
    ASSERT_EQ(QELS_OK, iterator->get(iterator, &item));
    EXPECT_EQ(fake_item(i), item);
  }
  EXPECT_EQ(QELS_ERROR, iterator->next(iterator));
  // The loop left item 2 here; a fresh value makes it visible that the refused get wrote nothing.
  item = fake_item(99);
  EXPECT_EQ(QELS_ERROR, iterator->get(iterator, &item));
  EXPECT_EQ(fake_item(99), item);
  EXPECT_EQ(QELS_OK, iterator->free(&iterator));
  EXPECT_EQ(nullptr, iterator);
  EXPECT_TRUE(released_items().empty());  // iterators never release items

  qels_glue_array *empty = make();
  ASSERT_EQ(QELS_OK, empty->iterate(empty, &iterator));
  EXPECT_EQ(QELS_ERROR, iterator->next(iterator));
  iterator->free(&iterator);
  empty->free(&empty);
  array->free(&array);
}

// The iterator stands on item 0 when thirty more items arrive, taking the capacity from 10 to 32
// and then 98. A saved block pointer or length would go stale here, so the walk must reach items
// added after the iterator was made.
TEST_F(GlueArrayArrayTest, IteratorSeesChangesAndSurvivesReallocation) {
  qels_glue_array *array = make();
  add_items(array, 0, 10);
  qels_glue_array_iterator *iterator = nullptr;
  array->iterate(array, &iterator);
  ASSERT_EQ(QELS_OK, iterator->next(iterator));
  add_items(array, 10, 30);  // grows twice: the block moves
  void *item = nullptr;
  // Item 0 was already passed by the next call above, so counting starts at 1 and ends at 40,
  // which also rules out a loop that stopped early.
  std::uintptr_t seen = 1;
  for (; iterator->next(iterator) == QELS_OK; ++seen) {
    ASSERT_EQ(QELS_OK, iterator->get(iterator, &item));
    EXPECT_EQ(fake_item(seen), item);
  }
  EXPECT_EQ(40u, seen);
  iterator->free(&iterator);
  array->free(&array);
}

TEST_F(GlueArrayArrayTest, BuilderKeepsItsSettingsAndBuildsAgain) {
  qels_glue_array_builder *builder = nullptr;
  ASSERT_EQ(QELS_OK, qels_glue_array_array_builder_new(lib(), &builder));
  EXPECT_EQ(lib(), builder->lib);
  const auto *settings = static_cast<qels_glue_array_array_builder_state *>(builder->userdata);
  EXPECT_EQ(nullptr, settings->value_free);
  EXPECT_EQ(0u, settings->have_length);
  EXPECT_EQ(0u, settings->length);

  builder->set_value_free(builder, qels_test::record_released_item);
  builder->set_length(builder, 20);
  EXPECT_EQ(QELS_OK, builder->set_item_size(builder, 1000));  // no effect on anything
  qels_glue_array *first = nullptr;
  qels_glue_array *second = nullptr;
  ASSERT_EQ(QELS_OK, builder->build(builder, &first));
  // Changing the length between builds must affect just the second array: the first keeps 20 and
  // the second gets the minimum of 10. The release callback is set once and serves both.
  builder->set_length(builder, 0);
  ASSERT_EQ(QELS_OK, builder->build(builder, &second));
  builder->free(&builder);

  // Both outlive the builder, each with the settings it was built with.
  EXPECT_EQ(lib(), first->lib);
  EXPECT_EQ(20u, capacity(first));
  EXPECT_EQ(10u, capacity(second));
  first->add_last(first, fake_item(1));
  second->add_last(second, fake_item(2));
  first->free(&first);
  second->free(&second);
  EXPECT_EQ(released_items(), (std::vector<void *>{fake_item(1), fake_item(2)}));
}

TEST_F(GlueArrayArrayTest, WithoutValueFreeItemsAreDroppedNotReleased) {
  qels_glue_array_builder *builder = nullptr;
  EXPECT_EQ(QELS_OK, qels_glue_array_array_builder_new(lib(), &builder));
  qels_glue_array *array = nullptr;
  builder->build(builder, &array);
  builder->free(&builder);
  add_items(array, 0, 3);
  EXPECT_EQ(QELS_OK, array->delete_first(array));
  array->free(&array);  // the counting fixture checks the container's own blocks
  EXPECT_TRUE(released_items().empty());
}

TEST_F(GlueArrayArrayTest, TablesCarryTheExportedFunctions) {
  qels_glue_array *array = make();
  EXPECT_EQ(&qels_glue_array_array_free, array->free);
  EXPECT_EQ(&qels_glue_array_array_get_at, array->get_at);
  EXPECT_EQ(&qels_glue_array_array_add_at, array->add_at);
  EXPECT_EQ(&qels_glue_array_array_delete_at, array->delete_at);
  EXPECT_EQ(&qels_glue_array_array_iterate, array->iterate);
  qels_glue_array_iterator *iterator = nullptr;
  array->iterate(array, &iterator);
  EXPECT_EQ(&qels_glue_array_array_iterator_next, iterator->next);
  EXPECT_EQ(&qels_glue_array_array_iterator_get, iterator->get);
  iterator->free(&iterator);
  array->free(&array);
}

// The length is already the largest a 32-bit count can hold, so one more item would wrap it to 0.
// The refusal has to come before the block is touched, because the block pointer is null.
TEST_F(GlueArrayArrayTest, ArrayAtTheLargestCountRefusesAnotherItem) {
  // A hand-made state at the 32-bit limit (no real block behind it: nothing is touched).
  qels_glue_array *array = make();
  qels_glue_array_array *real = state(array);
  qels_glue_array_array full{0xFFFFFFFF, 0xFFFFFFFF, nullptr, qels_test::record_released_item};
  array->userdata = &full;
  EXPECT_EQ(QELS_ERROR, qels_glue_array_array_expand_if_needed(array));
  EXPECT_EQ(QELS_ERROR, array->add_last(array, fake_item(0)));
  EXPECT_EQ(0xFFFFFFFFu, full.length);
  EXPECT_EQ(0xFFFFFFFFu, full.capacity);
  // The real state must be back before free, which would otherwise work on the local one, with its
  // huge length and null block, and leave the real state unreleased. The checks in between are
  // EXPECT and not ASSERT, so a failure cannot skip this step.
  array->userdata = real;
  array->free(&array);
  EXPECT_TRUE(released_items().empty());
}

}  // namespace
