// Object values in a library context that has the plug-in installed: they must behave, write
// and print exactly as in a default context, and every record the plug-in makes must go
// through the context's allocation functions and come back.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qelsc/glue_dict_lexmap.h"
#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/parse_and_write.hpp"

namespace {

using namespace std::string_literals;
using qels_test::render;

qels_prmtv *str(qels_library *lib, const std::string &text) {
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_OK,
            qels_prmtv_str(lib, static_cast<std::uint32_t>(text.size()), text.data(), &value));
  return value;
}

qels_prmtv *integer(qels_library *lib, std::int64_t number) {
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_int(lib, number, &value));
  return value;
}

// The fatal assertion needs a void function and leaves only this helper, so a refused member does
// not stop the tree from being built. The key goes in with its length, which keeps zero bytes:
// "a\0c"s is three bytes.
void set(qels_prmtv *object, const std::string &key, qels_prmtv *value) {
  ASSERT_EQ(QELS_OK, qels_prmtv_object_set(object, static_cast<std::uint32_t>(key.size()),
                                           key.data(), value));
}

// One tree with plain, counted and typed objects, keys out of order, with zero bytes, high
// bytes and the empty key, a replaced and a deleted member.
qels_prmtv *build_tree(qels_library *lib) {
  qels_prmtv *root = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_object(lib, &root));
  set(root, "zeta", integer(lib, -5));
  set(root, "", str(lib, "empty key"));
  set(root, "a\0c"s, integer(lib, 300));
  set(root, "a\0b"s, integer(lib, 70000));
  set(root, "\xff\x01"s, str(lib, "high"));
  set(root, "alpha", str(lib, "first"));
  set(root, "alpha", str(lib, "replaced"));
  set(root, "gone", integer(lib, 1));
  EXPECT_EQ(QELS_OK, qels_prmtv_object_delete(root, 4, "gone"));

  qels_prmtv *typed = nullptr;  // three members of one type
  EXPECT_EQ(QELS_OK, qels_prmtv_object(lib, &typed));
  for (const char *key : {"c", "a", "b"}) set(typed, key, integer(lib, key[0]));
  set(root, "typed", typed);

  qels_prmtv *pair = nullptr;  // two members: plain form
  EXPECT_EQ(QELS_OK, qels_prmtv_object(lib, &pair));
  set(pair, "y", str(lib, "2"));
  set(pair, "x", str(lib, "1"));

  qels_prmtv *array = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_array(lib, &array));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(array, pair));
  qels_prmtv *empty = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_object(lib, &empty));
  EXPECT_EQ(QELS_OK, qels_prmtv_array_add_last(array, empty));
  set(root, "list", array);
  return root;
}

struct Rendered {
  std::string written;
  std::string printed;
  std::vector<std::string> keys;
};

Rendered render_tree(qels_glue_dict_builder_new_f dict_builder) {
  qels_test::reset_allocation_counts();
  qels_library *lib = qels_test::new_counting_library(dict_builder);
  Rendered rendered;
  qels_prmtv *root = build_tree(lib);

  qels_prmtv *found = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_object_get(root, 3, "a\0b", &found));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_get(root, 4, "gone", &found));
  std::uint32_t length = 0;
  EXPECT_EQ(QELS_OK, qels_prmtv_object_get_length(root, &length));
  EXPECT_EQ(8u, length);

  qels_object_iterator *iterator = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_object_iterate(root, &iterator));
  while (qels_object_iterator_next(iterator) == QELS_OK) {
    std::uint32_t key_length = 0;
    EXPECT_EQ(QELS_OK, qels_object_iterator_get_key_length(iterator, &key_length));
    std::string key(key_length, '\0');
    EXPECT_EQ(QELS_OK, qels_object_iterator_copy_key(iterator, key.data()));
    rendered.keys.push_back(key);
  }
  EXPECT_EQ(QELS_OK, qels_object_iterator_free(&iterator));

  const auto written = render(lib, root, false);
  const auto printed = render(lib, root, true);
  EXPECT_TRUE(written.ok);
  EXPECT_TRUE(printed.ok);
  rendered.written = written.text;
  rendered.printed = printed.text;

  EXPECT_EQ(QELS_OK, qels_prmtv_free(&root));
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
  const qels_test::AllocationCounts counts = qels_test::allocation_counts();
  EXPECT_EQ(0u, counts.outstanding) << "blocks still allocated";
  EXPECT_EQ(0u, counts.bad_releases) << "releases of blocks that were not allocated";
  return rendered;
}

TEST(PluginContext, ObjectValuesWriteAndPrintAsWithTheDefaultDictionary) {
  const Rendered lexmap = render_tree(qels_glue_dict_lexmap_builder_new);
  const Rendered list = render_tree(nullptr);
  // Keys sort as unsigned bytes: the empty key is first, "a\0b" precedes "alpha" because 0 is
  // below 'l', and 0xff comes last. The s suffix keeps the bytes after a zero.
  EXPECT_EQ((std::vector<std::string>{""s, "a\0b"s, "a\0c"s, "alpha", "list", "typed", "zeta",
                                      "\xff\x01"s}),
            lexmap.keys);
  EXPECT_EQ(list.keys, lexmap.keys);
  // Without this, two empty texts would pass as equal.
  EXPECT_FALSE(lexmap.written.empty());
  EXPECT_EQ(list.written, lexmap.written);
  EXPECT_EQ(list.printed, lexmap.printed);
}

}  // namespace
