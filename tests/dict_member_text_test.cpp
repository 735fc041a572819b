// String values made together with their object member in one block (what the parser does for
// a string member arriving in key order): they read, compare, write and release as values made
// apart do, and every way a dictionary lets go of a value releases such a one exactly once,
// its memory going with the member.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "internal/dict_list.hpp"
#include "internal/prmtv_record.hpp"
#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/released_items.hpp"
#include "support/writer_support.hpp"

namespace {

using qels::internal::dict_list_new_last_member_with_text;
using qels::internal::prmtv_text_record;
using qels::internal::record_of;

class DictMemberTextTest : public qels_test::CountingLibraryTest {
 protected:
  static qels_glue_dict *glue_of(qels_prmtv *object) {
    return record_of<qels::internal::prmtv_object_record>(object)->glue;
  }

  // The member made in one block with its string value; null when refused.
  static prmtv_text_record *add(qels_prmtv *object, const std::string &key,
                                const std::string &text) {
    prmtv_text_record *value = dict_list_new_last_member_with_text(
        glue_of(object), static_cast<std::uint32_t>(key.size()), key.data(), QELS_TYPE_STR,
        static_cast<std::uint32_t>(text.size()));
    if (value != nullptr && !text.empty()) std::memcpy(value->text, text.data(), text.size());
    return value;
  }

  static std::uint32_t length(const qels_prmtv *object) {
    std::uint32_t n = 0;
    EXPECT_EQ(QELS_OK, qels_prmtv_object_get_length(object, &n));
    return n;
  }

  static std::string text_at(const qels_prmtv *object, const std::string &key) {
    qels_prmtv *value = nullptr;
    if (qels_prmtv_object_get(object, static_cast<std::uint32_t>(key.size()), key.data(), &value) !=
        QELS_OK)
      return "<absent>";
    std::uint32_t n = 0;
    EXPECT_EQ(QELS_OK, qels_prmtv_str_get_length(value, &n));
    std::string text(n, '\0');
    EXPECT_EQ(QELS_OK, qels_prmtv_str_copy_text(value, text.data()));
    return text;
  }

  qels_prmtv *new_object() {
    qels_prmtv *object = nullptr;
    EXPECT_EQ(QELS_OK, qels_prmtv_object(lib(), &object));
    return object;
  }
};

TEST_F(DictMemberTextTest, OnlyAKeyAboveTheLastGetsAMemberAndItsValueInOneBlock) {
  const struct {
    std::string key;
    std::string text;
    bool made;
  } cases[] = {
      {"", "empty key", true},
      {"a", "", true},
      {"a", "same key as the last", false},
      {"A", "below the last", false},
      {"ab", "x", true},
      {std::string("b\0c", 3), std::string("zero\0byte", 9), true},
      {"b", "a prefix of the last, so below it", false},
  };
  qels_test::Owned object(new_object());
  qels_test::Owned expected(new_object());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    const std::size_t before = qels_test::allocation_counts().allocations;
    const std::uint32_t length_before = length(object.get());
    prmtv_text_record *value = add(object.get(), c.key, c.text);
    EXPECT_EQ(c.made, value != nullptr);
    EXPECT_EQ(c.made ? 1u : 0u, qels_test::allocation_counts().allocations - before);
    EXPECT_EQ(length_before + (c.made ? 1 : 0), length(object.get()));
    if (!c.made) continue;
    EXPECT_EQ(c.text, text_at(object.get(), c.key));
    ASSERT_EQ(QELS_OK,
              qels_prmtv_object_set(expected.get(), static_cast<std::uint32_t>(c.key.size()),
                                    c.key.data(), qels_test::str(lib(), c.text)));
  }
  EXPECT_TRUE(qels_test::equal(expected.get(), object.get()));
  qels_test::Owned copy(qels_test::copy_of(lib(), object.get()));
  EXPECT_TRUE(qels_test::equal(expected.get(), copy.get()));
}

// Replacing, deleting, giving a value a new text, a large dictionary's index and releasing the
// object: the counting context's teardown finds every block released once.
TEST_F(DictMemberTextTest, EveryWayOfLettingGoReleasesEachValueOnce) {
  qels_test::Owned object(new_object());
  for (int i = 0; i < 40; ++i) {
    char key[4], text[4];
    std::snprintf(key, sizeof key, "k%02d", i);
    std::snprintf(text, sizeof text, "v%02d", i);
    ASSERT_NE(nullptr, add(object.get(), key, text));
  }
  ASSERT_EQ(QELS_OK, qels_prmtv_object_set(object.get(), 3, "k05", qels_test::str(lib(), "new")));
  ASSERT_EQ(QELS_OK, qels_prmtv_object_delete(object.get(), 3, "k06"));
  qels_prmtv *seventh = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_object_get(object.get(), 3, "k07", &seventh));
  const std::string longer(100, 'L');
  ASSERT_EQ(QELS_OK,
            qels_prmtv_str_set(seventh, static_cast<std::uint32_t>(longer.size()), longer.data()));
  // Below the last key of a dictionary of 39: found through the index.
  ASSERT_EQ(QELS_OK, qels_prmtv_object_set(object.get(), 4, "k00a", qels_test::str(lib(), "in")));
  EXPECT_EQ(nullptr, add(object.get(), "k00b", "below the last"));

  EXPECT_EQ(40u, length(object.get()));
  EXPECT_EQ("v00", text_at(object.get(), "k00"));
  EXPECT_EQ("in", text_at(object.get(), "k00a"));
  EXPECT_EQ("new", text_at(object.get(), "k05"));
  EXPECT_EQ("<absent>", text_at(object.get(), "k06"));
  EXPECT_EQ(longer, text_at(object.get(), "k07"));
  EXPECT_EQ("v39", text_at(object.get(), "k39"));
  ASSERT_NE(nullptr, add(object.get(), "k40", "after the index"));
  EXPECT_EQ("after the index", text_at(object.get(), "k40"));
}

// A list dictionary whose values are a caller's items (its own release callback) holds nothing
// the value layer would release as its own.
TEST_F(DictMemberTextTest, RefusedWhereTheValuesAreNotTheLibrarysValues) {
  qels_glue_dict_builder *builder = nullptr;
  ASSERT_EQ(QELS_OK, qels_glue_dict_list_builder_new(lib(), &builder));
  builder->set_value_free(builder, qels_test::record_released_item);
  qels_glue_dict *dict = nullptr;
  ASSERT_EQ(QELS_OK, builder->build(builder, &dict));
  builder->free(&builder);
  EXPECT_EQ(nullptr, dict_list_new_last_member_with_text(dict, 1, "k", QELS_TYPE_STR, 1));
  std::uint32_t n = 1;
  dict->get_length(dict, &n);
  EXPECT_EQ(0u, n);
  dict->free(&dict);
}

}  // namespace
