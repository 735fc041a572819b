// The C-string forms: a NUL-terminated text or key stands for its bytes before the
// terminator, so that they meet the (length, bytes) operations on the same values.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qelsc/qelsc.h"
#include "support/counting_allocator.hpp"
#include "support/writer_support.hpp"

namespace {

using namespace qels_test;

class PrmtvCString : public CountingLibraryTest {};

TEST_F(PrmtvCString, StrzHoldsTheBytesBeforeTheTerminator) {
  qels_prmtv *made = nullptr;
  ASSERT_EQ(QELS_OK, qels_prmtv_strz(lib(), "qelsc", &made));
  Owned text(made);
  int same = 0;
  Owned expected(str(lib(), "qelsc"));
  ASSERT_EQ(QELS_OK, qels_prmtv_equal(text.get(), expected.get(), &same));
  EXPECT_EQ(1, same);
  ASSERT_EQ(QELS_OK, qels_prmtv_strz(lib(), "", &made));
  Owned empty(made);
  std::uint32_t length = 1;
  EXPECT_EQ(QELS_OK, qels_prmtv_str_get_length(empty.get(), &length));
  EXPECT_EQ(0u, length);

  made = nullptr;
  EXPECT_EQ(QELS_ERROR, qels_prmtv_strz(nullptr, "x", &made));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_strz(lib(), nullptr, &made));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_strz(lib(), "x", nullptr));
  EXPECT_EQ(nullptr, made);
}

TEST_F(PrmtvCString, MemberOperationsMeetTheLengthForms) {
  Owned doc(object(lib(), {}));
  ASSERT_EQ(QELS_OK, qels_prmtv_object_setz(doc.get(), "name", str(lib(), "qelsc")));
  ASSERT_EQ(QELS_OK, qels_prmtv_object_setz(doc.get(), "", uint8(lib(), 1)));
  qels_prmtv *found = nullptr;
  // A key set with its length is found by its C string, and the other way round.
  ASSERT_EQ(QELS_OK, qels_prmtv_object_set(doc.get(), 2, "id", uint8(lib(), 2)));
  ASSERT_EQ(QELS_OK, qels_prmtv_object_getz(doc.get(), "id", &found));
  ASSERT_EQ(QELS_OK, qels_prmtv_object_get(doc.get(), 4, "name", &found));
  ASSERT_EQ(QELS_OK, qels_prmtv_object_get(doc.get(), 0, "", &found));
  // "na" is not "name": the key is the whole C string.
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_getz(doc.get(), "na", &found));

  EXPECT_EQ(QELS_OK, qels_prmtv_object_deletez(doc.get(), "name"));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_getz(doc.get(), "name", &found));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_deletez(doc.get(), "name"));
  std::uint32_t members = 0;
  EXPECT_EQ(QELS_OK, qels_prmtv_object_get_length(doc.get(), &members));
  EXPECT_EQ(2u, members);
}

TEST_F(PrmtvCString, MemberOperationsRefuseNullsAndOtherTypes) {
  Owned doc(object(lib(), {}));
  Owned not_object(array(lib(), {}));
  Owned kept(uint8(lib(), 1));
  qels_prmtv *found = nullptr;
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_getz(doc.get(), nullptr, &found));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_getz(nullptr, "a", &found));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_getz(doc.get(), "a", nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_setz(doc.get(), nullptr, kept.get()));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_setz(not_object.get(), "a", kept.get()));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_setz(doc.get(), "a", nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_deletez(doc.get(), nullptr));
  EXPECT_EQ(QELS_ERROR, qels_prmtv_object_deletez(nullptr, "a"));
  std::uint32_t members = 1;
  EXPECT_EQ(QELS_OK, qels_prmtv_object_get_length(doc.get(), &members));
  EXPECT_EQ(0u, members);
}

}  // namespace
