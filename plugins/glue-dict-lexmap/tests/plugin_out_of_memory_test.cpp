// What a context with the plug-in does when lexmap's own allocations fail. The context's
// alloc_f goes past the wrapped allocator, so only lexmap's blocks are refused.

#include <gtest/gtest.h>

#include <cstdint>

#include "failing_malloc.hpp"
#include "qelsc/glue_dict_lexmap.h"
#include "qelsc/qelsc.h"

namespace {

using lexmap_test::disarm_allocation_failure;
using lexmap_test::fail_allocation_after;
using lexmap_test::refused_allocations;

void *unfailing_alloc(std::uint64_t size) { return lexmap_test::real_malloc(size); }

class PluginOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    qels_library_builder *builder = nullptr;
    ASSERT_EQ(QELS_OK, qels_library_builder_new(&builder));
    EXPECT_EQ(QELS_OK, qels_library_builder_set_alloc_f(builder, unfailing_alloc));
    EXPECT_EQ(QELS_OK, qels_library_builder_set_free_f(builder, lexmap_test::real_free));
    EXPECT_EQ(QELS_OK, qels_library_builder_set_glue_dict_builder(
                           builder, qels_glue_dict_lexmap_builder_new));
    ASSERT_EQ(QELS_OK, qels_library_builder_build(builder, &lib_));
    EXPECT_EQ(QELS_OK, qels_library_builder_free(&builder));
  }
  void TearDown() override {
    disarm_allocation_failure();
    EXPECT_EQ(QELS_OK, qels_library_free(&lib_));
  }

  qels_prmtv *member() {
    qels_prmtv *value = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_int(lib_, 7, &value));
    return value;
  }

  qels_library *lib_ = nullptr;
};

// Object values and their iterators have no way to report a container they could not get, so
// a map or an iterator that cannot be had must stop the process with a clear line rather than
// leave the value without a container.
TEST_F(PluginOutOfMemory, NoMapOrIteratorEndsTheProcessWithAClearLine) {
  EXPECT_DEATH(
      {
        qels_prmtv *object = nullptr;
        fail_allocation_after(0);
        EXPECT_EQ(QELS_OK, qels_prmtv_object(lib_, &object));
        EXPECT_EQ(QELS_OK, qels_prmtv_object_set(object, 1, "k", member()));
      },
      "qelsc-glue-dict-lexmap: out of memory");

  qels_prmtv *object = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_object(lib_, &object));
  ASSERT_EQ(QELS_OK, qels_prmtv_object_set(object, 1, "k", member()));
  EXPECT_DEATH(
      {
        qels_object_iterator *iterator = nullptr;
        fail_allocation_after(0);
        EXPECT_EQ(QELS_OK, qels_prmtv_object_iterate(object, &iterator));
        EXPECT_EQ(QELS_OK, qels_object_iterator_next(iterator));
      },
      "qelsc-glue-dict-lexmap: out of memory");
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&object));
}

// A member lexmap has no memory for is refused; the value stays the caller's and the object
// is as it was.
TEST_F(PluginOutOfMemory, SetWithoutMemoryRefusesAndLeavesTheValueWithTheCaller) {
  qels_prmtv *object = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_object(lib_, &object));
  ASSERT_EQ(QELS_OK, qels_prmtv_object_set(object, 5, "first", member()));
  qels_prmtv *refused = member();
  fail_allocation_after(0);
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_set(object, 6, "second", refused));
  EXPECT_EQ(1, refused_allocations());
  disarm_allocation_failure();

  std::uint32_t length = 0;
  ASSERT_EQ(QELS_OK, qels_prmtv_object_get_length(object, &length));
  EXPECT_EQ(1u, length);
  qels_prmtv *found = nullptr;
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_get(object, 6, "second", &found));
  EXPECT_EQ(QELS_OK, qels_prmtv_object_set(object, 6, "second", refused)) << "still usable";
  EXPECT_EQ(QELS_OK, qels_prmtv_object_get(object, 6, "second", &found));
  EXPECT_EQ(refused, found);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&object));
}

}  // namespace
