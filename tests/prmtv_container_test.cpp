// Array and object values: construction through the context's builders, the operations in
// front of the glue, ownership of items, iterators, and release of whole trees.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "internal/prmtv_record.hpp"
#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/recording_glue.hpp"

namespace {

using qels_test::allocation_counts;

// Tests on this fixture take their library from lib() and read allocation_counts() to see what a
// call allocated or released. Tests that need a different library or their own allocator use plain
// TEST with other suite names.
class PrmtvContainerTest : public qels_test::CountingLibraryTest {};

// The length is passed apart from the bytes, so text with embedded zero bytes goes through whole.
// The caller owns the result until a container accepts it; a refused add or set leaves it with the
// caller, who must free it.
qels_prmtv *make_str(qels_library *lib, const std::string &text) {
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_str(lib, static_cast<uint32_t>(text.size()), text.data(), &value));
  return value;
}

// Reads the text in two steps: the length first, then a copy into a buffer of exactly that size.
// The '?' filler makes a copy that stops short show up in the comparison.
std::string str_text(const qels_prmtv *value) {
  uint32_t length = 0;
  EXPECT_EQ(QELS_OK, qels_prmtv_str_get_length(value, &length));
  std::string text(length, '?');
  EXPECT_EQ(QELS_OK, qels_prmtv_str_copy_text(value, text.data()));
  return text;
}

// Starts from 999 so that a reported length of 0 must have been written by the call and cannot be
// a leftover initial value.
uint32_t array_length(const qels_prmtv *array) {
  uint32_t length = 999;
  EXPECT_EQ(QELS_OK, qels_prmtv_array_get_length(array, &length));
  return length;
}

// Uses the same 999 start as array_length, for the same reason.
uint32_t object_length(const qels_prmtv *object) {
  uint32_t length = 999;
  EXPECT_EQ(QELS_OK, qels_prmtv_object_get_length(object, &length));
  return length;
}

// ---- construction: what the value layer asks of the container builders -----------------

TEST(PrmtvContainerBuild, ConstructorsDriveTheContextBuildersInOrder) {
  qels_test::reset_allocation_counts();
  qels_library *lib = qels_test::new_counting_library(qels_test::recording_dict_builder_new,
                                                      qels_test::recording_array_builder_new);
  using qels::internal::prmtv_scalar_record;
  using qels::internal::prmtv_text_record;
  const std::string int64_size = std::to_string(sizeof(prmtv_scalar_record<int64_t>));
  const std::string int8_size = std::to_string(sizeof(prmtv_scalar_record<int8_t>));
  const std::string str_size = std::to_string(sizeof(prmtv_text_record));

  struct Case {
    const char *name;
    qels_result (*make)(qels_library *, qels_prmtv **);
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"array",
       [](qels_library *l, qels_prmtv **out) { return qels_prmtv_array(l, out); },
       {"new array", "value_free", "build", "free"}},
      {"array with length",
       [](qels_library *l, qels_prmtv **out) { return qels_prmtv_array_with_length(l, 7, out); },
       {"new array", "value_free", "length 7", "build", "free"}},
      {"array with length and type",
       [](qels_library *l, qels_prmtv **out) {
         return qels_prmtv_array_with_length_and_type(l, QELS_TYPE_INT64, 3, out);
       },
       {"new array", "value_free", "length 3", "item_size " + int64_size, "build", "free"}},
      {"object",
       [](qels_library *l, qels_prmtv **out) { return qels_prmtv_object(l, out); },
       {"new dict", "value_free", "build", "free"}},
      {"object with length",
       [](qels_library *l, qels_prmtv **out) { return qels_prmtv_object_with_length(l, 0, out); },
       {"new dict", "value_free", "length 0", "build", "free"}},
      {"object with length and type (str)",
       [](qels_library *l, qels_prmtv **out) {
         return qels_prmtv_object_with_length_and_type(l, QELS_TYPE_STR, 2, out);
       },
       {"new dict", "value_free", "length 2", "item_size " + str_size, "build", "free"}},
      {"object with length and type (int8)",
       [](qels_library *l, qels_prmtv **out) {
         return qels_prmtv_object_with_length_and_type(l, QELS_TYPE_INT8, 2, out);
       },
       {"new dict", "value_free", "length 2", "item_size " + int8_size, "build", "free"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    qels_test::glue_calls().clear();
    qels_prmtv *value = nullptr;
    ASSERT_EQ(QELS_OK, c.make(lib, &value));
    EXPECT_EQ(c.calls, qels_test::glue_calls());
    EXPECT_EQ(lib, value->lib);
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  }
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
  EXPECT_EQ(0u, allocation_counts().outstanding);
}

// Arguments must be checked before any memory is requested. The test looks at the number of
// allocations and not at the outstanding blocks, so even a builder that was created and freed
// again on the error path would fail it.
TEST_F(PrmtvContainerTest, ConstructorRefusalsAllocateNothing) {
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array(nullptr, &value));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array(lib(), nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_with_length(nullptr, 1, &value));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_with_length(lib(), 1, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_with_length_and_type(lib(), QELS_TYPE_INT8, 1, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object(nullptr, &value));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object(lib(), nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_with_length(lib(), 1, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_with_length_and_type(nullptr, QELS_TYPE_STR, 1, &value));
  // These numbers are cast to the enum to stand for item types the library does not accept; both
  // typed constructors must refuse them even though the library, length and out pointer are valid.
  for (int type : {16, 255, -1}) {
    const auto item_type = static_cast<qels_prmtv_type>(type);
    EXPECT_EQ(QELS_ERROR, qels_prmtv_array_with_length_and_type(lib(), item_type, 3, &value));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_object_with_length_and_type(lib(), item_type, 3, &value));
  }
  // One variable serves as the out pointer throughout, so this shows that no refused call wrote to
  // it.
  EXPECT_EQ(nullptr, value);
  EXPECT_EQ(0u, allocation_counts().allocations);
}

TEST_F(PrmtvContainerTest, ItemTypeIsOnlyAHint) {
  qels_prmtv *array = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_array_with_length_and_type(lib(), QELS_TYPE_INT8, 3, &array));
  EXPECT_EQ(0u, array_length(array));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(array, make_str(lib(), "not an int8")));
  qels_prmtv *f64 = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_float64(lib(), 2.5, &f64));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(array, f64));
  EXPECT_EQ(2u, array_length(array));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&array));
}

// ---- arrays ------------------------------------------------------------------------------

TEST_F(PrmtvContainerTest, ArrayForwardsToItsContainer) {
  qels_prmtv *array = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_array(lib(), &array));
  qels_bool yes = QELS_FALSE;
  EXPECT_EQ(QELS_OK, qels_prmtv_is_array(array, &yes));
  EXPECT_EQ(QELS_TRUE, yes);
  EXPECT_EQ(QELS_OK, qels_prmtv_is_object(array, &yes));
  EXPECT_EQ(QELS_FALSE, yes);
  EXPECT_EQ(0u, array_length(array));

  qels_prmtv *item = qels_prmtv_true();
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_get_first(array, &item));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_get_last(array, &item));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_get_at(array, 0, &item));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_delete_first(array));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_delete_last(array));
  EXPECT_EQ(qels_prmtv_true(), item);

  qels_prmtv *b = make_str(lib(), "b");
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_at(array, 0, b));
  qels_prmtv *refused = make_str(lib(), "refused");
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_add_at(array, 2, refused));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_first(array, make_str(lib(), "a")));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(array, make_str(lib(), "d")));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_at(array, 2, make_str(lib(), "c")));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_at(array, 4, make_str(lib(), "e")));
  ASSERT_EQ(5u, array_length(array));

  const char *expected[] = {"a", "b", "c", "d", "e"};
  for (uint32_t i = 0; i < 5; ++i) {
    ASSERT_EQ(QELS_OK, qels_prmtv_array_get_at(array, i, &item));
    EXPECT_EQ(expected[i], str_text(item));
  }
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_get_at(array, 5, &item));
  ASSERT_EQ(QELS_OK, qels_prmtv_array_get_first(array, &item));
  EXPECT_EQ("a", str_text(item));
  ASSERT_EQ(QELS_OK, qels_prmtv_array_get_last(array, &item));
  EXPECT_EQ("e", str_text(item));

  // Each delete releases the string's text and record: two blocks.
  size_t outstanding = allocation_counts().outstanding;
  EXPECT_EQ(QELS_OK, qels_prmtv_array_delete_at(array, 1));
  EXPECT_EQ(outstanding - 2, allocation_counts().outstanding);
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_delete_at(array, 4));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_delete_first(array));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_delete_last(array));
  ASSERT_EQ(2u, array_length(array));
  ASSERT_EQ(QELS_OK, qels_prmtv_array_get_first(array, &item));
  EXPECT_EQ("c", str_text(item));

  // The refused item stayed with us.
  EXPECT_EQ("refused", str_text(refused));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&refused));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&array));
}

TEST_F(PrmtvContainerTest, ArrayRefusesNullsAndOtherTypes) {
  qels_prmtv *array = nullptr, *object = nullptr, *str = make_str(lib(), "s");
  ASSERT_EQ(QELS_OK, qels_prmtv_array(lib(), &array));
  ASSERT_EQ(QELS_OK, qels_prmtv_object(lib(), &object));
  uint32_t length = 7;
  qels_prmtv *item = nullptr;
  for (qels_prmtv *not_array : {static_cast<qels_prmtv *>(nullptr), object, str}) {
    EXPECT_EQ(QELS_ERROR, qels_prmtv_array_get_length(not_array, &length));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_array_get_first(not_array, &item));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_array_get_last(not_array, &item));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_array_get_at(not_array, 0, &item));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_array_add_first(not_array, qels_prmtv_null()));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_array_add_last(not_array, qels_prmtv_null()));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_array_add_at(not_array, 0, qels_prmtv_null()));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_array_delete_first(not_array));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_array_delete_last(not_array));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_array_delete_at(not_array, 0));
    qels_array_iterator *iterator = nullptr;
    EXPECT_EQ(QELS_ERROR, qels_prmtv_array_iterate(not_array, &iterator));
  }
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_get_length(array, &length));
  EXPECT_EQ(7u, length);
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_get_length(array, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_get_first(array, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_get_at(array, 0, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_add_last(array, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_add_first(array, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_add_at(array, 0, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_iterate(array, nullptr));
  EXPECT_EQ(0u, array_length(array));
  for (qels_prmtv *v : {array, object, str}) {
    EXPECT_EQ(QELS_OK, qels_prmtv_free(&v));
  }
}

TEST_F(PrmtvContainerTest, SharedConstantsMayAppearAnywhereAndAreNeverReleased) {
  qels_prmtv *array = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_array(lib(), &array));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(array, qels_prmtv_null()));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(array, qels_prmtv_null()));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(array, qels_prmtv_true()));
  const size_t releases = allocation_counts().releases;
  EXPECT_EQ(QELS_OK, qels_prmtv_array_delete_last(array));
  EXPECT_EQ(releases, allocation_counts().releases);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&array));
  EXPECT_EQ(QELS_TYPE_NULL, qels_prmtv_null()->type);
  EXPECT_EQ(QELS_TYPE_TRUE, qels_prmtv_true()->type);
}

TEST_F(PrmtvContainerTest, ArrayIteratorWalksEveryItemOnce) {
  qels_prmtv *array = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_array(lib(), &array));
  qels_array_iterator *iterator = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_array_iterate(array, &iterator));
  EXPECT_EQ(array, iterator->container);
  EXPECT_EQ(QELS_ERROR, qels_array_iterator_next(iterator));
  ASSERT_EQ(QELS_OK, qels_array_iterator_free(&iterator));
  EXPECT_EQ(nullptr, iterator);

  for (int i = 0; i < 3; ++i) {
    qels_prmtv *v = nullptr;
    ASSERT_EQ(QELS_OK, qels_prmtv_int(lib(), i * 100, &v));
    ASSERT_EQ(QELS_OK, qels_prmtv_array_add_last(array, v));
  }
  ASSERT_EQ(QELS_OK, qels_prmtv_array_iterate(array, &iterator));
  qels_prmtv *item = qels_prmtv_noop();
  EXPECT_EQ(QELS_ERROR, qels_array_iterator_get(iterator, &item));
  EXPECT_EQ(qels_prmtv_noop(), item);
  std::vector<int64_t> seen;
  while (qels_array_iterator_next(iterator) == QELS_OK) {
    ASSERT_EQ(QELS_OK, qels_array_iterator_get(iterator, &item));
    int64_t n = -1;
    ASSERT_EQ(QELS_OK, qels_prmtv_int_get(item, &n));
    seen.push_back(n);
  }
  EXPECT_EQ((std::vector<int64_t>{0, 100, 200}), seen);
  EXPECT_EQ(QELS_ERROR, qels_array_iterator_next(nullptr));
  EXPECT_EQ(QELS_ERROR, qels_array_iterator_get(nullptr, &item));
  EXPECT_EQ(QELS_ERROR, qels_array_iterator_get(iterator, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_array_iterator_free(nullptr));
  ASSERT_EQ(QELS_OK, qels_array_iterator_free(&iterator));
  EXPECT_EQ(QELS_ERROR, qels_array_iterator_free(&iterator));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&array));
}

// ---- objects -----------------------------------------------------------------------------

TEST_F(PrmtvContainerTest, ObjectSetGetReplaceDelete) {
  qels_prmtv *object = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_object(lib(), &object));
  qels_bool yes = QELS_FALSE;
  EXPECT_EQ(QELS_OK, qels_prmtv_is_object(object, &yes));
  EXPECT_EQ(QELS_TRUE, yes);
  EXPECT_EQ(0u, object_length(object));

  qels_prmtv *got = qels_prmtv_noop();
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_get(object, 3, "key", &got));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_delete(object, 3, "key"));
  EXPECT_EQ(qels_prmtv_noop(), got);

  const size_t before = allocation_counts().outstanding;
  ASSERT_EQ(QELS_OK, qels_prmtv_object_set(object, 3, "key", make_str(lib(), "first")));
  ASSERT_EQ(QELS_OK, qels_prmtv_object_set(object, 3, "key", make_str(lib(), "second")));
  EXPECT_EQ(1u, object_length(object));
  // The first string is gone; the member holds the second (and its key copy).
  qels_prmtv *second = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_object_get(object, 3, "key", &second));
  EXPECT_EQ("second", str_text(second));
  const size_t with_member = allocation_counts().outstanding;
  EXPECT_GT(with_member, before);

  // Keys are length-exact byte strings; the empty key is a key like any other.
  ASSERT_EQ(QELS_OK, qels_prmtv_object_set(object, 0, "", qels_prmtv_true()));
  ASSERT_EQ(QELS_OK, qels_prmtv_object_set(object, 2, "k\0", qels_prmtv_false()));
  EXPECT_EQ(3u, object_length(object));
  EXPECT_EQ(QELS_OK, qels_prmtv_object_get(object, 0, "", &got));
  EXPECT_EQ(qels_prmtv_true(), got);
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_get(object, 2, "ke", &got));

  EXPECT_EQ(QELS_OK, qels_prmtv_object_delete(object, 3, "key"));
  EXPECT_EQ(2u, object_length(object));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_get(object, 3, "key", &got));
  EXPECT_EQ(QELS_OK, qels_prmtv_object_delete(object, 0, ""));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&object));
}

TEST_F(PrmtvContainerTest, ObjectRefusesNullsAndOtherTypes) {
  qels_prmtv *array = nullptr, *object = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_array(lib(), &array));
  ASSERT_EQ(QELS_OK, qels_prmtv_object(lib(), &object));
  uint32_t length = 7;
  qels_prmtv *got = nullptr;
  for (qels_prmtv *not_object : {static_cast<qels_prmtv *>(nullptr), array, qels_prmtv_null()}) {
    EXPECT_EQ(QELS_ERROR, qels_prmtv_object_get_length(not_object, &length));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_object_get(not_object, 1, "k", &got));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_object_set(not_object, 1, "k", qels_prmtv_null()));
    EXPECT_EQ(QELS_ERROR, qels_prmtv_object_delete(not_object, 1, "k"));
    qels_object_iterator *iterator = nullptr;
    EXPECT_EQ(QELS_ERROR, qels_prmtv_object_iterate(not_object, &iterator));
  }
  EXPECT_EQ(7u, length);
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_get_length(object, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_get(object, 1, nullptr, &got));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_get(object, 1, "k", nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_set(object, 1, nullptr, qels_prmtv_null()));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_set(object, 1, "k", nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_delete(object, 1, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_iterate(object, nullptr));
  EXPECT_EQ(0u, object_length(object));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&array));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&object));
}

TEST_F(PrmtvContainerTest, AContainerIsRefusedAsItsOwnItemOrMember) {
  // Taken in, the container would release itself with its items: a use after free.
  qels_prmtv *array = nullptr, *object = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_array(lib(), &array));
  ASSERT_EQ(QELS_OK, qels_prmtv_object(lib(), &object));
  ASSERT_EQ(QELS_OK, qels_prmtv_array_add_last(array, qels_prmtv_null()));
  ASSERT_EQ(QELS_OK, qels_prmtv_object_set(object, 1, "k", qels_prmtv_true()));
  const qels_test::AllocationCounts before = allocation_counts();
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_add_first(array, array));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_add_last(array, array));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_array_add_at(array, 1, array));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_set(object, 1, "k", object));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_set(object, 1, "n", object));
  EXPECT_EQ(before.allocations, allocation_counts().allocations);
  EXPECT_EQ(before.releases, allocation_counts().releases);
  EXPECT_EQ(1u, array_length(array));
  EXPECT_EQ(1u, object_length(object));
  qels_prmtv *got = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_object_get(object, 1, "k", &got));
  EXPECT_EQ(qels_prmtv_true(), got);
  // Each may still go into the other.
  EXPECT_EQ(QELS_OK, qels_prmtv_object_set(object, 1, "a", array));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&object));
}

TEST_F(PrmtvContainerTest, SettingTheValueAKeyAlreadyHoldsChangesNothing) {
  qels_prmtv *object = nullptr, *inner = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_object(lib(), &object));
  ASSERT_EQ(QELS_OK, qels_prmtv_array(lib(), &inner));
  ASSERT_EQ(QELS_OK, qels_prmtv_array_add_last(inner, make_str(lib(), "deep")));
  qels_prmtv *text = make_str(lib(), "kept");
  ASSERT_EQ(QELS_OK, qels_prmtv_object_set(object, 1, "t", text));
  ASSERT_EQ(QELS_OK, qels_prmtv_object_set(object, 1, "i", inner));
  const qels_test::AllocationCounts before = allocation_counts();

  EXPECT_EQ(QELS_OK, qels_prmtv_object_set(object, 1, "t", text));
  EXPECT_EQ(QELS_OK, qels_prmtv_object_set(object, 1, "i", inner));
  EXPECT_EQ(before.releases, allocation_counts().releases);
  EXPECT_EQ(2u, object_length(object));

  qels_prmtv *got = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_object_get(object, 1, "t", &got));
  EXPECT_EQ(text, got);
  EXPECT_EQ("kept", str_text(got));
  ASSERT_EQ(QELS_OK, qels_prmtv_object_get(object, 1, "i", &got));
  EXPECT_EQ(1u, array_length(got));

  // An ordinary replacement afterwards still releases the old value.
  ASSERT_EQ(QELS_OK, qels_prmtv_object_set(object, 1, "t", qels_prmtv_null()));
  EXPECT_EQ(before.releases + 2, allocation_counts().releases);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&object));
}

TEST_F(PrmtvContainerTest, ObjectIteratorVisitsEveryMemberWithItsKey) {
  qels_prmtv *object = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_object(lib(), &object));
  const std::string keys[] = {"b", std::string("a\0z", 3), "", "ab"};
  for (const auto &key : keys)
    ASSERT_EQ(QELS_OK, qels_prmtv_object_set(object, static_cast<uint32_t>(key.size()), key.data(),
                                             make_str(lib(), "v" + key)));
  qels_object_iterator *iterator = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_object_iterate(object, &iterator));
  EXPECT_EQ(object, iterator->container);
  uint32_t key_length = 99;
  EXPECT_EQ(QELS_ERROR, qels_object_iterator_get_key_length(iterator, &key_length));
  EXPECT_EQ(99u, key_length);
  std::vector<std::string> seen;
  int steps = 0;
  while (qels_object_iterator_next(iterator) == QELS_OK) {
    ++steps;
    ASSERT_EQ(QELS_OK, qels_object_iterator_get_key_length(iterator, &key_length));
    std::string key(key_length + 1, '#');
    ASSERT_EQ(QELS_OK, qels_object_iterator_copy_key(iterator, key.data()));
    EXPECT_EQ('#', key.back()) << "copy_key wrote past the key";
    key.pop_back();
    qels_prmtv *value = nullptr;
    ASSERT_EQ(QELS_OK, qels_object_iterator_get_value(iterator, &value));
    EXPECT_EQ("v" + key, str_text(value));
    seen.push_back(key);
  }
  EXPECT_EQ(4, steps);
  std::vector<std::string> expected(std::begin(keys), std::end(keys));
  std::sort(expected.begin(), expected.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(expected, seen);

  char buffer[4];
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_ERROR, qels_object_iterator_next(nullptr));
  EXPECT_EQ(QELS_ERROR, qels_object_iterator_get_key_length(nullptr, &key_length));
  EXPECT_EQ(QELS_ERROR, qels_object_iterator_get_key_length(iterator, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_object_iterator_copy_key(nullptr, buffer));
  EXPECT_EQ(QELS_ERROR, qels_object_iterator_copy_key(iterator, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_object_iterator_get_value(nullptr, &value));
  EXPECT_EQ(QELS_ERROR, qels_object_iterator_get_value(iterator, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_object_iterator_free(nullptr));
  ASSERT_EQ(QELS_OK, qels_object_iterator_free(&iterator));
  EXPECT_EQ(nullptr, iterator);
  EXPECT_EQ(QELS_ERROR, qels_object_iterator_free(&iterator));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&object));
}

// ---- release of trees --------------------------------------------------------------------

TEST_F(PrmtvContainerTest, ReleasingATreeReleasesEveryValueOnce) {
  // Builds an array holding an object and the string "s"; the object maps "a" to an inner array
  // with a number and null, and "b" to an int64. Each accepted add or set passes ownership upward,
  // so one free of outer covers the whole tree.
  qels_prmtv *outer = nullptr, *object = nullptr, *inner = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_array(lib(), &outer));
  ASSERT_EQ(QELS_OK, qels_prmtv_object(lib(), &object));
  ASSERT_EQ(QELS_OK, qels_prmtv_array(lib(), &inner));
  qels_prmtv *hpn = nullptr, *i64 = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_hpn(lib(), 3, "1e9", &hpn));
  ASSERT_EQ(QELS_OK, qels_prmtv_int64(lib(), 1, &i64));
  ASSERT_EQ(QELS_OK, qels_prmtv_array_add_last(inner, hpn));
  ASSERT_EQ(QELS_OK, qels_prmtv_array_add_last(inner, qels_prmtv_null()));
  ASSERT_EQ(QELS_OK, qels_prmtv_object_set(object, 1, "a", inner));
  ASSERT_EQ(QELS_OK, qels_prmtv_object_set(object, 1, "b", i64));
  ASSERT_EQ(QELS_OK, qels_prmtv_array_add_last(outer, object));
  ASSERT_EQ(QELS_OK, qels_prmtv_array_add_last(outer, make_str(lib(), "s")));
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&outer));
  EXPECT_EQ(nullptr, outer);
  EXPECT_EQ(0u, allocation_counts().outstanding);  // TearDown checks double releases
}

// This is the callback given to the container builders. It takes the value itself and not the
// address of a pointer, and for a shared constant it has nothing to release.
TEST_F(PrmtvContainerTest, GlueItemFreeReleasesAValue) {
  qels_prmtv_glue_item_free(make_str(lib(), "x"));
  qels_prmtv_glue_item_free(qels_prmtv_false());
  EXPECT_EQ(0u, allocation_counts().outstanding);
}

// Nests `depth` containers, alternating kinds when `mixed`, innermost holding a string.
qels_prmtv *nest(qels_library *lib, size_t depth, bool mixed) {
  qels_prmtv *inner = make_str(lib, "leaf");
  for (size_t i = 0; i < depth; ++i) {
    qels_prmtv *outer = nullptr;
    // Even steps wrap in an array and odd steps in an object. With depth 2 and mixed set, the
    // string goes into an array and that array into an object under "k".
    if (mixed && i % 2 == 1) {
      EXPECT_EQ(QELS_OK, qels_prmtv_object(lib, &outer));
      EXPECT_EQ(QELS_OK, qels_prmtv_object_set(outer, 1, "k", inner));
    } else {
      EXPECT_EQ(QELS_OK, qels_prmtv_array(lib, &outer));
      EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(outer, inner));
    }
    inner = outer;
  }
  // The result is the outermost container, which owns all the rest; with depth 0 it is the string
  // itself.
  return inner;
}

// A million nested arrays are several million blocks; the per-block bookkeeping of the
// counting fixture would dominate the run, so this test counts calls only (the sanitizer
// build catches any block released twice), and the smaller trees below use the fixture.
std::atomic<size_t> g_light_allocations{0};
std::atomic<size_t> g_light_releases{0};
void *light_alloc(uint64_t size) {
  ++g_light_allocations;
  // malloc may return null for a size of zero, which would look like a failed allocation, so one
  // byte is requested instead.
  return std::malloc(size == 0 ? 1 : size);
}
void light_free(void *block) {
  // Freeing null gives back no block, so it is left out of the count; otherwise the two totals
  // could differ without a leak.
  if (block != nullptr) ++g_light_releases;
  std::free(block);
}

TEST(PrmtvContainerDeep, AMillionNestedArraysReleaseWithoutDeepRecursion) {
  qels_library_builder *builder = nullptr;
  qels_library *lib = nullptr;
  ASSERT_EQ(QELS_OK, qels_library_builder_new(&builder));
  EXPECT_EQ(QELS_OK, qels_library_builder_set_alloc_f(builder, light_alloc));
  EXPECT_EQ(QELS_OK, qels_library_builder_set_free_f(builder, light_free));
  ASSERT_EQ(QELS_OK, qels_library_builder_build(builder, &lib));
  EXPECT_EQ(QELS_OK, qels_library_builder_free(&builder));

  qels_prmtv *tree = nest(lib, 1000000, false);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&tree));
  EXPECT_EQ(nullptr, tree);
  EXPECT_EQ(g_light_allocations.load(), g_light_releases.load());
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
}

TEST_F(PrmtvContainerTest, DeepMixedArraysAndObjectsRelease) {
  // With the kinds alternating, the 100000 levels are 50000 arrays and 50000 objects, so release
  // has to pass from one kind to the other at each level without recursing.
  qels_prmtv *tree = nest(lib(), 100000, true);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&tree));
  EXPECT_EQ(0u, allocation_counts().outstanding);
}

TEST_F(PrmtvContainerTest, WideLevelsDeepDownQueueThroughTheLibrary) {
  // Many deep branches below one wide level make many containers wait at once; the waiting
  // list grows through the context's alloc_f and is handed back to its free_f.
  qels_prmtv *wide = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_array(lib(), &wide));
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(QELS_OK, qels_prmtv_array_add_last(wide, nest(lib(), 100, i % 2 == 0)));
  qels_prmtv *tree = wide;
  // Wraps the wide array in 200 single-item arrays, so release meets the 2000 branches only after
  // descending 200 levels.
  for (int i = 0; i < 200; ++i) {
    qels_prmtv *outer = nullptr;
    ASSERT_EQ(QELS_OK, qels_prmtv_array(lib(), &outer));
    ASSERT_EQ(QELS_OK, qels_prmtv_array_add_last(outer, tree));
    tree = outer;
  }
  // Taken right before the free, so a higher count afterwards can come only from the release
  // itself. The outstanding check then shows that this working memory was given back too.
  const size_t allocations = allocation_counts().allocations;
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&tree));
  EXPECT_LT(allocations, allocation_counts().allocations) << "the queue used no context memory";
  EXPECT_EQ(0u, allocation_counts().outstanding);
}

TEST(PrmtvContainerThreads, DistinctTreesReleaseOnSeveralThreadsAtOnce) {
  qels_library *lib = nullptr;
  ASSERT_EQ(QELS_OK, qels_library_new_stdlib(&lib));
  std::vector<std::thread> threads;
  std::vector<qels_result> results(4, QELS_ERROR);
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([lib, t, &results] {
      qels_prmtv *tree = nest(lib, 100000, t % 2 == 1);
      results[t] = qels_prmtv_free(&tree);
    });
  }
  for (auto &thread : threads) thread.join();
  for (qels_result result : results) EXPECT_EQ(QELS_OK, result);
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
}

}  // namespace
