#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"

namespace {

using qels_test::allocation_counts;

// Items are small integers disguised as pointers; the recorder logs every callback and every
// release in the order they happen, and what each callback should add to the list.
struct Recorder {
  std::vector<std::string> events;
  std::map<uintptr_t, std::vector<uintptr_t>> adds;  // item -> items its callback adds
  uintptr_t chain_limit = 0;  // when non-zero, item n's callback adds n + 1 up to this
  int depth = 0;
  int max_depth = 0;
  size_t callbacks = 0;
  size_t releases = 0;
};

Recorder *g_recorder = nullptr;  // the item-release function gets no context of its own

void *item(uintptr_t n) { return reinterpret_cast<void *>(n); }
std::string name(void *it) { return std::to_string(reinterpret_cast<uintptr_t>(it)); }

void record_release(void *it) {
  ++g_recorder->releases;
  if (g_recorder->chain_limit == 0) g_recorder->events.push_back("free " + name(it));
}

void record_callback(qels_selfemptying_list *list, void *it) {
  auto *rec = static_cast<Recorder *>(list->userdata);
  ++rec->callbacks;
  rec->max_depth = std::max(rec->max_depth, ++rec->depth);

  // The item stays at the head of the queue while its callback runs.
  void *head = nullptr;
  EXPECT_EQ(QELS_OK, list->items->get_first(list->items, &head));
  EXPECT_EQ(it, head);
  EXPECT_EQ(1u, list->draining);

  const uintptr_t n = reinterpret_cast<uintptr_t>(it);
  if (rec->chain_limit != 0) {
    if (n < rec->chain_limit) {
      EXPECT_EQ(QELS_OK, qels_selfemptying_list_add(list, item(n + 1)));
    }
  } else {
    rec->events.push_back("call " + name(it));
    for (uintptr_t next : rec->adds[n]) {
      const size_t before = rec->events.size();
      EXPECT_EQ(QELS_OK, qels_selfemptying_list_add(list, item(next)));
      EXPECT_EQ(before, rec->events.size()) << "an add during a drain ran something";
    }
  }
  --rec->depth;
}

class SelfemptyingList : public qels_test::CountingLibraryTest {
 protected:
  void SetUp() override {
    CountingLibraryTest::SetUp();
    g_recorder = &rec_;
    EXPECT_EQ(QELS_OK,
              qels_selfemptying_list_new(lib(), record_release, record_callback, &rec_, &list_));
  }
  void TearDown() override {
    EXPECT_EQ(QELS_OK, qels_selfemptying_list_free(&list_));
    g_recorder = nullptr;
    CountingLibraryTest::TearDown();
  }

  uint32_t queued() const {
    uint32_t length = 99;
    list_->items->get_length(list_->items, &length);
    return length;
  }

  Recorder rec_;
  qels_selfemptying_list *list_ = nullptr;
};

TEST_F(SelfemptyingList, NewListIsIdleAndEmpty) {
  EXPECT_EQ(lib(), list_->lib);
  EXPECT_EQ(&rec_, list_->userdata);
  EXPECT_EQ(0u, list_->draining);
  EXPECT_EQ(0u, queued());
}

TEST_F(SelfemptyingList, AddToAnIdleListRunsTheCallbackThenReleasesTheItem) {
  EXPECT_EQ(QELS_OK, qels_selfemptying_list_add(list_, item(1)));
  EXPECT_EQ((std::vector<std::string>{"call 1", "free 1"}), rec_.events);
  EXPECT_EQ(0u, queued());
  EXPECT_EQ(0u, list_->draining);
}

// 1 adds 2 and 3; 2 adds 4, which must wait for 3, already queued before it.
TEST_F(SelfemptyingList, ItemsAddedByCallbacksRunInOrderAfterTheCurrentOneAndNeverNested) {
  rec_.adds[1] = {2, 3};
  rec_.adds[2] = {4};
  EXPECT_EQ(QELS_OK, qels_selfemptying_list_add(list_, item(1)));
  EXPECT_EQ((std::vector<std::string>{"call 1", "free 1", "call 2", "free 2", "call 3", "free 3",
                                      "call 4", "free 4"}),
            rec_.events);
  EXPECT_EQ(1, rec_.max_depth);
  EXPECT_EQ(0u, queued());
  EXPECT_EQ(0u, list_->draining);

  // The list is idle again: the next outside add drains on its own.
  EXPECT_EQ(QELS_OK, qels_selfemptying_list_add(list_, item(5)));
  EXPECT_EQ("free 5", rec_.events.back());
}

TEST_F(SelfemptyingList, AChainOfReAddsRunsFlatWithinTheFirstAdd) {
  rec_.chain_limit = 10000;
  EXPECT_EQ(QELS_OK, qels_selfemptying_list_add(list_, item(1)));
  EXPECT_EQ(10000u, rec_.callbacks);
  EXPECT_EQ(10000u, rec_.releases);
  EXPECT_EQ(1, rec_.max_depth);
  EXPECT_EQ(0u, queued());
}

// The queue holds at most one item here, so the whole run fits the queue's first block.
TEST_F(SelfemptyingList, AddsAllocateNothingOnTheirOwn) {
  const size_t before = allocation_counts().allocations;
  for (uintptr_t n = 1; n <= 1000; ++n) {
    EXPECT_EQ(QELS_OK, qels_selfemptying_list_add(list_, item(n)));
  }
  rec_.chain_limit = 2000;
  EXPECT_EQ(QELS_OK, qels_selfemptying_list_add(list_, item(1001)));
  EXPECT_EQ(2000u, rec_.callbacks);
  EXPECT_EQ(before, allocation_counts().allocations);
}

TEST_F(SelfemptyingList, ReleasingAnIdleListReleasesNoItem) {
  EXPECT_EQ(QELS_OK, qels_selfemptying_list_add(list_, item(1)));
  const size_t releases = rec_.releases;
  EXPECT_EQ(QELS_OK, qels_selfemptying_list_free(&list_));
  EXPECT_EQ(nullptr, list_);
  EXPECT_EQ(releases, rec_.releases);
}

TEST_F(SelfemptyingList, ReleasingWithItemsQueuedReleasesEachOnceInOrder) {
  // Only a drain normally leaves items behind; put them in the queue directly.
  list_->items->add_last(list_->items, item(7));
  list_->items->add_last(list_->items, item(8));
  EXPECT_EQ(QELS_OK, qels_selfemptying_list_free(&list_));
  EXPECT_EQ(nullptr, list_);
  EXPECT_EQ((std::vector<std::string>{"free 7", "free 8"}), rec_.events);
}

TEST_F(SelfemptyingList, FreeAcceptsNullAddressAndNullPointer) {
  qels_selfemptying_list *none = nullptr;
  EXPECT_EQ(QELS_OK, qels_selfemptying_list_free(&none));
  EXPECT_EQ(QELS_OK, qels_selfemptying_list_free(nullptr));
}

// The queue is the list's own machinery, so a context's own array glue is never asked for it.
size_t g_foreign_builder_calls = 0;
qels_result foreign_array_builder(qels_library *lib, qels_glue_array_builder **out) {
  ++g_foreign_builder_calls;
  return qels_glue_array_array_builder_new(lib, out);
}

TEST(SelfemptyingListGlue, QueueIgnoresTheContextsArrayBuilder) {
  qels_test::reset_allocation_counts();
  qels_library *lib = qels_test::new_counting_library(nullptr, foreign_array_builder);
  Recorder rec;
  g_recorder = &rec;
  qels_selfemptying_list *list = nullptr;
  EXPECT_EQ(QELS_OK, qels_selfemptying_list_new(lib, record_release, record_callback, &rec, &list));
  EXPECT_EQ(QELS_OK, qels_selfemptying_list_add(list, item(1)));
  EXPECT_EQ(QELS_OK, qels_selfemptying_list_free(&list));
  g_recorder = nullptr;
  EXPECT_EQ(0u, g_foreign_builder_calls);
  EXPECT_EQ(1u, rec.callbacks);
  EXPECT_EQ(0u, allocation_counts().outstanding);
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
}

}  // namespace
