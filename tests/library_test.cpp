#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"

namespace {

using qels_test::counting_alloc;
using qels_test::counting_free;

void expect_defaults(const qels_library *lib) {
  // ASSERT_NE returns from this helper only: a null context is reported without its fields being
  // read, and the calling test goes on.
  ASSERT_NE(nullptr, lib);
  EXPECT_EQ(reinterpret_cast<void *>(&std::malloc), reinterpret_cast<void *>(lib->alloc_f));
  EXPECT_EQ(reinterpret_cast<void *>(&std::free), reinterpret_cast<void *>(lib->free_f));
  EXPECT_EQ(&qels_glue_array_array_builder_new, lib->glue_array_builder);
  EXPECT_EQ(&qels_glue_dict_list_builder_new, lib->glue_dict_builder);
}

struct Builder {
  Builder() { EXPECT_EQ(QELS_OK, qels_library_builder_new(&ptr)); }
  ~Builder() { EXPECT_EQ(QELS_OK, qels_library_builder_free(&ptr)); }
  qels_library_builder *ptr = nullptr;
};

// Stand-ins for the container builder constructors; never called.
qels_result other_array_builder(qels_library *, qels_glue_array_builder **) { return QELS_ERROR; }
qels_result other_dict_builder(qels_library *, qels_glue_dict_builder **) { return QELS_ERROR; }

TEST(Library, EveryWayToTheDefaultsGivesTheSameContext) {
  qels_library *plain = nullptr;
  ASSERT_EQ(QELS_OK, qels_library_new(&plain));
  expect_defaults(plain);

  qels_library *stdlib = nullptr;
  ASSERT_EQ(QELS_OK, qels_library_new_stdlib(&stdlib));
  expect_defaults(stdlib);

  Builder builder;
  // Null in a fresh builder means "not set". The defaults appear only in the built context, which
  // is why the same four fields are checked again there.
  EXPECT_EQ(nullptr, builder.ptr->alloc_f);
  EXPECT_EQ(nullptr, builder.ptr->free_f);
  EXPECT_EQ(nullptr, builder.ptr->glue_array_builder);
  EXPECT_EQ(nullptr, builder.ptr->glue_dict_builder);
  qels_library *built = nullptr;
  ASSERT_EQ(QELS_OK, qels_library_builder_build(builder.ptr, &built));
  expect_defaults(built);

  EXPECT_EQ(QELS_OK, qels_library_free(&plain));
  EXPECT_EQ(QELS_OK, qels_library_free(&stdlib));
  EXPECT_EQ(QELS_OK, qels_library_free(&built));
}

TEST(Library, OnlyTheFieldsSetInTheBuilderDepartFromTheDefaults) {
  Builder builder;
  ASSERT_EQ(QELS_OK, qels_library_builder_set_free_f(builder.ptr, counting_free));
  qels_library *lib = nullptr;
  ASSERT_EQ(QELS_OK, qels_library_builder_build(builder.ptr, &lib));
  EXPECT_EQ(reinterpret_cast<void *>(&std::malloc), reinterpret_cast<void *>(lib->alloc_f));
  EXPECT_EQ(&counting_free, lib->free_f);
  EXPECT_EQ(&qels_glue_array_array_builder_new, lib->glue_array_builder);
  EXPECT_EQ(&qels_glue_dict_list_builder_new, lib->glue_dict_builder);
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));

  ASSERT_EQ(QELS_OK, qels_library_builder_set_alloc_f(builder.ptr, counting_alloc));
  ASSERT_EQ(QELS_OK, qels_library_builder_set_glue_array_builder(builder.ptr, other_array_builder));
  ASSERT_EQ(QELS_OK, qels_library_builder_set_glue_dict_builder(builder.ptr, other_dict_builder));
  ASSERT_EQ(QELS_OK, qels_library_builder_build(builder.ptr, &lib));
  EXPECT_EQ(&counting_alloc, lib->alloc_f);
  EXPECT_EQ(&counting_free, lib->free_f);
  EXPECT_EQ(&other_array_builder, lib->glue_array_builder);
  EXPECT_EQ(&other_dict_builder, lib->glue_dict_builder);
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
}

// A setting can be replaced but never cleared; a null builder is refused as well.
TEST(Library, SettersRefuseNullAndKeepTheEarlierValue) {
  Builder builder;
  qels_library_builder *b = builder.ptr;
  EXPECT_EQ(QELS_OK, qels_library_builder_set_alloc_f(b, counting_alloc));
  EXPECT_EQ(QELS_OK, qels_library_builder_set_free_f(b, counting_free));
  EXPECT_EQ(QELS_OK, qels_library_builder_set_glue_array_builder(b, other_array_builder));
  EXPECT_EQ(QELS_OK, qels_library_builder_set_glue_dict_builder(b, other_dict_builder));

  EXPECT_EQ(QELS_ERROR, qels_library_builder_set_alloc_f(b, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_library_builder_set_free_f(b, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_library_builder_set_glue_array_builder(b, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_library_builder_set_glue_dict_builder(b, nullptr));
  EXPECT_EQ(&counting_alloc, b->alloc_f);
  EXPECT_EQ(&counting_free, b->free_f);
  EXPECT_EQ(&other_array_builder, b->glue_array_builder);
  EXPECT_EQ(&other_dict_builder, b->glue_dict_builder);

  EXPECT_EQ(QELS_ERROR, qels_library_builder_set_alloc_f(nullptr, counting_alloc));
  EXPECT_EQ(QELS_ERROR, qels_library_builder_set_free_f(nullptr, counting_free));
  EXPECT_EQ(QELS_ERROR, qels_library_builder_set_glue_array_builder(nullptr, other_array_builder));
  EXPECT_EQ(QELS_ERROR, qels_library_builder_set_glue_dict_builder(nullptr, other_dict_builder));

  // Replacing works.
  EXPECT_EQ(QELS_OK,
            qels_library_builder_set_glue_array_builder(b, qels_glue_array_array_builder_new));
  EXPECT_EQ(&qels_glue_array_array_builder_new, b->glue_array_builder);
}

TEST(Library, OneBuilderBuildsIndependentContextsAndStaysUnchanged) {
  Builder builder;
  EXPECT_EQ(QELS_OK, qels_library_builder_set_free_f(builder.ptr, counting_free));
  const qels_library_builder before = *builder.ptr;

  qels_library *first = nullptr;
  qels_library *second = nullptr;
  ASSERT_EQ(QELS_OK, qels_library_builder_build(builder.ptr, &first));
  ASSERT_EQ(QELS_OK, qels_library_builder_build(builder.ptr, &second));
  EXPECT_NE(first, second);
  EXPECT_EQ(first->free_f, second->free_f);
  EXPECT_EQ(before.alloc_f, builder.ptr->alloc_f);
  EXPECT_EQ(before.free_f, builder.ptr->free_f);
  EXPECT_EQ(before.glue_array_builder, builder.ptr->glue_array_builder);
  EXPECT_EQ(before.glue_dict_builder, builder.ptr->glue_dict_builder);

  // Releasing one leaves the other intact.
  EXPECT_EQ(QELS_OK, qels_library_free(&first));
  EXPECT_EQ(&counting_free, second->free_f);
  EXPECT_EQ(QELS_OK, qels_library_free(&second));
}

TEST(Library, ConstructorsRefuseBadOutParametersAndChangeNothing) {
  Builder builder;
  qels_library *held = nullptr;
  ASSERT_EQ(QELS_OK, qels_library_new(&held));
  qels_library *const original = held;

  EXPECT_EQ(QELS_ERROR, qels_library_builder_build(nullptr, &held));
  EXPECT_EQ(QELS_ERROR, qels_library_builder_build(builder.ptr, nullptr));
  EXPECT_EQ(QELS_ERROR, qels_library_builder_build(builder.ptr, &held));
  EXPECT_EQ(original, held);

  EXPECT_EQ(QELS_ERROR, qels_library_new_stdlib(nullptr));
  EXPECT_EQ(QELS_ERROR, qels_library_new_stdlib(&held));
  EXPECT_EQ(original, held);

  qels_library_builder *other = builder.ptr;
  EXPECT_EQ(QELS_ERROR, qels_library_builder_new(nullptr));
  EXPECT_EQ(QELS_ERROR, qels_library_builder_new(&other));
  EXPECT_EQ(builder.ptr, other);

  // qels_library_new does not refuse a held target: it overwrites it without releasing it.
  ASSERT_EQ(QELS_OK, qels_library_new(&held));
  EXPECT_NE(original, held);
  expect_defaults(held);
  EXPECT_EQ(QELS_OK, qels_library_free(&held));
  qels_library *release_original = original;
  EXPECT_EQ(QELS_OK, qels_library_free(&release_original));
}

TEST(Library, DestructorsRefuseNullAndClearThePointer) {
  qels_library *lib = nullptr;
  EXPECT_EQ(QELS_ERROR, qels_library_free(nullptr));
  // Two kinds of null are refused: no pointer variable at all, and a variable that holds null.
  EXPECT_EQ(QELS_ERROR, qels_library_free(&lib));
  ASSERT_EQ(QELS_OK, qels_library_new_stdlib(&lib));
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
  EXPECT_EQ(nullptr, lib);
  // Since the first free cleared lib, a repeated free meets null and is refused instead of
  // releasing the block twice.
  EXPECT_EQ(QELS_ERROR, qels_library_free(&lib));

  qels_library_builder *builder = nullptr;
  EXPECT_EQ(QELS_ERROR, qels_library_builder_free(nullptr));
  EXPECT_EQ(QELS_ERROR, qels_library_builder_free(&builder));
  ASSERT_EQ(QELS_OK, qels_library_builder_new(&builder));
  EXPECT_EQ(QELS_OK, qels_library_builder_free(&builder));
  EXPECT_EQ(nullptr, builder);
  EXPECT_EQ(QELS_ERROR, qels_library_builder_free(&builder));
}

// An arena context keeps the four fields it was given; what differs is where its records
// live (tests/arena_test.cpp).
TEST(Library, TheArenaSettingChangesNoField) {
  Builder builder;
  EXPECT_EQ(QELS_OK, qels_library_builder_set_alloc_f(builder.ptr, counting_alloc));
  EXPECT_EQ(QELS_OK, qels_library_builder_set_free_f(builder.ptr, counting_free));
  EXPECT_EQ(QELS_OK, qels_library_builder_set_glue_dict_builder(builder.ptr, other_dict_builder));
  ASSERT_EQ(QELS_OK, qels_library_builder_set_arena(builder.ptr, QELS_TRUE));
  qels_library *lib = nullptr;
  ASSERT_EQ(QELS_OK, qels_library_builder_build(builder.ptr, &lib));
  EXPECT_EQ(&counting_alloc, lib->alloc_f);
  EXPECT_EQ(&counting_free, lib->free_f);
  EXPECT_EQ(&qels_glue_array_array_builder_new, lib->glue_array_builder);
  EXPECT_EQ(&other_dict_builder, lib->glue_dict_builder);
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
}

// The setting can be taken back.
TEST(Library, TheArenaSetterRefusesANullBuilderAndCanBeUndone) {
  EXPECT_EQ(QELS_ERROR, qels_library_builder_set_arena(nullptr, QELS_TRUE));
  Builder builder;
  EXPECT_EQ(QELS_OK, qels_library_builder_set_arena(builder.ptr, QELS_TRUE));
  EXPECT_EQ(QELS_OK, qels_library_builder_set_arena(builder.ptr, QELS_FALSE));

  // Built plain after all: a value is a block of its own from alloc_f.
  qels_test::reset_allocation_counts();
  EXPECT_EQ(QELS_OK, qels_library_builder_set_alloc_f(builder.ptr, counting_alloc));
  EXPECT_EQ(QELS_OK, qels_library_builder_set_free_f(builder.ptr, counting_free));
  qels_library *lib = nullptr;
  ASSERT_EQ(QELS_OK, qels_library_builder_build(builder.ptr, &lib));
  qels_prmtv *value = nullptr;
  EXPECT_EQ(QELS_OK, qels_prmtv_int64(lib, 1, &value));
  EXPECT_EQ(1u, qels_test::allocation_counts().allocations);
  EXPECT_GT(1024u, qels_test::allocation_counts().bytes_outstanding);
  EXPECT_EQ(QELS_OK, qels_prmtv_free(&value));
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
  EXPECT_EQ(0u, qels_test::allocation_counts().outstanding);
}

// The context record comes from the process's allocator, so its own free_f must never see it.
TEST(Library, AContextIsNeverReleasedThroughItsOwnFreeFunction) {
  qels_test::reset_allocation_counts();
  qels_library *lib = qels_test::new_counting_library();
  ASSERT_NE(nullptr, lib);
  EXPECT_EQ(QELS_OK, qels_library_free(&lib));
  // Taken after the free, so the zeros below cover both the making and the release of the context.
  const qels_test::AllocationCounts counts = qels_test::allocation_counts();
  EXPECT_EQ(0u, counts.allocations);
  EXPECT_EQ(0u, counts.releases);
  EXPECT_EQ(0u, counts.bad_releases);
}

TEST(Library, Version) {
  uint64_t version = 0;
  qels_get_version(&version);
  // One byte per part, with the patch number lowest: 0x000500 is major 0, minor 5, patch 0.
  EXPECT_EQ(0x000500u, version);
}

TEST(Library, CompatibilityLooksAtMajorAndMinorOnly) {
  struct Case {
    uint64_t version;
    qels_bool compatible;
  };
  // Only bits 8 to 23 decide. 0x01000500 and 0x000500 both have 0x0005 there and match, whereas
  // 0x000600 has 0x0006 and does not. The minor number must be equal, so a newer one is refused
  // just like an older one.
  const Case cases[] = {
      {0x000500, QELS_TRUE},             // 0.5.0
      {0x0005FF, QELS_TRUE},             // 0.5.255
      {0x01000500, QELS_TRUE},           // 0.5.0 with bit 24 set
      {0xFFFFFFFF000500ull, QELS_TRUE},  // high bits ignored as well
      {0x000400, QELS_FALSE},            // 0.4.0
      {0x000600, QELS_FALSE},            // 0.6.0
      {0x010500, QELS_FALSE},            // 1.5.0
  };
  for (const Case &c : cases) {
    // The trace shows the number in decimal, so a failure for 0x000500 is labelled 1280.
    SCOPED_TRACE(c.version);
    // Starts as the opposite of the expected answer, so a call that leaves out unwritten fails the
    // comparison instead of passing by chance.
    qels_bool out = c.compatible == QELS_TRUE ? QELS_FALSE : QELS_TRUE;
    qels_is_compatible(c.version, &out);
    EXPECT_EQ(c.compatible, out);
  }
}

}  // namespace
